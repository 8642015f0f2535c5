#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_engine/realtime_engine.h"
#include "engine/audio_engine/engine_test_support.h"
#include "ffi/mixer_ops.h"
#include "ffi/session_snapshot.h"
#include "support/env.h"

namespace torvex::ffi {
namespace {

using nlohmann::json;

constexpr const char* kNoEngine =
    "[engine_unavailable] realtime engine not initialized (audio output device unavailable?)";
constexpr const char* kBadDeck = "[invalid_argument] deck must be 'a', 'b', 'c', or 'd'";
constexpr const char* kBadCurve = "[invalid_argument] curve must be 'linear', 'smooth', or 'sharp'";

double widened(float value) { return static_cast<double>(value); }

// --- without an engine ---

TEST(MixerHeadless, SnapshotHasEveryKeyNullAndTheError) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  EXPECT_EQ(ffi_session_snapshot(),
            "{\"clips\":null,\"deck_a\":null,\"deck_b\":null,\"deck_c\":null,\"deck_d\":null,\"effects\":null,"
            "\"error\":\"realtime engine unavailable\",\"params\":null,\"realtime_stats\":null,\"stems\":null}");
}

TEST(MixerHeadless, SettersCheckTheirTextBeforeTheEngine) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  EXPECT_EQ(ffi_mixer_deck_volume("x", 0.5).error().to_string(), kBadDeck);
  EXPECT_EQ(ffi_mixer_deck_volume("a", 0.5).error().to_string(), kNoEngine);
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
    test::use_virtual_output_for_process_engine();
    engine_ = audio_engine::running_engine();
    ASSERT_NE(engine_, nullptr) << "no engine on the virtual output";
  }
  json snapshot() const { return json::parse(ffi_session_snapshot()); }

  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
  test::ScopedEnv not_headless_{"TORVEX_HEADLESS", std::nullopt};
};

TEST_F(MixerLive, SnapshotHasTheNineKeysAndEmptyDecks) {
  const json s = snapshot();
  std::vector<std::string> keys;
  for (const auto& [key, value] : s.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"clips", "deck_a", "deck_b", "deck_c", "deck_d", "effects", "params",
                                            "realtime_stats", "stems"}));
  for (const char* deck : {"deck_a", "deck_b", "deck_c", "deck_d"}) {
    const json& d = s[deck];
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
  EXPECT_EQ(s["params"].size(), 8u);
  EXPECT_EQ(s["effects"].size(), 8u);
  EXPECT_EQ(s["effects"]["filter"]["filter_type"], "lowpass");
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
  EXPECT_NE(ffi_session_snapshot().find("\"master_volume\":0.8500000238418579"), std::string::npos);
  EXPECT_EQ(p["master_cue_mix"], widened(0.4f));
  EXPECT_EQ(p["deck_b"]["volume"], widened(0.3f));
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
  const Case crossfader[] = {
      {"2.5", 2.5, 1.0}, {"-3", -3.0, -1.0}, {"huge", 1e300, 1.0}, {"-inf", -kInf, -1.0}, {"nan", kNaN, -1.0}};
  for (const Case& c : crossfader) {
    ASSERT_TRUE(ffi_mixer_crossfader(c.value)) << c.what;
    EXPECT_EQ(snapshot()["params"]["crossfader_position"], c.expected) << c.what;
  }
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
  EXPECT_EQ(ffi_mixer_deck_volume("b ", 0.1).error().to_string(), kBadDeck);
  EXPECT_EQ(snapshot()["params"]["deck_b"]["volume"], 0.5);
}

TEST_F(MixerLive, MetersAndLimiterArePresentAndInRange) {
  const std::vector<float> vu = ffi_vu();
  ASSERT_EQ(vu.size(), 6u);
  for (float v : vu) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  const float reduction = ffi_master_limiter_gain_reduction_db();
  EXPECT_TRUE(std::isfinite(reduction));
  EXPECT_GE(reduction, 0.0f);
}

TEST_F(MixerLive, DeckSnapshotKeepsItsFieldOrderAndAcceptsCapitals) {
  auto text = ffi_deck_snapshot("A");
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(text->rfind("{\"deck\":\"a\",\"track_path\":null,\"position_frames\":", 0), 0u) << *text;
  EXPECT_NE(text->find("\"playing\":false,\"has_stems\":false}"), std::string::npos) << *text;
}

TEST_F(MixerLive, WaveformOfAnEmptyDeckIsStateUnavailable) {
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

  auto many = ffi_deck_waveform("D", 50000);
  ASSERT_TRUE(many) << many.error().to_string();
  EXPECT_EQ(json::parse(*many)["count"], 20000);
}

}  // namespace
}  // namespace torvex::ffi
