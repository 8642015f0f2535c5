// Dictation over the on-device recogniser: the wake word's capture of "go
// forward ten meters" from the WAV-file input, on real timers, and
// torvex-dictate, the application's dictation as a program, on the run's
// JACK server (the recording played into its client by sndfile-jackplay),
// without a speech model and without a microphone.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "assistants/dictation.h"
#include "assistants/speech_recognizer.h"
#include "process_runner/process_runner.h"
#include "support/build_files.h"
#include "support/env.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "voice/dictation/dictation_fixtures.h"

namespace torvex::models {
namespace {

using namespace std::chrono_literals;

// Checks that a recorded "go forward" comes out as partial transcripts and one final, first inside
// this process from a WAV input, then from the separate program through its JACK port. The program
// is judged from outside, by its exit code and by what it writes to its two output streams.
// Playback can begin only once the program's port exists, so the order there is to start it, wait
// for the port, play, and join. The remaining cases cover silence, a start that is denied and a
// bad argument.
TEST(DictationRecognizer, AWakeCaptureHearsGoForwardAndEndsAfterThePauseWithTheTranscript) {
  test::TempDir dir;
  dictation::Options options;
  options.input = dictation::wav_input(test::go_forward(dir, 48000));
  Dictation voice(std::make_shared<SpeechRecognizer>(options), {}, {}, {}, nullptr);
  QStringList partials;
  QObject::connect(&voice, &Dictation::partialChanged, [&] {
    // Skips the empty partial, so the last entry is the last text heard even if the partial is
    // emptied afterwards.
    if (!voice.partial().isEmpty()) partials << voice.partial();
  });
  std::optional<QString> final;
  int nothingHeard = 0;
  voice.onNothingHeard = [&] { ++nothingHeard; };
  voice.start([&](const QString& text) { final = text; });
  // Waiting for this state first separates a denied start, whose message is printed, from a
  // transcript that does not come.
  ASSERT_TRUE(test::spinUntil([&] { return voice.state() == VoiceInput::State::listening; }, 30000))
      << voice.deniedMessage().toStdString();
  double peak = 0.0;
  ASSERT_TRUE(test::spinUntil(
      [&] {
        // The peak has to be gathered during the capture, since the level is back at zero once it
        // has ended.
        peak = std::max(peak, voice.level());
        return final.has_value();
      },
      20000))
      << partials.join(" | ").toStdString();
  EXPECT_TRUE(final->contains("go forward")) << final->toStdString();
  ASSERT_FALSE(partials.isEmpty());
  EXPECT_TRUE(partials.last().contains("go forward"));
  EXPECT_GT(peak, 0.1);
  EXPECT_EQ(nothingHeard, 0);
  EXPECT_EQ(voice.state(), VoiceInput::State::idle);
  EXPECT_EQ(voice.level(), 0.0);
}

// ---- torvex-dictate ------------------------------------------------------------------

process_runner::Command dictate(std::vector<std::string> arguments) {
  process_runner::Command run;
  run.program = test::build_file(TORVEX_DICTATE_PROGRAM);
  run.arguments = std::move(arguments);
  run.standard_output.capture = true;
  run.standard_error.capture = true;
  // Ends a program that hangs, so the test fails instead of blocking the run.
  run.time_limit = 60s;
  return run;
}

TEST(DictateTool, GoForwardPlayedIntoTheJackClientComesOutAsPartialsAndAFinal) {
  test::TempDir dir;
  const auto take = test::go_forward(dir, 48000);
  // Created before the program starts, so it is already watching when the port appears.
  test::DictationPortWatch watch;
  ASSERT_TRUE(watch.ok());
  std::optional<foundation::Result<process_runner::ProcessExit>> ran;
  // The run blocks until the program exits, so it gets its own thread while this one watches the
  // port and plays. The result is read only after the join, which keeps the two threads apart.
  std::thread tool([&] { ran.emplace(process_runner::run(dictate({"--wake"}))); });
  // Kept as a value and asserted after the join: an ASSERT here would return with the thread still
  // joinable, and its destructor would then terminate the whole test process.
  const bool listening = test::wait_until([&] { return watch.port_seen(); }, 40s, 20ms);
  if (listening) {
    process_runner::Command play;
    play.program = "/usr/bin/sndfile-jackplay";
    play.arguments = {"--autoconnect=torvex-dictation:inport 0", take.string()};
    play.time_limit = 30s;
    auto played = process_runner::run(play);
    EXPECT_TRUE(played && played->success());
  }
  tool.join();
  ASSERT_TRUE(ran.has_value() && *ran) << (*ran).error().to_string();
  ASSERT_TRUE(listening) << "the tool ended without its port being seen: " << (*ran)->describe() << "\n"
                         << (*ran)->standard_error;
  const process_runner::ProcessExit& exit = **ran;
  EXPECT_TRUE(exit.success()) << exit.describe() << "\n" << exit.standard_error;
  const std::string& out = exit.standard_output;
  EXPECT_TRUE(out.starts_with("partial: ")) << out;
  EXPECT_NE(out.find("partial: go forward"), std::string::npos) << out;
  // The final is the last transcript, whatever the decoder made of the
  // cycles a loaded audio server dropped after "go forward" was heard.
  const auto last = out.rfind("final: ");
  ASSERT_NE(last, std::string::npos) << out;
  // An empty final has its newline right after the label, at last + 7, and fails; "final: go" has
  // it at last + 9 and passes.
  EXPECT_GT(out.find('\n', last), last + std::string_view("final: ").size()) << "an empty final: " << out;
  EXPECT_TRUE(out.ends_with("\n")) << out;
  EXPECT_EQ(out.find("nothing heard"), std::string::npos) << out;
  // The client has left the server with the program.
  EXPECT_FALSE(watch.port_seen());
}

TEST(DictateTool, ACaptureOfSilenceHearsNothing) {
  // Without --wake the capture is bounded by the time given. Hearing nothing is a normal end, with
  // exit code 0 and its own line.
  auto ran = process_runner::run(dictate({"--seconds", "1.5"}));
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->success()) << ran->describe() << "\n" << ran->standard_error;
  EXPECT_EQ(ran->standard_output, "nothing heard\n");
}

TEST(DictateTool, FailuresToStartAreTheDictationsDeniedTexts) {
  // A null field leaves that setting as the run has it, so each row breaks only one thing.
  struct Case {
    const char* model;
    const char* jack;
    const char* expected;
  };
  const Case cases[] = {
      {"/nonexistent/model", nullptr, "torvex-dictate: Speech recognizer unavailable for en-US.\n"},
      {nullptr, "torvex-no-such-server", "torvex-dictate: Microphone unavailable: RtApi"},
  };
  for (const Case& c : cases) {
    std::optional<test::ScopedEnv> model, jack, pulse;
    if (c.model != nullptr) model.emplace("TORVEX_DJ_DICTATION_MODEL", c.model);
    if (c.jack != nullptr) {
      jack.emplace("JACK_DEFAULT_SERVER", c.jack);
      // Without this a PulseAudio server could still provide a microphone when JACK is not
      // reachable.
      pulse.emplace("PULSE_SERVER", "unix:/nonexistent/pulse");
    }
    auto ran = process_runner::run(dictate({"--wake"}));
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exit_code, 1) << c.expected;
    // (The JACK library may say something of its own first.)
    EXPECT_NE(ran->standard_error.find(c.expected), std::string::npos) << ran->standard_error;
    // The denial goes to standard error alone, so a reader of the transcripts sees nothing.
    EXPECT_EQ(ran->standard_output, "");
  }
  // Zero seconds is refused as an argument with exit code 2, distinct from the 1 of a start that
  // failed.
  auto bad = process_runner::run(dictate({"--seconds", "0"}));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->exit_code, 2);
}

}  // namespace
}  // namespace torvex::models
