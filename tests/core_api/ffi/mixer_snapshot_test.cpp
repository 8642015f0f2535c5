/*
 * Drives the mixer setters and the snapshot, meter and waveform readers, once without an engine
 * and once against a running engine on a virtual output. The headless tests pin down which error
 * comes first and what the readers answer instead of live data. The live tests change values
 * through the setters or the engine's own parameter handles, then read them back from the session
 * snapshot's JSON, and one compares that text with a golden file. Some expectations are the
 * defaults of a fresh engine, such as empty decks or a volume of 0.75, so the live tests must not
 * inherit state from each other.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_engine/params.h"
#include "audio_engine/realtime_engine.h"
#include "clip_engine/clip_engine.h"
#include "core_api/ffi/error_texts.h"
#include "effects/filter.h"
#include "engine/audio_engine/engine_test_support.h"
#include "ffi/mixer_ops.h"
#include "ffi/session_snapshot.h"
#include "support/build_files.h"
#include "support/env.h"

namespace torvex::ffi {
namespace {

using nlohmann::json;

// The full answer for an unknown curve name, with the error kind in brackets, since the tests
// compare the whole text.
constexpr const char* kBadCurve = "[invalid_argument] curve must be 'linear', 'smooth', or 'sharp'";

// The setters take doubles, but the values are held as 32-bit floats and written out as doubles
// again. So 0.85 reads back as 0.8500000238418579 and has to be compared in this form, while 0.25,
// 0.5 or -6.5 are exact in both types and need no conversion.
double widened(float value) { return static_cast<double>(value); }

// --- without an engine ---

TEST(MixerHeadless, SnapshotHasEveryKeyNullAndTheError) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  // The snapshot answers with plain text even when there is no engine. It keeps the nine keys of a
  // live snapshot, all null, and adds the error key, so a reader finds the same shape in both
  // cases.
  EXPECT_EQ(ffi_session_snapshot(),
            "{\"clips\":null,\"deck_a\":null,\"deck_b\":null,\"deck_c\":null,\"deck_d\":null,\"effects\":null,"
            "\"error\":\"realtime engine unavailable\",\"params\":null,\"realtime_stats\":null,\"stems\":null}");
}

TEST(MixerHeadless, SettersCheckTheirTextBeforeTheEngine) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  // The same call with a wrong and a right deck letter shows the order of the checks: the wrong
  // letter is reported although the engine is missing too.
  EXPECT_EQ(ffi_mixer_deck_volume("x", 0.5).error().to_string(), kBadDeck);
  EXPECT_EQ(ffi_mixer_deck_volume("a", 0.5).error().to_string(), kNoEngine);
  // Names are not trimmed, so a leading blank makes a valid name invalid. Capitals are accepted,
  // which is why the next call gets past the name check and fails on the engine.
  EXPECT_EQ(ffi_mixer_crossfader_curve(" linear").error().to_string(), kBadCurve);
  EXPECT_EQ(ffi_mixer_crossfader_curve("SHARP").error().to_string(), kNoEngine);
  EXPECT_EQ(ffi_mixer_crossfader(0.0).error().to_string(), kNoEngine);
  EXPECT_EQ(ffi_mixer_master_volume(0.5).error().to_string(), kNoEngine);
  EXPECT_EQ(ffi_mixer_cue_mix(0.5).error().to_string(), kNoEngine);
  EXPECT_EQ(ffi_mixer_deck_gain("b", 1.0).error().to_string(), kNoEngine);
  EXPECT_EQ(ffi_mixer_deck_trim("", 1.0).error().to_string(), kBadDeck);
  EXPECT_EQ(ffi_mixer_headphone_cue("a ", true).error().to_string(), kBadDeck);
  EXPECT_EQ(ffi_mixer_headphone_cue("D", true).error().to_string(), kNoEngine);
}

TEST(MixerHeadless, ReadersAnswerZeros) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  // The meters and the limiter answer plain numbers, not results that can carry an error, so a
  // missing engine shows as six zeros and a reduction of zero.
  EXPECT_EQ(ffi_vu(), std::vector<float>(6, 0.0f));
  EXPECT_EQ(ffi_master_limiter_gain_reduction_db(), 0.0f);
}

TEST(MixerHeadless, DeckReadersCheckTheLetterFirst) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  EXPECT_EQ(ffi_deck_snapshot("e").error().to_string(), kBadDeck);
  EXPECT_EQ(ffi_deck_snapshot(" a").error().to_string(), kBadDeck);
  EXPECT_EQ(ffi_deck_snapshot("A").error().to_string(), kNoEngine);
  EXPECT_EQ(ffi_deck_waveform("z", 100).error().to_string(), kBadDeck);
  EXPECT_EQ(ffi_deck_waveform("b", 100).error().to_string(), kNoEngine);
}

// --- with the live engine on the virtual output ---

class MixerLive : public ::testing::Test {
 protected:
  void SetUp() override {
    // The output has to be chosen before the engine is asked for, because the engine is expected
    // to run on it.
    test::use_virtual_output_for_process_engine();
    engine_ = audio_engine::running_engine();
    ASSERT_NE(engine_, nullptr) << "no engine on the virtual output";
  }
  // Takes a new snapshot on each call, so a test sees what it has set since the last one. A json
  // value kept from an earlier call does not change.
  json snapshot() const { return json::parse(ffi_session_snapshot()); }

  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
  // Given no value, where the headless tests give "1". As a member it is in place before SetUp
  // runs and asks for the engine.
  test::ScopedEnv not_headless_{"TORVEX_HEADLESS", std::nullopt};
};

TEST_F(MixerLive, SnapshotHasTheNineKeysAndEmptyDecks) {
  const json s = snapshot();
  std::vector<std::string> keys;
  for (const auto& [key, value] : s.items()) keys.push_back(key);
  // A json object iterates its keys in sorted order, so the expected list has to be alphabetical.
  EXPECT_EQ(keys, (std::vector<std::string>{"clips", "deck_a", "deck_b", "deck_c", "deck_d", "effects", "params",
                                            "realtime_stats", "stems"}));
  for (const char* deck : {"deck_a", "deck_b", "deck_c", "deck_d"}) {
    const json& d = s[deck];
    // The sizes here and below are exact, so a field added to or dropped from the snapshot fails
    // this test and its number has to be changed along with it.
    EXPECT_EQ(d.size(), 11u);
    EXPECT_TRUE(d["track_path"].is_null());
    EXPECT_TRUE(d["track_length_frames"].is_null());
    EXPECT_TRUE(d["bpm"].is_null());
    EXPECT_TRUE(d["stretch_ratio"].is_null());
    EXPECT_FALSE(d["playing"].get<bool>());
    EXPECT_FALSE(d["has_stems"].get<bool>());
    EXPECT_EQ(s["params"][deck].size(), 19u);
  }
  EXPECT_EQ(s["deck_c"]["deck"], "c");
  // The four decks and the crossfader position, crossfader curve, master volume and cue mix make
  // eight.
  EXPECT_EQ(s["params"].size(), 8u);
  EXPECT_EQ(s["effects"].size(), 8u);
  EXPECT_EQ(s["effects"]["filter"]["filter_type"], "lowpass");
  // Only decks A and B have an entry here, although all four decks report has_stems.
  EXPECT_EQ(s["stems"].size(), 2u);
  EXPECT_TRUE(s["stems"].contains("deck_a") && s["stems"].contains("deck_b"));
  EXPECT_EQ(s["stems"]["deck_a"]["names"], json({"vocals", "drums", "bass", "other"}));
  EXPECT_EQ(s["clips"]["slots"].size(), 16u);
  EXPECT_EQ(s["clips"]["quantize"], "off");
  EXPECT_EQ(s["realtime_stats"].size(), 15u);
  EXPECT_EQ(s["realtime_stats"]["sample_rate"], 48000);
  EXPECT_EQ(s["realtime_stats"]["master_limiter_ceiling_dbfs"], -1.0);
  EXPECT_TRUE(s["realtime_stats"]["master_limiter_gain_reduction_db"].is_number());
  EXPECT_EQ(s["params"]["deck_a"]["tempo_range"], "eight");
}

// The whole snapshot text, byte for byte, for a state in which every part
// holds values other than its defaults: widened 32-bit floats, whole numbers,
// integers, nulls, both booleans, non-ASCII text. The engine's statistics move
// while it runs, so their object is cut out first (their keys are checked in
// SnapshotHasTheNineKeysAndEmptyDecks). On a mismatch the text is written to
// session_snapshot.json.actual beside the golden file.
TEST_F(MixerLive, SessionSnapshotTextMatchesTheGoldenFile) {
  using audio_engine::EngineDeck;
  ASSERT_TRUE(ffi_mixer_crossfader(0.25));
  ASSERT_TRUE(ffi_mixer_crossfader_curve("sharp"));
  ASSERT_TRUE(ffi_mixer_master_volume(0.85));
  ASSERT_TRUE(ffi_mixer_cue_mix(0.4));
  ASSERT_TRUE(ffi_mixer_deck_volume("b", 0.3));
  ASSERT_TRUE(ffi_mixer_deck_gain("c", -6.5));
  ASSERT_TRUE(ffi_mixer_deck_trim("d", 3.0));
  ASSERT_TRUE(ffi_mixer_headphone_cue("a", true));

  // Copies of the handles share the engine's cells.
  audio_engine::AtomicParams params = engine_->params();
  params.set_deck_eq_band(EngineDeck::A, "low", 0.25f);
  params.set_deck_eq_band(EngineDeck::A, "mid", 0.6f);
  params.set_deck_eq_kill(EngineDeck::A, "high", true);
  params.set_deck_stem_gain(EngineDeck::A, 1, 0.2f);
  params.set_deck_stem_kill(EngineDeck::A, 3, true);
  params.set_tempo_range(EngineDeck::B, audio_engine::TempoRange::Sixteen);
  params.set_deck_rate(EngineDeck::B, 1.1f);
  // Decks C and D are never beat-synced, so their flags stay as set.
  params.set_sync_enabled(EngineDeck::C, true);
  params.set_sync_rate(EngineDeck::C, 1.05f);
  params.set_keylock(EngineDeck::C, true);
  params.set_deck_stems_enabled(EngineDeck::C, false);
  params.set_stretch_ratio(EngineDeck::D, 0.3f);
  params.set_clip_volume(3, 0.7f);
  params.set_clip_pitch(3, -2.5f);
  params.set_clip_mode(3, clip_engine::ClipPlayMode::ToggleLoop);
  params.set_clip_mode(4, clip_engine::ClipPlayMode::Hold);
  params.set_clip_bus_gain(0.9f);
  params.set_clip_quantize(clip_engine::ClipQuantize::Bar);

  audio_engine::AtomicEffectsParams effects = engine_->effects();
  effects.set_filter(true, effects::filter::FilterType::Highpass, 1234.5f, 0.7f);
  effects.set_delay(true, 375.0f, 0.45f, 0.3f);
  effects.set_reverb(std::nullopt, 0.25f, std::nullopt, 0.6f);
  effects.set_roll(true, 125.0f, std::nullopt);
  effects.set_gater(std::nullopt, 4.0f, 0.8f, std::nullopt, 0.1f);

  std::vector<float> interleaved;
  // Ten stereo frames, left sample before right: the left channel climbs from 0.0 to 0.9 and the
  // right one is silent.
  for (int f = 0; f < 10; ++f) {
    interleaved.push_back(0.1f * static_cast<float>(f));
    interleaved.push_back(0.0f);
  }
  audio_engine::DeckAudio with_stems;
  with_stems.path = "/music/Caf\xc3\xa9 stems.flac";
  with_stems.samples = audio_engine::make_sample_buffer(interleaved);
  with_stems.bpm = 126.0;
  with_stems.first_beat_offset_seconds = 0.1;
  audio_engine::DeckStems stems;
  // The lanes reuse the track's own samples, which gives them the same length as the mix.
  for (auto& lane : stems.lanes) lane = with_stems.samples;
  with_stems.stems = stems;
  engine_->load_deck_audio_direct(EngineDeck::B, with_stems, false);
  // Deck D gets a track with neither tempo nor stems, as a contrast to deck B, which has both.
  audio_engine::DeckAudio plain;
  plain.path = "/music/plain.wav";
  plain.samples = audio_engine::make_sample_buffer(interleaved);
  engine_->load_deck_audio_direct(EngineDeck::D, plain, false);

  std::string text = ffi_session_snapshot();
  // Rebuilds the statistics from the same text they are to be found in, since a second snapshot
  // could already hold other numbers. The search succeeds only while the snapshot writes this
  // object just as dump() does, with sorted keys, no spaces and the same number forms; otherwise
  // the assertion below stops the test.
  const std::string stats = "\"realtime_stats\":" + json::parse(text)["realtime_stats"].dump();
  const std::size_t at = text.find(stats);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, stats.size(), "\"realtime_stats\":\"(live)\"");

  const std::filesystem::path golden =
      std::filesystem::path(torvex::test::build_file(TORVEX_FFI_GOLDEN_DIR)) / "session_snapshot.json";
  // Binary mode keeps line ends as they are, since the comparison is exact and even a final
  // newline added by an editor would count as a difference. A golden file that cannot be opened
  // reads as empty text, so the test fails and still writes the actual text.
  std::ifstream in(golden, std::ios::binary);
  const std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (text != expected) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the failure names it.
    std::ofstream(golden.string() + ".actual", std::ios::binary) << text;
    ADD_FAILURE() << "snapshot differs from " << golden << "; wrote " << golden.string() << ".actual";
  }
}

TEST_F(MixerLive, ValuesSetHereReadBackClampedInTheSnapshot) {
  ASSERT_TRUE(ffi_mixer_crossfader(0.25));
  ASSERT_TRUE(ffi_mixer_master_volume(0.85));
  ASSERT_TRUE(ffi_mixer_cue_mix(0.4));
  ASSERT_TRUE(ffi_mixer_deck_volume("B", 0.3));
  ASSERT_TRUE(ffi_mixer_deck_gain("c", -6.5));
  ASSERT_TRUE(ffi_mixer_deck_trim("d", 3.0));
  ASSERT_TRUE(ffi_mixer_headphone_cue("a", true));
  const json p = snapshot()["params"];
  EXPECT_EQ(p["crossfader_position"], 0.25);
  EXPECT_EQ(p["master_volume"], widened(0.85f));
  // Searches the raw text, because a parsed number no longer shows how many digits were written.
  EXPECT_NE(ffi_session_snapshot().find("\"master_volume\":0.8500000238418579"), std::string::npos);
  EXPECT_EQ(p["master_cue_mix"], widened(0.4f));
  EXPECT_EQ(p["deck_b"]["volume"], widened(0.3f));
  // Deck A's volume was not set above, so this is the engine's default and shows that setting deck
  // B left it alone.
  EXPECT_EQ(p["deck_a"]["volume"], widened(0.75f));
  EXPECT_EQ(p["deck_c"]["gain_db"], -6.5);
  EXPECT_EQ(p["deck_d"]["trim_db"], 3.0);
  EXPECT_TRUE(p["deck_a"]["cue_enabled"].get<bool>());
  EXPECT_FALSE(p["deck_b"]["cue_enabled"].get<bool>());
}

TEST_F(MixerLive, CurveNamesAreMatchedInAnyCaseAndReadBackCapitalised) {
  const struct {
    const char* given;
    const char* shown;
  } cases[] = {{"SHARP", "Sharp"}, {"Smooth", "Smooth"}, {"linear", "Linear"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(ffi_mixer_crossfader_curve(c.given)) << c.given;
    EXPECT_EQ(snapshot()["params"]["crossfader_curve"], c.shown) << c.given;
  }
  EXPECT_EQ(ffi_mixer_crossfader_curve("linear ").error().to_string(), kBadCurve);
  // The rejected name changed nothing: the curve is still the one from the last turn of the loop.
  EXPECT_EQ(snapshot()["params"]["crossfader_curve"], "Linear");
}

TEST_F(MixerLive, OutOfRangeAndNonFiniteNumbersClampInsteadOfFailing) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double value;
    double expected;
  };
  // The range is -1 to 1. Not-a-number ends at the lower bound, and 1e300, which no 32-bit float
  // can hold, ends at the upper one like any value that is too large.
  const Case crossfader[] = {
      {"2.5", 2.5, 1.0}, {"-3", -3.0, -1.0}, {"huge", 1e300, 1.0}, {"-inf", -kInf, -1.0}, {"nan", kNaN, -1.0}};
  for (const Case& c : crossfader) {
    ASSERT_TRUE(ffi_mixer_crossfader(c.value)) << c.what;
    EXPECT_EQ(snapshot()["params"]["crossfader_position"], c.expected) << c.what;
  }
  // Master volume, cue mix and deck volume share the range 0 to 1, so one table serves all three.
  // Here too not-a-number becomes the lower bound, which means silence and not full level.
  const Case unit[] = {{"1.5", 1.5, 1.0}, {"-0.2", -0.2, 0.0}, {"inf", kInf, 1.0}, {"nan", kNaN, 0.0}};
  for (const Case& c : unit) {
    ASSERT_TRUE(ffi_mixer_master_volume(c.value)) << c.what;
    ASSERT_TRUE(ffi_mixer_cue_mix(c.value)) << c.what;
    ASSERT_TRUE(ffi_mixer_deck_volume("a", c.value)) << c.what;
    const json p = snapshot()["params"];
    EXPECT_EQ(p["master_volume"], c.expected) << c.what;
    EXPECT_EQ(p["master_cue_mix"], c.expected) << c.what;
    EXPECT_EQ(p["deck_a"]["volume"], c.expected) << c.what;
  }
  // Gain and trim have different floors, -96 dB and -12 dB, but the same ceiling of 12 dB. The
  // values lie outside on both sides, and the trim's 1e40 is also beyond the range of a 32-bit
  // float.
  ASSERT_TRUE(ffi_mixer_deck_gain("a", -120.0));
  ASSERT_TRUE(ffi_mixer_deck_trim("a", -20.0));
  EXPECT_EQ(snapshot()["params"]["deck_a"]["gain_db"], -96.0);
  EXPECT_EQ(snapshot()["params"]["deck_a"]["trim_db"], -12.0);
  ASSERT_TRUE(ffi_mixer_deck_gain("a", 20.0));
  ASSERT_TRUE(ffi_mixer_deck_trim("a", 1e40));
  EXPECT_EQ(snapshot()["params"]["deck_a"]["gain_db"], 12.0);
  EXPECT_EQ(snapshot()["params"]["deck_a"]["trim_db"], 12.0);
}

TEST_F(MixerLive, AFailedSetterLeavesTheValueAsItWas) {
  ASSERT_TRUE(ffi_mixer_deck_volume("b", 0.5));
  // The blank after the letter makes the deck name invalid, so the 0.1 must not reach deck B.
  EXPECT_EQ(ffi_mixer_deck_volume("b ", 0.1).error().to_string(), kBadDeck);
  EXPECT_EQ(snapshot()["params"]["deck_b"]["volume"], 0.5);
}

TEST_F(MixerLive, MetersAndLimiterArePresentAndInRange) {
  const std::vector<float> vu = ffi_vu();
  ASSERT_EQ(vu.size(), 6u);
  // The engine is live, so the levels are not fixed: the test asks only for finite values from 0
  // to 1.
  for (float v : vu) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  const float reduction = ffi_master_limiter_gain_reduction_db();
  EXPECT_TRUE(std::isfinite(reduction));
  // The reduction is given as a positive number of decibels, so zero means that the limiter is not
  // working.
  EXPECT_GE(reduction, 0.0f);
}

TEST_F(MixerLive, DeckSnapshotKeepsItsFieldOrderAndAcceptsCapitals) {
  auto text = ffi_deck_snapshot("A");
  ASSERT_TRUE(text) << text.error().to_string();
  // rfind with position 0 can match only at the very start, so this tests a prefix. The fields
  // come in an order of their own, not alphabetically, so the raw text is checked and not a parsed
  // object. The capital letter is answered in lower case.
  EXPECT_EQ(text->rfind("{\"deck\":\"a\",\"track_path\":null,\"position_frames\":", 0), 0u) << *text;
  EXPECT_NE(text->find("\"playing\":false,\"has_stems\":false}"), std::string::npos) << *text;
}

TEST_F(MixerLive, WaveformOfAnEmptyDeckIsStateUnavailable) {
  // The letter is valid and the engine runs, so this is a third answer besides the two that the
  // headless tests expect.
  EXPECT_EQ(ffi_deck_waveform("c", 2000).error().to_string(), "[state_unavailable] deck has no track loaded");
}

TEST_F(MixerLive, WaveformBinsCoverAtLeastOneFrameAndCapAtFullScale) {
  // Ten frames rising by 0.1 on the left; the last one overshoots on the right.
  std::vector<float> interleaved;
  for (int f = 0; f < 10; ++f) {
    interleaved.push_back(0.1f * static_cast<float>(f));
    interleaved.push_back(f == 9 ? -1.5f : 0.0f);
  }
  audio_engine::DeckAudio audio;
  audio.samples = audio_engine::make_sample_buffer(interleaved);
  audio.bpm = 120.0;
  audio.first_beat_offset_seconds = 0.25;
  engine_->load_deck_audio_direct(audio_engine::EngineDeck::D, audio, false);

  // A request for 0 bins is raised to 16. Ten frames spread over 16 bins put the start of bin i at
  // frame i * 10 / 16, rounded down: bin 2 starts at 1.25 and shows frame 1, and bin 15 starts at
  // 9.375 and shows frame 9. There the right channel's -1.5 counts by its size and is capped at
  // 1.0.
  auto text = ffi_deck_waveform("d", 0);
  ASSERT_TRUE(text) << text.error().to_string();
  const json w = json::parse(*text);
  EXPECT_EQ(w["count"], 16);
  ASSERT_EQ(w["bins"].size(), 16u);
  EXPECT_EQ(w["frames"], 10);
  EXPECT_EQ(w["sample_rate"], 48000);
  EXPECT_EQ(w["bpm"], 120.0);
  EXPECT_EQ(w["first_beat_offset_seconds"], 0.25);
  EXPECT_EQ(w["bins"][0], 0.0);
  EXPECT_EQ(w["bins"][1], 0.0);  // bins 0 and 1 both cover frame 0
  EXPECT_EQ(w["bins"][2], widened(0.1f));
  EXPECT_EQ(w["bins"][15], 1.0);  // the last bin ends at the last frame

  // The upper limit is 20,000 bins, and it holds even though the track has only ten frames.
  auto many = ffi_deck_waveform("D", 50000);
  ASSERT_TRUE(many) << many.error().to_string();
  EXPECT_EQ(json::parse(*many)["count"], 20000);
}

TEST_F(MixerLive, WaveformTextKeepsItsKeysAndNumberForms) {
  std::vector<float> interleaved;
  for (int f = 0; f < 5; ++f) {
    interleaved.push_back(0.3f * static_cast<float>(f));
    interleaved.push_back(-0.2f);
  }
  audio_engine::DeckAudio audio;
  audio.samples = audio_engine::make_sample_buffer(interleaved);
  engine_->load_deck_audio_direct(audio_engine::EngineDeck::C, audio, false);
  auto text = ffi_deck_waveform("c", 16);
  ASSERT_TRUE(text) << text.error().to_string();
  // Five frames over 16 bins give runs of 4, 3, 3, 3 and 3 equal bins. Each bin shows the louder
  // channel by size: 0.2 from the right in frame 0, then 0.3, 0.6 and 0.9 from the left, and 1.2
  // capped at 1.0. The text also fixes the number forms: whole floats keep their .0, counts have
  // none, and a tempo that was not set is null.
  EXPECT_EQ(*text,
            R"({"bins":[0.20000000298023224,0.20000000298023224,0.20000000298023224,0.20000000298023224,)"
            R"(0.30000001192092896,0.30000001192092896,0.30000001192092896,0.6000000238418579,0.6000000238418579,)"
            R"(0.6000000238418579,0.9000000357627869,0.9000000357627869,0.9000000357627869,1.0,1.0,1.0],)"
            R"("bpm":null,"count":16,"first_beat_offset_seconds":0.0,"frames":5,"sample_rate":48000})");
}

}  // namespace
}  // namespace torvex::ffi
