// The application model's wake-word glue on a clock the test moves, with
// stand-ins for the parts this build does not have (the detector's reads,
// the copilot, the dictation). The sampler smoke check does nothing while
// the engine does not run.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "models/app_model.h"
#include "models/log.h"
#include "models/preferences.h"

namespace torvex::models {
namespace {

// Runs the event loop for the full time, as it has no condition to stop on. Tests call it between
// an action and the check of what queued work did.
void spin(int ms = 30) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The facade's core with the detector's calls recorded instead of made.
class WakeCore : public FacadeEngineCore {
 public:
  // Tests compare this whole list, so an extra call or a wrong order fails as surely as a missing
  // call.
  std::vector<std::string> calls;
  bool failSetEnabled = false;
  WakeWordState state;

  WakeWordState wakewordState() override { return state; }
  void wakewordStart() override { calls.push_back("start"); }
  void wakewordSetEnabled(bool enabled) override {
    calls.push_back(enabled ? "setEnabled 1" : "setEnabled 0");
    // Throws after recording, so the list also shows an attempt that failed.
    if (failSetEnabled) throw std::runtime_error("store failed");
  }
  void wakewordSuspend() override { calls.push_back("suspend"); }
  void wakewordResume() override { calls.push_back("resume"); }
};

class FakeCopilot : public CopilotModel {
 public:
  bool turnRunning = false;
  std::vector<QString> sent;
  bool running() const override { return turnRunning; }
  void sendText(const QString& text) override {
    // Text sent during a turn is dropped unrecorded, as the copilot takes none then; a command can
    // only survive through the draft.
    if (turnRunning) return;
    sent.push_back(text);
  }
};

class FakeVoice : public VoiceInput {
 public:
  int starts = 0;
  std::function<void(const QString&)> onFinal;
  void start(std::function<void(const QString&)> final) override {
    // A second start while listening is neither counted nor allowed to replace the first callback.
    if (listening()) return;
    ++starts;
    // Starting does not change the state to listening; a test does that with listen(). A capture
    // that was started but does not listen can therefore be played out.
    onFinal = std::move(final);
  }
  void listen(bool on) { setState(on ? State::listening : State::idle); }
};

class RefusedMic : public MicPermission {
 public:
  int requests = 0;
  Status status() const override { return Status::refused; }
  void request(std::function<void(bool)> answer) override {
    ++requests;
    // The answer comes inside the call, before request() returns.
    answer(false);
  }
};

// Holds an AppModel that is not started and is fed detector states by hand. Members are built in
// declaration order: dir, prefs, core and now must stay ahead of model, whose constructor
// arguments use them. The copilot and voice fakes come after it, so they are handed over in the
// constructor's body, when they exist.
class WakeGlue : public ::testing::Test {
 protected:
  WakeGlue()
      : prefs(dir.filePath("preferences.ini")),
        core(std::make_shared<WakeCore>()),
        model(&prefs, core, [this] { return now; }, dir.filePath("data").toStdString()) {
    model.setAssistants(&copilot, &voice, std::make_shared<MicPermission>());
  }

  // A running detector with the given fire count. With engineStt false the model has to start the
  // voice capture itself; with true the text arrives later through transcriptSeq and
  // lastTranscript.
  WakeWordState fired(std::uint64_t fireSeq, bool engineStt = false) {
    WakeWordState s;
    s.enabled = true;
    s.running = true;
    s.fireSeq = fireSeq;
    s.engineStt = engineStt;
    return s;
  }
  bool copilotOpen() { return prefs.boolValue("ui.copilotOpen", false); }

  QTemporaryDir dir;
  Preferences prefs;
  std::shared_ptr<WakeCore> core;
  double now = 100.0;
  AppModel model;
  FakeCopilot copilot;
  FakeVoice voice;
};

TEST_F(WakeGlue, SeveralFiresBetweenTwoReadsRunOneCapture) {
  // The count jumps from nothing seen to 4 and still starts one capture: what matters is that it
  // changed, not by how much.
  model.applyWakeState(fired(4));
  EXPECT_EQ(voice.starts, 1);
  // Clears only the fake. The model still regards the first capture as open, since no final text
  // or silence was reported.
  voice.onFinal = nullptr;
  voice.starts = 0;
  model.applyWakeState(fired(6));  // 4 -> 6
  EXPECT_EQ(voice.starts, 1);
  EXPECT_EQ(model.wakeFireSeen(), 6u);
  EXPECT_TRUE(copilotOpen());
  EXPECT_TRUE(model.wakeSuspendedForCapture());
  model.applyWakeState(fired(6));
  EXPECT_EQ(voice.starts, 1) << "a count already acted on runs nothing";
}

TEST_F(WakeGlue, AFireWithTheCoresSpeechToTextOnlyOpensTheCopilot) {
  model.applyWakeState(fired(1, true));
  EXPECT_TRUE(copilotOpen());
  EXPECT_EQ(voice.starts, 0);
  EXPECT_FALSE(model.wakeSuspendedForCapture());
  // The fire count stays at 1 while the transcript count rises, so this read carries a new
  // transcript and no new fire.
  WakeWordState s = fired(1, true);
  s.transcriptSeq = 1;
  s.lastTranscript = "play deck b";
  model.applyWakeState(s);
  EXPECT_EQ(copilot.sent, std::vector<QString>{"play deck b"});
}

TEST_F(WakeGlue, AnEmptyTranscriptDidNotCatchAnythingAndAnAbsentOneFailed) {
  // With a fire count of 0 no capture starts, and the transcript is judged alone. An empty text
  // means that nothing was understood; a missing one means that the capture failed.
  WakeWordState s = fired(0, true);
  s.transcriptSeq = 1;
  s.lastTranscript = "";
  model.applyWakeState(s);
  EXPECT_EQ(copilot.statusText(), QString("Didn't catch that \u2014 say the wake word, pause, then the command."));
  s.transcriptSeq = 2;
  s.lastTranscript.reset();
  model.applyWakeState(s);
  EXPECT_EQ(copilot.statusText(), QString("Voice capture failed \u2014 check the STT engine (stt.cli_path)."));
  EXPECT_TRUE(copilot.sent.empty());
}

TEST_F(WakeGlue, ACommandDuringATurnLandsInTheDraft) {
  copilot.turnRunning = true;
  WakeWordState s = fired(0, true);
  s.transcriptSeq = 1;
  s.lastTranscript = "load deck a";
  model.applyWakeState(s);
  EXPECT_EQ(copilot.draft(), "load deck a");
  s.transcriptSeq = 2;
  s.lastTranscript = "then sync";
  model.applyWakeState(s);
  // The second command is joined to the waiting draft with a space and does not replace it.
  EXPECT_EQ(copilot.draft(), "load deck a then sync");
  EXPECT_TRUE(copilot.sent.empty());
}

TEST_F(WakeGlue, TheFinalTextGoesToTheCopilotAndResumesTheDetector) {
  model.applyWakeState(fired(1));
  ASSERT_TRUE(voice.onFinal);
  voice.onFinal("next track");
  spin();
  EXPECT_EQ(copilot.sent, std::vector<QString>{"next track"});
  EXPECT_FALSE(model.wakeSuspendedForCapture());
  // There is no "suspend" before the "resume": a capture begun by a fire marks the detector as
  // suspended without calling wakewordSuspend, yet its end does call wakewordResume.
  EXPECT_EQ(core->calls, std::vector<std::string>{"resume"});
}

TEST_F(WakeGlue, NothingHeardShowsItsHintAndResumes) {
  model.applyWakeState(fired(1));
  ASSERT_TRUE(voice.onNothingHeard);
  voice.onNothingHeard();
  spin();
  EXPECT_EQ(copilot.statusText(), QString("Didn't catch that \u2014 say the wake word, pause, then the command."));
  EXPECT_EQ(core->calls, std::vector<std::string>{"resume"});
}

TEST_F(WakeGlue, AFireWhileTheUserDictatesOnlyCountsIt) {
  voice.listen(true);
  model.applyWakeState(fired(3));
  // The fire is counted although it is ignored, which keeps the same number from looking like a
  // new fire on a later read.
  EXPECT_EQ(model.wakeFireSeen(), 3u);
  EXPECT_EQ(voice.starts, 0);
  EXPECT_FALSE(copilotOpen());
}

TEST_F(WakeGlue, PushToTalkSuspendsOnTheFirstReadWhileListeningAndResumesAfter) {
  WakeWordState s = fired(0);
  model.applyWakeState(s);
  EXPECT_TRUE(core->calls.empty());
  voice.listen(true);
  model.applyWakeState(s);
  // The second read while listening must not suspend again; one suspend is paired with one resume.
  model.applyWakeState(s);
  EXPECT_EQ(core->calls, std::vector<std::string>{"suspend"});
  voice.listen(false);
  model.applyWakeState(s);
  EXPECT_EQ(core->calls, (std::vector<std::string>{"suspend", "resume"}));
  EXPECT_FALSE(model.wakeSuspendedForCapture());
}

TEST_F(WakeGlue, ACaptureThatNeverListensIsGivenUpAfter15Seconds) {
  model.applyWakeState(fired(1));
  ASSERT_TRUE(model.wakeSuspendedForCapture());
  // The clock goes from 100.0 to 115.0, both exact in binary, so this tests the limit itself
  // without rounding. The next step to 115.1 is past it. The fire count stays at 1 throughout, so
  // no read starts another capture.
  now += 15.0;
  model.applyWakeState(fired(1));
  EXPECT_TRUE(core->calls.empty()) << "15.0 s is not more than 15.0 s";
  now += 0.1;
  model.applyWakeState(fired(1));
  EXPECT_EQ(core->calls, std::vector<std::string>{"resume"});
  EXPECT_FALSE(model.wakeSuspendedForCapture());
}

TEST_F(WakeGlue, ToggleWithTheMicrophoneRefusedCallsNothing) {
  auto mic = std::make_shared<RefusedMic>();
  // Replaces the microphone permission given by the fixture and keeps the same copilot and voice.
  model.setAssistants(&copilot, &voice, mic);
  model.toggleWakeWord();
  spin();
  EXPECT_EQ(mic->requests, 1);
  EXPECT_TRUE(core->calls.empty());
  EXPECT_FALSE(model.wake().enabled);
}

TEST_F(WakeGlue, ToggleOnAndOffThroughTheCore) {
  model.toggleWakeWord();
  spin();
  EXPECT_EQ(core->calls, std::vector<std::string>{"setEnabled 1"});
  EXPECT_TRUE(model.wake().enabled);
  model.toggleWakeWord();
  // Switching off shows at once, without a turn of the event loop, whereas switching on is checked
  // after spin().
  EXPECT_FALSE(model.wake().enabled);
  EXPECT_FALSE(model.wake().running);
  // The store now throws from wakewordSetEnabled. The exception must stay inside the model, and
  // the switch must still read off afterwards.
  core->failSetEnabled = true;
  model.toggleWakeWord();
  spin();
  EXPECT_FALSE(model.wake().enabled) << "a refused store changes nothing";
}

TEST_F(WakeGlue, WithoutTheEngineTheSmokeCheckAndTheBootstrapDoNothing) {
  ::setenv("TORVEX_CLIPS_SMOKE", "/tmp/nothing.wav", 1);
  std::vector<std::string> lines;
  setLogSink([&](const std::string& line) { lines.push_back(line); });
  int scheduled = 0;
  // Counts work put off for later, so that a smoke check or bootstrap which merely postponed
  // itself would be noticed too.
  model.setScheduler([&](int, std::function<void()>) { ++scheduled; });
  ASSERT_FALSE(model.running());
  model.runClipsSmokeIfRequested();
  model.bootstrapWakeWord();
  // The sink refers to the local lines and must not stay installed after they are gone.
  setLogSink({});
  ::unsetenv("TORVEX_CLIPS_SMOKE");
  EXPECT_EQ(scheduled, 0);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(core->calls.empty());
}

}  // namespace
}  // namespace torvex::models
