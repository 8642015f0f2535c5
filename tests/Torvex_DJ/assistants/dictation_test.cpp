// Dictation over a scripted recogniser on time the test moves: the ends of
// a capture the wake word opened, the button's capture without a timer, the
// level's smoothing, and the failures of a start.

#include <gtest/gtest.h>

#include "assistants/dictation.h"
#include "assistants/testing/scripted_speech.h"
#include "Torvex_DJ/support/scripted_time.h"

namespace torvex::models {
namespace {

using test::ScriptedTime;
using test::settle;
using testing::ScriptedSpeech;

// Runs Dictation against a scripted recogniser, a clock moved by hand and this microphone
// permission, which answers at once or holds its answers for the test. A start asks for the
// microphone, then begins the recogniser; results, errors, buffers and the passing of time then
// drive the capture to its end. Each step is followed by settle() before the state is read, and
// advance() moves the clock to reach the timeouts. The fixture counts the captures that heard
// nothing and collects the final texts.
class DictationMic : public MicPermission {
 public:
  bool grant = true;
  // Answers held back until the test releases them.
  bool hold = false;
  std::vector<std::function<void(bool)>> held;
  void request(std::function<void(bool)> answer) override {
    if (hold) {
      held.push_back(std::move(answer));
    } else {
      answer(grant);
    }
  }
};

struct DictationFixture {
  ScriptedTime time;
  std::shared_ptr<ScriptedSpeech> speech = std::make_shared<ScriptedSpeech>();
  std::shared_ptr<DictationMic> mic = std::make_shared<DictationMic>();
  // Declared after the clock, the recogniser and the microphone it is built from, so it is
  // destroyed before them.
  std::unique_ptr<Dictation> voice;
  std::vector<QString> finals;
  int nothingHeard = 0;

  // False passes a null recogniser, for the start that has to be denied.
  explicit DictationFixture(bool withRecognizer = true) {
    voice = std::make_unique<Dictation>(withRecognizer ? speech : nullptr, ScriptedTime::atOnce(), time.later(),
                                        time.clock(), mic);
  }
  // A capture as the wake word opens one.
  void wakeCapture() {
    // Set again for each capture, because Dictation drops the callback when a capture ends.
    voice->onNothingHeard = [this] { ++nothingHeard; };
    voice->start([this](const QString& t) { finals.push_back(t); });
    settle();
  }
  void hear(const QString& text) {
    speech->result(text);
    settle();
  }
};

TEST(Dictation, AWakeCaptureThatHearsNothingEndsAtTheFirstTickAfterSixSeconds) {
  DictationFixture f;
  f.wakeCapture();
  ASSERT_EQ(f.voice->state(), VoiceInput::State::listening);
  f.time.advance(5.9);
  EXPECT_EQ(f.voice->state(), VoiceInput::State::listening);
  f.time.advance(0.1);
  EXPECT_EQ(f.voice->state(), VoiceInput::State::idle);
  // The scripted clock starts at 100, so the difference is the time elapsed: 5.9 + 0.1 = 6.0
  // seconds.
  EXPECT_NEAR(f.time.now - 100.0, 6.0, 1e-9);
  EXPECT_EQ(f.nothingHeard, 1);
  EXPECT_TRUE(f.finals.empty());
  EXPECT_FALSE(static_cast<bool>(f.voice->onNothingHeard));
  EXPECT_FALSE(f.speech->running());
  // Ten more seconds must not bring a second report: the capture's timer is gone with it.
  f.time.advance(10);
  EXPECT_EQ(f.nothingHeard, 1);
}

TEST(Dictation, AWakeCaptureEndsOnePointTwoSecondsAfterTheTranscriptLastChanged) {
  DictationFixture f;
  f.wakeCapture();
  f.time.advance(1.0);
  f.hear("play the");
  f.time.advance(1.0);
  f.hear("play the next track ");
  f.time.advance(1.0);
  // Had this repeat at 3.0 s restarted the pause, the capture would run on to 4.2 s and the check
  // at 3.25 s would fail.
  f.hear("play the next track ");  // unchanged: the pause keeps counting
  f.time.advance(0.1);
  EXPECT_EQ(f.voice->state(), VoiceInput::State::listening);
  f.time.advance(0.15);
  // The change came at 2.0 s; the first tick at or after 3.2 s ends it.
  EXPECT_EQ(f.voice->state(), VoiceInput::State::idle);
  EXPECT_NEAR(f.time.now - 100.0, 3.25, 1e-9);
  EXPECT_EQ(f.finals, std::vector<QString>{"play the next track"});
  EXPECT_EQ(f.nothingHeard, 0);
}

TEST(Dictation, AWakeCaptureStillChangingEndsAtFourteenSeconds) {
  DictationFixture f;
  f.wakeCapture();
  // Seventy steps of 0.2 s make 14 s. Each text differs from the one before, so the 1.2 s pause
  // cannot run out and only the overall limit can end the capture.
  for (int i = 1; i <= 70; ++i) {
    f.time.advance(0.2);
    if (f.voice->state() != VoiceInput::State::listening) break;
    f.hear(QString("word %1").arg(i));
  }
  EXPECT_EQ(f.voice->state(), VoiceInput::State::idle);
  // The end is noticed only between steps, so the tolerance is just over one step of 0.2 s.
  EXPECT_NEAR(f.time.now - 100.0, 14.0, 0.21);
  ASSERT_EQ(f.finals.size(), 1u);
  EXPECT_TRUE(f.finals[0].startsWith("word "));
}

TEST(Dictation, TheButtonsCaptureRunsNoTimerAndAPressDeliversTheTrimmedTranscript) {
  DictationFixture f;
  std::vector<QString> transcripts;
  QObject::connect(f.voice.get(), &Dictation::transcribed, [&](const QString& t) { transcripts.push_back(t); });
  // The same press starts a capture when idle and ends it when listening; the text then comes
  // through the transcribed signal, not a callback.
  f.voice->press();
  settle();
  ASSERT_TRUE(f.voice->listening());
  // With no timer waiting, neither a silence nor the overall limit can end this capture, as the 60
  // seconds below confirm.
  EXPECT_EQ(f.time.pending(), 0u);
  f.time.advance(60);
  EXPECT_TRUE(f.voice->listening());
  f.hear("  \n cue the drop \n ");
  f.voice->press();
  settle();
  EXPECT_EQ(transcripts, std::vector<QString>{"cue the drop"});
  EXPECT_EQ(f.voice->partial(), "");
  EXPECT_FALSE(f.speech->running());

  // Only white space: nothing is delivered and nothing else runs.
  f.voice->press();
  settle();
  // Trimming leaves an empty text, so the signal is not sent and the count stays at 1.
  f.hear(" \n\t ");
  f.voice->press();
  settle();
  EXPECT_EQ(transcripts.size(), 1u);
  EXPECT_EQ(f.voice->state(), VoiceInput::State::idle);
}

TEST(Dictation, AFinalResultOrARecognizerErrorEndsACommittedCaptureAndLateResultsDeliverNothing) {
  DictationFixture f;
  f.wakeCapture();
  // A result marked final ends the capture at once, without waiting for the pause.
  f.speech->result("next deck", true);
  settle();
  EXPECT_EQ(f.finals, std::vector<QString>{"next deck"});
  f.speech->result("late", true);
  settle();
  EXPECT_EQ(f.finals.size(), 1u);

  f.wakeCapture();
  f.hear("loop four");
  // An error after something was heard delivers that text and returns to idle, instead of losing
  // it or ending as denied.
  f.speech->error("recognizer stopped");
  settle();
  EXPECT_EQ(f.finals, (std::vector<QString>{"next deck", "loop four"}));
  EXPECT_EQ(f.voice->state(), VoiceInput::State::idle);
}

TEST(Dictation, TheLevelSmoothsEachBufferAndAStopSetsItToZero) {
  DictationFixture f;
  f.voice->press();
  settle();
  // Each buffer moves the level to 0.4 of the new value plus 0.6 of the old. A buffer of 0.5
  // counts as a full 1.0: 0.4, then 0.4 + 0.24 = 0.64, then 0.4 + 0.384 = 0.784.
  const double expected[] = {0.4, 0.64, 0.784};
  for (double e : expected) {
    f.speech->buffer(0.5);
    settle();
    EXPECT_NEAR(f.voice->level(), e, 1e-12);
  }
  f.speech->buffer(0.01);
  settle();
  // The quiet buffer of 0.01 counts as 0.12, so the level falls gradually, to 0.048 + 0.4704 =
  // 0.5184.
  EXPECT_NEAR(f.voice->level(), 0.4 * 0.12 + 0.6 * 0.784, 1e-12);
  f.voice->press();
  settle();
  EXPECT_EQ(f.voice->level(), 0.0);
}

TEST(Dictation, AStartThatCannotCaptureIsDeniedWithItsReasonAndLeavesNothingRunning) {
  {
    DictationFixture f(/*withRecognizer=*/false);
    f.wakeCapture();
    EXPECT_EQ(f.voice->state(), VoiceInput::State::denied);
    EXPECT_EQ(f.voice->deniedMessage(), Dictation::kNoRecognizer);
  }
  {
    DictationFixture f;
    f.mic->grant = false;
    f.wakeCapture();
    EXPECT_EQ(f.voice->deniedMessage(), Dictation::kMicDenied);
    // The permission comes before the recogniser, so a refusal means it was not begun at all.
    EXPECT_EQ(f.speech->begins(), 0);
  }
  {
    DictationFixture f;
    f.speech->failBeginWith(QString("Microphone unavailable: no such device"));
    f.wakeCapture();
    EXPECT_EQ(f.voice->state(), VoiceInput::State::denied);
    EXPECT_EQ(f.voice->deniedMessage(), "Microphone unavailable: no such device");
    EXPECT_FALSE(f.speech->running());
    // A begin that failed is still followed by one end, and no timer stays behind.
    EXPECT_EQ(f.speech->ends(), 1);
    EXPECT_EQ(f.time.pending(), 0u);
    // The next start asks again and may succeed.
    f.speech->failBeginWith(std::nullopt);
    f.wakeCapture();
    EXPECT_EQ(f.voice->state(), VoiceInput::State::listening);
  }
}

TEST(Dictation, OneCaptureIsSetUpAtATime) {
  DictationFixture f;
  // With the answer held back, the second start arrives while the first is still being set up and
  // must not ask again.
  f.mic->hold = true;
  f.wakeCapture();
  f.wakeCapture();
  ASSERT_EQ(f.mic->held.size(), 1u);
  f.mic->held[0](true);
  settle();
  EXPECT_EQ(f.speech->begins(), 1);
  EXPECT_TRUE(f.voice->listening());
  // A start during a running capture is ignored as well: the recogniser is not begun a second
  // time.
  f.voice->start([](const QString&) {});
  settle();
  EXPECT_EQ(f.speech->begins(), 1);
}

}  // namespace
}  // namespace torvex::models
