// Sets played by the process autopilot on the real engine and decoder, on a
// manual virtual output driven by the simulated clock: the opening and the
// adoption of what plays, the transition on a phrase boundary, the user's
// takeovers, skips, loads that never arrive, the end of a track with and
// without a next one, pausing and resuming. What the test does to the decks
// "by hand" it does from the clock's hook, between two ticks of the loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "announce/announce.h"
#include "audio_engine/keylock_stretch.h"
#include "autopilot/autopilot_support.h"
#include "deck_load/deck_load.h"
#include "ffi_common/core_state.h"
#include "stems/stems.h"
#include "support/temp_dir.h"

namespace torvex::autopilot {
namespace {

using audio_engine::EngineDeck;
using nlohmann::json;

// Ends the set when it goes out of scope: declared after the test's locals
// that the clock's hooks use, it stops the worker before they are gone.
// Stops the set and waits until its worker has left the set loop. The
// loop's sleeps run on the test's clock and its hooks, so they must not be
// freed under it: a set that does not stop (a load that hangs) ends the
// program rather than the wait. On a loaded machine a stop can wait long
// on a load in flight, which the clock waits for before it renders.
inline void stop_the_set() {
  autopilot().stop();
  if (!test::wait_for_state("off", std::chrono::minutes(5))) {
    std::fprintf(stderr, "the set did not stop within 5 minutes\n");
    std::abort();
  }
}

struct MasterWatch;

struct StopAtEnd {
  StopAtEnd() = default;
  StopAtEnd(const StopAtEnd&) = delete;
  StopAtEnd& operator=(const StopAtEnd&) = delete;
  ~StopAtEnd() { stop_the_set(); }
};

class SetOnTheVirtualClock : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_engine::VirtualOutputBackend::Options options;
    options.clock = audio_engine::VirtualOutputBackend::Clock::Manual;
    output_ = std::make_shared<audio_engine::VirtualOutputBackend>(options);
    ASSERT_TRUE(audio_engine::use_output_backend_for_process_engine(output_));
    ASSERT_TRUE(ffi::initialize(dir_.path().string()));
    engine_ = audio_engine::running_engine();
    ASSERT_TRUE(engine_);
    clock_ = std::make_unique<test::SimClock>(output_);
    clock_->attach(engine_);
    clock_->before_sleep = [this](TimePoint) { run_actions(); };
    test_hooks::set_clock(clock_->clock());
    autopilot();  // installs the voice announcer, which the collector replaces
    set_announcer(announcer_);
    db_.emplace(*database::Database::open(dir_.path() / "music_library.db"));
    std::filesystem::create_directories(music());
  }

  void TearDown() override { stop_the_set(); }

  std::filesystem::path music() const { return dir_.path() / "music"; }
  models::Track add(const test::TrackSpec& spec) { return test::add_generated_track(*db_, music(), spec); }

  void start(StartOptions options = {}) { ASSERT_TRUE(autopilot().start(dir_.path(), options)); }
  // Plays `order` as a set with `watch` on the master after every block,
  // until `fades` transitions are done.
  void play_watched(MasterWatch& watch, const std::vector<std::int64_t>& order, std::size_t fades);

  // Runs `action` once from the clock's hook, between two ticks, when
  // `when` (of the simulated seconds) first holds.
  void at(std::function<bool(double)> when, std::function<void()> action) {
    std::lock_guard guard(actions_mutex_);
    actions_.push_back({std::move(when), std::move(action), false});
  }
  void run_actions() {
    std::lock_guard guard(actions_mutex_);
    for (Action& a : actions_) {
      if (!a.done && a.when(clock_->seconds())) {
        a.done = true;
        a.action();
      }
    }
  }

  static bool logged(std::string_view event) {
    return !test::log_events(autopilot().status_json(), event).empty();
  }

  audio_engine::AtomicParams params() const { return engine_->params(); }
  audio_engine::DeckRuntimeSnapshot deck(EngineDeck d) const { return engine_->deck_snapshot(d); }

  // Loads a file on a deck as a user would, and waits for it.
  void load_by_hand(EngineDeck d, const models::Track& track) {
    ASSERT_TRUE(audio_engine::load_deck_with_analysis(*engine_, d, track.path, false, std::nullopt));
    clock_->settle();
    output_->render_buffers(2);
  }

  struct Action {
    std::function<bool(double)> when;
    std::function<void()> action;
    bool done = false;
  };
  std::mutex actions_mutex_;
  std::vector<Action> actions_;
  test::TempDir dir_;
  std::shared_ptr<audio_engine::VirtualOutputBackend> output_;
  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
  std::unique_ptr<test::SimClock> clock_;
  std::shared_ptr<test::CollectingAnnouncer> announcer_ = std::make_shared<test::CollectingAnnouncer>();
  std::optional<database::Database> db_;
};

TEST_F(SetOnTheVirtualClock, MixesTheNextTrackInOnTheFirstPhraseOfTheOutro) {
  const models::Track first = add(test::track("First", 128.0, 300.0, 0.5, 880.0, "A Minor", 3.0));
  const models::Track second = add(test::track("Second", 126.0, 60.0, 0.25, 660.0, "A Minor", 6.0));

  // Watched block by block: the outgoing frame at which the incoming deck
  // first plays, and the incoming deck's volume in that block.
  std::mutex mutex;
  std::optional<double> start_at_outgoing;
  std::optional<float> first_block_volume;
  clock_->after_block = [&] {
    std::lock_guard guard(mutex);
    if (start_at_outgoing || !params().deck_playing(EngineDeck::B)) return;
    start_at_outgoing = deck(EngineDeck::A).position_frames;
    first_block_volume = params().load().decks[1].volume;
  };
  const StopAtEnd stop_at_end;
  start({std::string("warmup"), true, std::string("every"), std::nullopt});
  ASSERT_TRUE(test::wait_for_event("transition_done"));

  const json status = autopilot().status_json();
  const auto armed = test::log_events(status, "armed");
  ASSERT_EQ(armed.size(), 1u);
  const json& a = armed[0]["detail"];
  const double phrase = 16 * 60.0 / 128.0;
  EXPECT_DOUBLE_EQ(a["outro_start_secs"].get<double>(), 255.0);
  EXPECT_GE(a["boundary_secs"].get<double>(), 254.95);
  EXPECT_LT(a["boundary_secs"].get<double>(), 254.95 + phrase);
  EXPECT_EQ(a["phrase_beats"], 16);
  EXPECT_DOUBLE_EQ(a["fade_beats"].get<double>(), 32.0);
  EXPECT_NEAR(a["fade_secs"].get<double>(), 15.0, 1e-9);
  // The boundary is a whole number of phrases after the first beat.
  const double phrases = (a["boundary_secs"].get<double>() - 0.5) / phrase;
  EXPECT_NEAR(phrases, std::round(phrases), 1e-4);

  const std::uint64_t boundary = a["boundary_frame"].get<std::uint64_t>();
  {
    std::lock_guard guard(mutex);
    ASSERT_TRUE(start_at_outgoing);
    EXPECT_LE(std::fabs(*start_at_outgoing - static_cast<double>(boundary)), 128.0 * 1.1);
    EXPECT_EQ(*first_block_volume, 0.0f);
  }
  const auto started = test::log_events(status, "start_incoming");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["detail"]["boundary_frame"], boundary);
  EXPECT_EQ(started[0]["detail"]["degenerate"], false);

  const auto swap = test::log_events(status, "bass_swap");
  ASSERT_EQ(swap.size(), 1u);
  const double p = swap[0]["detail"]["progress"].get<double>();
  EXPECT_GE(p, 0.5);
  EXPECT_LT(p, 0.52);
  // Equal power: both near 0.707 of their targets, not 0.5.
  EXPECT_NEAR(swap[0]["detail"]["incoming_vol"].get<double>(), 0.75 * std::sin(p * std::numbers::pi / 2), 1e-5);
  EXPECT_NEAR(swap[0]["detail"]["outgoing_vol"].get<double>(), 0.75 * std::cos(p * std::numbers::pi / 2), 1e-5);
  EXPECT_EQ(test::log_events(status, "fx_echo_out").size(), 1u);
  // Released with the outgoing track: the next one plays through a neutral rack.
  const audio_engine::EffectsFrame rack = engine_->effects().load();
  EXPECT_FALSE(rack.filter.enabled);
  EXPECT_FALSE(rack.delay.enabled);

  EXPECT_EQ(status["history_track_ids"], json({*first.id, *second.id}));
  EXPECT_EQ(status["current"]["track_id"], *second.id);
  EXPECT_EQ(status["current_deck"], "b");
  EXPECT_EQ(status["transitions_done"], 1);
  // Announced at the start, as the track on air makes way.
  ASSERT_TRUE(test::wait_until([&] { return !announcer_->lines().empty(); }));
  EXPECT_EQ(test::log_events(status, "announce")[0]["detail"]["text"], announcer_->lines()[0]);
  EXPECT_EQ(announcer_->lines(), std::vector<std::string>{"That was Artist \u2014 First. Up next: Artist \u2014 Second."});

  const audio_engine::ParamFrame frame = params().load();
  EXPECT_FLOAT_EQ(frame.decks[0].volume, 0.75f);
  EXPECT_FALSE(frame.decks[0].low_kill);
  EXPECT_FALSE(frame.decks[0].sync_enabled);
  EXPECT_FALSE(frame.decks[1].sync_enabled);
  EXPECT_FALSE(frame.decks[1].low_kill);
  // The tempo it was synced to, without the phase correction of the moment.
  EXPECT_EQ(frame.decks[1].rate, 128.0f / 126.0f);
}

// Watched block by block: the tempo the deck on air plays at from the block
// its sync is let go at a handover, and every ratio a playing deck's audio
// was stretched for.
struct HandoverWatch {
  std::mutex mutex;
  std::array<bool, 2> synced{};
  std::vector<double> tempos;
  std::vector<float> stretches;

  void block(audio_engine::RealtimeEngine& engine) {
    const audio_engine::ParamFrame frame = engine.params().load();
    std::lock_guard guard(mutex);
    for (std::size_t d = 0; d < 2; ++d) {
      const audio_engine::DeckRuntimeSnapshot s = engine.deck_snapshot(d == 0 ? EngineDeck::A : EngineDeck::B);
      const bool on = frame.decks[d].sync_enabled;
      if (synced[d] && !on && s.playing && s.bpm) {
        tempos.push_back(*s.bpm * static_cast<double>(frame.decks[d].rate));
      }
      synced[d] = on;
      if (s.playing) stretches.push_back(s.stretch_ratio.value_or(1.0f));
    }
  }
};

// A set of the tracks given, played on the virtual clock through its third
// handover with every block watched; the set stops once that is done.
class HandoversOnTheVirtualClock : public SetOnTheVirtualClock {
 protected:
  void play_three_handovers(const std::vector<std::int64_t>& order) {
    clock_->after_block = [this] { watch.block(*engine_); };
    const StopAtEnd stop_at_end;
    start({std::nullopt, false, std::nullopt, order});
    ASSERT_TRUE(test::wait_for_event("transition_done", 3, std::chrono::minutes(5)));
  }

  HandoverWatch watch;
};

TEST_F(HandoversOnTheVirtualClock, EveryHandoverKeepsTheTempoTheSetStartedAt) {
  std::vector<std::int64_t> order;
  for (double bpm : {120.0, 123.0, 118.0, 121.0}) {
    order.push_back(*add(test::track("At " + std::to_string(static_cast<int>(bpm)), bpm, 60.0, 0.5)).id);
  }
  ASSERT_NO_FATAL_FAILURE(play_three_handovers(order));
  std::lock_guard guard(watch.mutex);
  ASSERT_GE(watch.tempos.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    // The sync's tempo ratio is computed in single precision: well inside 0.02 %.
    EXPECT_NEAR(watch.tempos[k], 120.0, 120.0 * 0.0002) << "handover " << k + 1;
  }
}

TEST_F(HandoversOnTheVirtualClock, TracksAtTheSetsTempoAreNeverStretched) {
  std::vector<std::int64_t> order;
  for (int k = 0; k < 4; ++k) order.push_back(*add(test::track("Same " + std::to_string(k), 124.0, 60.0, 0.5)).id);
  ASSERT_NO_FATAL_FAILURE(play_three_handovers(order));
  std::lock_guard guard(watch.mutex);
  ASSERT_GE(watch.tempos.size(), 3u);
  for (double tempo : watch.tempos) EXPECT_EQ(tempo, 124.0);
  ASSERT_FALSE(watch.stretches.empty());
  const float most = *std::max_element(watch.stretches.begin(), watch.stretches.end(),
                                       [](float x, float y) { return std::fabs(x - 1.0f) < std::fabs(y - 1.0f); });
  EXPECT_EQ(most, 1.0f) << "a playing deck's audio was stretched";
}

// The fades as heard in the master: each track's intro clicks sound at a
// pitch far above its outro's, so the incoming deck's beats 2 to 7 are read
// from the mix against the outgoing deck's.
struct MasterWatch {
  std::mutex mutex;
  test::FadeOnsetWatch onsets{2, 7};
  std::array<bool, 2> playing{};

  void block(audio_engine::RealtimeEngine& engine, audio_engine::VirtualOutputBackend& output) {
    const auto streams = output.streams();
    const audio_engine::ParamFrame frame = engine.params().load();
    std::lock_guard guard(mutex);
    if (!streams.empty()) onsets.block(streams[0].last_buffer, streams[0].channels);
    std::array<audio_engine::DeckRuntimeSnapshot, 2> s{engine.deck_snapshot(EngineDeck::A),
                                                       engine.deck_snapshot(EngineDeck::B)};
    for (std::size_t d = 0; d < 2; ++d) {
      const std::size_t other = 1 - d;
      if (s[d].playing && !playing[d] && s[other].playing && s[other].bpm) {
        const double tempo = *s[other].bpm * static_cast<double>(frame.decks[other].rate);
        onsets.incoming_started(60.0 * 48000.0 / tempo, s[d].stretch_ratio.value_or(1.0f) != 1.0f ||
                                                            s[other].stretch_ratio.value_or(1.0f) != 1.0f);
      }
    }
    for (std::size_t d = 0; d < 2; ++d) playing[d] = s[d].playing;
  }
};

test::TrackSpec clicking_track(std::string title, double bpm) {
  test::TrackSpec t = test::track(std::move(title), bpm, 60.0, 0.5, test::kOutroClickHz);
  t.intro_pitch_hz = test::kIntroClickHz;
  t.intro_beats = 32;
  return t;
}

void SetOnTheVirtualClock::play_watched(MasterWatch& watch, const std::vector<std::int64_t>& order, std::size_t fades) {
  clock_->after_block = [this, &watch] { watch.block(*engine_, *output_); };
  start({std::nullopt, false, std::nullopt, order});
  ASSERT_TRUE(test::wait_for_event("transition_done", fades, std::chrono::minutes(5)));
}

void expect_fades_on_the_beat(const MasterWatch& watch, std::size_t fades, bool stretched, double limit_seconds) {
  ASSERT_EQ(watch.onsets.fades().size(), fades);
  for (const auto& fade : watch.onsets.fades()) {
    EXPECT_EQ(fade.stretched, stretched);
    for (const auto& o : fade.offsets) {
      EXPECT_TRUE(o.has_value()) << "every beat heard";
      std::printf(" %.3f", o ? *o * 1000.0 : 999.0);
    }
    std::printf("\n");
  }
  const std::vector<double> offsets = watch.onsets.offsets(stretched);
  const double p99 = test::magnitude_quantile(offsets, 0.99);
  std::printf("fade onset offsets: %zu, p50 %.3f ms, p99 %.3f ms\n", offsets.size(),
              1000.0 * test::magnitude_quantile(offsets, 0.5), 1000.0 * p99);
  EXPECT_LE(p99, limit_seconds);
}

TEST_F(SetOnTheVirtualClock, UnstretchedFadesSoundOnTheBeatWithinThreeMs) {
  std::vector<std::int64_t> order;
  for (int k = 0; k < 3; ++k) order.push_back(*add(clicking_track("Same " + std::to_string(k), 124.0)).id);
  MasterWatch watch;
  const StopAtEnd stop_at_end;
  ASSERT_NO_FATAL_FAILURE(play_watched(watch, order, 2));
  std::lock_guard guard(watch.mutex);
  expect_fades_on_the_beat(watch, 2, false, 0.003);
}

// The last fade plays both tracks as decoded, but its incoming deck played a
// keylock rendering before (the 120 BPM track, at 124): the cue of its
// first beat is taken in the audio it is about to play, not in the
// rendering its previous track left, whose first beat lay 16 ms elsewhere.
TEST_F(SetOnTheVirtualClock, AnUnstretchedFadeOnADeckThatPlayedARenderingSoundsOnTheBeatWithinThreeMs) {
  std::vector<std::int64_t> order;
  int k = 0;
  for (double bpm : {124.0, 120.0, 124.0, 124.0}) {
    order.push_back(*add(clicking_track("Then " + std::to_string(k++), bpm)).id);
  }
  MasterWatch watch;
  const StopAtEnd stop_at_end;
  ASSERT_NO_FATAL_FAILURE(play_watched(watch, order, 3));
  std::lock_guard guard(watch.mutex);
  ASSERT_EQ(watch.onsets.fades().size(), 3u);
  ASSERT_FALSE(watch.onsets.fades()[2].stretched);
  const std::vector<double> offsets = watch.onsets.offsets(false);
  ASSERT_EQ(offsets.size(), 6u) << "every beat of the last fade heard";
  std::printf("unstretched fade after a rendering: worst %.3f ms\n", 1000.0 * test::magnitude_quantile(offsets, 1.0));
  EXPECT_LE(test::magnitude_quantile(offsets, 1.0), 0.003);
}

// Both decks stretched: each onset may lie as far from its beat as the
// stretch's segment search reaches (its radius), and the two decks' the
// other way.
TEST_F(SetOnTheVirtualClock, KeylockedFadesSoundOnTheBeatWithinTheStretchsSearch) {
  std::vector<std::int64_t> order;
  for (double bpm : {120.0, 123.0, 118.0, 121.0}) {
    order.push_back(*add(clicking_track("At " + std::to_string(static_cast<int>(bpm)), bpm)).id);
  }
  MasterWatch watch;
  const StopAtEnd stop_at_end;
  ASSERT_NO_FATAL_FAILURE(play_watched(watch, order, 3));
  std::lock_guard guard(watch.mutex);
  const double radius =
      static_cast<double>(audio_engine::detail::stretch_geometry(48000 * 60, 1.02f).search_radius) / 48000.0;
  expect_fades_on_the_beat(watch, 3, true, 2.0 * radius);
}

// SYNC pressed by hand on a keylocked deck B, 4 % faster than A and started
// a third of a beat late: within a few seconds B's clicks sound within 3 ms
// of A's in the master, as they do without keylock. The stretch's segments
// come from up to its search radius behind the playhead, so a sync that
// only sets the playheads on the beat leaves the keylocked sound 4 to 5 ms
// late.
TEST_F(SetOnTheVirtualClock, ManualSyncOfAKeylockedDeckSoundsOnTheBeatWithinThreeMs) {
  const models::Track a = add(test::track("Sync A", 120.0, 30.0, 0.5, test::kOutroClickHz));
  const models::Track b = add(test::track("Sync B", 124.8, 30.0, 0.5, test::kIntroClickHz));
  // With the library's tempo and first beat, as a load from the library gives them.
  for (const auto& [d, t] : {std::pair{EngineDeck::A, a}, std::pair{EngineDeck::B, b}}) {
    const audio_engine::AnalysisHint hint{static_cast<double>(*t.bpm), 0.5};
    ASSERT_TRUE(audio_engine::load_deck_with_analysis(*engine_, d, t.path, false, hint));
    clock_->settle();
  }
  engine_->set_keylock(EngineDeck::B, true);
  params().set_crossfader_position(0.0f);
  clock_->settle();
  std::vector<float> master;
  clock_->after_block = [&] {
    const auto streams = output_->streams();
    if (streams.empty()) return;
    const std::size_t channels = std::max<std::size_t>(streams[0].channels, 1);
    for (std::size_t i = 0; i < streams[0].last_buffer.size(); i += channels) {
      master.push_back(streams[0].last_buffer[i]);
    }
  };
  auto sleep = [&](double seconds) {
    clock_->sleep(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
  };
  engine_->command(audio_engine::Play{EngineDeck::A, false, std::nullopt});
  sleep(0.5 + 0.5 / 3.0);
  engine_->command(audio_engine::Play{EngineDeck::B, false, std::nullopt});
  sleep(4.0);
  const double sync_frame = static_cast<double>(master.size());
  engine_->set_sync(EngineDeck::B, true);
  sleep(10.0);
  clock_->after_block = nullptr;
  ASSERT_NE(deck(EngineDeck::B).stretch_ratio.value_or(1.0f), 1.0f) << "B plays a keylock rendering";

  // From 4 s after SYNC on: from this start the sync settles in under 2 s
  // (from other phases, at other gaps, it takes up to 25 s).
  std::vector<double> offsets;
  for (const auto& pair : test::paired_onsets(master, 0.5 * 48000.0, 0.5 * 48000.0)) {
    if (pair.frame < sync_frame + 4.0 * 48000.0) continue;
    ASSERT_TRUE(pair.offset.has_value()) << "B's beat heard at " << pair.frame / 48000.0 << " s";
    offsets.push_back(*pair.offset);
  }
  ASSERT_GE(offsets.size(), 10u);
  const double worst = test::magnitude_quantile(offsets, 1.0);
  std::printf("keylocked sync: %zu beats, worst %.3f ms\n", offsets.size(), worst * 1000.0);
  EXPECT_LE(worst, 0.003);
}

TEST_F(SetOnTheVirtualClock, AnEmptyLibraryIsRetriedEveryTwoSecondsUntilStopped) {
  start();
  ASSERT_TRUE(test::wait_for_event("library_empty", 3));
  autopilot().stop();
  ASSERT_TRUE(test::wait_for_state("off"));
  const json status = autopilot().status_json();
  const auto empties = test::log_events(status, "library_empty");
  EXPECT_EQ(empties[0]["detail"], json({{"retry_in_ms", 2000}}));
  EXPECT_EQ(empties[1]["t_ms"].get<std::uint64_t>() - empties[0]["t_ms"].get<std::uint64_t>(), 2000u);
  EXPECT_EQ(status["log"].back()["event"], "stopped");
  EXPECT_EQ(status["log"].back()["detail"], json({{"during", "planning"}}));
}

TEST_F(SetOnTheVirtualClock, AdoptsTheDeckThatPlaysAndLoadsTheNextOnTheOther) {
  const models::Track playing = add(test::track("Playing", 124.0, 60.0));
  add(test::track("Next", 124.0, 60.0));
  load_by_hand(EngineDeck::B, playing);
  params().set_deck_volume(EngineDeck::B, 0.05f);
  params().set_crossfader_position(0.8f);
  engine_->command(audio_engine::Play{EngineDeck::B, false, std::nullopt});
  output_->render_buffers(2);
  start();
  ASSERT_TRUE(test::wait_for_event("prep_incoming"));
  const json status = autopilot().status_json();
  EXPECT_EQ(test::log_events(status, "adopt_current")[0]["detail"],
            json({{"deck", "b"}, {"path", playing.path}, {"title", "Playing"}}));
  EXPECT_EQ(test::log_events(status, "raise_current_volume")[0]["detail"], json({{"deck", "b"}, {"volume", 0.75}}));
  EXPECT_EQ(test::log_events(status, "load_next")[0]["detail"]["deck"], "a");
  EXPECT_EQ(test::log_events(status, "prep_incoming")[0]["detail"]["deck"], "a");
  EXPECT_EQ(status["current_deck"], "b");
  EXPECT_FLOAT_EQ(params().load().crossfader_position, 0.0f);
  EXPECT_FLOAT_EQ(params().load().decks[1].volume, 0.75f);
}

TEST_F(SetOnTheVirtualClock, WithBothDecksPlayingEquallyLoudDeckAStaysOnAir) {
  const models::Track a = add(test::track("On A", 124.0, 60.0));
  const models::Track b = add(test::track("On B", 124.0, 60.0));
  load_by_hand(EngineDeck::A, a);
  load_by_hand(EngineDeck::B, b);
  params().set_deck_volume(EngineDeck::A, 0.6f);
  params().set_deck_volume(EngineDeck::B, 0.6f);
  engine_->command(audio_engine::Play{EngineDeck::A});
  engine_->command(audio_engine::Play{EngineDeck::B});
  output_->render_buffers(2);
  start();
  ASSERT_TRUE(test::wait_for_event("crossfader_centered"));
  const json status = autopilot().status_json();
  EXPECT_EQ(test::log_events(status, "adopt_stop_second_deck")[0]["detail"], json({{"kept", "a"}, {"stopped", "b"}}));
  EXPECT_FLOAT_EQ(params().load().decks[1].volume, 0.0f);
  EXPECT_TRUE(test::log_events(status, "raise_current_volume").empty());
}

TEST_F(SetOnTheVirtualClock, SmallVolumeMovesAddUpUntilTheyTakeOver) {
  add(test::track("Only", 124.0, 60.0));
  at([](double s) { return s > 4.0; }, [&] { params().set_deck_volume(EngineDeck::A, 0.765f); });
  start();
  ASSERT_TRUE(test::wait_for_event("play_opening"));
  ASSERT_TRUE(test::wait_until([&] { return clock_->seconds() > 5.0; }));
  at([](double s) { return s > 6.0; }, [&] { params().set_deck_volume(EngineDeck::A, 0.78f); });
  // The loop logs the takeover, then pauses and logs that: the state is
  // paused once "paused" is in the log.
  ASSERT_TRUE(test::wait_for_event("paused"));
  const json status = autopilot().status_json();
  EXPECT_EQ(test::log_events(status, "override_detected")[0]["detail"]["reason"],
            "deck A volume moved (0.75 \u2192 0.78)");
  EXPECT_EQ(status["state"], "paused");
  EXPECT_EQ(status["paused_reason"], "deck A volume moved (0.75 \u2192 0.78)");
  EXPECT_EQ(status["phase"], nullptr);
}

TEST_F(SetOnTheVirtualClock, WhileAnAnnouncementDucksVolumeMovesAreNoTakeoverButTheCrossfaderIs) {
  add(test::track("Only", 124.0, 60.0));
  std::optional<announce::Ducker> duck;
  at([](double s) { return s > 3.0; }, [&] {
    duck.emplace(announce::Ducker::capture(engine_, true));
    params().set_deck_volume(EngineDeck::A, 0.3f);
  });
  const StopAtEnd stop_at_end;
  start();
  ASSERT_TRUE(test::wait_until([&] { return clock_->seconds() > 4.0; }));
  EXPECT_FALSE(logged("override_detected"));
  at([](double s) { return s > 5.0; }, [&] { params().set_crossfader_position(0.3f); });
  ASSERT_TRUE(test::wait_for_event("override_detected"));
  EXPECT_EQ(test::log_events(autopilot().status_json(), "override_detected")[0]["detail"]["reason"],
            "crossfader moved (0.00 \u2192 0.30)");
  duck.reset();
}

TEST_F(SetOnTheVirtualClock, PlayOnThePreparedDeckOrASeekOfTheCurrentOneTakesOver) {
  add(test::track("First", 124.0, 60.0, 0.5, 880.0, "A Minor", 3.0));
  add(test::track("Second", 124.0, 60.0, 0.5, 660.0, "A Minor", 6.0));
  // A press that leaves the fader where it is (the engine raises a deck
  // that is all the way down, which would be a volume move first).
  at([](double) { return logged("prep_incoming"); },
     [&] { engine_->command(audio_engine::Play{EngineDeck::B, false, std::nullopt}); });
  start({std::string("warmup"), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(test::wait_for_event("override_detected"));
  EXPECT_EQ(test::log_events(autopilot().status_json(), "override_detected")[0]["detail"]["reason"],
            "deck B transport changed (stopped \u2192 playing)");
}

TEST_F(SetOnTheVirtualClock, ASeekOfTwoSecondsIsAPlayheadJump) {
  add(test::track("Only", 124.0, 60.0));
  at([](double s) { return s > 5.0; }, [&] {
    const auto a = deck(EngineDeck::A);
    engine_->command(audio_engine::Seek{EngineDeck::A, static_cast<std::uint64_t>(a.position_frames + 96000.0)});
  });
  start();
  ASSERT_TRUE(test::wait_for_event("override_detected"));
  EXPECT_EQ(test::log_events(autopilot().status_json(), "override_detected")[0]["detail"]["reason"],
            "deck A playhead jumped (seek/loop)");
}

TEST_F(SetOnTheVirtualClock, ALoadThatNeverArrivesTimesOutAndItsTrackIsNeverChosenAgain) {
  const models::Track first = add(test::track("First", 124.0, 60.0, 0.5, 880.0, "A Minor", 3.0));
  const models::Track stray = add(test::track("Stray", 124.0, 60.0, 0.5, 440.0, "A Minor", 9.0));
  const models::Track lost = add(test::track("Lost", 124.0, 60.0, 0.5, 660.0, "A Minor", 6.0));
  const models::Track other = add(test::track("Other", 124.0, 60.0, 0.5, 550.0, "C Major", 5.0));
  (void)other;
  // Whatever the loop loads on deck B next, another file lands there after it.
  at([](double) { return logged("load_next"); }, [&] {
    ASSERT_TRUE(audio_engine::load_deck_with_analysis(*engine_, EngineDeck::B, stray.path, false, std::nullopt));
  });
  const StopAtEnd stop_at_end;
  start({std::string("warmup"), std::nullopt, std::nullopt, std::vector<std::int64_t>{*first.id, *lost.id}});
  ASSERT_TRUE(test::wait_for_event("repick_after_load_failure"));
  ASSERT_TRUE(test::wait_for_event("prep_incoming"));
  const json status = autopilot().status_json();
  const auto failure = test::log_events(status, "repick_after_load_failure")[0];
  EXPECT_EQ(failure["detail"], json({{"error", "load timed out"}, {"path", lost.path}}));
  const auto loads = test::log_events(status, "load_next");
  EXPECT_GE(failure["t_ms"].get<std::uint64_t>() - loads[0]["t_ms"].get<std::uint64_t>(), 12000u);
  for (const json& picked : test::log_events(status, "picked_next")) {
    if (picked["t_ms"] > failure["t_ms"]) {
      EXPECT_NE(picked["detail"]["track_id"], *lost.id);
    }
  }
}

TEST_F(SetOnTheVirtualClock, AnUnknownQueuedIdIsLoggedAndTheFreeChoiceFollowsAtOnce) {
  const models::Track first = add(test::track("First", 124.0, 60.0, 0.5, 880.0, "A Minor", 3.0));
  const models::Track second = add(test::track("Second", 124.0, 60.0, 0.5, 660.0, "A Minor", 6.0));
  start({std::nullopt, std::nullopt, std::nullopt, std::vector<std::int64_t>{*first.id, 999}});
  ASSERT_TRUE(test::wait_for_event("picked_next"));
  const json status = autopilot().status_json();
  const auto unknown = test::log_events(status, "queue_override_unknown_id");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0]["detail"], json({{"track_id", 999}}));
  EXPECT_EQ(test::log_events(status, "picked_next")[0]["detail"]["track_id"], *second.id);
  EXPECT_EQ(status["queue_override_remaining"], json::array());
}

TEST_F(SetOnTheVirtualClock, SkipsAreIgnoredDuringATransitionAndRepickWhilePreparing) {
  add(test::track("First", 124.0, 40.0, 0.5, 880.0, "A Minor", 3.0));
  add(test::track("Second", 124.0, 40.0, 0.5, 660.0, "A Minor", 6.0));
  add(test::track("Third", 124.0, 40.0, 0.5, 550.0, "A Minor", 7.0));
  at([](double) { return logged("prep_incoming"); }, [] { autopilot().skip_next(); });
  start({std::string("warmup"), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(test::wait_for_event("skip_next"));
  ASSERT_TRUE(test::wait_for_event("prep_incoming", 2));
  at([](double) { return logged("start_incoming"); }, [] { autopilot().skip_next(); });
  ASSERT_TRUE(test::wait_for_event("skip_ignored"));
  const json status = autopilot().status_json();
  const auto picked = test::log_events(status, "picked_next");
  ASSERT_GE(picked.size(), 2u);
  const std::string skipped = picked[0]["detail"]["title"];
  const std::string chosen = picked[1]["detail"]["title"];
  EXPECT_NE(skipped, chosen);
  EXPECT_EQ(test::log_events(status, "skip_next")[0]["detail"], json({{"skipped", skipped}}));
  EXPECT_EQ(test::log_events(status, "skip_ignored")[0]["detail"], json({{"reason", "transition already running"}}));
  ASSERT_TRUE(test::wait_for_event("transition_done"));
  EXPECT_EQ(autopilot().status_json()["current"]["title"], chosen);
}

TEST_F(SetOnTheVirtualClock, ATrackThatEndsBeforeItsFadeHandsOverAtOnceOrPlaysAgain) {
  // An outro of no length: the transition can never be armed.
  Tuning tuning;
  tuning.lead_beats = 0.0;
  tuning.min_lead_fraction = 0.0;
  tuning.fallback_lead_seconds = -2.0;
  ASSERT_TRUE(autopilot().set_tuning(tuning));
  add(test::track("First", 124.0, 30.0, 0.5, 880.0, "A Minor", 3.0));
  add(test::track("Second", 124.0, 30.0, 0.5, 660.0, "A Minor", 6.0));
  start({std::string("warmup"), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(test::wait_for_event("emergency_start"));
  ASSERT_TRUE(test::wait_for_event("transition_done"));
  const json status = autopilot().status_json();
  EXPECT_EQ(test::log_events(status, "emergency_start")[0]["detail"],
            json({{"deck", "b"}, {"reason", "outgoing ended before the fade"}}));
  EXPECT_EQ(status["current"]["title"], "Second");
  EXPECT_TRUE(test::log_events(status, "armed").empty());
  EXPECT_TRUE(test::log_events(status, "start_incoming").empty());
  EXPECT_FALSE(logged("override_detected"));
}

TEST_F(SetOnTheVirtualClock, WithNothingToFollowTheTrackPlaysAgainFromItsFirstBeat) {
  add(test::track("Only", 124.0, 30.0, 0.5));
  // The playhead one block after the loop sent its seek.
  std::atomic<bool> looped{false};
  std::atomic<double> after_loop{-1.0};
  at([](double) { return logged("loop_current"); }, [&] { looped = true; });
  clock_->after_block = [&] {
    if (looped && after_loop < 0.0) after_loop = deck(EngineDeck::A).position_frames;
  };
  const StopAtEnd stop_at_end;
  start();
  ASSERT_TRUE(test::wait_until([&] { return after_loop >= 0.0; }, std::chrono::seconds(60)));
  EXPECT_EQ(test::log_events(autopilot().status_json(), "loop_current")[0]["detail"],
            json({{"reason", "no loaded next track when the outgoing ended"}}));
  EXPECT_NEAR(after_loop.load(), 0.5 * 48000.0 + 128.0, 2.0);
  ASSERT_TRUE(test::wait_until([&] { return clock_->seconds() > 40.0; }));
  EXPECT_FALSE(logged("override_detected"));
  EXPECT_TRUE(deck(EngineDeck::A).playing);
}

TEST_F(SetOnTheVirtualClock, AResumeWithBothDecksPlayingKeepsTheLouderAndAStopWhilePausedLeavesTheDecks) {
  const models::Track first = add(test::track("First", 124.0, 60.0, 0.5, 880.0, "A Minor", 3.0));
  const models::Track by_hand = add(test::track("By Hand", 124.0, 60.0, 0.5, 660.0, "C Major", 6.0));
  start({std::string("warmup"), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(test::wait_for_event("play_opening"));
  autopilot().pause("paused by user");
  ASSERT_TRUE(test::wait_for_event("paused"));
  EXPECT_EQ(autopilot().status_json()["paused_reason"], "paused by user");
  load_by_hand(EngineDeck::B, by_hand);
  params().set_deck_volume(EngineDeck::A, 0.8f);
  params().set_deck_volume(EngineDeck::B, 0.5f);
  engine_->command(audio_engine::Play{EngineDeck::B});
  output_->render_buffers(4);
  autopilot().resume();
  ASSERT_TRUE(test::wait_for_event("resumed"));
  json status = autopilot().status_json();
  EXPECT_EQ(test::log_events(status, "resume_completed_handover")[0]["detail"], json({{"kept", "a"}, {"stopped", "b"}}));
  EXPECT_EQ(status["current"]["track_id"], *first.id);
  EXPECT_EQ(status["state"], "playing");

  autopilot().pause("again");
  ASSERT_TRUE(test::wait_for_event("paused", 2));
  output_->render_buffers(4);
  const bool a_playing = deck(EngineDeck::A).playing;
  autopilot().stop();
  ASSERT_TRUE(test::wait_for_state("off"));
  output_->render_buffers(4);
  EXPECT_EQ(deck(EngineDeck::A).playing, a_playing);
  EXPECT_TRUE(a_playing);
  status = autopilot().status_json();
  EXPECT_EQ(status["current"]["track_id"], *first.id);  // the last set stays on show
  EXPECT_EQ(status["next"], nullptr);
}

TEST_F(SetOnTheVirtualClock, ADeckStoppedByHandWhilePausedPlaysAgainAfterTheResumeGrace) {
  add(test::track("Only", 124.0, 60.0));
  start();
  ASSERT_TRUE(test::wait_for_event("play_opening"));
  autopilot().pause("paused by user");
  ASSERT_TRUE(test::wait_for_event("paused"));
  engine_->command(audio_engine::Stop{EngineDeck::A});
  output_->render_buffers(8);
  ASSERT_FALSE(deck(EngineDeck::A).playing);
  autopilot().resume();
  ASSERT_TRUE(test::wait_for_event("restart_current"));
  const json status = autopilot().status_json();
  const auto resumed = test::log_events(status, "resumed")[0];
  const auto restart = test::log_events(status, "restart_current")[0];
  EXPECT_GE(restart["t_ms"].get<std::uint64_t>() - resumed["t_ms"].get<std::uint64_t>(), 1500u);
  EXPECT_LE(restart["t_ms"].get<std::uint64_t>() - resumed["t_ms"].get<std::uint64_t>(), 1800u);
  EXPECT_EQ(restart["detail"], json({{"deck", "a"}, {"reason", "current deck was not playing (never dead air)"}}));
}

class StemSwapOnTheVirtualClock : public SetOnTheVirtualClock {
 protected:
  // The track's four lanes in the data folder's cache (each a quarter of it).
  void separate(const models::Track& t) {
    ASSERT_TRUE(stems::separate_track_to_cache(stems::NullSeparator{}, t.path, stems::stems_root(dir_.path()), {}, {}));
  }
  std::array<bool, 4> kills(EngineDeck d) const { return params().load().decks[d.index()].stem_kills; }
};

TEST_F(StemSwapOnTheVirtualClock, TheIncomingStartsWithVocalsAndBassAndTakesAllFourAtHalfWay) {
  ASSERT_TRUE(db_->set_setting("autopilot.transition_style", "Stem Swap"));
  separate(add(test::track("First", 124.0, 40.0, 0.5, 880.0, "A Minor", 3.0)));
  separate(add(test::track("Second", 124.0, 40.0, 0.5, 660.0, "A Minor", 6.0)));
  std::mutex mutex;
  std::vector<std::array<bool, 4>> seen;  // A and B at the start, at half way, at the end
  auto note = [&] {
    std::lock_guard guard(mutex);
    seen.push_back(kills(EngineDeck::A));
    seen.push_back(kills(EngineDeck::B));
  };
  at([](double) { return logged("start_incoming"); }, note);
  at([](double) { return !test::log_events(autopilot().status_json(), "stem_swap").empty() &&
                         test::log_events(autopilot().status_json(), "stem_swap").back()["detail"]["phase"] == "full_swap"; },
     note);
  at([](double) { return logged("transition_done"); }, note);
  const StopAtEnd stop_at_end;
  start({std::string("warmup"), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(test::wait_for_event("transition_done"));
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard guard(mutex);
    return seen.size() == 6;
  }));
  const json status = autopilot().status_json();
  EXPECT_EQ(status["transition_style"], "stem_swap");
  const json prep = test::log_events(status, "prep_incoming")[0]["detail"];
  EXPECT_EQ(prep["low_kill"], false);
  EXPECT_EQ(prep["stem_kills"], json({false, true, false, true}));
  EXPECT_TRUE(test::log_events(status, "bass_swap").empty());
  std::lock_guard guard(mutex);
  using K = std::array<bool, 4>;  // vocals, drums, bass, other
  EXPECT_EQ(seen[0], (K{true, false, true, false}));  // outgoing keeps drums and other
  EXPECT_EQ(seen[1], (K{false, true, false, true}));  // incoming plays vocals and bass
  EXPECT_EQ(seen[2], (K{true, false, true, true}));   // outgoing keeps only its drums
  EXPECT_EQ(seen[3], (K{false, false, false, false}));
  EXPECT_EQ(seen[4], (K{false, false, false, false}));
  EXPECT_EQ(seen[5], (K{false, false, false, false}));
}

TEST_F(StemSwapOnTheVirtualClock, WithoutLanesOnTheOutgoingDeckItFallsBackToACrossfade) {
  ASSERT_TRUE(db_->set_setting("autopilot.transition_style", "stem_swap"));
  add(test::track("First", 124.0, 40.0, 0.5, 880.0, "A Minor", 3.0));
  separate(add(test::track("Second", 124.0, 40.0, 0.5, 660.0, "A Minor", 6.0)));
  start({std::string("warmup"), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(test::wait_for_event("transition_done"));
  const json status = autopilot().status_json();
  EXPECT_EQ(test::log_events(status, "stem_swap_fallback")[0]["detail"],
            json({{"incoming_has_stems", true}, {"outgoing_has_stems", false}, {"reason", "outgoing deck has no stem lanes"}}));
  EXPECT_EQ(test::log_events(status, "bass_swap").size(), 1u);
  EXPECT_TRUE(test::log_events(status, "stem_swap").empty());
}

}  // namespace
}  // namespace torvex::autopilot
