// The sampler's tools through dispatch_tool: their refusals without an
// engine (the slot first, then the argument, then the engine), and their
// work on the process-wide engine on the run's JACK server, with clips
// made of generated click tracks. Each test runs in a process of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_loop/agent_loop.h"
#include "assistants/agent_loop/tool_answers.h"
#include "audio_engine/realtime_engine.h"
#include "ffi/clip_ops.h"
#include "ffi_common/core_state.h"
#include "support/audio_files.h"
#include "support/click_track.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace torvex::agent_loop {
namespace {

using nlohmann::json;

constexpr double kRate = 48000.0;

// Four seconds of clicks at 120 BPM, mono, at the engine's rate.
std::filesystem::path write_click_clip(const test::TempDir& dir, const std::string& name = "click.wav") {
  const auto path = dir / name;
  test::write_wav(path, test::click_track(120.0, kRate, 4.0), 1, static_cast<std::uint32_t>(kRate));
  return path;
}

TEST(ClipToolsHeadless, TheSlotThenTheArgumentThenTheEngineRefuse) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  test::TempDir dir;
  ASSERT_TRUE(ffi::initialize(dir.path().string()));
  const std::string clip = write_click_clip(dir).string();
  struct Case {
    const char* tool;
    json args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Wide slots saturate: 257 and 271 would otherwise reach the core as
      // the valid slots 1 and 15.
      {"clip_load", {{"slot", 257}, {"path", clip}}, "[invalid_argument] slot must be 0-15 (got 255)"},
      {"clip_load",
       {{"slot", "18446744073709551615"}, {"path", clip}},
       "[invalid_argument] slot must be 0-15 (got 255)"},
      {"clip_launch", {{"slot", 271}}, "[invalid_argument] slot must be 0-15 (got 255)"},
      {"clip_stop", {{"slot", 16}}, "[invalid_argument] slot must be 0-15 (got 16)"},
      {"clip_clear", {{"slot", 300}}, "[invalid_argument] slot must be 0-15 (got 255)"},
      {"clips_set", {{"slot", 16}}, "[invalid_argument] slot must be 0-15 (got 16)"},
      {"clips_set", {{"slot", 16}, {"name", "x"}}, "[invalid_argument] slot must be 0-15 (got 16)"},
      {"clip_load",
       {{"slot", 3}, {"path", "/no/such/clip.wav"}},
       "[invalid_argument] audio file not found: /no/such/clip.wav"},
      {"clip_load", {{"slot", 3}}, "[invalid_argument] audio file not found: "},
      {"clips_set",
       {{"slot", 2}, {"mode", "loop"}},
       "[invalid_argument] mode must be 'one_shot', 'toggle_loop', or 'hold'"},
      {"clips_set", {{"slot", 2}, {"colorIndex", 264}}, "[invalid_argument] color_index must be 0-7 (got 255)"},
      {"clips_quantize", {{"mode", "half"}}, "[invalid_argument] quantize must be 'off', 'beat', 'bar', or 'phrase'"},
      {"clips_quantize", json::object(), "[invalid_argument] quantize must be 'off', 'beat', 'bar', or 'phrase'"},
      {"clip_load", {{"slot", 3}, {"path", clip}}, test::kCoreNoEngine},
      {"clip_launch", {{"slot", 2}}, test::kCoreNoEngine},
      {"clip_stop", {{"slot", "2"}}, test::kCoreNoEngine},
      {"clip_clear", {{"slot", 2}}, test::kCoreNoEngine},
      {"clips_set", {{"slot", 2}, {"volume", 0.5}}, test::kCoreNoEngine},
      {"clips_quantize", {{"mode", "bar"}}, test::kCoreNoEngine},
      {"clips_bus_gain", {{"gain", 0.5}}, test::kCoreNoEngine},
      // No setter runs: the slot's state needs the engine.
      {"clips_set", {{"slot", 2}}, test::kToolNoEngine},
      {"clips_set", {{"slot", 2}, {"volume", "0.5"}, {"colorIndex", -1}, {"name", 7}}, test::kToolNoEngine},
      {"clips_set", json(nullptr), test::kToolNoEngine},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::tool_answer_text(dispatch_tool(c.tool, c.args)), c.expected) << c.tool << " " << c.args.dump();
  }
}

class ClipToolsLive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ffi::initialize(dir_.path().string()));
    engine_ = audio_engine::running_engine();
    ASSERT_NE(engine_, nullptr) << "no engine on the run's audio server";
    ASSERT_EQ(engine_->main_api_name(), "jack");
    clip_ = write_click_clip(dir_).string();
  }

  json slot(std::uint8_t index) const { return ffi::clip_slot_json(*engine_, index); }

  json load(std::uint8_t index) {
    auto loaded = dispatch_tool("clip_load", json{{"slot", index}, {"path", clip_}});
    EXPECT_TRUE(loaded) << loaded.error().text;
    return loaded ? *loaded : json();
  }

  bool wait_for_state(std::uint8_t index, const std::string& state) {
    return test::wait_until([&] { return slot(index)["state"] == state; }, std::chrono::seconds(10));
  }

  test::ScopedEnv not_headless_{"TORVEX_HEADLESS", std::nullopt};
  test::TempDir dir_;
  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
  std::string clip_;
};

TEST_F(ClipToolsLive, ALoadAnswersTheSlotsStateAsTheEngineHoldsIt) {
  const json answer = load(5);
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer, slot(5));
  EXPECT_EQ(answer.size(), 13u) << answer.dump();
  EXPECT_EQ(answer["index"], 5);
  EXPECT_EQ(answer["loaded"], true);
  EXPECT_EQ(answer["path"], clip_);
  EXPECT_EQ(answer["frames"], 4 * 48000);
  EXPECT_EQ(answer["state"], "idle");
  EXPECT_TRUE(answer["load_error"].is_null());
  ASSERT_TRUE(answer["bpm"].is_number()) << answer.dump();
  EXPECT_NEAR(answer["bpm"].get<double>(), 120.0, 1.0);

  // A file that is no audio is the core's decode failure; the slot is refused
  // whole even with an engine, so slot 5 keeps its clip.
  const auto not_audio = dir_ / "notes.wav";
  test::write_file(not_audio, "these are words, not samples");
  const std::string failed =
      test::tool_answer_text(dispatch_tool("clip_load", {{"slot", 6}, {"path", not_audio.string()}}));
  EXPECT_EQ(failed.rfind("[audio_error] ", 0), 0u) << failed;
  EXPECT_EQ(test::tool_answer_text(dispatch_tool("clip_load", {{"slot", 261}, {"path", clip_}})),
            "[invalid_argument] slot must be 0-15 (got 255)");
  EXPECT_EQ(slot(5)["loaded"], true);
}

TEST_F(ClipToolsLive, ASlotUpdateAppliesThePresentKeysInOrderAndKeepsWhatWasSetBeforeAFailure) {
  load(4);
  const json before = slot(4);
  const double default_volume = before["volume"].get<double>();

  // Only a name: the name changes, the whole state is answered.
  auto named = dispatch_tool("clips_set", {{"slot", 4}, {"name", "  Air horn "}});
  ASSERT_TRUE(named) << named.error().text;
  EXPECT_EQ(*named, slot(4));
  EXPECT_EQ(named->size(), 13u);
  EXPECT_EQ((*named)["name"], "Air horn");
  EXPECT_EQ((*named)["volume"], default_volume);
  EXPECT_EQ((*named)["loaded"], true);

  // Keys of another kind are left alone and are no error.
  auto ignored = dispatch_tool(
      "clips_set",
      {{"slot", 4}, {"volume", "0.5"}, {"pitchSemitones", "3"}, {"colorIndex", -2}, {"mode", 1}, {"name", nullptr}});
  ASSERT_TRUE(ignored) << ignored.error().text;
  EXPECT_EQ(*ignored, *named);

  // A bad mode after a valid volume: the volume stays, the mode error is
  // answered and the name after it is not set.
  EXPECT_EQ(test::tool_answer_text(
                dispatch_tool("clips_set", {{"slot", 4}, {"volume", 0.5}, {"mode", "loop"}, {"name", "x"}})),
            "[invalid_argument] mode must be 'one_shot', 'toggle_loop', or 'hold'");
  EXPECT_EQ(slot(4)["volume"], 0.5);
  EXPECT_EQ(slot(4)["mode"], before["mode"]);
  EXPECT_EQ(slot(4)["name"], "Air horn");

  // A bad colour after a valid pitch and mode.
  EXPECT_EQ(test::tool_answer_text(dispatch_tool(
                "clips_set", {{"slot", 4}, {"pitchSemitones", -3.5}, {"mode", "hold"}, {"colorIndex", 9}})),
            "[invalid_argument] color_index must be 0-7 (got 9)");
  EXPECT_EQ(slot(4)["pitch_semitones"], -3.5);
  EXPECT_EQ(slot(4)["mode"], "hold");

  struct Case {
    json args;
    const char* key;
    json expected;
  };
  const std::vector<Case> cases = {
      {{{"volume", 1e300}}, "volume", 1.0},  // beyond the float range: saturates, then the core clamps
      {{{"volume", -4}}, "volume", 0.0},
      {{{"volume", 0.25}}, "volume", 0.25},
      {{{"pitchSemitones", 40}}, "pitch_semitones", 12.0},
      {{{"mode", "TOGGLE_LOOP"}}, "mode", "toggle_loop"},
      {{{"colorIndex", 7}}, "color_index", 7},
      {{{"name", "   "}}, "name", nullptr},  // a blank name removes it
  };
  for (const Case& c : cases) {
    json args = c.args;
    args["slot"] = 4;
    auto answer = dispatch_tool("clips_set", args);
    ASSERT_TRUE(answer) << args.dump() << ": " << answer.error().text;
    EXPECT_EQ((*answer)[c.key], c.expected) << args.dump();
    EXPECT_EQ(*answer, slot(4)) << args.dump();
  }

  // A slot above 15 with no key to set is refused before any state is read.
  EXPECT_EQ(test::tool_answer_text(dispatch_tool("clips_set", {{"slot", 16}})),
            "[invalid_argument] slot must be 0-15 (got 16)");
  EXPECT_EQ(test::tool_answer_text(dispatch_tool("clips_set", {{"slot", 300}, {"volume", "x"}})),
            "[invalid_argument] slot must be 0-15 (got 255)");
}

TEST_F(ClipToolsLive, ALaunchReportsWhetherTheGlobalQuantizeIsOn) {
  load(1);
  struct Case {
    const char* mode;
    bool quantized;
  };
  const std::vector<Case> cases = {{"bar", true}, {"beat", true}, {"phrase", true}, {"off", false}};
  for (const Case& c : cases) {
    auto set = dispatch_tool("clips_quantize", {{"mode", c.mode}});
    ASSERT_TRUE(set) << set.error().text;
    EXPECT_EQ(*set, json({{"ok", true}, {"quantize", c.mode}}));
    auto launched = dispatch_tool("clip_launch", {{"slot", 1}});
    ASSERT_TRUE(launched) << launched.error().text;
    EXPECT_EQ(*launched, json({{"ok", true}, {"quantized", c.quantized}, {"slot", 1}})) << c.mode;
    // With no deck playing every launch starts at once. Seen playing before
    // the stop: an idle seen right after the stop could be the one before
    // the render took the launch, and the toggle below would then meet the
    // slot still playing and stop it.
    ASSERT_TRUE(wait_for_state(1, "playing")) << c.mode << ": " << slot(1).dump();
    auto stopped = dispatch_tool("clip_stop", {{"slot", "1"}});
    ASSERT_TRUE(stopped) << stopped.error().text;
    EXPECT_EQ(*stopped, json({{"ok", true}, {"slot", 1}}));
    ASSERT_TRUE(wait_for_state(1, "idle")) << c.mode << ": " << slot(1).dump();
  }

  // Without quantize the launch fires at once and the clip plays on the
  // server's clock until it is stopped.
  ASSERT_TRUE(dispatch_tool("clips_set", {{"slot", 1}, {"mode", "toggle_loop"}}));
  ASSERT_TRUE(dispatch_tool("clip_launch", {{"slot", 1}}));
  ASSERT_TRUE(wait_for_state(1, "playing")) << slot(1).dump();
  ASSERT_TRUE(dispatch_tool("clip_stop", {{"slot", 1}}));
  EXPECT_TRUE(wait_for_state(1, "idle")) << slot(1).dump();
}

TEST_F(ClipToolsLive, AClearUnloadsTheSlotAndKeepsItsSettings) {
  load(9);
  ASSERT_TRUE(dispatch_tool("clips_set", {{"slot", 9}, {"name", "kept"}, {"volume", 0.5}}));
  auto cleared = dispatch_tool("clip_clear", {{"slot", 9}});
  ASSERT_TRUE(cleared) << cleared.error().text;
  EXPECT_EQ(*cleared, slot(9));
  EXPECT_EQ((*cleared)["loaded"], false);
  EXPECT_EQ((*cleared)["name"], "kept");
  EXPECT_EQ((*cleared)["volume"], 0.5);
  EXPECT_EQ(test::tool_answer_text(dispatch_tool("clip_clear", {{"slot", 16}})),
            "[invalid_argument] slot must be 0-15 (got 16)");
}

TEST_F(ClipToolsLive, TheBusGainAnswerIsTheValueTheEngineStored) {
  struct Case {
    json gain;
    double expected;
  };
  const std::vector<Case> cases = {
      {1.5, 1.0}, {-2, 0.0}, {0.25, 0.25}, {"0.5", 0.5}, {1e300, 1.0}, {true, 1.0},
  };
  for (const Case& c : cases) {
    auto answer = dispatch_tool("clips_bus_gain", {{"gain", c.gain}});
    ASSERT_TRUE(answer) << c.gain.dump() << ": " << answer.error().text;
    EXPECT_EQ(*answer, json({{"gain", c.expected}, {"ok", true}})) << c.gain.dump();
    EXPECT_EQ(engine_->params().load().clips.bus_gain, static_cast<float>(c.expected));
  }
}

}  // namespace
}  // namespace torvex::agent_loop
