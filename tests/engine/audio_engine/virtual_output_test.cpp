// The engine on the virtual output: device names and the default device,
// failing opens, channel counts and native rates, the back end's underflow
// count, the render path's 128-frame sub-blocks, and the virtual clock.

#include "audio_engine/virtual_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "audio_engine/realtime_engine.h"
#include "engine/audio_engine/engine_test_support.h"
#include "foundation/json.h"

namespace torvex::audio_engine {
namespace {

using test::callbacks;
using test::make_engine;
using test::wait_until;
using Options = VirtualOutputBackend::Options;

// The tests put engines on a simulated output, so device choice, stream layout, counters and deck
// positions can be checked without sound hardware. `manual` gives options under which buffers are
// rendered when a test calls `render_buffers`, so callback counts and positions come out exact
// however slow the machine is. The last two tests leave these options out; there the callbacks
// arrive by themselves and have to be waited for. Devices and open failures are set on the output
// before an engine is created on it, since creation is where streams are opened or refused.
Options manual(std::vector<VirtualDevice> devices = {VirtualDevice{"system"}}, std::uint32_t buffer_frames = 128) {
  Options o;
  o.devices = std::move(devices);
  o.clock = VirtualOutputBackend::Clock::Manual;
  o.buffer_frames = buffer_frames;
  return o;
}

TEST(VirtualOutput, ListsItsDevicesWithTheDefaultMarked) {
  Options o;
  o.devices = {VirtualDevice{"Desk"}, VirtualDevice{"Phones"}, VirtualDevice{"USB 6ch", 6}};
  // An index into `devices`, so 1 marks "Phones".
  o.default_device = 1;
  VirtualOutputBackend output(o);
  auto devices = list_output_devices(output);
  ASSERT_TRUE(devices);
  EXPECT_EQ(*devices, (std::vector<AudioDeviceInfo>{{"Desk", false}, {"Phones", true}, {"USB 6ch", false}}));
  output.set_devices({}, std::nullopt);
  EXPECT_TRUE(list_output_devices(output)->empty());
}

TEST(VirtualOutput, MainAndCueOpenOnTheNamedDevicesWhichMatchExactly) {
  auto output = test::virtual_output(manual({VirtualDevice{"Desk"}, VirtualDevice{"Phones"}}));
  // A trailing space, another case and an unknown name: names are neither trimmed nor case-folded,
  // and the message repeats the name as it was given.
  for (const char* name : {"Desk ", "desk", "nowhere"}) {
    auto refused = RealtimeEngine::create(output, std::string(name), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), std::string("output device not found: ") + name);
  }
  auto engine = RealtimeEngine::create(output, std::string("Phones"), std::string("Desk"));
  ASSERT_TRUE(engine) << engine.error().to_string();
  const auto s = (*engine)->stats();
  EXPECT_EQ(s.main_device, std::optional<std::string>("Phones"));
  EXPECT_EQ(s.cue_device, std::optional<std::string>("Desk"));
  EXPECT_EQ((*engine)->main_api_name(), "virtual");
  const auto streams = output->streams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].device, "Phones");
  EXPECT_FALSE(streams[0].is_cue);
  EXPECT_EQ(streams[1].device, "Desk");
  EXPECT_TRUE(streams[1].is_cue);
  EXPECT_TRUE(streams[0].running && streams[1].running);
  // This resets the pointer inside the result, which destroys the engine. The test holds `output`
  // separately, so its stream list can still be read afterwards.
  engine->reset();
  EXPECT_TRUE(output->streams().empty()) << "the engine's streams close with it";
}

TEST(VirtualOutput, TheCueOutputMayShareTheMainDevice) {
  auto output = test::virtual_output(manual());
  auto engine = make_engine(output, "system");
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->stats().cue_device, std::optional<std::string>("system"));
  EXPECT_EQ(output->render_buffers(3), 6u) << "both streams render";
  EXPECT_EQ(callbacks(*engine), 3u) << "only the main core counts";
}

TEST(VirtualOutput, AFailedOpenLeavesNothingRunningAndTheNextCreationWorks) {
  auto output = test::virtual_output(manual());
  output->fail_opens(std::string("the device is busy"));
  // The second attempt shows that the failure setting stays in force until it is cleared, and that
  // a refused creation does not change how the next one ends.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = RealtimeEngine::create(output, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "the device is busy");
  }
  EXPECT_TRUE(output->streams().empty());
  // Both names are 15 characters long, the most that Linux keeps of a thread name, which is why
  // they break off in the middle of a word.
  EXPECT_TRUE(test::no_thread_named("torvex-audio-dr"));
  EXPECT_TRUE(test::no_thread_named("torvex-beat-syn"));

  // A cue device that fails takes the main stream down with it.
  output->fail_opens(std::nullopt);
  auto no_cue = RealtimeEngine::create(output, std::nullopt, std::string("Phones"));
  ASSERT_FALSE(no_cue);
  EXPECT_EQ(no_cue.error().to_string(), "output device not found: Phones");
  EXPECT_TRUE(output->streams().empty());

  auto engine = make_engine(output);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(output->streams().size(), 1u);
}

TEST(VirtualOutput, WithoutADefaultDeviceOnlyANamedOneOpens) {
  auto output = test::virtual_output(manual({VirtualDevice{"Desk"}}));
  // Passing no index takes the default away while "Desk" stays in the list.
  output->set_devices({VirtualDevice{"Desk"}}, std::nullopt);
  auto refused = RealtimeEngine::create(output, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "no default output device available");
  EXPECT_TRUE(RealtimeEngine::create(output, std::string("Desk"), std::nullopt));
}

TEST(VirtualOutput, AMonoDeviceGetsTwoChannelsAndASixChannelDeviceKeepsSixWithTheMixOnTheFirstTwo) {
  auto output = test::virtual_output(manual({VirtualDevice{"Mono", 1}, VirtualDevice{"Six", 6}}));
  auto mono = RealtimeEngine::create(output, std::string("Mono"), std::nullopt);
  ASSERT_TRUE(mono);
  EXPECT_EQ(output->streams().at(0).channels, 2u);
  // The first engine has to go before the next is created, so that stream 0 below belongs to the
  // "Six" device.
  mono->reset();

  auto engine = RealtimeEngine::create(output, std::string("Six"), std::nullopt);
  ASSERT_TRUE(engine);
  ASSERT_EQ(output->streams().at(0).channels, 6u);
  (*engine)->load_deck_audio_direct(EngineDeck::A, test::sine_audio(1000.0, 48000, 0.5f, "/tmp/six.wav"), true);
  output->render_buffers(8);  // past the fade-in
  const std::vector<float> buffer = output->streams().at(0).last_buffer;
  ASSERT_EQ(buffer.size(), 128u * 6u);
  float mix = 0.0f;
  float rest = 0.0f;
  // Samples are interleaved, so channel 3 of frame 2 is at 2 * 6 + 3 = 15. The peaks of the first
  // two channels and of the other four are kept apart.
  for (std::size_t frame = 0; frame < 128; ++frame) {
    for (std::size_t c = 0; c < 6; ++c) {
      const float v = std::fabs(buffer[frame * 6 + c]);
      if (c < 2) {
        mix = std::max(mix, v);
      } else {
        rest = std::max(rest, v);
      }
    }
  }
  EXPECT_GT(mix, 0.1f);
  // Exactly zero, not merely quiet: none of the mix may reach channels 2 to 5.
  EXPECT_EQ(rest, 0.0f);
}

TEST(VirtualOutput, TheDevicesNativeRateIsReportedWhileTheStreamRunsAt48k) {
  auto output = test::virtual_output(manual({VirtualDevice{"Old", 2, 44100}}));
  auto engine = make_engine(output);
  ASSERT_NE(engine, nullptr);
  const auto s = engine->stats();
  EXPECT_EQ(s.device_sample_rate, 44100u);
  EXPECT_EQ(s.sample_rate, 48000u);
  engine->load_deck_audio_direct(EngineDeck::A, test::sine_audio(440.0, 48000, 0.2f, "/tmp/old.wav"), true);
  output->render_buffers(10);
  // 10 buffers of 128 frames. A position scaled to the device's 44100 Hz would read 1176 instead.
  EXPECT_EQ(engine->position_frames(EngineDeck::A), 1280.0) << "48000 frames a second, whatever the device";
}

TEST(VirtualOutput, BackendUnderflowsAreCountedApartFromTheEnginesUnderruns) {
  auto output = test::virtual_output(manual());
  auto engine = make_engine(output, "system");
  ASSERT_NE(engine, nullptr);
  output->render_buffers(4);
  EXPECT_EQ(engine->stats().backend_underflows, 0u);
  output->simulate_underflow();
  output->render_buffers(4);
  EXPECT_EQ(engine->stats().backend_underflows, 1u) << "once per reported buffer, the main output's only";
  // Two reports before a single buffer are seen together, so the count goes from 1 to 2 and not to
  // 3.
  output->simulate_underflow();
  output->simulate_underflow();
  output->render_buffers(1);
  const auto s = engine->stats();
  EXPECT_EQ(s.backend_underflows, 2u);
  EXPECT_EQ(s.underruns, 0u);
  // The search text holds both keys side by side, so it also pins their names and their order in
  // the JSON.
  EXPECT_NE(foundation::to_json_text(s).find("\"underruns\":0,\"backend_underflows\":2,"), std::string::npos);
}

TEST(VirtualOutput, ALargerDeviceBufferIsRenderedIn128FrameBlocks) {
  auto output = test::virtual_output(manual({VirtualDevice{"system"}}, 512));
  auto engine = make_engine(output);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->main_device_buffer_frames(), 512u);
  EXPECT_EQ(engine->stats().buffer_frames, 128u);
  engine->load_deck_audio_direct(EngineDeck::B, test::sine_audio(440.0, 48000, 0.2f, "/tmp/big.wav"), true);
  output->render_buffers(1);
  // The count is of 128-frame blocks, not device buffers: one buffer of 512 frames gives 4, and
  // the two that follow bring it to 12.
  EXPECT_EQ(callbacks(*engine), 4u);
  EXPECT_EQ(engine->position_frames(EngineDeck::B), 512.0);
  output->render_buffers(2);
  EXPECT_EQ(callbacks(*engine), 12u);
  EXPECT_EQ(engine->position_frames(EngineDeck::B), 1536.0);
}

TEST(VirtualOutput, APartialLastBlockIsRenderedToo) {
  auto output = test::virtual_output(manual({VirtualDevice{"system"}}, 300));
  auto engine = make_engine(output);
  ASSERT_NE(engine, nullptr);
  engine->load_deck_audio_direct(EngineDeck::A, test::sine_audio(440.0, 48000, 0.2f, "/tmp/odd.wav"), true);
  output->render_buffers(1);
  EXPECT_EQ(callbacks(*engine), 3u) << "128 + 128 + 44";
  // The short block counts as a full callback but moves the deck by its own 44 frames, so the
  // position is 300 and not 3 * 128 = 384.
  EXPECT_EQ(engine->position_frames(EngineDeck::A), 300.0);
}

TEST(VirtualOutput, ThePacedClockNeverRunsAheadOfRealTimeAndStopsWhilePaused) {
  auto output = test::virtual_output();
  auto engine = make_engine(output);
  ASSERT_NE(engine, nullptr);
  // Waiting for the first callback keeps the start-up time out of the measurement.
  ASSERT_TRUE(wait_until([&] { return callbacks(*engine) > 0; }));
  // The time is read before the count. The other way round, callbacks falling between the two
  // reads would count towards the 150 while their time was left out, and the lower bound could
  // fail.
  const auto t0 = std::chrono::steady_clock::now();
  const auto c0 = callbacks(*engine);
  ASSERT_TRUE(wait_until([&] { return callbacks(*engine) >= c0 + 150; }));
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  // Buffer n is never rendered before n periods after the run began, but a
  // late clock thread works off up to five due buffers back to back: so the
  // 150 buffers seen here span 140 whole periods of 128 frames at least.
  EXPECT_GE(elapsed, std::chrono::microseconds(140LL * 128 * 1'000'000 / 48000));

  output->pause();
  // Read after `pause()`, and compared for equality below, so no buffer may still be in progress
  // once `pause()` has returned.
  const auto paused = callbacks(*engine);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(callbacks(*engine), paused);
  output->resume();
  EXPECT_TRUE(wait_until([&] { return callbacks(*engine) > paused + 4; }));
}

TEST(VirtualOutput, TheProcessEngineTakesTheInstalledOutputAndRetriesUntilADeviceExists) {
  auto output = test::virtual_output();
  output->set_devices({}, std::nullopt);
  // The choice of output is shared by the whole process and is accepted only until the process
  // engine runs, so nothing in the same process may have started that engine before this point.
  ASSERT_TRUE(use_output_backend_for_process_engine(output));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto started = RealtimeEngine::start_default();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(), "no default output device available");
    EXPECT_EQ(running_engine(), nullptr);
  }
  EXPECT_TRUE(test::no_thread_named("torvex-audio-dr"));
  output->set_devices({VirtualDevice{"system"}}, 0);
  // `start_default()` is not called again: once a device exists, `running_engine()` gives an
  // engine by itself, and later calls return the same one.
  auto engine = running_engine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->main_api_name(), "virtual");
  EXPECT_EQ(running_engine(), engine);
  EXPECT_TRUE(wait_until([&] { return callbacks(*engine) > 10; }));
  EXPECT_FALSE(use_output_backend_for_process_engine(test::virtual_output())) << "too late: the engine runs";
  // The refused install leaves the running engine in place.
  EXPECT_EQ(running_engine(), engine);
}

}  // namespace
}  // namespace torvex::audio_engine
