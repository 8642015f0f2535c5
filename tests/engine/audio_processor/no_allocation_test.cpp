// The render path must not allocate: this program replaces the global
// allocation functions with counting ones and runs warmed-up chains with
// every processor on, settings changes included.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "audio_processor/audio_processor.h"
#include "engine/audio_processor/chain.h"
#include "support/signals.h"

namespace {
// Atomic because the replaced operators serve every thread of the program. Relaxed increments are
// enough, as the counters do not order any other data.
std::atomic<long> g_allocations{0};
std::atomic<long> g_frees{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken for a lack of memory here, so an empty request
  // asks for 1 byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // The nothrow form reports failure by returning null instead of throwing, but it counts the
  // attempt in the same way.
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
namespace {
void release(void* p) noexcept {
  // Deleting a null pointer is legal and frees nothing, so it is not counted.
  if (p) g_frees.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The compiler may pick the sized forms; free does not need the size, so they share release and
// its count.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace torvex::audio_processor {
namespace {

// A snapshot of both totals. The tests use differences between two snapshots, since the test
// framework allocates as well.
struct Counts {
  long allocations;
  long frees;
};
Counts counts() { return {g_allocations.load(), g_frees.load()}; }

TEST(EffectsStateAllocation, CountingAllocatorSeesAllocations) {
  const Counts before = counts();
  // The volatile pointer keeps the compiler from removing the new and delete pair, which it may
  // otherwise do.
  static int* volatile kept = nullptr;
  kept = new int(3);
  delete kept;
  EXPECT_EQ(counts().allocations - before.allocations, 1);
  EXPECT_EQ(counts().frees - before.frees, 1);
}

TEST(EffectsStateAllocation, ProcessSampleNeverAllocatesWithEveryEffectOn) {
  const auto in = test::stereo(test::noise(128, 0.8f, 1), test::noise(128, 0.8f, 2));
  EffectsState fx(48000);
  test::enable_everything(fx);
  // Warms the chain up with 8 x 128 = 1024 frames before the first snapshot, so one-time work at
  // the start is not counted.
  for (int block = 0; block < 8; ++block) {
    for (std::size_t i = 0; i < in.size(); ++i) fx.process_sample(static_cast<unsigned>(i % 2), in[i]);
  }

  using namespace torvex::effects;
  const Counts before = counts();
  float sink = 0.0f;
  for (int block = 0; block < 400; ++block) {
    // Settings pushed between blocks the way the render core does it,
    // including roll captures of every length and discards.
    if (block % 50 == 10) fx.roll.set_state(roll::RollState{2000.0f, 1.0f, true});
    if (block % 50 == 20) fx.roll.set_state(roll::RollState{20.0f, 0.7f, false});
    if (block % 50 == 30) fx.roll.set_state(roll::RollState{5000.0f, 0.7f, true});
    if (block % 50 == 40) fx.roll.set_state(roll::RollState{60.0f, 0.7f, true});
    if (block % 25 == 5) {
      fx.eq.set_state(eq::EqState{0.5f, 0.5f, 0.5f, block % 2 == 0, false, true});
      fx.eq.set_band("mid", 0.2f);
      fx.eq.set_kill("low", block % 3 == 0);
    }
    if (block % 30 == 15) {
      fx.filter.set_state(filter::FilterState{20000.0f, 1.0f, filter::FilterType::Highpass, true});
      fx.flanger.set_state(flanger::FlangerState{5.0f, 8.0f, 0.95f, 1.0f, true});
      fx.phaser.set_state(phaser::PhaserState{4.0f, 1.0f, -0.95f, 1.0f, true});
      fx.gater.set_state(gater::GaterState{32.0f, 1.0f, 0.05f, 0.49f, true});
      fx.delay.set_state(delay::DelayState{2000.0f, 0.95f, 1.0f, true});
      fx.reverb.set_state(reverb::ReverbState{1.0f, 1.0f, 0.0f, true});
    }
    // The chain is off for blocks 200 to 219, so the EQ change at 205 and the roll change at 210
    // arrive while it is bypassed.
    if (block == 200) fx.enabled = false;
    if (block == 220) fx.enabled = true;
    for (std::size_t i = 0; i < in.size(); ++i) sink += fx.process_sample(static_cast<unsigned>(i % 2), in[i]);
  }
  // Taken before the checks below, whose own allocations must not enter the count.
  const Counts after = counts();
  EXPECT_EQ(after.allocations - before.allocations, 0);
  EXPECT_EQ(after.frees - before.frees, 0);
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace torvex::audio_processor
