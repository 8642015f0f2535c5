// The autopilot model over a scripted core with a manual worker: the status
// read into a snapshot, publishing only on change, the actions' core calls,
// logged failures and the read after each, and the strip's texts.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "assistants/autopilot_model.h"
#include "assistants/testing/scripted_assistant_cores.h"
#include "shell/log.h"

namespace torvex::models {
namespace {

using Snapshot = AutopilotModel::Snapshot;

// Runs the model on a manual worker: core calls wait in a queue until a test calls `runPending`,
// and `pollTick` is called by hand where the timer would fire. This lets a test stop between a
// request and its answer. `core` must be declared before `model`, whose initialiser uses it.
class AutopilotModelTest : public ::testing::Test {
 protected:
  // The sink captures this fixture, so it has to be taken out again in TearDown, before `logged`
  // is destroyed; otherwise a later log line would write into a dead vector.
  void SetUp() override {
    setLogSink([this](const std::string& line) { logged.push_back(line); });
  }
  void TearDown() override { setLogSink({}); }

  std::shared_ptr<ScriptedAutopilotCore> core = std::make_shared<ScriptedAutopilotCore>();
  AutopilotModel model{core, CoreWorker::Mode::manual};
  std::vector<std::string> logged;
};

// Missing fields take the defaults of a new Snapshot, but the root must be an object: an array or
// unreadable text gives no snapshot at all instead of a default one.
TEST(AutopilotStatus, AnEmptyObjectReadsAsTheInitialSnapshot) {
  const auto s = AutopilotModel::decode("{}");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, Snapshot{});
  EXPECT_EQ(s->state, "off");
  EXPECT_EQ(s->energyArc, "cruise");
  EXPECT_FALSE(AutopilotModel::decode("[1]").has_value());
  EXPECT_FALSE(AutopilotModel::decode("not json").has_value());
}

// The artist is optional and the title is not: without a title, or with an empty one, there is no
// line even if the artist is known. A `current` that is a plain string is treated as no track.
TEST(AutopilotStatus, TrackLinesNeedATitleAndNullSecondsReadAsZero) {
  const struct {
    const char* current;
    std::optional<QString> line;
  } cases[] = {
      {R"({"title": "", "artist": "Daft Punk"})", std::nullopt},
      {R"({"artist": "Daft Punk"})", std::nullopt},
      {R"({"title": "Aerodynamic", "artist": ""})", QString("Aerodynamic")},
      {R"({"title": "Aerodynamic"})", QString("Aerodynamic")},
      {R"({"title": "Aerodynamic", "artist": "Daft Punk"})", QString("Daft Punk \u2014 Aerodynamic")},
      {R"("Aerodynamic")", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = AutopilotModel::decode(std::string(R"({"current": )") + c.current + R"(, "remaining_seconds": null})");
    ASSERT_TRUE(s.has_value()) << c.current;
    EXPECT_EQ(s->currentLine, c.line) << c.current;
    EXPECT_EQ(s->remainingSeconds, 0.0);
  }
}

TEST_F(AutopilotModelTest, AppearedReadsAtOnceStartsOneTimerAndAnUnchangedStatusPublishesNothing) {
  QSignalSpy changed(&model, &AutopilotModel::snapChanged);
  core->setAnswer("status", R"({"state": "playing", "phase": "cruising", "energy_arc": "peak"})");
  model.appeared();
  EXPECT_TRUE(model.polling());
  model.appeared();  // a second showing neither reads nor adds a timer
  // `runPending` returns how many queued jobs it ran, so 1 shows that two showings queued a single
  // read.
  EXPECT_EQ(model.worker().runPending(), 1);
  EXPECT_EQ(model.state(), "playing");
  EXPECT_EQ(changed.count(), 1);
  model.pollTick();
  model.worker().runPending();
  // The second status equals the first, so the signal count stays at 1 although the core was asked
  // twice.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(core->calls(), (std::vector<std::string>{"status", "status"}));
}

// At most one read is outstanding. The two ticks before the first answer add nothing to the queue;
// once it has been answered, the next tick queues a read again.
TEST_F(AutopilotModelTest, ATickWaitsForTheReadThatHasNotAnswered) {
  model.appeared();
  model.pollTick();
  model.pollTick();
  EXPECT_EQ(model.worker().runPending(), 1);
  model.pollTick();
  EXPECT_EQ(model.worker().runPending(), 1);
}

TEST_F(AutopilotModelTest, TheActionsCallTheCoreAndReadAfterEach) {
  core->setAnswer("status", R"({"state": "paused", "energy_arc": "cruise", "announce": true})");
  model.appeared();
  model.worker().runPending();
  // Drops the read made by `appeared`, so the list below holds only what the actions caused.
  core->clearCalls();
  model.toggle();  // paused: stops, never resumes
  model.resume();
  model.skip();
  model.setArc("cruise");  // the chosen arc still calls
  model.toggleAnnounce();
  model.worker().runPending();
  // Each action queues its call and then a status read, in the order the actions were made.
  // `setArc` leaves announce at "none", while `toggleAnnounce` leaves the arc empty and sends 0,
  // the opposite of the true in the status.
  EXPECT_EQ(core->calls(), (std::vector<std::string>{"stop", "status", "resume", "status", "skipNext", "status",
                                                     "configure cruise none ", "status", "configure  0 ", "status"}));
}

// A refused start does not cancel the read behind it, so the strip still learns the core's real
// state.
TEST_F(AutopilotModelTest, AFailedStartIsLoggedAndStillReads) {
  core->setFailure("start", "autopilot is already running");
  model.toggle();  // off: starts with no options
  model.worker().runPending();
  EXPECT_EQ(core->calls(), (std::vector<std::string>{"start ", "status"}));
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "[Autopilot] start: StateUnavailable(message: \"autopilot is already running\")"}));
}

// Most snapshots differ from `running` in a few fields, so each row shows what those fields add.
// Without a phase the line says "cruising"; zero or infinite seconds drop the time left; without a
// current track the next one follows the phase directly, and its tick needs `nextLoaded`.
TEST(AutopilotStrip, TheStateLinePerState) {
  Snapshot running;
  running.state = "playing";
  running.phase = "transitioning";
  running.currentLine = "A \u2014 T";
  running.remainingSeconds = 125.4;
  running.nextLine = "N";
  running.nextLoaded = true;
  Snapshot planning;
  planning.state = "planning";
  Snapshot noPhase = running;
  noPhase.phase.reset();
  noPhase.nextLine.reset();
  Snapshot zero = noPhase;
  zero.remainingSeconds = 0;
  Snapshot infinite = noPhase;
  infinite.remainingSeconds = std::numeric_limits<double>::infinity();
  Snapshot nextOnly = running;
  nextOnly.currentLine.reset();
  nextOnly.nextLoaded = false;
  const struct {
    Snapshot s;
    const char* text;
  } cases[] = {
      {Snapshot{}, "off \u2014 MC Torvex Mane is standing by"},
      {planning, "planning \u2014 picking an opener\u2026"},
      {running, "transitioning \u2014 A \u2014 T \u00b7 2:05 left  \u2192  next: N \u2713"},
      {noPhase, "cruising \u2014 A \u2014 T \u00b7 2:05 left"},
      {zero, "cruising \u2014 A \u2014 T"},
      {infinite, "cruising \u2014 A \u2014 T"},
      {nextOnly, "transitioning  \u2192  next: N"},
  };
  for (const auto& c : cases) EXPECT_EQ(AutopilotModel::stateText(c.s), QString(c.text));
}

// Seconds are rounded before they are split: 59.5 becomes 60 and reads 1:00, while 125.4 becomes
// 125, two minutes and five seconds. Minutes are not carried into hours, so 3600 reads 60:00.
TEST(AutopilotStrip, TheClockRoundsHalvesAwayAndSaturates) {
  EXPECT_EQ(AutopilotModel::clock(59.5), "1:00");
  EXPECT_EQ(AutopilotModel::clock(3600), "60:00");
  EXPECT_EQ(AutopilotModel::clock(125.4), "2:05");
  EXPECT_EQ(AutopilotModel::clock(0.4), "0:00");
  // Far past any track: the cast saturates instead of overflowing.
  EXPECT_FALSE(AutopilotModel::clock(1e300).isEmpty());
}

// The hyphen ends a run of letters, so WARM-UP has two runs and each gets its own capital.
TEST(AutopilotStrip, ArcHelpCapitalisesEachRunOfLetters) {
  EXPECT_EQ(AutopilotModel::arcHelp("WARM-UP"), "Energy arc: Warm-Up");
  EXPECT_EQ(AutopilotModel::arcHelp("PEAK"), "Energy arc: Peak");
}

}  // namespace
}  // namespace torvex::models
