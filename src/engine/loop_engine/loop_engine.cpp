/*
 * Keeps one loop region and a set of beat grids by track id. Operations that create, resize or
 * move the region build a candidate, check it and only then replace the stored one, so a refusal
 * leaves the old loop as it was; toggling edits it in place. Auto loops snap their start to a
 * cached grid, so the grid must be cached before the loop is set to have an effect. Grids and
 * region are otherwise independent: changing a grid does not move an existing loop.
 */
#include "loop_engine/loop_engine.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/json.h"
#include "foundation/numbers.h"

namespace torvex::loop_engine {
namespace {

using foundation::Error;

bool auto_size(std::uint32_t beats) noexcept { return beats == 4 || beats == 8 || beats == 16 || beats == 32; }

// The first three checks of a region; negated so that a NaN time fails.
foundation::Result<void> check_times(double start, double end, bool check_start) {
  // move_loop_backward passes false for check_start because it has already held the start at 0.
  if (check_start && !(start >= 0.0)) return Error("Loop start time cannot be negative");
  if (!(start < end)) return Error("Loop end time must be greater than start time");
  if (!(end - start >= 0.01)) return Error("Loop duration too short (minimum 0.01 seconds)");
  return {};
}

// A manual region may lack a beat count, but a count that is present must be an allowed size even
// when is_auto is false.
foundation::Result<void> check_beats(const LoopRegion& region) {
  if (region.is_auto && !region.loop_size_beats) return Error("Auto-loop must have loop_size_beats specified");
  if (region.loop_size_beats && !auto_size(*region.loop_size_beats)) {
    return Error("Loop size must be 4, 8, 16, or 32 beats");
  }
  return {};
}

}  // namespace

foundation::Result<void> LoopRegion::validate() const {
  if (auto times = check_times(start, end, true); !times) return times;
  return check_beats(*this);
}

void read_json_value(const nlohmann::json& j, LoopRegion& out) {
  if (!j.is_object()) foundation::throw_invalid_type(j, "struct LoopRegion");
  // The qualifier selects the general reader; an unqualified call would pick this overload and
  // recurse.
  foundation::read_json_value(j, out);
  // is_auto is not part of the JSON, so it is reset here in case out already held an auto region.
  out.is_auto = false;
}

// Replaces the region without checks; callers validate first.
foundation::Result<LoopRegion> LoopEngine::store(LoopRegion region) {
  region_ = region;
  return region;
}

foundation::Result<LoopRegion> LoopEngine::set_loop(const std::string& track_id, bool enabled, double start,
                                                    double end) {
  // Only the times need checking, since a manual region is built without a beat count.
  if (auto times = check_times(start, end, true); !times) return times.error();
  return store(LoopRegion{track_id, std::nullopt, start, end, enabled, false});
}

foundation::Result<LoopRegion> LoopEngine::set_auto_loop(const std::string& track_id, std::uint32_t beats, double start,
                                                         double bpm) {
  if (!auto_size(beats)) return Error("Loop size must be 4, 8, 16, or 32 beats, got " + std::to_string(beats));
  // Negated so that a tempo that is not a number is refused too.
  if (!(bpm > 0.0 && bpm <= 300.0)) return Error("Invalid BPM: " + foundation::format_decimal(bpm));
  // Snapping comes before the end is computed, so the length stays a whole number of beats. With a
  // beat at 10.0, a start of 10.02 and 8 beats at 120 bpm give 10.0 to 14.0.
  const double snapped = snap_to_beat(track_id, start);
  LoopRegion region{track_id, beats, snapped, snapped + 60.0 / bpm * static_cast<double>(beats), true, true};
  // Still needed after the checks above, because the snapped start may be negative.
  if (auto valid = region.validate(); !valid) return valid.error();
  return store(std::move(region));
}

foundation::Result<LoopRegion> LoopEngine::halve_loop(double start, double bpm) {
  if (!region_) return Error("No active loop to halve");
  if (!region_->is_auto) return Error("Cannot halve a manual loop");
  if (!region_->loop_size_beats) return Error("Auto-loop missing loop_size_beats");
  const std::uint32_t beats = *region_->loop_size_beats;
  // Of the allowed sizes only 4 stops here; 8 halves to 4.
  if (beats <= 7) return Error("Cannot halve loop below 4 beats");
  // Goes through set_auto_loop, so the given start is snapped and the loop comes out enabled even
  // if it was off. The id is copied because the callee replaces region_ while holding its
  // parameter by reference.
  return set_auto_loop(std::string(region_->track_id), beats / 2, start, bpm);
}

foundation::Result<LoopRegion> LoopEngine::double_loop(double bpm) {
  if (!region_) return Error("No active loop to double");
  if (!region_->is_auto) return Error("Cannot double a manual loop");
  if (!region_->loop_size_beats) return Error("Auto-loop missing loop_size_beats");
  const std::uint32_t beats = 2 * *region_->loop_size_beats;
  if (beats > 32) return Error("Cannot double loop above 32 beats");
  // Unlike halving, this works on a copy that keeps the start unsnapped and the enabled flag as it
  // was.
  LoopRegion region = *region_;
  region.loop_size_beats = beats;
  region.end = region.start + 60.0 / bpm * static_cast<double>(beats);
  region.is_auto = true;
  if (auto valid = region.validate(); !valid) return valid.error();
  return store(std::move(region));
}

foundation::Result<LoopRegion> LoopEngine::move_loop_forward() {
  if (!region_) return Error("No active loop to move");
  LoopRegion region = *region_;
  // The length is taken before either edge changes. A loop from 10 to 14 moves to 14 to 18, with
  // start set first because it needs the old end.
  const double length = region.end - region.start;
  region.start = region.end;
  region.end = region.end + length;
  if (auto valid = region.validate(); !valid) return valid.error();
  return store(std::move(region));
}

foundation::Result<LoopRegion> LoopEngine::move_loop_backward() {
  if (!region_) return Error("No active loop to move");
  LoopRegion region = *region_;
  const double length = region.end - region.start;
  // The end follows the clamped start, so the length survives at the track's beginning: 2 to 6
  // becomes 0 to 4, not 0 to 2.
  region.start = std::max(region.start - length, 0.0);
  region.end = region.start + length;
  if (auto times = check_times(region.start, region.end, false); !times) return times.error();
  if (auto beats = check_beats(region); !beats) return beats.error();
  return store(std::move(region));
}

foundation::Result<void> LoopEngine::toggle_loop(bool enabled) {
  if (!region_) return Error("No active loop to toggle");
  // Sets the state it is given rather than flipping it, so repeating a call changes nothing.
  region_->enabled = enabled;
  return {};
}

double LoopEngine::snap(const std::string& track_id, double time, bool downbeats_only) const {
  const auto it = grids_.find(track_id);
  if (it == grids_.end()) return time;
  // found marks the first candidate; without it the initial distance of 0 would beat every beat.
  // If no beat qualifies, best is still the time passed in.
  bool found = false;
  double best = time;
  double best_distance = 0.0;
  // Scans the whole list, since the beats are not assumed to be sorted.
  for (const beatgrid::Beat& beat : it->second.beats) {
    if (downbeats_only && !beat.is_downbeat) continue;
    const double distance = std::fabs(beat.position - time);
    // The earlier beat wins a tie, whatever order the list is in.
    if (!found || distance < best_distance || (distance == best_distance && beat.position < best)) {
      found = true;
      best = beat.position;
      best_distance = distance;
    }
  }
  return best;
}

double LoopEngine::snap_to_beat(const std::string& track_id, double time) const { return snap(track_id, time, false); }

double LoopEngine::snap_to_downbeat(const std::string& track_id, double time) const {
  return snap(track_id, time, true);
}

void LoopEngine::cache_beatgrid(const std::string& track_id, beatgrid::BeatgridResult grid) {
  // A grid already cached for the track is replaced, not merged.
  grids_.insert_or_assign(track_id, std::move(grid));
}

// Removing an unknown id does nothing; afterwards snapping for that track returns times unchanged.
void LoopEngine::remove_beatgrid(const std::string& track_id) { grids_.erase(track_id); }

}  // namespace torvex::loop_engine
