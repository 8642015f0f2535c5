// Every name of the table on a fresh headless shell, and the stress probe on
// the run's JACK server (128-frame periods at 48000 Hz). The device and MIDI
// port scans reach the audio server even headless.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/env.h"
#include "support/test_shell.h"
#include "webshell/webshell/handler_calls.h"
#include "webshell/legacy_invoke.h"

namespace torvex::webshell {
namespace {

TEST(EveryCommand, IsRoutedOnAFreshShellWithNoStates) {
  test::ScopedEnv headless("TORVEX_HEADLESS", std::string("1"));
  test::TestShell shell;
  HandlerCalls calls(shell);
  for (const CatalogEntry& entry : command_catalog()) {
    const std::string name(entry.name);
    const auto answer = calls.call(name, std::string("{}"));
    ASSERT_TRUE(answer.has_value()) << name << " not handled";
    if (!*answer) {
      EXPECT_NE(answer->error(), "Command " + name + " not found");
      EXPECT_NE(answer->error().rfind("internal error in ", 0), 0u) << answer->error();
      // A missing key is the table's first required one: the console shows
      // what the body reads.
      const std::string missing = "command " + name + " missing required key ";
      if (const auto at = answer->error().find(missing); at != std::string::npos) {
        std::string first_required;
        for (const CatalogArg& arg : entry.args) {
          if (!arg.kind.ends_with("?")) {
            first_required = arg.key;
            break;
          }
        }
        EXPECT_EQ(answer->error().substr(at + missing.size()), first_required) << name;
      }
    }
  }
  for (const std::string name : {"Play_deck", "play_deck ", "play_deckx"}) {
    EXPECT_FALSE(calls.call(name).has_value()) << '"' << name << "\" is no command";
  }
}

TEST(StressProbe, ZeroSecondsProbesForOne) {
  test::TestShell shell;
  HandlerCalls calls(shell);
  const auto report = calls.call("run_realtime_stress_probe", std::string(R"({"durationSeconds":0})"));
  ASSERT_TRUE(report.has_value());
  ASSERT_TRUE(*report) << report->error();
  const double seconds = report->value()["duration_seconds"].get<double>();
  EXPECT_GE(seconds, 1.0);
  EXPECT_LT(seconds, 3.0);
  EXPECT_GT(report->value()["callback_count_delta"].get<std::uint64_t>(), 100u);
}

}  // namespace
}  // namespace torvex::webshell
