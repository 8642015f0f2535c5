// The render call must not allocate, free or lock once warmed up. This test
// binary replaces the global operator new/delete and interposes
// pthread_mutex_lock / pthread_mutex_trylock, counting the calls made on the
// rendering thread while a render call runs.

#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "engine/audio_engine/render_rig.h"
#include "support/signals.h"

namespace {

thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};
std::atomic<long> g_frees{0};
std::atomic<long> g_locks{0};

__attribute__((noinline)) void* counted_alloc(std::size_t size, std::size_t alignment = 0) {
  if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment > alignof(std::max_align_t)) {
    if (posix_memalign(&p, alignment, size) != 0) p = nullptr;
  } else {
    p = std::malloc(size);
  }
  return p;
}

__attribute__((noinline)) void counted_free(void* p) noexcept {
  if (p != nullptr && t_counting) g_frees.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

using LockFn = int (*)(pthread_mutex_t*);
LockFn real_lock = nullptr;
LockFn real_trylock = nullptr;

struct Counting {
  Counting() { t_counting = true; }
  ~Counting() { t_counting = false; }
};

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = counted_alloc(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  if (void* p = counted_alloc(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
  if (real_lock == nullptr) real_lock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (t_counting) g_locks.fetch_add(1, std::memory_order_relaxed);
  return real_lock(m);
}

extern "C" int pthread_mutex_trylock(pthread_mutex_t* m) {
  if (real_trylock == nullptr) real_trylock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
  if (t_counting) g_locks.fetch_add(1, std::memory_order_relaxed);
  return real_trylock(m);
}

namespace torvex::audio_engine {
namespace {

DeckAudio noise_audio(std::size_t frames, std::uint32_t seed) {
  DeckAudio audio;
  audio.path = "noise";
  audio.bpm = 124.0;
  audio.samples =
      make_sample_buffer(test::stereo(test::noise(frames, 0.8f, seed), test::noise(frames, 0.8f, seed + 1)));
  return audio;
}

TEST(RealtimeSafety, TheCountersSeeAllocationsAndLocks) {
  std::mutex m;
  long allocations = 0;
  long locks = 0;
  {
    Counting counting;
    auto* p = new int(3);
    delete p;
    m.lock();
    m.unlock();
    allocations = g_allocations.exchange(0);
    locks = g_locks.exchange(0);
  }
  g_frees = 0;
  EXPECT_EQ(allocations, 1);
  EXPECT_EQ(locks, 1);
}

TEST(RealtimeSafety, WarmedUpRenderingOfFourDecksWithEffectsNeitherAllocatesNorLocks) {
  test::RenderRig rig;
  for (EngineDeck deck : kAllDecks) {
    rig.params.set_deck_volume(deck, 1.0f);
    rig.params.set_deck_gain(deck, 12.0f);  // loud enough to keep the limiter working
    rig.params.set_deck_cue(deck, true);
  }
  rig.params.set_master_volume(1.0f);
  rig.params.set_eq_band_all("low", 0.8f);
  rig.params.set_eq_band_all("high", 0.6f);
  rig.effects.set_reverb(true, 0.3f, 0.6f, 0.5f);
  rig.effects.set_delay(true, 250.0f, 0.4f, 0.3f);
  rig.effects.set_filter(true, effects::filter::FilterType::Highpass, 300.0f, 0.3f);
  rig.effects.set_flanger(true, 0.5f, 3.0f, 0.3f, 0.4f);
  rig.effects.set_phaser(true, 0.4f, 0.7f, 0.2f, 0.4f);
  rig.effects.set_roll(true, 125.0f, 0.8f);
  rig.effects.set_gater(true, 8.0f, 0.7f, 0.5f, 0.1f);

  DeckAudio with_stems = noise_audio(480000, 30);
  DeckStems stems;
  for (std::size_t lane = 0; lane < kStemLanes; ++lane)
    stems.lanes[lane] = noise_audio(480000, static_cast<std::uint32_t>(40 + lane)).samples;
  with_stems.stems = stems;
  rig.send(LoadDeck{EngineDeck::A, true, noise_audio(480000, 10)});
  rig.send(LoadDeck{EngineDeck::B, true, noise_audio(480000, 20)});
  rig.send(LoadDeck{EngineDeck::C, true, with_stems});
  rig.send(LoadDeck{EngineDeck::D, true, noise_audio(480000, 50)});
  rig.send(SetLoop{EngineDeck::D, true, 1000, 30000});
  rig.params.platter(EngineDeck::A).set_noise(true);
  auto schedule = std::make_shared<scratch::ScratchSchedule>();
  schedule->steps.assign(20000, scratch::ScratchStep{-0.5f, 1.0f});
  schedule->start_frame = 0;

  std::vector<float> main(2 * kBufferFrames);
  std::vector<float> cue(2 * kBufferFrames);
  auto render = [&](bool count) {
    if (count) t_counting = true;
    rig.core->render_interleaved_f32(main, 2, false);
    rig.core->render_interleaved_f32(cue, 2, true);
    t_counting = false;
  };
  for (int i = 0; i < 50; ++i) render(false);
  g_allocations = 0;
  g_frees = 0;
  g_locks = 0;

  float loudest = 0.0f;
  float most_reduction = 0.0f;
  for (int block = 0; block < 600; ++block) {
    // Control-side traffic between blocks, built outside the counted calls.
    switch (block % 100) {
      case 5:
        rig.send(Seek{EngineDeck::B, 96000});
        break;
      case 10:
        rig.send(Pause{EngineDeck::C});
        break;
      case 15:
        rig.send(Play{EngineDeck::C});
        break;
      case 20:
        rig.send(ReplaceAudio{EngineDeck::B, true, true, noise_audio(500000, 60)});
        break;
      case 25:
        rig.send(LoadDeck{EngineDeck::D, true, noise_audio(480000, 70)});
        break;
      case 26:
        rig.send(SetLoop{EngineDeck::D, true, 2000, 50000});
        break;
      case 30:
        rig.send(Scratch{EngineDeck::A, schedule});
        break;
      case 35:
        rig.params.platter(EngineDeck::A).set_touch(true, 0.3f);
        break;
      case 45:
        rig.params.platter(EngineDeck::A).set_touch(false, 0.0f);
        break;
      case 50:
        rig.effects.set_roll(std::nullopt, 250.0f, std::nullopt);
        break;
      case 55:
        rig.effects.set_delay(std::nullopt, 400.0f, std::nullopt, std::nullopt);
        break;
      case 60:
        rig.params.set_eq_band_all("mid", 0.3f);
        break;
      case 65:
        rig.send(ClipLoad{2, noise_audio(4800, 80)});
        break;
      case 70:
        rig.send(ClipLaunch{2, 1.0f, false, 0, 0});
        break;
      case 75:
        rig.params.set_deck_stem_kill(EngineDeck::C, 1, block % 200 == 75);
        break;
      case 80:
        rig.send(ClearLoop{EngineDeck::D});
        break;
      case 85:
        rig.params.set_deck_rate(EngineDeck::B, 1.05f);
        break;
      default:
        break;
    }
    render(true);
    for (float s : main) loudest = std::max(loudest, std::fabs(s));
    most_reduction = std::max(most_reduction, rig.cells.master_meter->gain_reduction_db());
    while (rig.drops.try_receive()) {}
  }
  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_EQ(g_frees.load(), 0);
  EXPECT_EQ(g_locks.load(), 0);
  EXPECT_GT(most_reduction, 1.0f) << "loudest " << loudest;  // the limiter is engaged
  EXPECT_LE(loudest, master_limiter::kCeiling);
  EXPECT_TRUE(rig.deck(EngineDeck::A).playing && rig.deck(EngineDeck::B).playing && rig.deck(EngineDeck::C).playing &&
              rig.deck(EngineDeck::D).playing);
}

}  // namespace
}  // namespace torvex::audio_engine
