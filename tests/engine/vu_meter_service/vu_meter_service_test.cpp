// The meter service: levels from the engine or the mixer model, the held
// master peak, the 20 Hz thread, and the two ways it must never hold up the
// shell: waiting on the mixer lock, and retrying an engine start on every
// pass when no device opens.

#include "vu_meter_service/vu_meter_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_engine/realtime_engine.h"
#include "engine/audio_engine/engine_test_support.h"
#include "support/env.h"
#include "support/log_lines.h"

namespace torvex::vu_meter_service {
namespace {

using namespace std::chrono_literals;

// The events a meter thread sent, as they came.
struct Received {
  std::mutex mutex;
  std::vector<VuMeterEvent> events;

  VuEmitter emitter() {
    return [this](const VuMeterEvent& e) -> foundation::Result<void, std::string> {
      std::lock_guard lock(mutex);
      events.push_back(e);
      return {};
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  VuMeterEvent last() {
    std::lock_guard lock(mutex);
    return events.back();
  }
};

TEST(MeterLevels, TheEngineMasterIsTheMeanOfRmsAndPeak) {
  const VuMeterEvent l = levels_from_engine({0.1f, 0.3f, 0.2f, 0.5f, 0.2f, 0.6f});
  EXPECT_FLOAT_EQ(l.deck_a_level, 0.1f);
  EXPECT_FLOAT_EQ(l.deck_b_peak, 0.5f);
  EXPECT_FLOAT_EQ(l.master_level, 0.4f);
  EXPECT_FLOAT_EQ(l.master_peak, 0.6f);
  EXPECT_FLOAT_EQ(levels_from_engine({0, 0, 0, 0, 0.7f, 0.3f}).master_peak, 0.7f);
}

TEST(MeterLevels, WithoutAnEngineTheMixerModelGoesThroughTheCrossfader) {
  mixer::Mixer m;
  m.crossfader_curve = mixer::CrossfaderCurve::Linear;
  m.master_volume = 0.8f;
  m.deck_a.vu_level = 0.5f;
  m.deck_a.vu_peak = 0.9f;
  m.deck_b.vu_level = 0.3f;
  m.deck_b.vu_peak = 0.4f;
  const VuMeterEvent l = levels_from_mixer(m);
  EXPECT_FLOAT_EQ(l.master_level, 0.8f * (0.5f * 0.25f + 0.3f * 0.25f));
  EXPECT_FLOAT_EQ(l.master_peak, 0.8f * 0.9f * 0.25f);
  m.master_volume = 10.0f;
  EXPECT_EQ(levels_from_mixer(m).master_peak, 1.0f) << "clamped";
}

TEST(MeterLevels, TheMasterPeakIsHeldSixtyPassesThenFalls) {
  MasterPeakHold hold;
  EXPECT_FLOAT_EQ(hold.update(0.6f), 0.6f);
  for (int i = 0; i < 60; ++i) EXPECT_FLOAT_EQ(hold.update(0.1f), 0.6f);
  EXPECT_FLOAT_EQ(hold.update(0.1f), 0.588f);
  EXPECT_FLOAT_EQ(hold.update(0.9f), 0.9f);
}

TEST(VuMeterService, EmitsAboutTwentyTimesASecondAndStopsWithinAPass) {
  test::ScopedEnv headless("TORVEX_HEADLESS", std::string("1"));
  auto shared = std::make_shared<mixer::SharedMixer>();
  shared->mixer.deck_a.vu_level = 0.5f;
  Received received;
  VuMeterService service;
  service.start(shared, received.emitter());
  EXPECT_TRUE(service.is_running());
  // A second's worth of passes, however long a loaded machine takes to run
  // them: the rate is read from the events' own times.
  ASSERT_TRUE(test::wait_until([&] { return received.count() >= 20; }));
  const auto started = std::chrono::steady_clock::now();
  service.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms);
  EXPECT_FALSE(service.is_running());
  const std::size_t n = received.count();
  std::vector<std::uint64_t> gaps;
  {
    std::lock_guard lock(received.mutex);
    for (std::size_t i = 1; i < n; ++i) gaps.push_back(received.events[i].timestamp - received.events[i - 1].timestamp);
  }
  // Never more than twenty a second: each pass sleeps its 50 ms (the
  // millisecond times may round one off). A loaded machine only lengthens
  // the gaps; the shortest still shows the pace of at least 16 a second.
  EXPECT_GE(*std::min_element(gaps.begin(), gaps.end()), 49u);
  EXPECT_LE(*std::min_element(gaps.begin(), gaps.end()), 1000u / 16);
  EXPECT_FLOAT_EQ(received.last().deck_a_level, 0.5f) << "the mixer model's level without an engine";
  EXPECT_GT(received.last().timestamp, 1'600'000'000'000u);
  EXPECT_EQ(received.count(), n) << "nothing after the stop";
}

TEST(VuMeterService, ASecondStartWarnsAndLeavesOneThread) {
  test::ScopedEnv headless("TORVEX_HEADLESS", std::string("1"));
  test::LogLines log;
  auto shared = std::make_shared<mixer::SharedMixer>();
  Received received;
  VuMeterService service;
  service.start(shared, received.emitter());
  service.start(shared, received.emitter());
  EXPECT_EQ(test::threads_named("torvex-vu-meter"), 1u);
  service.stop();
  EXPECT_TRUE(test::no_thread_named("torvex-vu-meter"));
  service.stop();  // idle: nothing happens
  EXPECT_EQ(log.count("[VuMeterService] Warning: Attempted to start while already running"), 1u);
  EXPECT_EQ(log.count("[VuMeterService] Stopping..."), 1u);
  EXPECT_EQ(log.count("[VuMeterService] Stopped successfully"), 1u);
}

TEST(VuMeterService, SkipsItsPassesWhileACommandHoldsTheMixerLock) {
  test::ScopedEnv headless("TORVEX_HEADLESS", std::string("1"));
  auto shared = std::make_shared<mixer::SharedMixer>();
  Received received;
  VuMeterService service;
  service.start(shared, received.emitter());
  ASSERT_TRUE(test::wait_until([&] { return received.count() > 0; }));
  std::size_t during = 0;
  {
    auto guard = shared->mutex.lock();
    const std::size_t before = received.count();
    std::this_thread::sleep_for(300ms);
    during = received.count() - before;
  }
  EXPECT_LE(during, 1u) << "at most the pass already past the lock";
  ASSERT_TRUE(test::wait_until([&] { return received.count() > 3; }));
  service.stop();
}

// A front end that stalls must not stall the mixer: the meter emits after it
// lets go of the mixer lock.
TEST(VuMeterService, AnEmitterThatBlocksLeavesTheMixerLockFree) {
  test::ScopedEnv headless("TORVEX_HEADLESS", std::string("1"));
  auto shared = std::make_shared<mixer::SharedMixer>();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> blocked{false};
  VuMeterService service;
  service.start(shared, [&](const VuMeterEvent&) -> foundation::Result<void, std::string> {
    blocked = true;
    released.wait();
    return {};
  });
  ASSERT_TRUE(test::wait_until([&] { return blocked.load(); }));
  auto taken = std::async(std::launch::async, [&] { auto guard = shared->mutex.lock(); });
  EXPECT_EQ(taken.wait_for(1s), std::future_status::ready) << "the mixer lock is held while emitting";
  release.set_value();
  service.stop();
}

// Without a device the meter asks for the engine once; it never starts one
// itself afterwards, but reads an engine a command started.
TEST(VuMeterService, TriesOneEngineStartThenOnlyReadsAnEngineSomeoneElseStarted) {
  auto output = test::use_virtual_output_for_process_engine();
  output->fail_opens("no output device");
  auto shared = std::make_shared<mixer::SharedMixer>();
  shared->mixer.deck_a.vu_level = 0.5f;
  Received received;
  VuMeterService service;
  service.start(shared, received.emitter());
  ASSERT_TRUE(test::wait_until([&] { return received.count() >= 3; }));
  EXPECT_FLOAT_EQ(received.last().deck_a_level, 0.5f) << "no engine: the mixer model";

  output->fail_opens(std::nullopt);
  // Two passes more: the second began after the device could open.
  const std::size_t opened = received.count();
  ASSERT_TRUE(test::wait_until([&] { return received.count() >= opened + 2; }));
  EXPECT_EQ(audio_engine::started_engine(), nullptr) << "the meter started an engine after its one try";

  auto engine = audio_engine::running_engine();  // as a command would
  ASSERT_NE(engine, nullptr);
  const std::size_t seen = received.count();
  ASSERT_TRUE(test::wait_until([&] { return received.count() > seen + 2; }));
  EXPECT_FLOAT_EQ(received.last().deck_a_level, 0.0f) << "the silent engine's meter, not the model's";
  service.stop();
}

}  // namespace
}  // namespace torvex::vu_meter_service
