// The listener on JACK audio: the run's server (its silent capture port and
// WAV files played into "torvex-wake:inport 0" by sndfile-jackplay), a
// private server killed under it, and no server at all. Stand-in models
// whose scores are fixed make a fire certain; the embedded models hear
// "Hey DJ" spoken by espeak-ng, and torvex-stt transcribes the command
// after it.

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "announce/announce.h"
#include "audio_engine/realtime_engine.h"
#include "ffi_common/core_state.h"
#include "foundation/log.h"
#include "jack_client/jack_client.h"
#include "process_runner/process_runner.h"
#include "support/build_files.h"
#include "support/env.h"
#include "support/jack_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "voice/wakeword/stand_in_models.h"
#include "wakeword/wakeword.h"
#include "wav_io/wav_io.h"

namespace torvex::wakeword {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio_engine::EngineDeck;

float volume(const audio_engine::RealtimeEngine& engine, EngineDeck deck) { return engine.params().deck_volume(deck); }

void set_volume(const audio_engine::RealtimeEngine& engine, EngineDeck deck, float v) {
  audio_engine::AtomicParams params = engine.params();
  params.set_deck_volume(deck, v);
}

using StandIns = test::StandInModels;

// The log lines tagged "[wakeword]" while this lives.
class WakeLog {
 public:
  WakeLog() {
    previous_ = foundation::set_log_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~WakeLog() { foundation::set_log_sink(previous_); }
  std::size_t count(std::string_view start) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& l : lines_) n += l.starts_with(start) ? 1u : 0u;
    return n;
  }
  std::string all() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  foundation::LogSink previous_;
};

// Whether the server lists the listener's input port.
bool wake_port_exists() {
  auto found = jack_client::call<bool>([]() -> foundation::Result<bool> {
    jack_client_t* client = jack_client::open_client("wake-probe");
    if (client == nullptr) return false;
    const bool there = jack_port_by_name(client, "torvex-wake:inport 0") != nullptr;
    jack_client::close_client(client);
    return there;
  });
  return found && *found;
}

class Listener : public ::testing::Test {
 protected:
  void TearDown() override {
    stop();
    test_hooks::set_models(std::nullopt);
  }
  bool wait_phase(std::string_view phase, std::chrono::milliseconds timeout = 20s) {
    return test::wait_until([&] { return status().phase == phase; }, timeout);
  }
  // Starts the listener and lets it score a second and a half of audio
  // (16000 Hz), however long a loaded machine takes over it: far more than
  // the five silent chunks. Nothing may fire meanwhile.
  void listen_without_a_fire() {
    ASSERT_TRUE(start(0.85f));
    ASSERT_TRUE(wait_phase("listening"));
    constexpr std::uint64_t kChunks = (24000 + kChunkSamples - 1) / kChunkSamples;
    const std::uint64_t heard = test_hooks::chunks_scored();
    ASSERT_TRUE(
        test::wait_until([&] { return status().fire_seq > 0 || test_hooks::chunks_scored() >= heard + kChunks; }));
    EXPECT_EQ(status().fire_seq, 0u);
  }

  test::TempDir runtime_;
  test::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  test::ScopedEnv no_stt_{"TORVEX_STT_CLI", std::nullopt};
  test::ScopedEnv no_pulse_{"PULSE_SERVER", "unix:/nonexistent/pulse"};
};

TEST_F(Listener, AFireWithoutAProgramSuspendsAndClosesTheInputUntilResumed) {
  StandIns models(0.95f);
  test_hooks::set_models(models.bytes());
  WakeLog log;
  ASSERT_TRUE(start(0.85f));
  ASSERT_TRUE(test::wait_until([] { return status().fire_seq == 1; }));
  const auto fired = std::chrono::steady_clock::now();
  WakeStatus s = status();
  EXPECT_EQ(s.last_model, "hey_dj");
  EXPECT_NEAR(s.last_score, 0.95f, 1e-5f);
  EXPECT_TRUE(s.suspended);
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.phase, "listening");
  EXPECT_EQ(s.device, "system");
  EXPECT_FALSE(announce::duck_in_flight());
  ASSERT_TRUE(test::wait_until([] { return !wake_port_exists(); }, 2s, test::kServerProbeInterval));
  // The port's close is seen through another client's call, which waits on
  // the server's graph change: the listener itself closed within 200 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - fired, 1500ms);
  EXPECT_EQ(log.count("[wakeword] listening (3 models, threshold 0.85)"), 1u) << log.all();
  EXPECT_EQ(log.count("[wakeword] fired: hey_dj (0.95)"), 1u) << log.all();

  resume();
  ASSERT_TRUE(test::wait_until([&] { return log.count("[wakeword] listening") == 2; })) << log.all();
  ASSERT_TRUE(test::wait_until([] { return status().fire_seq == 2; }));
  EXPECT_EQ(status().transcript_seq, 0u);
}

TEST_F(Listener, StartTwiceOnlyChangesTheThreshold) {
  StandIns models(0.5f);
  test_hooks::set_models(models.bytes());
  ASSERT_TRUE(start(0.7f));
  ASSERT_TRUE(wait_phase("listening"));
  suspend();
  ASSERT_TRUE(start(0.3f));
  WakeStatus s = status();
  EXPECT_EQ(s.threshold, 0.5f);
  EXPECT_TRUE(s.suspended);
  EXPECT_TRUE(s.running);
  stop();
  s = status();
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.suspended);
  EXPECT_EQ(s.device, std::nullopt);
  EXPECT_EQ(s.phase, "");
  EXPECT_EQ(s.threshold, 0.5f);
}

TEST_F(Listener, NothingFiresWhileTheDecksAreDucked) {
  test::TempDir data;
  ASSERT_TRUE(ffi::initialize(data.path().string()));
  auto engine = audio_engine::running_engine();
  ASSERT_NE(engine, nullptr);
  StandIns models(0.99f);
  test_hooks::set_models(models.bytes());
  {
    announce::Ducker duck = announce::Ducker::capture(engine, true);
    ASSERT_TRUE(announce::duck_in_flight());
    ASSERT_NO_FATAL_FAILURE(listen_without_a_fire());
  }
  EXPECT_FALSE(announce::duck_in_flight());
  EXPECT_TRUE(test::wait_until([] { return status().fire_seq == 1; }));
}

TEST_F(Listener, NothingFiresWhileTheProgramsOwnSpeechIsOnTheAir) {
  StandIns models(0.99f);
  test_hooks::set_models(models.bytes());
  std::uint64_t heard_on_air = 0;
  {
    // A line that ducks nothing, as the voice test's.
    const announce::SpeechOnAir on_air;
    ASSERT_TRUE(announce::speech_in_flight());
    ASSERT_FALSE(announce::duck_in_flight());
    ASSERT_NO_FATAL_FAILURE(listen_without_a_fire());
    heard_on_air = test_hooks::chunks_scored();
  }
  EXPECT_FALSE(announce::speech_in_flight());
  EXPECT_TRUE(test::wait_until([] { return status().fire_seq == 1; }));
  // The window that still held the line was dropped: the listener heard
  // afresh (its first chunk dropped, five silent ones) before it fired.
  EXPECT_GE(test_hooks::chunks_scored(), heard_on_air + 7);
}

TEST_F(Listener, WithNoAudioServerThereIsNoInputDevice) {
  test::ScopedEnv server("JACK_DEFAULT_SERVER", "torvex-no-such-server");
  StandIns models(0.1f);
  test_hooks::set_models(models.bytes());
  ASSERT_TRUE(start(0.85f));
  ASSERT_TRUE(test::wait_until([] { return status().error.has_value(); }));
  const WakeStatus s = status();
  EXPECT_EQ(s.error, "no input device available");
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.phase, "");
  // The thread has ended: a start makes a new one, with the status reset.
  test::ScopedEnv back("JACK_DEFAULT_SERVER", std::nullopt);
}

TEST_F(Listener, AServerKilledUnderItIsReportedAndStopIsStillPrompt) {
  test::JackServer jack;
  ASSERT_TRUE(jack.ok());
  test::ScopedEnv server("JACK_DEFAULT_SERVER", jack.name());
  StandIns models(0.1f);
  test_hooks::set_models(models.bytes());
  WakeLog log;
  ASSERT_TRUE(start(0.85f));
  ASSERT_TRUE(wait_phase("listening")) << status().phase << "\n" << log.all();
  jack.kill();
  ASSERT_TRUE(test::wait_until([&] { return log.count("[wakeword] input stream error: ") == 1; })) << log.all();
  const auto before = std::chrono::steady_clock::now();
  stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_FALSE(status().running);
}

fs::path sleeper(const test::TempDir& dir) {
  const fs::path program = dir / "stt";
  test::write_file(program, "#!/bin/sh\nsleep 30\necho late\n");
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

TEST_F(Listener, AStopDuringTheTranscriptionIsPrompt) {
  StandIns models(0.95f);
  test_hooks::set_models(models.bytes());
  test::TempDir dir;
  test::ScopedEnv stt("TORVEX_STT_CLI", sleeper(dir).string());
  ASSERT_TRUE(start(0.85f));
  // The silent capture port: the command ends after 12 quiet chunks.
  ASSERT_TRUE(wait_phase("transcribing"));
  const auto before = std::chrono::steady_clock::now();
  stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
  const WakeStatus s = status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.phase, "");
  EXPECT_EQ(s.fire_seq, 1u);
}

TEST_F(Listener, ASuspendDuringTheCaptureBringsTheDecksBackAndTranscribesNothing) {
  test::TempDir data;
  ASSERT_TRUE(ffi::initialize(data.path().string()));
  auto engine = audio_engine::running_engine();
  ASSERT_NE(engine, nullptr);
  set_volume(*engine, EngineDeck::A, 0.9f);
  set_volume(*engine, EngineDeck::B, 0.7f);
  StandIns models(0.95f);
  test_hooks::set_models(models.bytes());
  test::TempDir dir;
  test::ScopedEnv stt("TORVEX_STT_CLI", sleeper(dir).string());
  ASSERT_TRUE(start(0.85f));
  ASSERT_TRUE(wait_phase("capturing"));
  ASSERT_TRUE(test::wait_until([&] { return volume(*engine, EngineDeck::A) < 0.5f; }, 3s));
  EXPECT_TRUE(announce::duck_in_flight());
  suspend();
  ASSERT_TRUE(test::wait_until([&] { return !announce::duck_in_flight(); }, 3s));
  EXPECT_EQ(volume(*engine, EngineDeck::A), 0.9f);
  EXPECT_EQ(volume(*engine, EngineDeck::B), 0.7f);
  // The listener gives the decks back, then says it listens again.
  EXPECT_TRUE(wait_phase("listening", 3s)) << status().phase;
  EXPECT_EQ(status().transcript_seq, 0u);
  EXPECT_TRUE(status().suspended);
}

// Counts the server's late cycles (xruns) while it lives: a cycle the
// server skipped leaves a gap in what a player sends to a port.
class XrunCounter {
 public:
  XrunCounter() : shared_(std::make_shared<Shared>()) {
    auto shared = shared_;
    auto opened = jack_client::call<bool>([shared]() -> foundation::Result<bool> {
      shared->client = jack_client::open_client("wake-xruns");
      if (shared->client == nullptr) return foundation::Error("no JACK server");
      jack_set_xrun_callback(shared->client, &XrunCounter::on_xrun, shared.get());
      if (jack_activate(shared->client) != 0) return foundation::Error("jack_activate failed");
      return true;
    });
    EXPECT_TRUE(opened);
  }
  ~XrunCounter() {
    auto shared = shared_;
    (void)jack_client::run([shared] {
      if (shared->client != nullptr) jack_client::close_client(shared->client);
      shared->client = nullptr;
    });
  }
  int count() const { return shared_->xruns.load(); }

 private:
  struct Shared {
    jack_client_t* client = nullptr;
    std::atomic<int> xruns{0};
  };
  static int on_xrun(void* arg) {
    ++static_cast<Shared*>(arg)->xruns;
    return 0;
  }
  std::shared_ptr<Shared> shared_;
};

// ---- end to end --------------------------------------------------------------------

std::vector<float> resample_to_48k(const std::vector<float>& in, std::uint32_t rate) {
  const double step = static_cast<double>(rate) / 48000.0;
  std::vector<float> out;
  for (double pos = 0.0; pos + 1.0 < static_cast<double>(in.size()); pos += step) {
    const auto i = static_cast<std::size_t>(pos);
    const auto frac = static_cast<float>(pos - static_cast<double>(i));
    out.push_back(in[i] + (in[i + 1] - in[i]) * frac);
  }
  return out;
}

// "Hey DJ" (espeak-ng), 0.3 s of silence, then "go forward ten meters"
// (pocketsphinx-testdata) and 1.5 s of silence, at 48000 Hz.
fs::path spoken_command(const test::TempDir& dir) {
  const fs::path hey = dir / "hey.wav";
  process_runner::Command say;
  say.program = "/usr/bin/espeak-ng";
  say.arguments = {"-v", "en-us", "-w", hey.string(), "Hey DJ"};
  auto ran = process_runner::run(say);
  EXPECT_TRUE(ran && ran->success());
  auto phrase = wav_io::read_wav(hey);
  EXPECT_TRUE(phrase);
  std::vector<float> out(48000 / 2, 0.0f);
  const auto hey48 = resample_to_48k(phrase->samples, phrase->sample_rate);
  for (float v : hey48) out.push_back(v * 0.8f);
  out.insert(out.end(), 48000 * 3 / 10, 0.0f);
  const std::string raw = test::read_file("/usr/share/pocketsphinx/test/data/goforward.raw");
  std::vector<float> go;
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    const auto s = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[i]) | (static_cast<std::uint8_t>(raw[i + 1]) << 8));
    go.push_back(static_cast<float>(s) / 32768.0f);
  }
  const auto go48 = resample_to_48k(go, 16000);
  out.insert(out.end(), go48.begin(), go48.end());
  out.insert(out.end(), 48000 * 3 / 2, 0.0f);
  wav_io::WavData wav;
  wav.sample_rate = 48000;
  wav.channels = 1;
  wav.format = wav_io::SampleFormat::Float32;
  wav.samples = std::move(out);
  const fs::path file = dir / "command.wav";
  EXPECT_TRUE(wav_io::write_wav(file, wav));
  return file;
}

TEST_F(Listener, HeyDjThenACommandFiresDucksAndIsTranscribed) {
  test::TempDir data;
  ASSERT_TRUE(ffi::initialize(data.path().string()));
  auto engine = audio_engine::running_engine();
  ASSERT_NE(engine, nullptr);
  set_volume(*engine, EngineDeck::A, 0.8f);
  set_volume(*engine, EngineDeck::B, 0.6f);
  test::ScopedEnv stt("TORVEX_STT_CLI", test::build_file(TORVEX_STT_PROGRAM));
  test::TempDir dir;
  const fs::path command = spoken_command(dir);
  WakeLog log;
  ASSERT_TRUE(start(0.85f));
  ASSERT_TRUE(wait_phase("listening")) << status().phase << "\n" << log.all();

  XrunCounter xruns;
  process_runner::Command play;
  play.program = "/usr/bin/sndfile-jackplay";
  play.arguments = {"--autoconnect=torvex-wake:inport 0", command.string()};
  play.time_limit = 30s;
  std::optional<foundation::Result<process_runner::ProcessExit>> played;
  std::thread player([&] { played.emplace(process_runner::run(play)); });

  const bool captured = wait_phase("capturing", 15s);
  float ducked_a = 1.0f, ducked_b = 1.0f;
  if (captured) {
    test::wait_until([&] { return volume(*engine, EngineDeck::A) < 0.2f || status().phase != "capturing"; }, 3s);
    ducked_a = volume(*engine, EngineDeck::A);
    ducked_b = volume(*engine, EngineDeck::B);
  }
  const bool transcribed = test::wait_until([] { return status().transcript_seq == 1; }, 30s);
  player.join();
  ASSERT_TRUE(captured) << log.all();
  ASSERT_TRUE(transcribed) << log.all();
  const WakeStatus s = status();
  EXPECT_EQ(s.last_model, "hey_dj") << log.all();
  EXPECT_EQ(s.fire_seq, 1u);
  // On a machine too busy for the server to keep its cycles, or for the
  // listener to keep up with its input (which it then drops), the command
  // reaches the listener with gaps, and the words come out otherwise, the
  // first ones too (once "for dummies" after one missed cycle, "go for ten
  // meters" after dropped input): then the transcript is only checked to be
  // the one the listener logged.
  ASSERT_TRUE(s.last_transcript.has_value()) << log.all();
  if (xruns.count() == 0 && test_hooks::input_dropped_by_last_take() == 0) {
    EXPECT_EQ(*s.last_transcript, "go forward ten meters") << log.all();
  }
  EXPECT_EQ(log.count("[wakeword] transcript: \"" + *s.last_transcript + "\""), 1u) << log.all();
  EXPECT_NEAR(ducked_a, 0.8f * 0.2f, 0.02f);
  EXPECT_NEAR(ducked_b, 0.6f * 0.2f, 0.02f);
  EXPECT_TRUE(test::wait_until([&] { return volume(*engine, EngineDeck::A) == 0.8f; }, 3s));
  EXPECT_EQ(volume(*engine, EngineDeck::B), 0.6f);
  EXPECT_FALSE(announce::duck_in_flight());
  EXPECT_TRUE(wait_phase("listening"));
}

}  // namespace
}  // namespace torvex::wakeword
