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

#include "audio_engine/keylock_stretch.h"
#include "audio_engine/virtual_output.h"
#include "engine/audio_engine/render_rig.h"
#include "fx_suite/fx_suite.h"
#include "mcp_params/mcp_params.h"
#include "support/signals.h"

namespace {

// Per-thread, so only calls made by the thread that set the flag are counted; allocations on other
// threads at the same moment leave the totals alone.
thread_local bool t_counting = false;
// Atomic because any thread may enter the replaced operators. Relaxed order is enough, since the
// tests read the totals on the thread that raised them.
std::atomic<long> g_allocations{0};
std::atomic<long> g_frees{0};
std::atomic<long> g_locks{0};

// Returns null on failure and leaves the reaction to the caller: the throwing forms turn it into
// bad_alloc, the nothrow forms pass it on. A size of 0 is raised to 1 because operator new must
// give a non-null pointer even for an empty request.
__attribute__((noinline)) void* counted_alloc(std::size_t size, std::size_t alignment = 0) {
  if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = nullptr;
  // malloc already meets alignments up to max_align_t, including the default 0, so only stricter
  // ones take the other path. A request for 64 bytes of alignment goes to posix_memalign, whose
  // pointer is reset to null on failure because it may hold nothing usable then.
  if (alignment > alignof(std::max_align_t)) {
    if (posix_memalign(&p, alignment, size) != 0) p = nullptr;
  } else {
    p = std::malloc(size);
  }
  return p;
}

// Deleting null is legal and releases nothing, so it is not counted. Blocks from malloc and from
// posix_memalign both go back through free, which lets the plain, sized and aligned deletes below
// share this function.
__attribute__((noinline)) void counted_free(void* p) noexcept {
  if (p != nullptr && t_counting) g_frees.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

using LockFn = int (*)(pthread_mutex_t*);
// Constant-initialized to null and looked up on first use, so a mutex locked during static
// initialization still finds a usable state here.
LockFn real_lock = nullptr;
LockFn real_trylock = nullptr;

// Counts for the length of a scope. It does not nest: the inner object's destructor would switch
// counting off for the outer scope as well.
struct Counting {
  Counting() { t_counting = true; }
  ~Counting() { t_counting = false; }
};

}  // namespace

// Replaces the operator for the whole program, so allocations inside the standard containers used
// by the engine are seen too.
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
// The size and alignment arguments are ignored because free finds the block's extent by itself.
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }

// RTLD_NEXT finds the next definition in load order, which is the system's; calling the function
// by name here would recurse. The result is handed back unchanged so that callers still see error
// codes.
extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
  if (real_lock == nullptr) real_lock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (t_counting) g_locks.fetch_add(1, std::memory_order_relaxed);
  return real_lock(m);
}

// An attempt counts as a lock even when it fails, so a render call that merely tries a mutex is
// caught as well.
extern "C" int pthread_mutex_trylock(pthread_mutex_t* m) {
  if (real_trylock == nullptr) real_trylock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
  if (t_counting) g_locks.fetch_add(1, std::memory_order_relaxed);
  return real_trylock(m);
}

namespace torvex::audio_engine {
namespace {

// The right channel uses the next seed, so the two sides differ. Callers whose seeds are one apart
// share a seed between one buffer's right side and the other's left.
DeckAudio noise_audio(std::size_t frames, std::uint32_t seed) {
  DeckAudio audio;
  audio.path = "noise";
  audio.bpm = 124.0;
  audio.samples =
      make_sample_buffer(test::stereo(test::noise(frames, 0.8f, seed), test::noise(frames, 0.8f, seed + 1)));
  return audio;
}

// Guards the zero counts expected further down: if the replaced operators or the interposed lock
// were not reached, those tests would pass without measuring anything.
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
    // Read and zeroed in one step while counting is still on, before any test macro can allocate
    // and disturb the numbers.
    allocations = g_allocations.exchange(0);
    locks = g_locks.exchange(0);
  }
  // The delete above raised this total. It is cleared so that the next test does not start from 1.
  g_frees = 0;
  EXPECT_EQ(allocations, 1);
  EXPECT_EQ(locks, 1);
}

TEST(RealtimeSafety, WarmedUpRenderingOfFourDecksWithEffectsNeitherAllocatesNorLocks) {
  test::RenderRig rig;
  for (EngineDeck deck : kAllDecks) {
    rig.params.set_deck_volume(deck, 1.0f);
    rig.params.set_deck_gain(deck, 12.0f);  // loud enough to keep the limiter working
    // Cued decks give the cue render a real mix to compute, so both calls in the render step do
    // work.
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
  // Four separate buffers, with seeds 40 to 43, so that deck C reads its stem lanes instead of its
  // full mix.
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
  // Speed -0.5 at full gain for 20000 frames. The test keeps its own reference, so the core
  // letting go of this schedule never destroys it, unlike the schedules sent to deck C.
  schedule->steps.assign(20000, scratch::ScratchStep{-0.5f, 1.0f});
  schedule->start_frame = 0;

  std::vector<float> main(2 * kBufferFrames);
  std::vector<float> cue(2 * kBufferFrames);
  // The flag is up only around the two core calls. Sending commands, reading meters and emptying
  // the drop channel all happen with it down.
  auto render = [&](bool count) {
    if (count) t_counting = true;
    rig.core->render_interleaved_f32(main, 2, false);
    rig.core->render_interleaved_f32(cue, 2, true);
    t_counting = false;
  };
  // Allocations are allowed in these rounds, which also take in the loads queued above. The totals
  // are zeroed only afterwards, so the checks cover the steady state.
  for (int i = 0; i < 50; ++i) render(false);
  g_allocations = 0;
  g_frees = 0;
  g_locks = 0;

  float loudest = 0.0f;
  float most_reduction = 0.0f;
  // The script below repeats every 100 blocks, six times in all, so its later rounds meet decks in
  // the state the earlier ones left.
  for (int block = 0; block < 600; ++block) {
    // Control-side traffic between blocks, built outside the counted calls.
    switch (block % 100) {
      case 2:
        // Deck C scratches from a schedule only the core holds; the next
        // one replaces it, and that one runs out some 25 blocks later.
        rig.send(
            Scratch{EngineDeck::C, scratch::build_schedule(scratch::ScratchPattern::Transformer, 1, 0, 48000, 260.0)});
        break;
      case 4: {
        // One step lasts one frame, so this plays for 3000 frames at speed 0.7. Moving it into the
        // command leaves the core to dispose of the last reference.
        auto short_one = std::make_shared<scratch::ScratchSchedule>();
        short_one->steps.assign(3000, scratch::ScratchStep{0.7f, 1.0f});
        rig.send(Scratch{EngineDeck::C, std::move(short_one)});
        break;
      }
      case 18:
        rig.send(SetLoop{EngineDeck::B, true, 90000, 130000});  // then rescaled by the ReplaceAudio at 20
        break;
      case 40:
        rig.params.platter(EngineDeck::B).set_touch(true, -1.5f);
        break;
      case 48:
        rig.params.platter(EngineDeck::B).set_touch(false, 0.0f);  // the release glides back
        break;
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
        // On the first round 480000 frames give way to 500000, so the kept position and the loop
        // scale by 25/24: loop start 90000 becomes 93750. Later rounds swap buffers of equal
        // length and leave the loop where it was set.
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
        // The first round changes the value from 125 to 250 while sound runs through the effect;
        // later rounds send 250 again.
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
        // Alternates by round: block 75 kills the lane, block 175 restores it, block 275 kills it
        // again.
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
    // Buffers and schedules the core let go are destroyed here, between blocks, where their frees
    // are not counted. Emptying the channel each time also keeps it from filling up.
    while (rig.drops.try_receive()) {}
  }
  EXPECT_EQ(rig.deck(EngineDeck::C).scratch_state, ScratchState::None) << "the last schedule ran out";
  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_EQ(g_frees.load(), 0);
  EXPECT_EQ(g_locks.load(), 0);
  EXPECT_GT(most_reduction, 1.0f) << "loudest " << loudest;  // the limiter is engaged
  EXPECT_LE(loudest, master_limiter::kCeiling);
  // Decks that had stopped would make the zero counts meaningless, so all four must still be
  // running at the end.
  EXPECT_TRUE(rig.deck(EngineDeck::A).playing && rig.deck(EngineDeck::B).playing && rig.deck(EngineDeck::C).playing &&
              rig.deck(EngineDeck::D).playing);
}

TEST(RealtimeSafety, WarmedUpRenderingOfSixteenPadsNeitherAllocatesNorLocks) {
  test::RenderRig rig;
  rig.params.set_deck_cue(EngineDeck::A, true);
  rig.params.set_master_volume(0.2f);
  // Deck A loops a short region: its wraps start the quantized launches.
  rig.send(LoadDeck{EngineDeck::A, true, noise_audio(480000, 10)});
  rig.send(SetLoop{EngineDeck::A, true, 0, 3000});
  rig.send(LoadDeck{EngineDeck::B, true, noise_audio(480000, 20)});
  for (std::uint8_t slot = 0; slot < clip_engine::kClipSlots; ++slot) {
    // Spreads the pads evenly from -12 to 12: slot 0 gets -12, slot 5 gets -4 and slot 15 gets 12.
    rig.params.set_clip_pitch(slot, -12.0f + 24.0f * static_cast<float>(slot) / 15.0f);
    // The modes cycle through 0, 1 and 2, and the clip lengths run from 2400 to 6900 frames, so
    // pads with different endings play side by side.
    rig.params.set_clip_mode(slot, static_cast<clip_engine::ClipPlayMode>(slot % 3));
    rig.send(ClipLoad{slot, noise_audio(2400 + 300 * std::size_t{slot}, 100u + slot)});
  }

  std::vector<float> main(2 * kBufferFrames);
  std::vector<float> cue(2 * kBufferFrames);
  auto render = [&](bool count) {
    if (count) t_counting = true;
    rig.core->render_interleaved_f32(main, 2, false);
    rig.core->render_interleaved_f32(cue, 2, true);
    t_counting = false;
  };
  for (int i = 0; i < 50; ++i) render(false);
  // Starts the counted part with an empty drop channel, so an early leak cannot come from what the
  // warm-up left behind.
  while (rig.drops.try_receive()) {}

  // Clips to load while pads play, built before counting.
  std::vector<DeckAudio> reloads;
  // Enough for the whole run: steps 7 and 17 use 16 each and the four mass reloads 64, 96 in all.
  for (std::uint32_t i = 0; i < 120; ++i) reloads.push_back(noise_audio(3000, 300 + i));
  std::size_t next_reload = 0;

  g_allocations = 0;
  g_frees = 0;
  g_locks = 0;
  std::size_t armed_seen = 0;
  std::size_t sounding_max = 0;
  for (int block = 0; block < 400; ++block) {
    // 25 and 16 share no factor, so over the 16 rounds of the script every step reaches each slot
    // exactly once.
    const auto slot = static_cast<std::uint8_t>(block % 16);
    switch (block % 25) {
      case 0:  // every pad at once
        for (std::uint8_t s = 0; s < clip_engine::kClipSlots; ++s) rig.send(ClipLaunch{s, 0.9f, false, 0, 0});
        break;
      case 3:  // a quantized launch that only deck A's loop wrap can start
        rig.send(ClipLaunch{slot, 1.0f, true, 0, 1'000'000});
        break;
      case 5:  // retrigger
        rig.send(ClipLaunch{slot, 0.6f, false, 0, 0});
        break;
      case 7:  // a load into a playing pad
        if (next_reload < reloads.size()) rig.send(ClipLoad{slot, std::move(reloads[next_reload++])});
        break;
      case 9:  // stop mid-fade, then a quantized relaunch queued behind it
        rig.send(ClipLaunch{slot, 1.0f, false, 0, 0});
        rig.send(ClipStop{slot});
        rig.send(ClipLaunch{static_cast<std::uint8_t>((slot + 1) % 16), 1.0f, true, 1, 1'000'000});
        break;
      case 12:
        rig.send(ClipRelease{slot});
        break;
      case 15:  // clear mid-fade
        rig.send(ClipLaunch{slot, 1.0f, false, 0, 0});
        rig.send(ClipClear{slot});
        break;
      case 17:  // and load it again
        if (next_reload < reloads.size()) rig.send(ClipLoad{slot, std::move(reloads[next_reload++])});
        break;
      case 20:
        // Step 20 falls on blocks 20, 45, 70 and so on, so the pitch jumps up and down by turns.
        rig.params.set_clip_pitch(slot, block % 2 == 0 ? 12.0f : -12.0f);
        break;
      default:
        break;
    }
    // Falls within blocks 60 to 99 of each hundred, when nothing empties the channel, so sixteen
    // replacements on top of the load at block 67 are meant to overfill it.
    if (block % 100 == 70) {  // every pad reloaded while the drop channel is not drained
      for (std::uint8_t s = 0; s < clip_engine::kClipSlots && next_reload < reloads.size(); ++s) {
        rig.send(ClipLoad{s, std::move(reloads[next_reload++])});
      }
    }
    render(true);
    std::size_t sounding = 0;
    for (const auto& cell : *rig.cells.clip_states) {
      const auto state = cell.load().first;
      // State 1 is tallied as armed and 2 as sounding, read after the block that published them.
      armed_seen += state == 1 ? 1 : 0;
      sounding += state == 2 ? 1 : 0;
    }
    sounding_max = std::max(sounding_max, sounding);
    // The drop channel is left full for a while: replaced clips are leaked then.
    if (block % 100 < 60) {
      while (rig.drops.try_receive()) {}
    }
  }
  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_EQ(g_frees.load(), 0);
  EXPECT_EQ(g_locks.load(), 0);
  // Shows that all sixteen pads did sound in the same block, so the counts cover full load.
  EXPECT_EQ(sounding_max, clip_engine::kClipSlots);
  EXPECT_GT(armed_seen, 0u);
  std::size_t leaked = 0;
  // The log is read only after the run. At least one leak must show up, or the path for a full
  // channel was never measured.
  rig.log->drain([&](RenderLogLine line) { leaked += line == RenderLogLine::ClipBufferLeaked ? 1 : 0; });
  EXPECT_GT(leaked, 0u);
}

// A core built for a device switch: it starts from the engine's re-creation
// commands (decks playing, paused, keylocked and looping), while the FX suite
// fires and takes back its macros between blocks.
TEST(RealtimeSafety, ACoreStartedFromReCreationCommandsWithMacrosToggledNeitherAllocatesNorLocks) {
  VirtualOutputBackend::Options options;
  // With the manual clock the decks advance only when the test calls render_buffers, so their
  // state at the hand-over is repeatable.
  options.clock = VirtualOutputBackend::Clock::Manual;
  auto output = std::make_shared<VirtualOutputBackend>(options);
  auto created = RealtimeEngine::create(output, std::nullopt, std::nullopt);
  ASSERT_TRUE(created) << created.error().to_string();
  auto engine = *created;
  engine->load_deck_audio_direct(EngineDeck::A, noise_audio(480000, 10), true);
  engine->load_deck_audio_direct(EngineDeck::B, noise_audio(480000, 20), false);
  engine->load_deck_audio_direct(EngineDeck::C, noise_audio(480000, 30), true);
  engine->load_deck_audio_direct(EngineDeck::D, noise_audio(480000, 40), true);
  {
    AtomicParams params = engine->params();
    params.set_keylock(EngineDeck::D, true);
  }
  engine->replace_deck_audio(EngineDeck::D, keylock_rendering(noise_audio(480000, 40), 1.05f), true, true);
  output->render_buffers(100);
  // A seek also starts the deck, so the pause below acts on a playing deck and the ten buffers
  // after it give its fade time to end.
  engine->command(Seek{EngineDeck::B, 96000});
  output->render_buffers(4);
  engine->command(Pause{EngineDeck::B});
  // Asserted because the last check of this test needs a loop region to survive the hand-over.
  ASSERT_TRUE(engine->set_deck_loop(EngineDeck::D, 4, true));
  output->render_buffers(10);

  // The rig gets the engine's own parameters and effects, so macros applied to the engine reach
  // the core rendered here.
  test::RenderRig rig(engine->params(), engine->effects());
  // The re-creation commands wait in the rig's queue and are applied in the first warm-up round.
  engine->rehydrate_core_after_stream_swap(rig.commands);
  std::vector<float> main(2 * kBufferFrames);
  auto render = [&](bool count) {
    if (count) t_counting = true;
    rig.core->render_interleaved_f32(main, 2, false);
    t_counting = false;
    while (rig.drops.try_receive()) {}
  };
  for (int i = 0; i < 20; ++i) render(false);
  g_allocations = 0;
  g_frees = 0;
  g_locks = 0;

  using mcp_params::FxTriggerParam;
  const std::array<FxTriggerParam, 5> triggers = {FxTriggerParam::EchoOut, FxTriggerParam::FilterSweepIn,
                                                  FxTriggerParam::PunchOut, FxTriggerParam::RollFill,
                                                  FxTriggerParam::GateChop};
  std::size_t fired = 0;
  for (int block = 0; block < 500; ++block) {
    // Fires on even multiples of ten and takes back on odd ones. With five triggers in turn,
    // EchoOut is fired at block 0 and taken back at block 50. The index moves on only after a
    // success.
    if (block % 10 == 0) {
      // Built and applied outside the counted calls, as a tool call would.
      const mcp_params::FxTriggerParams p{mcp_params::DeckId::A, triggers[fired % triggers.size()], std::nullopt,
                                          block % 20 == 0};
      if (fx_suite::apply_fx_trigger(*engine, p)) ++fired;
    }
    if (block == 255) {
      mcp_params::FxSetParams flanger;
      flanger.effect = mcp_params::FxUnitParam::Flanger;
      flanger.enabled = true;
      flanger.beat_sync = true;
      ASSERT_TRUE(fx_suite::apply_fx_set(*engine, flanger));
    }
    render(true);
  }
  // 500 blocks with a trigger every tenth give 50, so none was refused.
  EXPECT_EQ(fired, 50u);
  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_EQ(g_frees.load(), 0);
  EXPECT_EQ(g_locks.load(), 0);
  EXPECT_TRUE(rig.deck(EngineDeck::A).playing && rig.deck(EngineDeck::C).playing && rig.deck(EngineDeck::D).playing);
  EXPECT_FALSE(rig.deck(EngineDeck::B).playing) << "the paused deck stays paused";
  EXPECT_TRUE(rig.deck(EngineDeck::D).keylocked);
  EXPECT_TRUE(rig.deck(EngineDeck::D).loop_region.has_value());
}

}  // namespace
}  // namespace torvex::audio_engine
