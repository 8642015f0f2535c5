// The engine on the real audio server: opening a stream on JACK (the run's
// JACK dummy server, scripts/with-test-services), the device names and the
// device list the server reports, the engine without any device or
// disabled, and a server that goes away (a private one, which the test may
// stop). Each test runs in its own process. The engine's own logic runs on
// the virtual output in realtime_engine_test.cpp.

#include "audio_engine/realtime_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio_engine/engine_test_support.h"
#include "foundation/json.h"
#include "support/env.h"
#include "support/jack_server.h"
#include "support/jack_sink.h"

namespace torvex::audio_engine {
namespace {

using foundation::Result;
using test::callbacks;
using test::make_live_engine;
using test::no_thread_named;
using test::threads_named;
using test::wait_for_silence;
using test::wait_until;

// The server calls abandoned while it was frozen run once it answers again,
// each on its own thread, and read the environment (the server's name) as
// they open their clients: a test that froze the server waits for them
// before its variables are restored, since setenv beside getenv is a race.
bool abandoned_calls_ended() { return no_thread_named("torvex-jack"); }

TEST(RealtimeEngine, HeadlessVariableDisablesTheEngineWhateverItsValue) {
  for (const char* value : {"", "1", "no"}) {
    test::ScopedEnv headless("TORVEX_HEADLESS", std::string(value));
    auto started = RealtimeEngine::start_default();
    ASSERT_FALSE(started) << "value " << value;
    EXPECT_EQ(started.error().to_string(), "TORVEX_HEADLESS is set — audio engine disabled");
    EXPECT_EQ(running_engine(), nullptr);
  }
}

TEST(RealtimeEngine, WithoutAnyDeviceEveryCallReportsNoEngineAndALaterCallRetries) {
  // No server of this name runs, there is no sound card and no PulseAudio:
  // no output device opens.
  // A name of its own (no other test starts it), fixed so that JACK can
  // reuse its registry entry.
  const std::string name = "torvex-retry";
  test::ScopedEnv server("JACK_DEFAULT_SERVER", name);
  test::ScopedEnv no_start("JACK_NO_START_SERVER", std::string("1"));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto started = RealtimeEngine::start_default();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(), "no default output device available");
    EXPECT_EQ(running_engine(), nullptr);
  }
  // A failed creation leaves nothing running.
  EXPECT_TRUE(no_thread_named("torvex-audio-dr"));
  // As soon as a device exists, the next call creates the engine.
  test::JackServer jack(name);
  ASSERT_TRUE(jack.ok());
  auto engine = running_engine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->main_api_name(), "jack");
  EXPECT_EQ(running_engine(), engine);
  EXPECT_EQ(threads_named("torvex-audio-dr"), 1u);
}

TEST(RealtimeEngine, MainOutputRunsAt48kHzIn128FrameBlocksOnTheDefaultDevice) {
  auto engine = make_live_engine();
  ASSERT_NE(engine, nullptr);
  const auto start = callbacks(*engine);
  ASSERT_TRUE(wait_until([&] { return callbacks(*engine) >= start + 200; }));
  const auto s = engine->stats();
  EXPECT_EQ(s.sample_rate, 48000u);
  EXPECT_EQ(s.device_sample_rate, 48000u);
  EXPECT_EQ(s.buffer_frames, 128u);
  EXPECT_EQ(engine->main_device_buffer_frames(), 128u);
  EXPECT_EQ(s.underruns, 0u);
  EXPECT_EQ(s.command_overruns, 0u);
  EXPECT_EQ(s.main_device, std::optional<std::string>("system"));
  EXPECT_EQ(s.cue_device, std::nullopt);
  EXPECT_EQ(s.master_limiter_ceiling_dbfs, -1.0f);
  EXPECT_EQ(s.master_limiter_gain_reduction_db, 0.0f);
}

TEST(RealtimeEngine, ADeckPlayedPastItsEndIsSilentOnTheServerWhileItsPositionRunsOn) {
  test::JackSink sink("recend", 2);
  ASSERT_TRUE(sink.ok()) << "no JACK server (run under scripts/with-test-services)";
  auto engine = make_live_engine();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->set_master_output_device_name(sink.name()));
  // A quarter of a second of a constant level: held past the end, it would
  // sound on as a DC offset.
  constexpr std::size_t kTrackFrames = 12000;
  DeckAudio audio;
  audio.path = "/t/short.wav";
  audio.samples = make_sample_buffer(std::vector<StereoFrame>(kTrackFrames, {0.4f, 0.4f}));
  engine->load_deck_audio_direct(EngineDeck::A, std::move(audio), true);
  ASSERT_TRUE(wait_until([&] { return engine->position_frames(EngineDeck::A) >= kTrackFrames + 48000.0; }));
  EXPECT_TRUE(engine->params().deck_playing(EngineDeck::A));
  const double position = engine->position_frames(EngineDeck::A);
  EXPECT_TRUE(wait_until([&] { return engine->position_frames(EngineDeck::A) > position; }));

  const std::vector<float> samples = sink.samples();
  std::size_t last_sounding = samples.size();
  for (std::size_t i = samples.size(); i > 0; --i) {
    if (samples[i - 1] != 0.0f) {
      last_sounding = i - 1;
      break;
    }
  }
  ASSERT_LT(last_sounding, samples.size()) << "the track never reached the sink";
  // The sink went on recording the deck well past the end of its track, and
  // heard nothing there.
  EXPECT_GT(samples.size() - last_sounding, 24000u);
}

TEST(RealtimeEngine, UnknownDeviceNamesFindNoDevice) {
  for (const char* name : {"system ", "System", "nowhere"}) {
    auto engine = RealtimeEngine::create(std::string(name), std::nullopt);
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().to_string(), std::string("output device not found: ") + name);
  }
}

// Runs `step` on a thread of its own and answers whether it returned within
// `limit`. A step that hangs ends the test program: nothing after it could
// run cleanly.
bool returns_within(std::chrono::milliseconds limit, std::function<void()> step) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([done, step = std::move(step)] {
    step();
    done->set_value();
  }).detach();
  if (finished.wait_for(limit) == std::future_status::ready) return true;
  ADD_FAILURE() << "still blocked after " << limit.count() << " ms";
  std::fflush(nullptr);
  std::_Exit(1);
}

TEST(RealtimeEngine, ServerThatVanishesLeavesTheEngineAnsweringAndTearsDownOnce) {
  // A server shut down cleanly, and one killed outright.
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "stopped");
    test::JackServer jack;
    ASSERT_TRUE(jack.ok());
    test::ScopedEnv server("JACK_DEFAULT_SERVER", jack.name());
    auto engine = make_live_engine();
    ASSERT_NE(engine, nullptr);
    engine->load_deck_audio_direct(EngineDeck::A, test::sine_audio(300.0, 48000 * 10, 0.2f, "/tmp/v.wav"), true);
    ASSERT_TRUE(wait_until([&] { return engine->position_frames(EngineDeck::A) > 1000; }));

    if (killed) {
      jack.kill();
    } else {
      jack.stop();
    }
    ASSERT_TRUE(wait_for_silence(*engine));
    // Still answering: commands are accepted (queued for a core that no
    // longer renders), snapshots and statistics read.
    engine->command(Pause{EngineDeck::A});
    engine->load_deck_audio_direct(EngineDeck::B, test::sine_audio(300.0, 4800, 0.2f, "/tmp/w.wav"), false);
    EXPECT_EQ(engine->deck_snapshot(EngineDeck::B).track_path, std::optional<std::string>("/tmp/w.wav"));
    EXPECT_EQ(engine->stats().main_device, std::optional<std::string>("system"));
    EXPECT_EQ(engine->stats().command_overruns, 0u);
    // And it shuts down, with the stream closed by its owner alone.
    EXPECT_TRUE(returns_within(std::chrono::seconds(10), [&engine] { engine.reset(); }));
  }
}

TEST(RealtimeEngine, AServerThatStopsAnsweringFailsTheStartWithinItsDeadline) {
  // The product's deadline, not the longer one of the shared test server.
  test::ScopedEnv product_deadline("TORVEX_JACK_DEADLINE_MS", std::nullopt);
  test::JackServer jack;
  ASSERT_TRUE(jack.ok());
  test::ScopedEnv server("JACK_DEFAULT_SERVER", jack.name());
  jack.freeze();
  const auto before = std::chrono::steady_clock::now();
  std::optional<Result<std::shared_ptr<RealtimeEngine>>> started;
  EXPECT_TRUE(
      returns_within(std::chrono::seconds(10), [&] { started = RealtimeEngine::create(std::nullopt, std::nullopt); }));
  const auto waited = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(started.has_value());
  ASSERT_FALSE(*started);
  EXPECT_EQ(started->error().to_string(), "open the audio output: audio server not responding");
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_TRUE(no_thread_named("torvex-audio-dr"));

  // Once the server answers again, the abandoned open cleans up after
  // itself and the next start plays.
  jack.thaw();
  std::shared_ptr<RealtimeEngine> engine;
  ASSERT_TRUE(wait_until([&] {
    auto again = RealtimeEngine::create(std::nullopt, std::nullopt);
    if (again) engine = *again;
    return engine != nullptr;
  }));
  const auto start = callbacks(*engine);
  EXPECT_TRUE(wait_until([&] { return callbacks(*engine) >= start + 100; }));
  engine.reset();
  EXPECT_TRUE(wait_until(abandoned_calls_ended));
}

TEST(RealtimeEngine, AServerThatStopsAnsweringHoldsUpNeitherTeardownNorTheDeviceList) {
  // The product's deadline, not the longer one of the shared test server.
  test::ScopedEnv product_deadline("TORVEX_JACK_DEADLINE_MS", std::nullopt);
  test::JackServer jack;
  ASSERT_TRUE(jack.ok());
  test::ScopedEnv server("JACK_DEFAULT_SERVER", jack.name());
  auto engine = make_live_engine();
  ASSERT_NE(engine, nullptr);
  const auto start = callbacks(*engine);
  ASSERT_TRUE(wait_until([&] { return callbacks(*engine) >= start + 50; }));

  jack.freeze();
  EXPECT_TRUE(returns_within(std::chrono::seconds(10), [&engine] { engine.reset(); }));
  std::optional<Result<std::vector<AudioDeviceInfo>>> devices;
  EXPECT_TRUE(returns_within(std::chrono::seconds(10), [&devices] { devices = list_output_devices(); }));
  ASSERT_TRUE(devices.has_value());
  if (*devices) {
    EXPECT_TRUE((*devices)->empty());
  }
  // Thawed, the server answers again once the abandoned close has ended.
  jack.thaw();
  EXPECT_TRUE(wait_until([] {
    auto listed = list_output_devices();
    return listed && !listed->empty();
  }));
  EXPECT_TRUE(wait_until(abandoned_calls_ended));
}

TEST(OutputDevices, ListsTheServerWithExactlyOneDefault) {
  auto devices = list_output_devices();
  ASSERT_TRUE(devices) << devices.error().to_string();
  ASSERT_FALSE(devices->empty());
  std::size_t defaults = 0;
  for (const auto& d : *devices) defaults += d.is_default;
  EXPECT_EQ(defaults, 1u);
  EXPECT_EQ(devices->front(), (AudioDeviceInfo{"system", true}));
  EXPECT_EQ(foundation::to_json_text(devices->front()), "{\"name\":\"system\",\"is_default\":true}");
}

TEST(OutputDevices, ListIsEmptyButSucceedsWithoutAnyDevice) {
  test::ScopedEnv server("JACK_DEFAULT_SERVER", std::string("torvex-never-started"));
  test::ScopedEnv no_start("JACK_NO_START_SERVER", std::string("1"));
  auto devices = list_output_devices();
  ASSERT_TRUE(devices) << devices.error().to_string();
  EXPECT_TRUE(devices->empty());
}

}  // namespace
}  // namespace torvex::audio_engine
