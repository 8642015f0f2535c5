// The core export operation on a library filled by the real import.

#include "ffi_export/ffi_export.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "export/export_readers.h"
#include "export/failing_folders.h"
#include "ffi_common/core_state.h"
#include "ffi_deck_extras/ffi_deck_extras.h"
#include "ffi_prep/ffi_prep.h"
#include "support/audio_files.h"

namespace torvex::ffi_prep {
namespace {

namespace fs = std::filesystem;
using ffi::FfiErrorKind;
using nlohmann::json;
using test::elements;
using test::read_crate;
using test::read_xml;

// Each test runs in its own process, so this one has no data folder.
TEST(PrepExportUninitialised, TheArgumentsAreCheckedFirstAndInOrder) {
  struct Case {
    std::string format;
    std::vector<std::int64_t> ids;
    FfiErrorKind kind;
    std::string message;
  };
  // Each row fails at one check and shows its rank. The unknown formats with no ids prove that the
  // format word is checked before the selection, and the empty SERATO selection that this comes
  // before initialisation. The word is not trimmed, as the leading space shows, and lower-casing
  // reaches beyond ASCII: É comes back as é.
  const std::vector<Case> cases = {
      {"m3u", {1}, FfiErrorKind::InvalidArgument, "unknown export format: m3u"},
      {" rekordbox", {}, FfiErrorKind::InvalidArgument, "unknown export format:  rekordbox"},
      {"ÉNGINE_DJ", {}, FfiErrorKind::InvalidArgument, "unknown export format: éngine_dj"},
      {"SERATO", {}, FfiErrorKind::InvalidArgument, "nothing to export — the selection is empty"},
      {"traktor", {1}, FfiErrorKind::NotInitialized, "call ffi_prep_initialize(data_dir) before using prep operations"},
  };
  for (const auto& c : cases) {
    auto r = ffi_prep_export(c.format, "/tmp/never-written.xml", c.ids, "x");
    ASSERT_FALSE(r) << c.format;
    EXPECT_EQ(r.error(), ffi::FfiError(c.kind, c.message)) << c.format;
  }
  EXPECT_FALSE(fs::exists("/tmp/never-written.xml"));
}

// A library of seven real tracks, with cue points on track 3 alone. Tests call exported() where
// the export should succeed and ffi_prep_export directly where they examine the error.
class PrepExport : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ffi::initialize((tmp_ / "data").string()));
    // The export reads the preparation side's library: the same folder here.
    ASSERT_TRUE(ffi_prep::ffi_prep_initialize((tmp_ / "data").string()));
    fs::create_directories(tmp_ / "music");
    fs::create_directories(out_);
    for (int i = 1; i <= 7; ++i) {
      // C3 A9 is é in UTF-8. Together with the ampersand, the quotes and the spaces it makes the
      // name need escaping in XML and in a file URL.
      const fs::path file = tmp_ / "music" / ("Caf\xC3\xA9 & \"Co\" " + std::to_string(i) + ".wav");
      test::write_tone_wav(file, 0.5);
      auto row = ffi_deck_extras::ensure_track(file.string());
      ASSERT_TRUE(row) << row.error().message();
      // The tests use literal ids and rely on this numbering: the track with id i has its path in
      // paths_[i - 1].
      ASSERT_EQ(row->track.id, i);
      paths_.push_back(file.string());
    }
    auto db = ffi::database();
    ASSERT_TRUE(db);
    // The later cue point, at 1.5 s, is added before the one at 0.25 s, so an export in order of
    // insertion differs from one in order of position.
    models::CuePoint hot;
    hot.track_id = 3;
    hot.position = 1.5;
    hot.type = "hot_cue";
    hot.hot_cue_number = 2;
    hot.color = "#00ff80";
    ASSERT_TRUE(db->add_cue_point(hot));
    // The copy keeps the track and the colour; the hot cue number must be cleared, or the memory
    // cue would carry slot 2.
    models::CuePoint memory = hot;
    memory.position = 0.25;
    memory.type = "memory";
    memory.hot_cue_number.reset();
    ASSERT_TRUE(db->add_cue_point(memory));
  }

  // Returns the parsed answer of an export, or null after recording the failure.
  json exported(const std::string& format, const std::string& path, const std::vector<std::int64_t>& ids,
                const std::string& name) {
    testing::internal::CaptureStdout();
    auto r = ffi_prep_export(format, path, ids, name);
    testing::internal::GetCapturedStdout();
    if (!r) {
      ADD_FAILURE() << r.error().to_string();
      return nullptr;
    }
    return json::parse(*r);
  }

  // Must stay above out_, whose initialiser uses it: members are initialised in the order of
  // declaration.
  test::TempDir tmp_;
  fs::path out_ = tmp_ / "out";
  std::vector<std::string> paths_;
};

TEST_F(PrepExport, FormatWordsAreComparedLowerCased) {
  auto serato = ffi_prep_export("SERATO", out_.string(), {1}, "Crate");
  ASSERT_TRUE(serato);
  // Compared as text, which also fixes the key order and the spacing. The format word comes back
  // as the caller spelt it, not lower-cased.
  EXPECT_EQ(*serato, R"({"exported_tracks":1,"format":"SERATO","output_path":")" + out_.string() + R"("})");
  EXPECT_EQ(read_crate(out_ / "Crate.crate")["tracks"], json::array({paths_[0]}));

  // Both spellings mean the same format and write to the same database, so the second export adds
  // its crate beside the first.
  EXPECT_EQ(exported("EngineDJ", out_.string(), {1, 2}, "One")["exported_tracks"], 2);
  EXPECT_EQ(exported("Engine_DJ", out_.string(), {3}, "Two")["exported_tracks"], 1);
  const auto m = out_ / "Engine Library" / "Database2" / "m.db";
  EXPECT_EQ(test::sqlite_rows(m, "SELECT c.title, count(*) FROM Crate c JOIN CrateTrack t ON t.crateId = c.id "
                                 "GROUP BY c.id ORDER BY c.id"),
            json::parse(R"([["One",2],["Two",1]])"));

  EXPECT_EQ(exported("Rekordbox", (out_ / "rb.xml").string(), {1}, "x")["format"], "Rekordbox");
  EXPECT_EQ(exported("TRAKTOR", (out_ / "c.nml").string(), {1}, "x")["format"], "TRAKTOR");
  EXPECT_EQ(test::schema_problem(out_ / "rb.xml", "rekordbox_xml.xsd"), std::nullopt);
  EXPECT_EQ(test::schema_problem(out_ / "c.nml", "traktor_nml.xsd"), std::nullopt);
}

// The repeated id 7 has to give two separate entries, so counts, ids and members are all checked
// against three.
TEST_F(PrepExport, RepeatedIdsAreExportedOncePerMentionInOrder) {
  const auto file = out_ / "rb.xml";
  EXPECT_EQ(exported("rekordbox", file.string(), {7, 3, 7}, "Set")["exported_tracks"], 3);
  const auto doc = read_xml(file);
  const auto tracks = elements(doc, "TRACK", 2);
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(elements(doc, "COLLECTION")[0].attr("Entries"), "3");
  const std::vector<std::string> names = {"Caf\xC3\xA9 & \"Co\" 7", "Caf\xC3\xA9 & \"Co\" 3", "Caf\xC3\xA9 & \"Co\" 7"};
  for (std::size_t i = 0; i < 3; ++i) {
    // TrackID is the position in this export, not the library id: library track 7 appears as 0 and
    // 2, track 3 as 1.
    EXPECT_EQ(tracks[i].attr("TrackID"), std::to_string(i));
    EXPECT_EQ(tracks[i].attr("Kind"), "WAV File");
    EXPECT_EQ(tracks[i].attr("Name"), names[i]);
  }
  // Track 3's cue points, by position: the memory cue, then the hot cue.
  const auto marks = elements(doc, "POSITION_MARK");
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].attr("Start"), "0.250");
  // A cue point without a hot cue number is written as -1.
  EXPECT_EQ(marks[0].attr("Num"), "-1");
  EXPECT_EQ(marks[1].attr("Num"), "2");
  // The middle pair of #00ff80 is ff, which is 255.
  EXPECT_EQ(marks[1].attr("Green"), "255");
  const auto members = elements(doc, "TRACK", 4);
  ASSERT_EQ(members.size(), 3u);
  // The playlist refers to its tracks by TrackID, so the two copies of track 7 stay distinct as
  // keys 0 and 2.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(members[i].attr("Key"), std::to_string(i));
  EXPECT_EQ(elements(doc, "NODE", 3)[0].attr("Name"), "Set");
  EXPECT_EQ(elements(doc, "LOCATION").size(), 0u);
  // In the URL é becomes %C3%A9, a space %20 and a quote %22, while the ampersand stays as it is
  // once the XML reader has undone its escaping.
  EXPECT_NE(tracks[0].attr("Location")->find("Caf%C3%A9%20&%20%22Co%22%207.wav"), std::string::npos);
}

TEST_F(PrepExport, IdsWithoutATrackAreSkippedUnlessNoneIsLeft) {
  // Neither 99 nor -5 has a track, so the answer counts the one track written and not the three
  // ids asked for.
  EXPECT_EQ(exported("traktor", (out_ / "c.nml").string(), {99, 2, -5}, "x")["exported_tracks"], 1);
  auto none = ffi_prep_export("traktor", (out_ / "d.nml").string(), {99, 100}, "x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), ffi::FfiError(FfiErrorKind::InvalidArgument,
                                        "none of the selected tracks were found in the library"));
  // The refusal comes before the output is created, so no empty file is left.
  EXPECT_FALSE(fs::exists(out_ / "d.nml"));
}

TEST_F(PrepExport, NamesAndPathsAreTrimmedForTheWriterAndEchoedAsGiven) {
  // The trailing space is part of the request: the answer repeats it, but the file on disk is
  // named without it.
  const std::string path = (out_ / "c.nml").string() + " ";
  const json answer = exported("traktor", path, {1}, "   ");
  EXPECT_EQ(answer["output_path"], path);
  ASSERT_TRUE(fs::exists(out_ / "c.nml"));
  EXPECT_FALSE(fs::exists(path));
  // A name of spaces alone is empty after trimming, and the default name takes its place.
  EXPECT_EQ(elements(read_xml(out_ / "c.nml"), "NODE", 4)[0].attr("NAME"), "Torvex DJ Export");

  // Tabs are trimmed like spaces, and the space inside the name stays.
  exported("rekordbox", (out_ / "rb.xml").string(), {1}, "\t Friday Set  ");
  const auto doc = read_xml(out_ / "rb.xml");
  EXPECT_EQ(elements(doc, "PRODUCT")[0].attr("Name"), "Friday Set");
  EXPECT_EQ(elements(doc, "NODE", 3)[0].attr("Name"), "Friday Set");
}

TEST_F(PrepExport, ATrackWhoseCuePointsDoNotReadGoesWithoutThem) {
  sqlite3* raw = nullptr;
  // Written with SQLite directly because the value must not pass through the model: 300 does not
  // fit an 8-bit hot cue number, which ends at 255.
  ASSERT_EQ(sqlite3_open((tmp_ / "data" / "music_library.db").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "INSERT INTO cue_points (track_id, position, type, hot_cue_number, created_at) "
                         "VALUES (3, 2.0, 'hot_cue', 300, '2026-01-01T00:00:00+00:00')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(raw);
  sqlite3_close(raw);
  EXPECT_EQ(exported("rekordbox", (out_ / "rb.xml").string(), {3, 1}, "x")["exported_tracks"], 2);
  const auto doc = read_xml(out_ / "rb.xml");
  EXPECT_EQ(elements(doc, "TRACK", 2).size(), 2u);
  // One unreadable row costs track 3 all its cue points, including the two good ones from SetUp,
  // but the track itself is still exported.
  EXPECT_TRUE(elements(doc, "POSITION_MARK").empty());
}

TEST_F(PrepExport, AFailedExportIsStateUnavailableWithTheOutermostMessage) {
  // The first two fail because the parent folder does not exist, the third because its path is
  // empty.
  const struct {
    std::string format, path, message;
  } cases[] = {
      {"traktor", "/nonexistent-folder/c.nml", "export failed: Failed to create Traktor NML file"},
      {"rekordbox", "/nonexistent-folder/c.xml", "export failed: Failed to create Rekordbox XML file"},
      {"engine_dj", "", "export failed: Invalid output path"},
  };
  for (const auto& c : cases) {
    auto r = ffi_prep_export(c.format, c.path, {1}, "x");
    ASSERT_FALSE(r) << c.format;
    // Only the outer message crosses the interface; the system's reason, such as a missing folder,
    // is not part of it.
    EXPECT_EQ(r.error(), ffi::FfiError(FfiErrorKind::StateUnavailable, c.message));
  }
  // Locked after the loop and released when the test body ends, before the fixture deletes its
  // folder.
  test::ImmutableFolder locked(out_);
  if (!locked.active()) GTEST_SKIP() << "chattr +i refused: " << locked.error();
  auto serato = ffi_prep_export("serato", out_.string(), {1}, "AC/DC: Live");
  ASSERT_FALSE(serato);
  // The slash would split the file name, so it becomes a hyphen; the colon is kept.
  EXPECT_EQ(serato.error().message(), "export failed: Failed to create crate file: \"" + (out_ / "AC-DC: Live.crate").string() + "\"");
}

TEST_F(PrepExport, LongAndAwkwardNamesInEveryFormat) {
  // The first part is 21 bytes, so the whole name is 21 + 290 = 311 bytes.
  const std::string name = "Caf\xC3\xA9 & \"Co\" <Live> '" + std::string(290, 'x');
  ASSERT_GE(name.size(), 300u);
  // With a four-byte extension this makes 250 bytes, within the usual limit of 255 for a file
  // name.
  const std::string long_file(246, 'f');
  exported("traktor", (out_ / (long_file + ".nml")).string(), {1, 2}, name);
  exported("rekordbox", (out_ / (long_file + ".xml")).string(), {1, 2}, name);
  exported("engine_dj", out_.string(), {1, 2}, name);
  EXPECT_EQ(elements(read_xml(out_ / (long_file + ".nml")), "NODE", 4)[0].attr("NAME"), name);
  EXPECT_EQ(elements(read_xml(out_ / (long_file + ".xml")), "NODE", 3)[0].attr("Name"), name);
  EXPECT_EQ(test::sqlite_rows(out_ / "Engine Library" / "Database2" / "m.db", "SELECT title FROM Crate"),
            json::array({json::array({name})}));
  // A crate file of that name does not fit the file system.
  auto serato = ffi_prep_export("serato", out_.string(), {1}, name);
  ASSERT_FALSE(serato);
  EXPECT_EQ(serato.error().kind(), FfiErrorKind::StateUnavailable);
  // rfind from position 0 matches only at the start, which makes this a prefix test.
  EXPECT_EQ(serato.error().message().rfind("export failed: Failed to create crate file: ", 0), 0u);
  // 240 + 6 = 246 bytes fit. The cut falls among the x characters, so it does not split the é.
  auto fits = ffi_prep_export("serato", out_.string(), {1, 2}, name.substr(0, 240));
  ASSERT_TRUE(fits) << fits.error().message();
  EXPECT_EQ(read_crate(out_ / (name.substr(0, 240) + ".crate"))["tracks"], json::array({paths_[0], paths_[1]}));
}

}  // namespace
}  // namespace torvex::ffi_prep
