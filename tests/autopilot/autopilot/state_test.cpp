// The autopilot's names, start options, control operations, log and status,
// on autopilot objects of the test's own (their worker finds no engine in
// this headless program and ends each set it is given) and on a library in
// a temporary folder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "autopilot/autopilot.h"
#include "database/database.h"
#include "foundation/log.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace torvex::autopilot {
namespace {

using nlohmann::json;

// Each text goes through all three parsers, so a nullopt column is an expectation too:
// "cross-fade" has to be refused as an arc and as an announce style. The parsers treat blanks
// differently: " peak " still reads as an arc, while " hourly" with its leading space is no
// announce style.
TEST(AutopilotNames, ArcsAndTransitionStylesDropSeparatorsAnnounceStylesTakeTheirSpellings) {
  struct Case {
    std::string text;
    std::optional<EnergyArc> arc;
    std::optional<AnnounceStyle> style;
    std::optional<TransitionStyle> transition;
  };
  const std::vector<Case> cases{
      {"Warm-Up", EnergyArc::Warmup, std::nullopt, std::nullopt},
      {"warm up", EnergyArc::Warmup, std::nullopt, std::nullopt},
      {" peak ", EnergyArc::Peak, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"every third", std::nullopt, AnnounceStyle::Every3rd, std::nullopt},
      {"Every-3rd", std::nullopt, AnnounceStyle::Every3rd, std::nullopt},
      {"every_transition", std::nullopt, AnnounceStyle::Every, std::nullopt},
      {"HOURLY_ID", std::nullopt, AnnounceStyle::Hourly, std::nullopt},
      {" hourly", std::nullopt, std::nullopt, std::nullopt},
      {"Stem Swap", std::nullopt, std::nullopt, TransitionStyle::StemSwap},
      {"cross-fade", std::nullopt, std::nullopt, TransitionStyle::Crossfade},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_EQ(parse_energy_arc(c.text), c.arc);
    EXPECT_EQ(parse_announce_style(c.text), c.style);
    EXPECT_EQ(parse_transition_style(c.text), c.transition);
  }
  // Whatever spelling was read, the written form is a single one: "every third" and "Every-3rd"
  // both end up as every_3rd.
  EXPECT_EQ(wire_name(AnnounceStyle::Every3rd), "every_3rd");
  EXPECT_EQ(wire_name(TransitionStyle::StemSwap), "stem_swap");
}

// An object may leave fields out or set them to null, but an unknown key, a wrong type or a string
// where a boolean belongs is refused. The exact error text is part of the expectation, so
// rewording a message breaks this test.
TEST(AutopilotStartOptions, AreReadStrictlyFromObjectsArraysAndText) {
  struct Case {
    json value;
    std::string error;  // empty: reads
  };
  const std::vector<Case> cases{
      {json::object(), ""},
      {{{"announce", nullptr}}, ""},
      {{{"announce", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {{{"energyArc", "peak"}, {"announce", true}, {"announceStyle", "every"}, {"queueTrackIds", {1}}, {"x", 1}},
       "unknown field `x`, expected one of `energyArc`, `announce`, `announceStyle`, `queueTrackIds`"},
      {{{"queueTrackIds", {1, "2"}}}, "invalid type: string \"2\", expected i64"},
      {{{"queueTrackIds", 3}}, "invalid type: integer `3`, expected a sequence"},
      {json::array({1}), "invalid length 1, expected struct StartOptions with 4 elements"},
      {json::array({nullptr, nullptr, nullptr, nullptr, nullptr}), "invalid length 5, expected fewer elements in array"},
      {json("peak"), "invalid type: string \"peak\", expected struct StartOptions"},
  };
  // An empty expected error means the read has to succeed; otherwise the whole message is
  // compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto read = read_start_options(c.value);
    EXPECT_EQ(read ? "" : read.error().to_string(), c.error);
  }
  // In an array the position picks the field: energyArc, announce, announceStyle, queueTrackIds.
  // Null at the third place leaves announceStyle unset. The table above refuses arrays of one and
  // of five elements.
  auto by_position = read_start_options(json::array({"Warm-Up", true, nullptr, {4, 5}}));
  ASSERT_TRUE(by_position);
  EXPECT_EQ(*by_position, (StartOptions{"Warm-Up", true, std::nullopt, std::vector<std::int64_t>{4, 5}}));

  // The text form keeps repeated keys to refuse them and names the position.
  auto repeated = read_start_options_text(R"({"announce":true,"announce":false})");
  ASSERT_FALSE(repeated);
  // The column is that of the closing brace, not of the repeated key: the text is 34 characters
  // long and the second key ends at column 27. The number error below counts the same way, with
  // the digit at column 14 and the brace at 15.
  EXPECT_EQ(repeated.error().to_string(), "duplicate field `announce` at line 1 column 34");
  auto number = read_start_options_text(R"({"energyArc":1})");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().to_string(), "invalid type: integer `1`, expected a string at line 1 column 15");
}

TEST(AutopilotStatus, BeforeAnyStartShowsTheDefaultsWithKeysInOrder) {
  // No start is called in this test, so a local object does, unlike the fixture's autopilot, which
  // has to outlive its test.
  Autopilot ap;
  const json status = ap.status_json();
  EXPECT_EQ(status, json::parse(R"({"announce":false,"announce_style":"every_3rd","current":null,
    "current_deck":null,"energy_arc":"cruise","history_track_ids":[],"log":[],"next":null,"next_loaded":false,
    "paused_reason":null,"phase":null,"queue_override_remaining":[],"remaining_seconds":0.0,"session_id":"",
    "state":"off","transition_style":"crossfade","transitions_done":0})"));
  TrackBrief brief;
  brief.title = "T";
  // Comparing the dumped text, not the value, also pins the key order and the 0.0 form of the
  // duration. Unset bpm and key come out as null, unset artist and path as empty strings, and an
  // unset track id as -1.
  EXPECT_EQ(brief.to_json().dump(),
            R"({"artist":"","bpm":null,"duration":0.0,"key":null,"path":"","title":"T","track_id":-1})");
}

// Keeps an autopilot for the rest of the process (its worker may run on).
Autopilot& kept(Autopilot* ap) {
  // Neither the vector nor its autopilots are ever deleted. A plain static vector would be
  // destroyed at exit, while a worker thread may still be using one of the objects.
  static auto* all = new std::vector<Autopilot*>();  // NOLINT: reachable until the end
  all->push_back(ap);
  return *ap;
}

// gtest builds a new fixture for each test, so each one starts with its own folder, database and
// autopilot. The helpers open the same database file that start reaches through the folder it is
// given.
class AutopilotStart : public ::testing::Test {
 protected:
  std::string row(std::string_view key) {
    auto db = database::Database::open(dir_.path() / "music_library.db");
    auto value = db->get_setting(key);
    return value && *value ? **value : "<none>";
  }
  // The ASSERT only leaves this helper: a failed write marks the test as failed, but its body goes
  // on.
  void set_row(std::string_view key, std::string_view value) {
    auto db = database::Database::open(dir_.path() / "music_library.db");
    ASSERT_TRUE(db->set_setting(key, value));
  }

  // Members are built in the order of declaration, so the variable is set before the autopilot is
  // constructed.
  test::ScopedEnv headless_{"TORVEX_HEADLESS", "1"};
  test::TempDir dir_;
  // Its worker thread lives as long as the process, as the program's does.
  Autopilot& ap_ = kept(new Autopilot());
};

TEST_F(AutopilotStart, WithNoOptionsAndNoRowsUsesTheDefaultsAndWritesThemBack) {
  // The rows below are read without waiting, so start has to write them before it returns.
  ASSERT_TRUE(ap_.start(dir_.path(), {}));
  EXPECT_EQ(row("autopilot.energy_arc"), "cruise");
  EXPECT_EQ(row("autopilot.announce"), "false");
  EXPECT_EQ(row("autopilot.announce_style"), "every_3rd");
  // StartOptions has no field for the transition style, and start leaves that row alone.
  EXPECT_EQ(row("autopilot.transition_style"), "<none>");
  // No engine here: the set ends at once and says why; the status keeps it.
  ASSERT_TRUE(test::wait_until([&] { return ap_.status_json()["state"] == "off"; }));
  const json status = ap_.status_json();
  EXPECT_EQ(status["log"].back()["event"], "abort");
  EXPECT_EQ(status["log"].back()["detail"], json({{"reason", "realtime engine unavailable"}}));
  // The stamp differs on each run, so only the prefix and the length are checked: 10 characters of
  // "autopilot-" plus 15 of date and time make 25.
  EXPECT_EQ(status["session_id"].get<std::string>().rfind("autopilot-", 0), 0u);
  EXPECT_EQ(status["session_id"].get<std::string>().size(), std::string("autopilot-20261219-091500").size());
}

TEST_F(AutopilotStart, OptionsWinOverRowsAndBadNamesChangeNothing) {
  set_row("autopilot.energy_arc", "peak");
  set_row("autopilot.announce", "TRUE");
  set_row("autopilot.transition_style", "Stem-Swap");
  // An empty string is a given option, not a missing one: it is parsed and refused instead of
  // falling back to the "peak" row.
  EXPECT_EQ(ap_.start(dir_.path(), StartOptions{std::string(""), std::nullopt, std::nullopt, std::nullopt})
                .error()
                .to_string(),
            "unknown energy arc ''");
  EXPECT_EQ(ap_.start(dir_.path(), StartOptions{std::nullopt, std::nullopt, std::string(" hourly"), std::nullopt})
                .error()
                .to_string(),
            "unknown announce style ' hourly'");
  EXPECT_EQ(ap_.status_json()["state"], "off");
  // Both refusals come before anything is written. A start that goes through stores this row as
  // "true" or "false", so the untouched "TRUE" shows that neither got that far.
  EXPECT_EQ(row("autopilot.announce"), "TRUE");

  ASSERT_TRUE(ap_.start(dir_.path(), StartOptions{std::string("Warm-Up"), std::nullopt,
                                                  std::string("every third"), std::nullopt}));
  const json status = ap_.status_json();
  EXPECT_EQ(status["energy_arc"], "warmup");
  EXPECT_EQ(status["announce"], false);  // only exactly "true" is on
  EXPECT_EQ(status["announce_style"], "every_3rd");
  // The row's "Stem-Swap" is parsed for the set, but the row keeps its spelling. The arc row goes
  // from "peak" to "warmup", the wire name and not the "Warm-Up" that was passed in.
  EXPECT_EQ(status["transition_style"], "stem_swap");
  EXPECT_EQ(row("autopilot.energy_arc"), "warmup");
  EXPECT_EQ(row("autopilot.transition_style"), "Stem-Swap");
}

TEST_F(AutopilotStart, ASecondStartIsRefusedWhilePlayingAndResumesWithNewSettingsWhilePaused) {
  {
    // The state is set by hand and no worker has been started, so nothing else changes these
    // fields between the steps. The block releases the lock before start is called.
    auto guard = ap_.lock();
    ap_.shared().running = true;
    ap_.shared().state = AutopilotState::Playing;
  }
  EXPECT_EQ(ap_.start(dir_.path(), {}).error().to_string(), "autopilot is already running");
  {
    auto guard = ap_.lock();
    ap_.shared().state = AutopilotState::Paused;
    ap_.shared().queue_override = {1, 2};
  }
  // The empty list is a given value and replaces the queue {1, 2}; nullopt would not say that.
  ASSERT_TRUE(ap_.start(dir_.path(), StartOptions{std::string("peak"), true, std::string("hourly"),
                                                  std::vector<std::int64_t>{}}));
  auto guard = ap_.lock();
  const Shared& s = ap_.shared();
  // With no worker to act on it, the request stays set and can be read here.
  EXPECT_TRUE(s.resume_requested);
  EXPECT_EQ(s.energy_arc, EnergyArc::Peak);
  EXPECT_TRUE(s.announce);
  EXPECT_EQ(s.announce_style, AnnounceStyle::Hourly);
  EXPECT_TRUE(s.queue_override.empty());
  // The arc went from cruise to peak, yet a resume asks for no repick, unlike configure with a
  // changed arc.
  EXPECT_FALSE(s.repick_requested);
  guard.unlock();
  EXPECT_EQ(row("autopilot.energy_arc"), "<none>");  // a resume writes no settings
}

TEST_F(AutopilotStart, AWorkerThatCannotStartEndsTheSetAndSaysWhy) {
  // The failure holds for one start only; the second start below gets its worker.
  test_hooks::fail_next_worker_start("Resource temporarily unavailable");
  auto started = ap_.start(dir_.path(), {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().to_string(), "cannot spawn autopilot worker: Resource temporarily unavailable");
  EXPECT_EQ(ap_.status_json()["state"], "off");
  // Not stuck in planning: the next start runs.
  ASSERT_TRUE(ap_.start(dir_.path(), {}));
  // The worker logs from its own thread, hence the wait. Exactly one entry means that the failed
  // start left none behind in the new set's log.
  EXPECT_TRUE(test::wait_until([&] { return ap_.status_json()["log"].size() == 1; }));
}

TEST(AutopilotControl, QueueOverrideAndConfigureRequestARepickOnlyWhileTheNextTrackIsNotLoaded) {
  test::TempDir dir;
  // This autopilot is never started, so no worker shares its state and the test touches the fields
  // without the lock.
  Autopilot ap;
  ap.set_queue_override({});
  EXPECT_FALSE(ap.shared().repick_requested);
  ap.set_queue_override({5, 6});
  // The exchange clears the flag as it reads it, so the next check does not see this request
  // again.
  EXPECT_TRUE(std::exchange(ap.shared().repick_requested, false));
  EXPECT_EQ(ap.status_json()["queue_override_remaining"], json({5, 6}));
  ap.shared().next_loaded = true;
  ap.set_queue_override({7});
  EXPECT_FALSE(ap.shared().repick_requested);

  // The only call here that passes a folder, so the only one that writes rows.
  ap.configure(EnergyArc::Peak, std::nullopt, std::nullopt, dir.path());
  EXPECT_FALSE(ap.shared().repick_requested);  // loaded: the arc changes, the next track stays
  EXPECT_EQ(ap.status_json()["energy_arc"], "peak");
  ap.shared().next_loaded = false;
  // The next track is no longer loaded, but only announce changes, and that alone asks for no
  // repick.
  ap.configure(EnergyArc::Peak, true, std::nullopt, std::nullopt);
  EXPECT_FALSE(ap.shared().repick_requested);  // same arc
  ap.configure(EnergyArc::Warmup, std::nullopt, AnnounceStyle::Every, std::nullopt);
  EXPECT_TRUE(ap.shared().repick_requested);
  auto db = database::Database::open(dir.path() / "music_library.db");
  EXPECT_EQ(**db->get_setting("autopilot.energy_arc"), "peak");  // no folder known for the later calls
  // The first call left announce unset, yet its current value was stored; the later change to true
  // did not reach the database.
  EXPECT_EQ(**db->get_setting("autopilot.announce"), "false");

  // Nothing runs: stop, pause, resume and skip change nothing.
  ap.stop();
  ap.pause("paused by user");
  ap.resume();
  ap.skip_next();
  EXPECT_FALSE(ap.shared().stop_requested || ap.shared().pause_request || ap.shared().resume_requested ||
               ap.shared().skip_requested);
  EXPECT_TRUE(ap.set_tuning(Tuning{}));
  // Setting the flag is enough for the refusal; the same call with the same tuning went through
  // one line earlier.
  ap.shared().running = true;
  EXPECT_EQ(ap.set_tuning(Tuning{}).error().to_string(), "cannot retune a running set");
}

TEST(AutopilotLog, KeepsTheNewest80AndEchoesEachEntryWhenTracedEvenWithAnEmptyValue) {
  test::ScopedEnv trace("TORVEX_AUTOPILOT_TRACE", "");
  std::vector<std::string> lines;
  // The sink holds a reference to the local lines, so the previous sink has to be back in place
  // before this test ends.
  auto previous = foundation::set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
  Autopilot ap;
  for (int i = 0; i < 85; ++i) ap.log("tick", json{{"n", i}});
  foundation::set_log_sink(previous);
  const json status = ap.status_json();
  ASSERT_EQ(status["log"].size(), kLogEntries);
  // Of 85 entries the oldest five, n 0 to 4, are dropped, so the front is n 5. The echo has no
  // such limit and passes on all 85 lines.
  EXPECT_EQ(status["log"].front(), json({{"detail", {{"n", 5}}}, {"event", "tick"}, {"t_ms", 0}}));
  ASSERT_EQ(lines.size(), 85u);
  // The time is right-aligned to seven places, which keeps the event names in one column.
  EXPECT_EQ(lines[0], "[autopilot] +      0ms tick {\"n\":0}");
}

TEST(AutopilotLog, WithoutTheTraceVariableNothingIsEchoed) {
  // The variable is removed for this test, so a value set in the surrounding environment cannot
  // turn the echo on. Its presence decides, not its content: the test above traces with an empty
  // value.
  test::ScopedEnv trace("TORVEX_AUTOPILOT_TRACE", std::nullopt);
  std::vector<std::string> lines;
  auto previous = foundation::set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
  Autopilot ap;
  ap.log("planning", json::object());
  foundation::set_log_sink(previous);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace torvex::autopilot
