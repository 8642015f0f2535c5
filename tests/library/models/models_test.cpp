/*
 * Checks how library records turn into JSON and back, in two forms. to_json_text writes keys in
 * declared order and bpm at float precision; to_json_value builds a tree with sorted keys, where
 * bpm has become a double. Round trips compare whole records with ==, and cue types have their own
 * strict name parsing.
 */
#include "models/models.h"

#include <gtest/gtest.h>

namespace torvex::models {
namespace {

using foundation::dump_json;
using foundation::from_json;
using foundation::from_json_text;
using foundation::to_json_text;
using foundation::to_json_value;

// Sets a value for each of the 26 keys a track is written with, so a field lost in a round trip
// shows up as a difference. A field added to Track needs a value here to get the same cover.
Track full_track() {
  Track t;
  t.id = 42;
  // The bytes C3 B6 and C3 B3 are UTF-8 for ö and ó. A \x escape takes in as many hex digits as
  // follow; it ends in the right place here because r and g are not hex digits.
  t.path = "/music/Bj\xC3\xB6rk/J\xC3\xB3ga.flac";
  t.title = "J\xC3\xB3ga";
  t.artist = "Bj\xC3\xB6rk";
  t.album = "Homogenic";
  t.album_artist = "Bj\xC3\xB6rk";
  t.year = 1997;
  t.genre = "Electronic";
  t.track_number = 2;
  t.duration = 305.5;
  t.bitrate = 1411;
  t.sample_rate = 44100;
  t.codec = "flac";
  t.file_size = 53'000'000;
  t.fingerprint = "AQAA";
  t.musicbrainz_id = "b1a9c0e9-d987-4042-ae91-78d6a3267d69";
  t.artwork_path = "/art/a.jpg";
  t.bpm = 123.456f;
  t.key = "8A";
  t.energy = 0.72;
  t.added_at = "2026-12-15T18:00:00.123+00:00";
  t.play_count = 3;
  t.stems_model = "htdemucs";
  t.color_label = 4;
  t.loudness_lufs = -9.5;
  t.loudness_peak_dbtp = -0.3;
  return t;
}

// Optional fields without a value are written as null, not left out, and play_count shows its
// default of 0.
TEST(TrackJson, TextFormWritesEveryKeyInDeclaredOrder) {
  Track t;
  t.path = "/a.wav";
  t.title = "A";
  t.artist = "B";
  t.album = "C";
  t.duration = 60.0;
  t.file_size = 10;
  t.added_at = "2026-01-01T00:00:00+00:00";
  EXPECT_EQ(to_json_text(t),
            R"({"id":null,"path":"/a.wav","title":"A","artist":"B","album":"C","album_artist":null,"year":null,)"
            R"("genre":null,"track_number":null,"duration":60.0,"bitrate":null,"sample_rate":null,"codec":null,)"
            R"("file_size":10,"fingerprint":null,"musicbrainz_id":null,"artwork_path":null,"bpm":null,"key":null,)"
            R"("energy":null,"added_at":"2026-01-01T00:00:00+00:00","play_count":0,"stems_model":null,)"
            R"("color_label":null,"loudness_lufs":null,"loudness_peak_dbtp":null})");
}

// 123.456f is really about 123.45600128. The text form prints the short decimal that names the
// float, the tree prints the widened double; 128 is exact in both, so there they agree.
TEST(TrackJson, BpmIsSinglePrecisionInTextAndWidenedInAValueTree) {
  Track t = full_track();
  EXPECT_NE(to_json_text(t).find(R"("bpm":123.456,)"), std::string::npos);
  const auto value = to_json_value(t);
  EXPECT_EQ(dump_json(value["bpm"]), "123.45600128173828");
  t.bpm = 128.0f;
  EXPECT_NE(to_json_text(t).find(R"("bpm":128.0,)"), std::string::npos);
  EXPECT_EQ(dump_json(to_json_value(t)["bpm"]), "128.0");
}

TEST(TrackJson, ValueTreeListsKeysInByteOrder) {
  const auto value = to_json_value(full_track());
  // The empty string sorts before any non-empty key, so the first comparison holds.
  std::string previous;
  std::size_t count = 0;
  for (const auto& [key, _] : value.items()) {
    EXPECT_LT(previous, key);
    previous = key;
    ++count;
  }
  EXPECT_EQ(count, 26u);
}

TEST(TrackJson, RoundTripsThroughBothForms) {
  const Track t = full_track();
  auto text = from_json_text<Track>(to_json_text(t));
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(*text, t);
  // The tree holds bpm as a double, and narrowing it gives back the very float it came from, so ==
  // holds.
  auto value = from_json<Track>(to_json_value(t));
  ASSERT_TRUE(value) << value.error().to_string();
  EXPECT_EQ(*value, t);
}

TEST(CueType, NamesAreExactAndCaseSensitive) {
  EXPECT_EQ(to_string(CueType::HotCue), "hot_cue");
  EXPECT_EQ(to_string(CueType::Memory), "memory");
  EXPECT_EQ(to_string(CueType::LoopIn), "loop_in");
  EXPECT_EQ(*cue_type_from_string("loop_out"), CueType::LoopOut);
  // Input is neither trimmed nor case-folded: a trailing space or a capital is enough to be
  // refused, and the message repeats the input unchanged.
  for (const char* bad : {"Hot_Cue", "hotcue", "", "loop_out "}) {
    auto r = cue_type_from_string(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), std::string("Invalid cue type: ") + bad);
  }
}

TEST(CueType, JsonReadsTheBareNameAndRejectsOthersListingTheFour) {
  CueType type{};
  read_json_value(nlohmann::json("memory"), type);
  EXPECT_EQ(type, CueType::Memory);
  // read_json_value reports failure by throwing, unlike cue_type_from_string, which returns an
  // error; FAIL() covers the case where nothing is thrown.
  try {
    read_json_value(nlohmann::json("Memory"), type);
    FAIL() << "expected an unknown-variant error";
  } catch (const foundation::JsonReadError& e) {
    EXPECT_STREQ(e.what(), "unknown variant `Memory`, expected one of `hot_cue`, `memory`, `loop_in`, `loop_out`");
  }
  std::string out;
  write_json_text(out, CueType::LoopIn);
  EXPECT_EQ(out, R"("loop_in")");
}

TEST(CuePointJson, WritesKeysInOrderAndRoundTrips) {
  CuePoint c{7, 42, 12.5, "hot_cue", 3, "Drop", "#ff0000", "2026-01-01T00:00:00+00:00"};
  EXPECT_EQ(to_json_text(c),
            R"({"id":7,"track_id":42,"position":12.5,"type":"hot_cue","hot_cue_number":3,"label":"Drop",)"
            R"("color":"#ff0000","created_at":"2026-01-01T00:00:00+00:00"})");
  EXPECT_EQ(*from_json<CuePoint>(to_json_value(c)), c);
}

TEST(PlaylistAndSearchJson, WriteKeysInDeclaredOrder) {
  // rules_json is a string that holds JSON, so its inner quotes come out escaped instead of as a
  // nested object.
  Playlist p{1, "Warm-up", std::nullopt, true, R"({"bpm_min":120.0})", "t1", "t2"};
  EXPECT_EQ(to_json_text(p),
            R"({"id":1,"name":"Warm-up","description":null,"is_smart":true,"rules_json":"{\"bpm_min\":120.0}",)"
            R"("created_at":"t1","updated_at":"t2"})");
  SavedSearch s{2, "Fast", "bpm:>140", std::nullopt, 5, "t1", std::nullopt};
  EXPECT_EQ(to_json_text(s),
            R"({"id":2,"name":"Fast","query":"bpm:>140","description":null,"use_count":5,"created_at":"t1",)"
            R"("last_used_at":null})");
  SearchHistory h{3, "daft", 12, "t3"};
  EXPECT_EQ(to_json_text(h), R"({"id":3,"query":"daft","result_count":12,"executed_at":"t3"})");
  EXPECT_EQ(*from_json_text<Playlist>(to_json_text(p)), p);
  EXPECT_EQ(*from_json_text<SavedSearch>(to_json_text(s)), s);
  EXPECT_EQ(*from_json_text<SearchHistory>(to_json_text(h)), h);
}

TEST(SmartPlaylistRulesJson, EmptyObjectReadsAllAbsentAndWritesTenNulls) {
  auto r = from_json_text<SmartPlaylistRules>("{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, SmartPlaylistRules{});
  EXPECT_EQ(to_json_text(*r),
            R"({"bpm_min":null,"bpm_max":null,"keys":null,"genres":null,"year_min":null,"year_max":null,)"
            R"("energy_min":null,"energy_max":null,"has_fingerprint":null,"has_musicbrainz":null})");
  // A null reads the same as a missing key, and the unknown key is ignored.
  auto partial = from_json_text<SmartPlaylistRules>(R"({"keys":["8A","9A"],"year_min":null,"other":1})");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->keys, (std::vector<std::string>{"8A", "9A"}));
  EXPECT_EQ(partial->year_min, std::nullopt);
}

TEST(WaveformDataJson, BandPeaksWithoutValuesAreNull) {
  WaveformData w{{0.0f, 0.5f, 1.0f}, 3, "t", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(to_json_text(w),
            R"({"peaks":[0.0,0.5,1.0],"sample_count":3,"created_at":"t","bass_peaks":null,"mid_peaks":null,)"
            R"("high_peaks":null})");
  // With bass set and the other bands absent, the round trip must keep a value and nulls apart.
  w.bass_peaks = std::vector<float>{0.25f};
  EXPECT_EQ(*from_json<WaveformData>(to_json_value(w)), w);
}

}  // namespace
}  // namespace torvex::models
