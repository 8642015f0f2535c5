// The wake-word glue on a clock the test moves, with stand-ins for the parts
// this build does not have (the detector's reads, the copilot, the
// dictation). The bootstrap does nothing while the engine does not run.

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistants/wake_word.h"
#include "shell/log.h"
#include "shell/preferences.h"
#include "support/qt_wait.h"

namespace torvex::models {
namespace {

// The facade's core with the detector's calls recorded instead of made.
class WakeCore : public FacadeEngineCore {
 public:
  // The detector's calls in the order they came. Tests compare the whole vector, so a repeated,
  // missing or swapped call fails them; reads through wakewordState() are not recorded.
  std::vector<std::string> calls;
  bool failSetEnabled = false;
  WakeWordState state;

  WakeWordState wakewordState() override { return state; }
  void wakewordStart() override { calls.push_back("start"); }
  void wakewordSetEnabled(bool enabled) override {
    // Recorded before the throw, so a store that fails still leaves its call in the list.
    calls.push_back(enabled ? "setEnabled 1" : "setEnabled 0");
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
    // Text offered while a turn runs is dropped here, not queued, so a test of that case has to
    // look at the draft to see where the words went.
    if (turnRunning) return;
    sent.push_back(text);
  }
};

class FakeVoice : public VoiceInput {
 public:
  int starts = 0;
  std::function<void(const QString&)> onFinal;
  // Keeps the callback but does not move to listening. A test plays the recogniser itself:
  // listen() changes the state and a call to onFinal delivers the text.
  void start(std::function<void(const QString&)> final) override {
    if (listening()) return;
    ++starts;
    onFinal = std::move(final);
  }
  void listen(bool on) { setState(on ? State::listening : State::idle); }
};

class RefusedMic : public MicPermission {
 public:
  int requests = 0;
  Status status() const override { return Status::refused; }
  // Answers inside the call, before request() returns, where a real prompt may answer later.
  void request(std::function<void(bool)> answer) override {
    ++requests;
    answer(false);
  }
};

class WakeGlue : public ::testing::Test {
 protected:
  WakeGlue()
      : prefs(dir.filePath("preferences.ini")),
        core(std::make_shared<WakeCore>()),
        app(&prefs, core, [this] { return now; }, dir.filePath("data").toStdString()) {
    model.setAssistants(&copilot, &voice, std::make_shared<MicPermission>());
  }

  // One read of the detector's state. fireSeq is a running count, not an event, so passing the
  // same number twice means nothing new has fired.
  WakeWordState fired(std::uint64_t fireSeq, bool engineStt = false) {
    WakeWordState s;
    s.enabled = true;
    s.running = true;
    s.fireSeq = fireSeq;
    s.engineStt = engineStt;
    return s;
  }
  bool copilotOpen() { return prefs.boolValue("ui.copilotOpen", false); }

  // Declaration order is construction order: the preferences and the data path need the directory,
  // the app needs preferences, core and clock value, and the model needs the app.
  QTemporaryDir dir;
  Preferences prefs;
  std::shared_ptr<WakeCore> core;
  double now = 100.0;
  AppModel app;
  WakeWordModel model{&app};
  FakeCopilot copilot;
  FakeVoice voice;
};

TEST_F(WakeGlue, SeveralFiresBetweenTwoReadsRunOneCapture) {
  // The count jumps from nothing to 4 in one read, and that is one capture, not four.
  model.applyState(fired(4));
  EXPECT_EQ(voice.starts, 1);
  // The fake never went to listening, so it accepts another start; with the counter back at zero,
  // the jump from 4 to 6 is measured alone.
  voice.onFinal = nullptr;
  voice.starts = 0;
  model.applyState(fired(6));  // 4 -> 6
  EXPECT_EQ(voice.starts, 1);
  EXPECT_EQ(model.fireSeen(), 6u);
  EXPECT_TRUE(copilotOpen());
  EXPECT_TRUE(model.suspendedForCapture());
  model.applyState(fired(6));
  EXPECT_EQ(voice.starts, 1) << "a count already acted on runs nothing";
}

TEST_F(WakeGlue, AFireWithTheCoresSpeechToTextOnlyOpensTheCopilot) {
  model.applyState(fired(1, true));
  EXPECT_TRUE(copilotOpen());
  EXPECT_EQ(voice.starts, 0);
  EXPECT_FALSE(model.suspendedForCapture());
  // The fire count stays at 1 and only the transcript count moves, from 0 to 1, so the text is
  // sent without a second fire.
  WakeWordState s = fired(1, true);
  s.transcriptSeq = 1;
  s.lastTranscript = "play deck b";
  model.applyState(s);
  EXPECT_EQ(copilot.sent, std::vector<QString>{"play deck b"});
}

TEST_F(WakeGlue, AnEmptyTranscriptDidNotCatchAnythingAndAnAbsentOneFailed) {
  WakeWordState s = fired(0, true);
  s.transcriptSeq = 1;
  // An empty string means the capture ran and heard no words; the reset optional below means there
  // is no result at all. Each has its own hint, and neither is sent.
  s.lastTranscript = "";
  model.applyState(s);
  EXPECT_EQ(copilot.statusText(), QString("Didn't catch that \u2014 say the wake word, pause, then the command."));
  s.transcriptSeq = 2;
  s.lastTranscript.reset();
  model.applyState(s);
  EXPECT_EQ(copilot.statusText(), QString("Voice capture failed \u2014 check the STT engine (stt.cli_path)."));
  EXPECT_TRUE(copilot.sent.empty());
}

TEST_F(WakeGlue, ACommandDuringATurnLandsInTheDraft) {
  copilot.turnRunning = true;
  WakeWordState s = fired(0, true);
  s.transcriptSeq = 1;
  s.lastTranscript = "load deck a";
  model.applyState(s);
  EXPECT_EQ(copilot.draft(), "load deck a");
  s.transcriptSeq = 2;
  s.lastTranscript = "then sync";
  model.applyState(s);
  // The second command is added after the first with one space between, so the earlier draft is
  // not lost.
  EXPECT_EQ(copilot.draft(), "load deck a then sync");
  EXPECT_TRUE(copilot.sent.empty());
}

TEST_F(WakeGlue, TheFinalTextGoesToTheCopilotAndResumesTheDetector) {
  model.applyState(fired(1));
  ASSERT_TRUE(voice.onFinal);
  voice.onFinal("next track");
  // The answer comes to the main thread queued.
  torvex::test::runQueued();
  EXPECT_EQ(copilot.sent, std::vector<QString>{"next track"});
  EXPECT_FALSE(model.suspendedForCapture());
  // The fire marks the model as suspended without calling suspend on the core, so resume is the
  // only call seen here.
  EXPECT_EQ(core->calls, std::vector<std::string>{"resume"});
}

TEST_F(WakeGlue, NothingHeardShowsItsHintAndResumes) {
  model.applyState(fired(1));
  ASSERT_TRUE(voice.onNothingHeard);
  voice.onNothingHeard();
  torvex::test::runQueued();
  EXPECT_EQ(copilot.statusText(), QString("Didn't catch that \u2014 say the wake word, pause, then the command."));
  EXPECT_EQ(core->calls, std::vector<std::string>{"resume"});
}

TEST_F(WakeGlue, AFireWhileTheUserDictatesOnlyCountsIt) {
  voice.listen(true);
  model.applyState(fired(3));
  // The fire is used up although nothing starts: the count seen moves to 3, and the user's own
  // dictation is left alone.
  EXPECT_EQ(model.fireSeen(), 3u);
  EXPECT_EQ(voice.starts, 0);
  EXPECT_FALSE(copilotOpen());
}

TEST_F(WakeGlue, PushToTalkSuspendsOnTheFirstReadWhileListeningAndResumesAfter) {
  WakeWordState s = fired(0);
  model.applyState(s);
  EXPECT_TRUE(core->calls.empty());
  voice.listen(true);
  // Two reads while listening give one suspend, because the model remembers that it has already
  // suspended.
  model.applyState(s);
  model.applyState(s);
  EXPECT_EQ(core->calls, std::vector<std::string>{"suspend"});
  voice.listen(false);
  model.applyState(s);
  EXPECT_EQ(core->calls, (std::vector<std::string>{"suspend", "resume"}));
  EXPECT_FALSE(model.suspendedForCapture());
}

TEST_F(WakeGlue, ACaptureThatNeverListensIsGivenUpAfter15Seconds) {
  model.applyState(fired(1));
  ASSERT_TRUE(model.suspendedForCapture());
  // The clock goes from 100.0 to 115.0, both exact as doubles, so this tests the limit itself. The
  // next step, to about 115.1, is past it.
  now += 15.0;
  model.applyState(fired(1));
  EXPECT_TRUE(core->calls.empty()) << "15.0 s is not more than 15.0 s";
  now += 0.1;
  model.applyState(fired(1));
  EXPECT_EQ(core->calls, std::vector<std::string>{"resume"});
  EXPECT_FALSE(model.suspendedForCapture());
}

TEST_F(WakeGlue, ToggleWithTheMicrophoneRefusedCallsNothing) {
  auto mic = std::make_shared<RefusedMic>();
  model.setAssistants(&copilot, &voice, mic);
  model.toggle();
  // Runs whatever the answer queued, so a call to the core made late would still be caught below.
  torvex::test::runQueued();
  EXPECT_EQ(mic->requests, 1);
  EXPECT_TRUE(core->calls.empty());
  EXPECT_FALSE(model.state().enabled);
}

TEST_F(WakeGlue, ToggleOnAndOffThroughTheCore) {
  model.toggle();
  torvex::test::runQueued();
  EXPECT_EQ(core->calls, std::vector<std::string>{"setEnabled 1"});
  EXPECT_TRUE(model.state().enabled);
  // Switching off takes effect at once, without the queue that switching on goes through.
  model.toggle();
  EXPECT_FALSE(model.state().enabled);
  EXPECT_FALSE(model.state().running);
  core->failSetEnabled = true;
  // The model is off, so this tries to switch on again. The core throws, and the exception must
  // end inside the model with the state still off.
  model.toggle();
  torvex::test::runQueued();
  EXPECT_FALSE(model.state().enabled) << "a refused store changes nothing";
}

TEST_F(WakeGlue, WithoutTheEngineTheBootstrapDoesNothing) {
  std::vector<std::string> lines;
  setLogSink([&](const std::string& line) { lines.push_back(line); });
  int scheduled = 0;
  app.setScheduler([&](int, std::function<void()>) { ++scheduled; });
  ASSERT_FALSE(app.running());
  model.bootstrap();
  setLogSink({});
  EXPECT_EQ(scheduled, 0);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(core->calls.empty());
}

}  // namespace
}  // namespace torvex::models
