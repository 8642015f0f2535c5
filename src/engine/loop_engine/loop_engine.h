#pragma once

// LoopEngine: the loop controller of the web-view shell's loop commands. It
// holds at most one loop region (the last one set, for whichever track it
// names), in seconds of the track, and a cache of beat grids by track id to
// snap loop starts to. Manual regions come from two times; auto regions
// from a beat count at a tempo (4, 8, 16 or 32 beats), and only those can be
// halved and doubled.
//
// Threads: a LoopEngine is not shared by itself; its owner puts it behind a
// mutex. Every operation that fails stores nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "beatgrid/beatgrid.h"
#include "foundation/result.h"

namespace torvex::loop_engine {

struct LoopRegion {
  std::string track_id;
  std::optional<std::uint32_t> loop_size_beats;
  double start = 0.0;  // seconds
  double end = 0.0;    // seconds
  bool enabled = false;
  bool is_auto = false;  // made from a beat count; not written to JSON

  // In order: "Loop start time cannot be negative", "Loop end time must be
  // greater than start time", "Loop duration too short (minimum 0.01
  // seconds)", "Auto-loop must have loop_size_beats specified", "Loop size
  // must be 4, 8, 16, or 32 beats". A time that is not a number fails the
  // first check it meets.
  foundation::Result<void> validate() const;

  bool operator==(const LoopRegion&) const = default;

  // JSON: "track_id", "start_time", "end_time", "enabled", "loop_size_beats".
  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("track_id", s.track_id);
    v("start_time", s.start);
    v("end_time", s.end);
    v("enabled", s.enabled);
    v("loop_size_beats", s.loop_size_beats);
  }
};
// Reader that names the record ("expected struct LoopRegion"); is_auto reads as false.
void read_json_value(const nlohmann::json& j, LoopRegion& out);

class LoopEngine {
 public:
  LoopEngine() = default;

  const std::optional<LoopRegion>& region() const noexcept { return region_; }

  // A manual region of two times.
  foundation::Result<LoopRegion> set_loop(const std::string& track_id, bool enabled, double start, double end);
  // An enabled auto region of `beats` beats at `bpm` (0 < bpm <= 300) from
  // `start` snapped to the track's nearest cached beat.
  foundation::Result<LoopRegion> set_auto_loop(const std::string& track_id, std::uint32_t beats, double start,
                                               double bpm);
  // Half the beats of the auto region (at least 4), from `start` as set_auto_loop.
  foundation::Result<LoopRegion> halve_loop(double start, double bpm);
  // Twice the beats of the auto region (at most 32), from its own start.
  foundation::Result<LoopRegion> double_loop(double bpm);
  // The region moved by its own length; backward stops at 0.
  foundation::Result<LoopRegion> move_loop_forward();
  foundation::Result<LoopRegion> move_loop_backward();
  foundation::Result<void> toggle_loop(bool enabled);
  void clear_loop() noexcept { region_.reset(); }

  // The cached beat nearest to `time` (the earlier one on a tie), or `time`
  // itself when the track has no cached beats.
  double snap_to_beat(const std::string& track_id, double time) const;
  // The same over the downbeats.
  double snap_to_downbeat(const std::string& track_id, double time) const;

  void cache_beatgrid(const std::string& track_id, beatgrid::BeatgridResult grid);
  void remove_beatgrid(const std::string& track_id);
  void clear_beatgrid_cache() noexcept { grids_.clear(); }

 private:
  double snap(const std::string& track_id, double time, bool downbeats_only) const;
  foundation::Result<LoopRegion> store(LoopRegion region);

  std::optional<LoopRegion> region_;
  std::unordered_map<std::string, beatgrid::BeatgridResult> grids_;
};

}  // namespace torvex::loop_engine
