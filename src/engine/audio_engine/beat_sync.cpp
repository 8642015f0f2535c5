#include "audio_engine/beat_sync.h"

#include <algorithm>
#include <cmath>

#include "audio_engine/keylock_stretch.h"
#include "foundation/json.h"

namespace torvex::audio_engine::beat_sync {
namespace {

constexpr float kMinSyncRate = 0.01f;
constexpr float kMaxSyncRate = 4.0f;
constexpr double kIntegralGain = 0.02;  // per tick, on the error in seconds
constexpr double kIntegralLimit = 0.5;
constexpr double kProportionalWeight = 2.5;
constexpr double kIntegralWeight = 0.6;
constexpr double kCorrectionLimit = 0.02;  // +-2 % of the tempo ratio
constexpr float kRateEpsilon = 0.0001f;
constexpr float kStretchTolerance = 0.001f;

float clamp_sync_rate(float rate) noexcept {
  // fmax first: a NaN fader lands on the lower bound rather than in the cell.
  return std::fmin(std::fmax(rate, kMinSyncRate), kMaxSyncRate);
}

// A phase difference brought into -0.5..0.5 (exactly 0.5 stays 0.5).
double wrap_half(double e) noexcept {
  if (e > 0.5) return e - 1.0;
  if (e < -0.5) return e + 1.0;
  return e;
}

bool has_tempo(const SyncDeckInput& deck) noexcept {
  return deck.source && deck.source->bpm && *deck.source->bpm > 0.0;
}

// How fast the master plays its track: its fader when it is not synced
// itself (a deck pitched by hand, or left at the rate a handover gave it),
// so that the follower meets the tempo that is heard. When both decks are
// synced each follows the other's track tempo alone, or the two would chase
// each other's rates.
float master_speed(const SyncDeckInput& master) noexcept {
  if (master.sync_enabled || !std::isfinite(master.rate) || !(master.rate > 0.0f)) return 1.0f;
  return clamp_sync_rate(master.rate);
}

}  // namespace

void read_json_value(const nlohmann::json& j, BeatSyncState& out) {
  if (!j.is_object()) foundation::throw_invalid_type(j, "struct BeatSyncState");
  foundation::read_json_value(j, out);
}

double beat_phase(double position_seconds, double bpm, double offset_seconds) noexcept {
  const double period = 60.0 / bpm;
  double r = std::fmod(position_seconds - offset_seconds, period);
  if (r < 0.0) r += std::fabs(period);
  double phase = r / period;
  phase -= std::trunc(phase);
  if (phase < 0.0) phase += 1.0;
  return phase;
}

double beat_position_error_seconds(double master_position_s, double master_bpm, double master_offset_s,
                                   double follower_position_s, double follower_bpm, double follower_offset_s) noexcept {
  if (!(master_bpm > 0.0) || !(follower_bpm > 0.0)) return 0.0;
  const double e = wrap_half(beat_phase(follower_position_s, follower_bpm, follower_offset_s) -
                             beat_phase(master_position_s, master_bpm, master_offset_s));
  return e * 60.0 / master_bpm;
}

std::optional<float> tempo_ratio(const SyncDeckInput& follower, const SyncDeckInput& master) noexcept {
  if (!has_tempo(follower) || !has_tempo(master)) return std::nullopt;
  return static_cast<float>(*master.source->bpm) / static_cast<float>(*follower.source->bpm) * master_speed(master);
}

SyncDeckAction BeatSyncController::follow(Follower& state, const SyncDeckInput& follower, const SyncDeckInput& master) {
  SyncDeckAction action;
  if (follower.sync_enabled) {
    if (!has_tempo(follower) || !has_tempo(master)) {
      action.sync_rate = clamp_sync_rate(follower.rate);
    } else {
      const double master_bpm = *master.source->bpm;
      const double follower_bpm = *follower.source->bpm;
      const double err = beat_position_error_seconds(
          master.position_seconds, master_bpm, master.source->first_beat_offset_seconds, follower.position_seconds,
          follower_bpm, follower.source->first_beat_offset_seconds);
      // A follower that stands still (cued, waiting for its start) cannot
      // close the error, which runs round with the master's beat: summed, it
      // would wind the integral up to its limit and the deck would start 2 %
      // off its tempo, tens of milliseconds off the beat within a bar.
      if (follower.playing) {
        state.integral = std::clamp(state.integral - kIntegralGain * err, -kIntegralLimit, kIntegralLimit);
      }
      const double c =
          std::clamp(kIntegralWeight * state.integral - kProportionalWeight * err, -kCorrectionLimit, kCorrectionLimit);
      const float ratio = *tempo_ratio(follower, master);
      const float target = static_cast<float>(static_cast<double>(ratio) * (1.0 + c));
      if (std::fabs(target - state.last_rate) > kRateEpsilon) {
        action.sync_rate = clamp_sync_rate(target);
        state.last_rate = target;
        if (follower.keylock &&
            std::fabs(follower.stretch_ratio - ratio) / std::max(ratio, kMinSyncRate) > kStretchTolerance) {
          action.keylock_refresh = ratio;
        }
      }
    }
  } else if (state.was_on) {
    action.sync_rate = clamp_sync_rate(follower.rate);
    // A rendering already made for the fader's rate (a handover leaves the
    // deck at the ratio it was synced at) plays on: another pass of the
    // stretch would only cost time and move what plays.
    if (follower.keylock &&
        std::fabs(follower.stretch_ratio - keylock_stretch_ratio(follower.rate)) > kKeylockUnityTolerance) {
      action.keylock_refresh = follower.rate;
    }
    state.last_rate = follower.rate;
  }
  return action;
}

std::array<SyncDeckAction, 2> BeatSyncController::tick(const SyncDeckInput& a, const SyncDeckInput& b) {
  std::array<SyncDeckAction, 2> actions{follow(decks_[0], a, b), follow(decks_[1], b, a)};
  decks_[0].was_on = a.sync_enabled;
  decks_[1].was_on = b.sync_enabled;
  return actions;
}

}  // namespace torvex::audio_engine::beat_sync
