// The commands the handler serves itself, on a headless shell: their
// arguments are read before the player or the engine is asked.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/env.h"
#include "support/test_shell.h"
#include "webshell/webshell/handler_calls.h"

namespace torvex::webshell {
namespace {

// Sends commands through HandlerCalls to a headless shell and compares the exact rejection text,
// which pins the order of the checks. A missing or mistyped argument is reported even though no
// player or engine exists, and only a well-formed call gets as far as the "not initialized"
// answer. Each call waits for its answer before the next is made, which matters in the first test,
// where a failed init sits between two groups of calls.
TEST(DirectCommands, ThePlayerCommandsWaitForTheInit) {
  // Declared before the shell so that the variable is set while the shell is built and, as locals
  // are destroyed in reverse, until it is gone. The calls object goes first and waits for its
  // executor while the shell still exists.
  test::ScopedEnv headless("TORVEX_HEADLESS", std::string("1"));
  test::TestShell shell;
  HandlerCalls calls(shell);
  // The arguments here are complete and of the right type, which leaves the missing player as the
  // reason for each rejection.
  const std::vector<std::pair<std::string, std::string>> player = {
      {"play_audio", R"({"path":"/tmp/x.wav"})"}, {"pause_audio", "{}"},          {"resume_audio", "{}"},
      {"stop_audio", "{}"},                       {"seek_audio", R"({"position":1})"}, {"set_volume", R"({"volume":0.5})"},
      {"get_playback_state", "{}"},               {"get_position", "{}"},         {"get_duration", "{}"},
      {"is_finished", "{}"}};
  for (const auto& [name, args] : player) EXPECT_EQ(calls.rejection(name, args), "Audio player not initialized") << name;
  EXPECT_EQ(calls.rejection("init_audio_player", "{}"), "TORVEX_HEADLESS is set — audio engine disabled");
  // Asked again after the failed init, to show that the attempt left no half-made player behind.
  EXPECT_EQ(calls.rejection("get_playback_state", "{}"), "Audio player not initialized") << "a failed init keeps none";
  // The player is still missing, yet the argument error wins. A number in quotes is not converted.
  EXPECT_EQ(calls.rejection("seek_audio", R"({"position":"1.0"})"),
            "invalid args `position` for command `seek_audio`: invalid type: string \"1.0\", expected f64");
  EXPECT_EQ(calls.rejection("play_audio", "{}"),
            "invalid args `path` for command `play_audio`: command play_audio missing required key path");
}

TEST(DirectCommands, DeckArgumentsAreReadBeforeTheEngineIsAsked) {
  test::ScopedEnv headless("TORVEX_HEADLESS", std::string("1"));
  test::TestShell shell;
  HandlerCalls calls(shell);
  EXPECT_EQ(calls.rejection("load_deck_audio", R"({"deck":"a","path":"/tmp/x.wav"})"),
            "invalid args `autoplay` for command `load_deck_audio`: command load_deck_audio missing required key "
            "autoplay");
  // Same call with the one missing key added, so the answer moves on from the arguments to the
  // engine.
  EXPECT_EQ(calls.rejection("load_deck_audio", R"({"deck":"a","path":"/tmp/x.wav","autoplay":false})"),
            "Realtime engine not initialized");
  EXPECT_EQ(calls.rejection("play_deck", "{}"),
            "invalid args `deck` for command `play_deck`: command play_deck missing required key deck");
  // "e" is a string and passes the type check, then fails the check of the deck letter, still
  // ahead of the engine.
  EXPECT_EQ(calls.rejection("play_deck", R"({"deck":"e"})"), "deck must be 'a', 'b', 'c', or 'd'");
  EXPECT_EQ(calls.rejection("seek_deck", R"({"deck":"a","position":true})"),
            "invalid args `position` for command `seek_deck`: invalid type: boolean `true`, expected f64");
  // An integer does not stand in for a boolean, just as the boolean above does not stand in for a
  // number.
  EXPECT_EQ(calls.rejection("set_keylock", R"({"deck":"b","enabled":1})"),
            "invalid args `enabled` for command `set_keylock`: invalid type: integer `1`, expected a boolean");
  for (const std::string name : {"pause_deck", "sync_deck"}) {
    EXPECT_EQ(calls.rejection(name, R"({"deck":"a"})"), "Realtime engine not initialized") << name;
  }
  // -1 is an integer, so the message speaks of an invalid value, not an invalid type: it does not
  // fit an unsigned 64-bit number.
  EXPECT_EQ(calls.rejection("run_realtime_stress_probe", R"({"durationSeconds":-1})"),
            "invalid args `durationSeconds` for command `run_realtime_stress_probe`: invalid value: integer `-1`, "
            "expected u64");
  // Zero is accepted as an argument, so the refusal comes from the missing engine.
  EXPECT_EQ(calls.rejection("run_realtime_stress_probe", R"({"durationSeconds":0})"), "Realtime engine not initialized");
}

}  // namespace
}  // namespace torvex::webshell
