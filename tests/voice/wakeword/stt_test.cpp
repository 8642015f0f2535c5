// Finding and running the speech-to-text program: stand-in programs
// (shell scripts) for its contract, and torvex-stt itself on a recording of
// pocketsphinx-testdata.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "ffi_common/core_state.h"
#include "support/build_files.h"
#include "support/env.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "wakeword/wakeword.h"
#include "wav_io/wav_io.h"

namespace torvex::wakeword {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs stt_transcribe() against small shell scripts, each acting out one behaviour of a
// transcription program, and checks the returned text or error and what stays on disk. script()
// writes such a program and makes it executable, ramp() supplies audio, and SttTest gives each
// test its own runtime folder for the recording. The lookup test sets up a stored setting and an
// environment variable instead. The last test leaves stt_transcribe() out and runs the real
// program on WAV files it writes itself.
fs::path script(const test::TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  test::write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// The cast to int comes before the subtraction, which would wrap around in std::size_t. Values run
// from -370 to about 366.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(static_cast<int>(i % 200) - 100) * 3.7f;
  return v;
}

class SttTest : public ::testing::Test {
 protected:
  // The work folder lives in the runtime folder before the core starts.
  test::TempDir runtime_;
  // Must stay below runtime_: members are built in declaration order, and this one needs the
  // folder's path.
  test::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  test::TempDir dir_;
};

TEST_F(SttTest, TheTranscriptIsTheTrimmedOutput) {
  const std::pair<const char*, const char*> cases[] = {
      {"printf '  hi \\n'", "hi"},
      {"printf ' \\n\\t '", ""},
      {"printf 'go forward\\n'; echo noise >&2", "go forward"},
      {"printf '\\377\\376 bad'", ""},  // not UTF-8
  };
  // Whitespace goes at both ends, standard error is not part of the transcript, and output that is
  // not UTF-8 counts as an empty transcript rather than an error.
  for (const auto& [body, expected] : cases) {
    auto text = stt_transcribe(script(dir_, "stt", body), ramp(1600));
    ASSERT_TRUE(text) << body << ": " << text.error().to_string();
    EXPECT_EQ(*text, expected) << body;
  }
}

TEST_F(SttTest, TheProgramGetsAPrivateWavOfTheCommandThatIsGoneAfterwards) {
  const fs::path copy = dir_ / "copy.wav";
  const fs::path seen = dir_ / "seen";
  // The script notes the modes of the recording and its folder and copies the file while it runs,
  // because the original is gone once stt_transcribe() returns.
  const fs::path program = script(dir_, "stt",
                                  "[ $# -eq 1 ] || exit 9\n"
                                  "stat -c '%a' \"$1\" > " + seen.string() + "\n"
                                  "stat -c '%a' \"$(dirname \"$1\")\" >> " + seen.string() + "\n"
                                  "cp \"$1\" " + copy.string() + "\necho ok");
  std::vector<float> command = {0.9f, -0.9f, 1234.99f, -1234.99f, 40000.0f, -40000.0f, 32767.0f, -32768.0f};
  auto text = stt_transcribe(program, command);
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(*text, "ok");
  EXPECT_EQ(test::read_file(seen), "600\n700\n");
  auto path = command_wav_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename().string(), "torvex-wake-cmd-" + std::to_string(::getpid()) + ".wav");
  EXPECT_FALSE(fs::exists(*path));
  auto wav = wav_io::read_wav(copy);
  ASSERT_TRUE(wav) << wav.error().to_string();
  EXPECT_EQ(wav->sample_rate, 16000u);
  EXPECT_EQ(wav->channels, 1u);
  EXPECT_EQ(wav->format, wav_io::SampleFormat::Pcm16);
  // Clamped, then cut toward zero.
  const std::vector<int> want = {0, 0, 1234, -1234, 32767, -32768, 32767, -32768};
  ASSERT_EQ(wav->samples.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Multiplying by 32768 undoes the scaling to the range -1 to 1 and gives back the stored
    // 16-bit integer.
    EXPECT_EQ(static_cast<int>(std::lround(wav->samples[i] * 32768.0f)), want[i]) << i;
  }
}

TEST_F(SttTest, AFileInTheWayIsReplacedNotWrittenThrough) {
  auto path = command_wav_path();
  ASSERT_TRUE(path);
  const fs::path target = dir_ / "victim";
  test::write_file(target, "keep");
  // The link sits where the recording will go. Opening that path for writing would follow it and
  // overwrite the target's "keep".
  fs::create_symlink(target, *path);
  auto text = stt_transcribe(script(dir_, "stt", "echo ok"), ramp(10));
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(test::read_file(target), "keep");
}

TEST_F(SttTest, FailuresSayWhatHappenedAndLeaveNoRecording) {
  auto path = command_wav_path();
  ASSERT_TRUE(path);
  // The script prints before it fails: with a non-zero exit status the output is dropped and an
  // error returned.
  auto exited = stt_transcribe(script(dir_, "stt", "echo partial; exit 1"), ramp(100));
  ASSERT_FALSE(exited);
  EXPECT_EQ(exited.error().to_string(), "stt cli exited exit status 1");
  EXPECT_FALSE(fs::exists(*path));

  auto killed = stt_transcribe(script(dir_, "stt2", "kill -9 $$"), ramp(100));
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().to_string(), "stt cli exited signal 9");

  auto missing = stt_transcribe(dir_ / "nothing-here", ramp(100));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("stt cli spawn: ")) << missing.error().to_string();
}

TEST_F(SttTest, ASleeperIsKilledAtTheTimeLimit) {
  test_hooks::set_stt_time_limit(300ms);
  const auto start = std::chrono::steady_clock::now();
  // The background sleep inherits standard output and can hold the pipe open after the shell is
  // killed, so waiting for end of file could take 30 seconds.
  auto text = stt_transcribe(script(dir_, "stt", "sleep 30 & sleep 30; echo late"), ramp(100));
  const auto took = std::chrono::steady_clock::now() - start;
  // The limit outlives the fixture, so it is put back before the first ASSERT, which could leave
  // the test early.
  test_hooks::set_stt_time_limit(0ms);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().to_string(), "stt cli timed out after 0.3s");
  EXPECT_LT(took, 5s);
  auto path = command_wav_path();
  ASSERT_TRUE(path);
  EXPECT_FALSE(fs::exists(*path));
}

TEST_F(SttTest, AStopRequestCutsTheRunShort) {
  // The stop comes once the program runs, however long a loaded machine
  // takes to start it.
  const fs::path running = dir_ / "running";
  std::atomic<bool> stop{false};
  std::chrono::steady_clock::time_point stopped;
  std::thread stopper([&] {
    // EXPECT and not ASSERT: an early return from the lambda would leave stop false and the
    // transcription running on.
    EXPECT_TRUE(test::wait_until([&] { return fs::exists(running); }));
    stopped = std::chrono::steady_clock::now();
    stop = true;
  });
  auto text =
      stt_transcribe(script(dir_, "stt", "touch '" + running.string() + "'; sleep 30; echo late"), ramp(100), &stop);
  // Taken before join() so that only the stop itself is timed. stopped is read after join(), when
  // the other thread can no longer write it.
  const auto ended = std::chrono::steady_clock::now();
  stopper.join();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().to_string(), "stt cli stopped");
  EXPECT_LT(ended - stopped, 200ms);
}

// A program that writes far more than a pipe holds before it exits.
TEST_F(SttTest, ATalkativeProgramDoesNotStall) {
  auto text = stt_transcribe(script(dir_, "stt", "head -c 3000000 /dev/zero | tr '\\0' 'a'"), ramp(100));
  ASSERT_TRUE(text) << text.error().to_string();
  // The transcript is capped at 1048576 bytes, yet the rest of the 3000000 must still be read, or
  // the writer would block or die on a closed pipe.
  EXPECT_EQ(text->size(), std::size_t{1} << 20);
}

TEST_F(SttTest, TheProgramIsFoundInOrder) {
  test::TempDir data;
  ASSERT_TRUE(ffi::initialize(data.path().string()));
  auto db = ffi::database();
  ASSERT_TRUE(db);
  const fs::path from_setting = script(dir_, "from-setting", "echo s");
  const fs::path from_env = script(dir_, "from-env", "echo e");
  test::ScopedEnv env("TORVEX_STT_CLI", from_env.string());
  ASSERT_TRUE(db->set_setting("stt.cli_path", from_setting.string()));
  EXPECT_EQ(stt_cli_path(), from_setting);
  // A folder, a missing file and an empty setting are each passed over, and the lookup falls
  // through to the environment variable.
  for (const std::string& unusable : {dir_.path().string(), (dir_ / "missing").string(), std::string()}) {
    ASSERT_TRUE(db->set_setting("stt.cli_path", unusable));
    EXPECT_EQ(stt_cli_path(), from_env) << unusable;
  }
  // Taken exactly as stored: spaces around the path are part of it.
  ASSERT_TRUE(db->set_setting("stt.cli_path", " " + from_setting.string()));
  EXPECT_EQ(stt_cli_path(), from_env);
  test::ScopedEnv no_env("TORVEX_STT_CLI", (dir_ / "missing").string());
  // Beside the test program there is no torvex-stt.
  EXPECT_EQ(stt_cli_path(), std::nullopt);
}

// ---- torvex-stt ----

TEST(TorvexStt, TranscribesARecordingAndRefusesOtherFormats) {
  test::TempDir dir;
  const fs::path raw = "/usr/share/pocketsphinx/test/data/goforward.raw";
  ASSERT_TRUE(fs::exists(raw));
  const std::string bytes = test::read_file(raw);
  wav_io::WavData wav;
  wav.sample_rate = 16000;
  wav.channels = 1;
  wav.format = wav_io::SampleFormat::Pcm16;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // char may be signed, so each byte is made unsigned first. Low byte 0x34 and high byte 0xFF
    // give 0xFF34, which is -204 as a 16-bit value.
    const auto s = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                             (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    wav.samples.push_back(static_cast<float>(s) / 32768.0f);
  }
  ASSERT_TRUE(wav_io::write_wav(dir / "go.wav", wav));
  auto ran = test::run_program(test::build_file(TORVEX_STT_PROGRAM), {(dir / "go.wav").string()});
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(ran.standard_output, "go forward ten meters\n");

  // The samples stay the same and only the rate changes, so the refusal must come from the rate.
  wav.sample_rate = 22050;
  ASSERT_TRUE(wav_io::write_wav(dir / "fast.wav", wav));
  EXPECT_EQ(test::run_program(test::build_file(TORVEX_STT_PROGRAM), {(dir / "fast.wav").string()}).exit_code, 2);
  EXPECT_EQ(test::run_program(test::build_file(TORVEX_STT_PROGRAM), {(dir / "none.wav").string()}).exit_code, 2);
  EXPECT_EQ(test::run_program(test::build_file(TORVEX_STT_PROGRAM), {}).exit_code, 2);
}

}  // namespace
}  // namespace torvex::wakeword
