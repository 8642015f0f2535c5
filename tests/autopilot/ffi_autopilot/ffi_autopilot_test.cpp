// The eight autopilot operations through the core's exports, headless, as a
// front end calls them; and the voice announcer's account of a line whose
// job fails.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "autopilot/autopilot.h"
#include "core_api/ffi/boundary_calls.h"
#include "core_api/ffi/ffi_test_support.h"
#include "ffi_common/core_state.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace torvex::ffi_autopilot {
namespace {

using namespace ffi::boundary::test_calls;
using nlohmann::json;

// Folds the call's status into one string, "ok" or the error's text, so that a test can compare
// success and failure alike.
std::string start_call(std::string_view opts) {
  CoreCallStatus st = fresh_status();
  torvex_dj_lib_fn_func_ffi_autopilot_start(text_arg(opts), &st);
  return st.code == 0 ? "ok" : take_error(st).to_string();
}

// An empty `arc` or `style` and a null `announce` all mean "not given"; the tests below rely on
// that to reach the defaults and to keep stored values.
std::string configure_call(std::string_view arc, std::optional<bool> announce, std::string_view style) {
  CoreCallStatus st = fresh_status();
  // The optional flag crosses the boundary as a presence byte, followed by a value byte only when
  // it is present: true is {1, 1}, false is {1, 0} and nullopt is {0}.
  const std::vector<std::uint8_t> flag = announce ? std::vector<std::uint8_t>{1, static_cast<std::uint8_t>(*announce)}
                                                  : std::vector<std::uint8_t>{0};
  torvex_dj_lib_fn_func_ffi_autopilot_configure(text_arg(arc), buffer_of(flag), text_arg(style), &st);
  return st.code == 0 ? "ok" : take_error(st).to_string();
}

json status_call() {
  CoreCallStatus st = fresh_status();
  const std::string text = take_text(torvex_dj_lib_fn_func_ffi_autopilot_status(&st));
  EXPECT_EQ(st.code, 0);
  return json::parse(text);
}

// Needs a core that has not been initialised yet in this process, so it does not use the fixture
// below.
TEST(FfiAutopilotUninitialised, BadOptionsAreReportedFirstThenTheMissingDataFolder) {
  // Column 15 is the closing brace: the integer sits at column 14 of the 15-character text.
  EXPECT_EQ(start_call(R"({"energyArc":1})"),
            "[invalid_argument] bad autopilot options: invalid type: integer `1`, expected a string at line 1 column "
            "15");
  // `rfind(prefix, 0)` can match only at position 0, so this compares the start of the message and
  // leaves the column number open.
  EXPECT_EQ(start_call(R"({"energyArc":"peak","mood":"dark"})").rfind(
                "[invalid_argument] bad autopilot options: unknown field `mood`, expected one of `energyArc`, "
                "`announce`, `announceStyle`, `queueTrackIds` at line 1 column ",
                0),
            0u);
  EXPECT_EQ(start_call("not json").rfind("[invalid_argument] bad autopilot options: ", 0), 0u);
  // Valid options get past the parser, which is what lets the missing data folder show up as the
  // error.
  EXPECT_EQ(start_call(R"({"energyArc":"peak"})"),
            "[not_initialized] call ffi_initialize(data_dir) before using library, settings, or hot-cue operations");
  EXPECT_EQ(status_call()["state"], "off");
}

class FfiAutopilot : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ffi::initialize(dir_.path().string())); }
  std::string row(const std::string& key) {
    return ffi::test_support::settings_row(dir_.path() / "music_library.db", key);
  }

  // Members are built before SetUp runs, so the variable is already set when the core is
  // initialised.
  test::ScopedEnv headless_{"TORVEX_HEADLESS", "1"};
  test::TempDir dir_;
};

TEST_F(FfiAutopilot, WithoutAnEngineStartFailsAsTheEngineStartDoes) {
  // Blank text counts as no options given: the call gets as far as the engine instead of failing
  // in the parser as "not json" does.
  EXPECT_EQ(start_call("  \n "), "[engine_unavailable] realtime engine not initialized (audio output device unavailable?)");
  EXPECT_EQ(status_call()["state"], "off");
}

TEST_F(FfiAutopilot, ConfigureTrimsOnlyToSeeWhetherANameIsGivenAndStoresAllThreeRows) {
  EXPECT_EQ(configure_call("", std::nullopt, ""), "ok");
  EXPECT_EQ(row("autopilot.energy_arc"), "cruise");
  EXPECT_EQ(row("autopilot.announce"), "false");
  EXPECT_EQ(row("autopilot.announce_style"), "every_3rd");

  EXPECT_EQ(configure_call(" peak ", true, ""), "ok");
  // Both refused calls carry announce = false, and the second also a valid arc. The checks after
  // them still find true and "peak", so one bad name keeps the whole call from storing anything.
  EXPECT_EQ(configure_call("sunrise", false, "every"), "[invalid_argument] unknown energy arc 'sunrise'");
  EXPECT_EQ(configure_call("PEAK", false, " hourly"), "[invalid_argument] unknown announce style ' hourly'");
  json status = status_call();
  EXPECT_EQ(status["energy_arc"], "peak");
  EXPECT_EQ(status["announce"], true);
  EXPECT_EQ(row("autopilot.energy_arc"), "peak");
  EXPECT_EQ(row("autopilot.announce"), "true");

  // Names match regardless of case and separators, and the absent flag keeps the earlier true
  // rather than going back to the default false.
  EXPECT_EQ(configure_call("Warm-Up", std::nullopt, "Every Third"), "ok");
  status = status_call();
  EXPECT_EQ(status["energy_arc"], "warmup");
  EXPECT_EQ(status["announce"], true);
  EXPECT_EQ(status["announce_style"], "every_3rd");
}

TEST_F(FfiAutopilot, TheRequestsSucceedWithNoSetRunningAndChangeNothing) {
  CoreCallStatus st = fresh_status();
  torvex_dj_lib_fn_func_ffi_autopilot_stop(&st);
  torvex_dj_lib_fn_func_ffi_autopilot_pause(&st);
  torvex_dj_lib_fn_func_ffi_autopilot_resume(&st);
  torvex_dj_lib_fn_func_ffi_autopilot_skip_next(&st);
  EXPECT_EQ(st.code, 0);
  const json status = status_call();
  EXPECT_EQ(status["state"], "off");
  EXPECT_EQ(status["paused_reason"], nullptr);
  EXPECT_EQ(status["session_id"], "");
}

TEST_F(FfiAutopilot, TheVoiceAnnouncerLogsAFailedJobAndARefusedLine) {
  autopilot::VoiceAnnouncer voice;
  voice.speak("");
  voice.speak("Up next: nobody.");
  const json log = autopilot::autopilot().status_json()["log"];
  // The empty line is refused before it gets a job and leaves one entry; the second line leaves
  // two, its job and that job's end. The log is read without waiting, so both must be logged by
  // the time `speak` returns.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["event"], "announce_failed");
  EXPECT_EQ(log[0]["detail"], json({{"error", "announcement text must not be empty"}}));
  EXPECT_EQ(log[1]["event"], "announce_job");
  // A failed job also ends in `announce_done`; only its phase and error tell it from a spoken
  // line.
  EXPECT_EQ(log[2]["event"], "announce_done");
  EXPECT_EQ(log[2]["detail"]["job"], log[1]["detail"]["job"]);
  EXPECT_EQ(log[2]["detail"]["phase"], "failed");
  EXPECT_EQ(log[2]["detail"]["error"], "realtime engine not initialized (no audio output device?)");
}

}  // namespace
}  // namespace torvex::ffi_autopilot
