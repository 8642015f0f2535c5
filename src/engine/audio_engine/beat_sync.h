#pragma once

// Beat sync of decks A and B: each deck whose sync flag is on follows the
// other one of the pair in tempo and phase. The engine's sync thread runs
// one BeatSyncController tick every 20 ms; the controller itself is plain
// arithmetic on what the thread read (parameters, positions, source tempos)
// and answers what to write, so it can be driven without audio.
//
// There is no master election: a synced deck follows the other deck of the
// pair whether or not that one plays, and when both are synced each follows
// the other. The tempo ratio is the master's track tempo times the speed it
// plays at (its fader, when it is not synced itself) over the follower's
// track tempo; the follower's fader is ignored while synced, and the phase
// correction never exceeds +-2 % of that ratio. Decks C and D are never
// synced.
//
// Threads: the controller belongs to the sync thread; the free functions are
// pure.

#include <array>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace torvex::audio_engine::beat_sync {

// A readable record of the sync's state. Nothing in the engine builds one
// yet, and it holds no fields: its JSON form is {}.
struct BeatSyncState {
  template <class Self, class V>
  static void describe(Self&, V&&) {}
  bool operator==(const BeatSyncState&) const = default;
};
// Reader that names the record ("expected struct BeatSyncState").
void read_json_value(const nlohmann::json& j, BeatSyncState& out);

// How often the sync thread ticks.
inline constexpr double kTickSeconds = 0.02;

// The fraction of the current beat, 0..1, at `position_seconds` of a track at
// `bpm` whose first beat is at `offset_seconds`. `bpm` must be above 0.
double beat_phase(double position_seconds, double bpm, double offset_seconds) noexcept;

// How far the follower's beat is ahead of the master's, in seconds of the
// master's beat: (follower phase - master phase) wrapped into -0.5..0.5,
// times 60 / master bpm. 0 when either tempo is not above 0.
double beat_position_error_seconds(double master_position_s, double master_bpm, double master_offset_s,
                                   double follower_position_s, double follower_bpm, double follower_offset_s) noexcept;

// A deck's loaded track as the sync sees it.
struct SyncSource {
  std::optional<double> bpm;
  double first_beat_offset_seconds = 0.0;
};

// What the sync thread read of one deck for a tick.
struct SyncDeckInput {
  bool sync_enabled = false;
  bool keylock = false;
  float rate = 1.0f;                 // the tempo fader
  float stretch_ratio = 1.0f;        // the ratio the keylocked audio was made for
  double position_seconds = 0.0;     // in the track's own time
  bool playing = true;               // a paused or cued deck does not move
  std::optional<SyncSource> source;  // none: empty deck (or unreadable)
};

// The rate at which the follower's track meets the master's tempo: the
// master's track tempo times the speed it plays at, over the follower's
// track tempo. This is the rate a synced deck settles on, its phase
// correction left out. None when either deck has no tempo.
std::optional<float> tempo_ratio(const SyncDeckInput& follower, const SyncDeckInput& master) noexcept;

// What a tick asks for one deck.
struct SyncDeckAction {
  std::optional<float> sync_rate;        // write this sync rate
  std::optional<float> keylock_refresh;  // re-stretch the keylocked audio for this ratio
};

class BeatSyncController {
 public:
  // One tick for decks A and B; [0] is deck A's action, [1] deck B's.
  std::array<SyncDeckAction, 2> tick(const SyncDeckInput& a, const SyncDeckInput& b);

 private:
  struct Follower {
    double integral = 0.0;  // never reset
    float last_rate = 1.0f;
    bool was_on = false;
  };

  SyncDeckAction follow(Follower& state, const SyncDeckInput& follower, const SyncDeckInput& master);

  std::array<Follower, 2> decks_{};
};

}  // namespace torvex::audio_engine::beat_sync
