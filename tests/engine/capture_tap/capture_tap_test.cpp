/*
 * Checks how a CaptureTap carries stereo frames from a writer to a reader through a ring of fixed
 * size. begin sets up an empty ring and opens the tap; write takes frames from a caller whose
 * generation is the committed one and returns how many it stored; drain hands them out in order
 * and updates the level. end refuses further writes but leaves stored frames readable. When the
 * ring is full, new frames are dropped and counted, and unread ones stay as they are.
 */
#include "capture_tap/capture_tap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace torvex::set_recording::ring {
namespace {

// Left holds the frame number and right its negative, so a lost frame, a shifted frame or swapped
// channels change the data.
std::vector<float> frames_of(std::size_t frames, float start = 0.0f) {
  std::vector<float> v(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    v[2 * i] = start + static_cast<float>(i);
    v[2 * i + 1] = -(start + static_cast<float>(i));
  }
  return v;
}

TEST(RecordRing, CapacityIsTheNextPowerOfTwo) {
  // A power of two lets the mask turn a growing position into a slot: 3 frames give capacity 4 and
  // mask 3. A request for 0 still gets one frame.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 1}, {1, 1},           {2, 2},
                                                           {3, 4}, {524288, 524288}, {524289, 1048576}};
  for (auto [frames, capacity] : cases) {
    RecordRing ring(frames);
    EXPECT_EQ(ring.capacity(), capacity) << frames;
    EXPECT_EQ(ring.mask(), capacity - 1);
    EXPECT_EQ(ring.write_pos.load(), 0u);
    EXPECT_EQ(ring.read_pos.load(), 0u);
  }
  RecordRing small(3);
  // Capacity 4 x 2 channels = 8 samples, which start as silence.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(small.samples()[i], 0.0f);
}

TEST(CaptureTap, StartsEmptyInactiveAtGenerationZero) {
  CaptureTap tap;
  EXPECT_EQ(tap.ring(), nullptr);
  EXPECT_FALSE(tap.is_active());
  EXPECT_EQ(tap.frames_pending(), 0u);
  // Generation 0 is current until something is committed, which is why other tests can write with
  // 0 right after begin.
  EXPECT_EQ(tap.current_generation(), 0u);
  EXPECT_EQ(tap.next_generation(), 1u);
  EXPECT_EQ(tap.next_generation(), 1u);  // asking changes nothing
  const auto buffer = frames_of(128);
  EXPECT_EQ(tap.write(buffer, 2, 0), 0u);  // no ring, inactive
}

TEST(CaptureTap, BeginBuildsTheRingAndEndStopsWritesButKeepsFrames) {
  CaptureTap tap;
  tap.begin();
  ASSERT_NE(tap.ring(), nullptr);
  EXPECT_EQ(tap.ring()->capacity(), kRingFrames);
  EXPECT_TRUE(tap.is_active());
  EXPECT_EQ(tap.write(frames_of(128), 2, 0), 128u);
  tap.end();
  EXPECT_FALSE(tap.is_active());
  EXPECT_EQ(tap.write(frames_of(128), 2, 0), 0u);
  EXPECT_EQ(tap.frames_pending(), 128u);
  std::vector<float> out(256);
  // The limit of 1000 is above what is stored, so drain returns the 128 frames that are there
  // instead of waiting for more.
  EXPECT_EQ(tap.drain(out, 1000), 128u);
  EXPECT_EQ(out, frames_of(128));
}

TEST(CaptureTap, OnlyTheCommittedGenerationMayWrite) {
  CaptureTap tap;
  tap.begin();
  const std::uint64_t first = tap.next_generation();
  // Asking for the next number does not reserve it; the commit makes it current and shuts out the
  // previous one in the same step.
  tap.commit_generation(first);
  EXPECT_EQ(tap.write(frames_of(10), 2, first), 10u);
  const std::uint64_t second = tap.next_generation();
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(tap.write(frames_of(10), 2, second), 0u);  // not committed yet
  tap.commit_generation(second);
  EXPECT_EQ(tap.write(frames_of(10), 2, first), 0u);  // the old core is shut out
  EXPECT_EQ(tap.write(frames_of(10), 2, second), 10u);
  // Two accepted writes of 10 frames; the refused ones are not counted as captured.
  EXPECT_EQ(tap.frames_captured(), 20u);
}

TEST(CaptureTap, AFullRingDropsTheLastFramesOfABuffer) {
  CaptureTap tap;
  tap.begin();
  const std::uint64_t capacity = tap.ring()->capacity();
  const auto big = frames_of(capacity - 100);
  EXPECT_EQ(tap.write(big, 2, 0), capacity - 100);
  EXPECT_EQ(tap.write(frames_of(128, 1e6f), 2, 0), 100u);  // room for 100 of 128
  EXPECT_EQ(tap.frames_dropped(), 28u);
  EXPECT_EQ(tap.write(frames_of(128), 2, 0), 0u);
  // The earlier 28 plus all 128 frames of this buffer, as the ring has no room left.
  EXPECT_EQ(tap.frames_dropped(), 156u);
  EXPECT_EQ(tap.frames_captured(), capacity);
  // The frames kept are the first 100 of that buffer, not overwritten slots.
  std::vector<float> out(2 * capacity);
  ASSERT_EQ(tap.drain(out, capacity), capacity);
  EXPECT_EQ(out[0], 0.0f);
  // The first buffer fills frames 0 to capacity - 101, so this is the left sample of the second
  // buffer's first frame.
  EXPECT_EQ(out[2 * (capacity - 100)], 1e6f);
  EXPECT_EQ(out[2 * (capacity - 1)], 1e6f + 99.0f);
}

TEST(CaptureTap, BeginDiscardsUnreadFramesAndResetsCountersAndLevel) {
  CaptureTap tap;
  tap.begin();
  tap.write(frames_of(500), 2, 0);
  std::vector<float> out(200);
  // Leaves 400 of the 500 frames unread and raises the level, so the second begin has something to
  // clear.
  tap.drain(out, 100);
  EXPECT_GT(tap.level(), 0.0f);
  tap.begin();
  EXPECT_EQ(tap.frames_pending(), 0u);
  EXPECT_EQ(tap.frames_captured(), 0u);
  EXPECT_EQ(tap.frames_dropped(), 0u);
  EXPECT_EQ(tap.level(), 0.0f);
}

TEST(CaptureTap, PositionsKeepCountingPastTheCapacity) {
  CaptureTap tap;
  tap.begin();
  const std::uint64_t capacity = tap.ring()->capacity();
  std::vector<float> sink(2 * 48000);
  std::uint64_t written = 0;
  const auto block = frames_of(48000);
  while (written < capacity + 1000) {
    written += tap.write(block, 2, 0);
    // Emptying the ring after each block keeps room for the next one, so positions can pass the
    // capacity without a drop.
    while (tap.drain(sink, 48000) > 0) {}
  }
  EXPECT_EQ(tap.ring()->write_pos.load(), written);
  EXPECT_GT(written, capacity);
  EXPECT_EQ(tap.frames_dropped(), 0u);
}

TEST(CaptureTap, AOneChannelBufferIsDuplicatedAndExtraChannelsIgnored) {
  CaptureTap tap;
  tap.begin();
  const std::vector<float> mono = {0.1f, 0.2f, 0.3f};
  EXPECT_EQ(tap.write(mono, 1, 0), 3u);
  const std::vector<float> quad = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(tap.write(quad, 4, 0), 2u);
  std::vector<float> out(10);
  ASSERT_EQ(tap.drain(out, 5), 5u);
  // Three mono samples become three frames with equal sides. Eight samples at 4 channels are two
  // frames, of which the first two channels stay: 1, 2 and 5, 6.
  EXPECT_EQ(out, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 1, 2, 5, 6}));
}

TEST(CaptureTap, TheLevelIsADecayingPeakUpToFour) {
  CaptureTap tap;
  tap.begin();
  std::vector<float> loud = {9.0f, -9.0f};
  tap.write(loud, 2, 0);
  std::vector<float> out(2);
  tap.drain(out, 1);
  EXPECT_EQ(tap.level(), 4.0f);
  tap.drain(out, 1);  // an empty batch decays it
  // The peak of 9 was held at 4, and a drain that finds nothing multiplies it by 0.8: 4 x 0.8 =
  // 3.2.
  EXPECT_FLOAT_EQ(tap.level(), 3.2f);
}

TEST(CaptureTap, AProducerAndAConsumerPassEveryFrameInOrder) {
  CaptureTap tap;
  tap.begin();
  constexpr std::uint64_t kBlocks = 20000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    std::vector<float> block(256);
    for (std::uint64_t b = 0; b < kBlocks; ++b) {
      for (std::size_t i = 0; i < 128; ++i) {
        // The numbers stay below 20000 x 128 = 2560000, which a float holds exactly, so
        // neighbouring frames remain distinct.
        block[2 * i] = static_cast<float>(b * 128 + i);
        block[2 * i + 1] = 0.0f;
      }
      tap.write(block, 2, 0);
    }
    done.store(true);
  });
  std::vector<float> out(2 * 4096);
  std::uint64_t received = 0;
  float last = -1.0f;
  bool ordered = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    // Must be read before the drain. Read afterwards, the producer could write its last block and
    // set the flag in between, and the loop would end with frames still in the ring.
    const bool finished = done.load();
    const std::uint64_t n = tap.drain(out, 4096);
    for (std::uint64_t i = 0; i < n; ++i) {
      // Tests for greater, not for the next number, because a full ring drops frames and leaves
      // gaps.
      ordered = ordered && out[2 * i] > last;
      last = out[2 * i];
    }
    received += n;
    if (n == 0 && finished) break;
    if (std::chrono::steady_clock::now() > deadline) break;
    if (n == 0) std::this_thread::yield();
  }
  // Joined before the counters are read, so that they are final.
  producer.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(received + tap.frames_dropped(), kBlocks * 128);
  EXPECT_EQ(tap.frames_captured(), received);
}

}  // namespace
}  // namespace torvex::set_recording::ring
