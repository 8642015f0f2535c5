// Dictation's recogniser: pocketsphinx-testdata's "go forward ten meters"
// through the WAV-file input and, played by sndfile-jackplay, through the
// JACK client "torvex-dictation" on the run's server; the levels of a known
// signal; a missing model folder; an input that cannot open.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dictation/dictation.h"
#include "process_runner/process_runner.h"
#include "support/env.h"
#include "support/jack_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "voice/dictation/dictation_fixtures.h"
#include "wav_io/wav_io.h"

namespace torvex::dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a capture's events brought.
struct Heard {
  mutable std::mutex m;
  std::vector<std::string> transcripts;
  std::vector<double> levels;
  std::vector<std::string> errors;

  Events events() {
    Events e;
    e.transcript = [this](const std::string& t) {
      std::lock_guard g(m);
      transcripts.push_back(t);
    };
    e.level = [this](double rms) {
      std::lock_guard g(m);
      levels.push_back(rms);
    };
    e.error = [this](const std::string& t) {
      std::lock_guard g(m);
      errors.push_back(t);
    };
    return e;
  }
  bool heard(std::string_view words) const {
    std::lock_guard g(m);
    return !transcripts.empty() && transcripts.back().find(words) != std::string::npos;
  }
  // Whether any transcript so far held the words: on a loaded machine the
  // audio server drops the cycles a client was late for, and the decoder's
  // later guesses over the gaps may lose words it had.
  bool ever_heard(std::string_view words) const {
    std::lock_guard g(m);
    for (const std::string& t : transcripts) {
      if (t.find(words) != std::string::npos) return true;
    }
    return false;
  }
  std::size_t level_count() const {
    std::lock_guard g(m);
    return levels.size();
  }
  std::string all() const {
    std::lock_guard g(m);
    std::string out;
    for (const auto& t : transcripts) out += "\"" + t + "\" ";
    return out;
  }
};

TEST(Recognizer, TheWavInputIsHeardAsGoForwardAndNothingArrivesAfterTheEnd) {
  test::TempDir dir;
  Options options;
  options.input = wav_input(test::go_forward(dir, 48000), false);
  Capture capture(options);
  Heard heard;
  ASSERT_EQ(capture.begin(heard.events()), std::nullopt);
  EXPECT_TRUE(capture.running());
  EXPECT_TRUE(test::wait_until([&] { return heard.heard("go forward ten meters"); }, 30s)) << heard.all();
  capture.end();
  EXPECT_FALSE(capture.running());
  const std::size_t levels = heard.level_count();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(heard.level_count(), levels);
  {
    std::lock_guard g(heard.m);
    // Each transcript differs from the one before it; none is final.
    for (std::size_t i = 1; i < heard.transcripts.size(); ++i) EXPECT_NE(heard.transcripts[i], heard.transcripts[i - 1]);
    EXPECT_TRUE(heard.errors.empty());
  }
}

TEST(Recognizer, OneDecoderServesCaptureAfterCaptureAtTheInputsRate) {
  test::TempDir dir;
  Capture capture(Options{model_folder(), wav_input(test::go_forward(dir, 44100), false)});
  for (int round = 0; round < 2; ++round) {
    Heard heard;
    ASSERT_EQ(capture.begin(heard.events()), std::nullopt);
    EXPECT_TRUE(test::wait_until([&] { return heard.heard("go forward"); }, 30s)) << round << ": " << heard.all();
    capture.end();
  }
}

TEST(Recognizer, EachBufferOf1024FramesGivesOneLevel) {
  test::TempDir dir;
  wav_io::WavData wav;
  wav.sample_rate = 16000;
  wav.channels = 2;
  wav.format = wav_io::SampleFormat::Float32;
  // Left a square wave of 0.5 (rms 0.5), right full scale: the first channel counts.
  for (std::size_t f = 0; f < 4 * kBufferFrames; ++f) {
    wav.samples.push_back(f % 2 == 0 ? 0.5f : -0.5f);
    wav.samples.push_back(1.0f);
  }
  ASSERT_TRUE(wav_io::write_wav(dir / "square.wav", wav));
  Options options;
  options.input = wav_input(dir / "square.wav", false);
  Capture capture(options);
  Heard heard;
  ASSERT_EQ(capture.begin(heard.events()), std::nullopt);
  ASSERT_TRUE(test::wait_until([&] { return heard.level_count() >= 6; }));
  capture.end();
  std::lock_guard g(heard.m);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(heard.levels[i], 0.5) << i;
  EXPECT_DOUBLE_EQ(heard.levels[4], 0.0);  // then silence
}

TEST(Recognizer, WithoutTheModelFolderTheRecognizerIsUnavailableAndNoInputOpens) {
  test::TempDir dir;
  test::ScopedEnv model("TORVEX_DJ_DICTATION_MODEL", (dir / "missing").string());
  EXPECT_EQ(model_folder(), dir / "missing");
  bool opened = false;
  Options options;
  options.input = [&](std::shared_ptr<AudioRing>) -> foundation::Result<std::unique_ptr<Input>> {
    opened = true;
    return foundation::Error("not reached");
  };
  Capture capture(options);
  Heard heard;
  EXPECT_EQ(capture.begin(heard.events()), "Speech recognizer unavailable for en-US.");
  EXPECT_FALSE(opened);
  EXPECT_FALSE(capture.running());
  // A folder with only some of the files is no model either.
  fs::create_directories(dir / "missing" / "en-us");
  EXPECT_EQ(Capture(Options{dir / "missing", options.input}).begin(heard.events()),
            "Speech recognizer unavailable for en-US.");
}

TEST(Recognizer, AnInputThatCannotOpenSaysWhyWithRtAudiosText) {
  // No JACK server by that name and no PulseAudio server behind the socket.
  test::ScopedEnv jack("JACK_DEFAULT_SERVER", "torvex-no-such-server");
  test::ScopedEnv pulse("PULSE_SERVER", "unix:/nonexistent/pulse");
  Capture capture;
  Heard heard;
  const std::optional<std::string> error = capture.begin(heard.events());
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->starts_with("Microphone unavailable: RtApi")) << *error;
  EXPECT_FALSE(capture.running());
  // The WAV input's own failure reads the same way.
  Capture wav(Options{model_folder(), wav_input("/nonexistent/take.wav")});
  const auto missing = wav.begin(heard.events());
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->starts_with("Microphone unavailable: ")) << *missing;
}

TEST(Ring, APushThatDoesNotFitKeepsWhatFitsAndCloseEndsTheWait) {
  AudioRing ring(8);
  const std::vector<float> ten(10, 0.25f);
  ring.push(ten);
  EXPECT_EQ(ring.available(), 8u);
  EXPECT_EQ(ring.dropped(), 2u);
  EXPECT_TRUE(ring.wait_for(8));
  std::vector<float> out(8);
  EXPECT_EQ(ring.pop(out), 8u);
  // The failure comes while the reader waits for it.
  const pid_t reader = ::gettid();
  std::thread closer([&] {
    EXPECT_TRUE(test::wait_until([&] { return test::thread_sleeps(reader); }));
    ring.fail("the server went away");
  });
  EXPECT_FALSE(ring.wait_for(1));
  closer.join();
  EXPECT_EQ(ring.take_failure(), "the server went away");
  EXPECT_EQ(ring.take_failure(), std::nullopt);
  // An input that stops pushing fails the ring.
  AudioRing quiet(8);
  EXPECT_FALSE(quiet.wait_for(1, 30ms));
  EXPECT_EQ(quiet.take_failure(), "no audio has come from the input for 30 ms");
}

// An input that never pauses still has its samples read, when its thread
// and the reader's share one processor, as on a loaded machine: each time
// the reader gives the processor up, the input pushes again. The ring holds
// one buffer, so that the reader empties it each time and waits.
TEST(Ring, TheReaderKeepsReadingWhilePushesNeverPause) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::size_t cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  const auto on_one_cpu = [cpu] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return ::sched_setaffinity(0, sizeof one, &one) == 0;
  };
  AudioRing ring(1024);
  std::atomic<bool> stop{false};
  std::thread input([&] {
    if (!on_one_cpu()) return;
    const std::vector<float> piece(16, 0.5f);
    while (!stop.load(std::memory_order_relaxed)) ring.push(piece);
  });
  std::atomic<int> read{0};
  std::thread reader([&] {
    if (!on_one_cpu()) return;
    std::vector<float> buffer(1024);
    while (read.load() < 50 && ring.wait_for(buffer.size())) {
      ring.pop(buffer);
      read.fetch_add(1);
    }
  });
  EXPECT_TRUE(test::wait_until([&] { return read.load() == 50; }, 10s)) << read.load() << " buffers read";
  stop = true;
  input.join();
  ring.close();
  reader.join();
}

// ---- the microphone on the run's JACK server ----------------------------------------

TEST(Microphone, GoForwardPlayedIntoTheJackClientIsHeard) {
  test::TempDir dir;
  const fs::path take = test::go_forward(dir, 48000);
  Capture capture;
  Heard heard;
  ASSERT_EQ(capture.begin(heard.events()), std::nullopt);
  const auto peers = test::dictation_port();
  ASSERT_TRUE(peers.has_value());
  EXPECT_EQ(*peers, std::vector<std::string>{"system:capture_1"});
  process_runner::Command play;
  play.program = "/usr/bin/sndfile-jackplay";
  play.arguments = {"--autoconnect=torvex-dictation:inport 0", take.string()};
  play.time_limit = 30s;
  auto played = process_runner::run(play);
  ASSERT_TRUE(played && played->success()) << (played ? played->describe() : played.error().to_string());
  EXPECT_TRUE(test::wait_until([&] { return heard.ever_heard("go forward"); }, 10s)) << heard.all();
  capture.end();
  // The client has left the server.
  EXPECT_FALSE(test::dictation_port().has_value());
}

TEST(Microphone, AServerThatGoesAwayEndsTheCaptureWithAnError) {
  test::JackServer server;
  ASSERT_TRUE(server.ok());
  test::ScopedEnv name("JACK_DEFAULT_SERVER", server.name());
  Capture capture;
  Heard heard;
  ASSERT_EQ(capture.begin(heard.events()), std::nullopt);
  ASSERT_TRUE(test::wait_until([&] { return heard.level_count() > 0; }));
  server.kill();
  EXPECT_TRUE(test::wait_until(
      [&] {
        std::lock_guard g(heard.m);
        return !heard.errors.empty();
      },
      15s));
  capture.end();
  std::lock_guard g(heard.m);
  ASSERT_EQ(heard.errors.size(), 1u);
  EXPECT_EQ(heard.errors[0], "no audio has come from the input for 3000 ms");
}

}  // namespace
}  // namespace torvex::dictation
