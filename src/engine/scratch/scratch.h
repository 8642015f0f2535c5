#pragma once

// The platter record of a deck (the live hand on the record) and the
// scratch schedule that a canned scratch pattern becomes.
//
// AtomicPlatterParams: single relaxed atomic cells; any thread writes them
// (the front end at its drag rate), the render cores read them every frame.
// ScratchSchedule: built on a control thread (build_schedule), then
// immutable and shared by reference with both render cores.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace torvex::scratch {

enum class ScratchPattern : std::uint8_t { Baby = 0, Transformer = 1, Chirp = 2, Crab = 3 };

// "baby", "transformer", "chirp", "crab".
std::string_view to_string(ScratchPattern pattern) noexcept;
// One of the four names, ASCII letters compared without case; anything else
// (empty text, surrounding spaces) is none.
std::optional<ScratchPattern> parse_scratch_pattern(std::string_view text) noexcept;

// JSON form: the lower-case name, read back exactly ("expected enum
// ScratchPattern" for anything but a string).
void write_json_text(std::string& out, ScratchPattern pattern);
nlohmann::json make_json_value(ScratchPattern pattern);
void read_json_value(const nlohmann::json& j, ScratchPattern& out);
// The schema of that form, named "ScratchPattern": {"type": "string",
// "enum": ["baby", "transformer", "chirp", "crab"]}.
inline constexpr std::string_view kScratchPatternSchemaName = "ScratchPattern";
nlohmann::json scratch_pattern_schema();

// How heavy the platter feels: tight, loose or motorized.
enum class PlatterFeel : std::uint8_t { Tight = 0, Loose = 1, Motorized = 2 };

// "tight", "loose", "motorized".
std::string_view to_string(PlatterFeel feel) noexcept;
// Exactly one of the three names (case counts); anything else is none.
std::optional<PlatterFeel> parse_platter_feel(std::string_view text) noexcept;
// JSON form: the name ("expected enum PlatterFeel" for anything but a string).
void write_json_text(std::string& out, PlatterFeel feel);
nlohmann::json make_json_value(PlatterFeel feel);
void read_json_value(const nlohmann::json& j, PlatterFeel& out);

// One output frame of a scratch: signed playback speed (1.0 = normal forward
// play) and fader gain (1 sounding, 0 cut).
struct ScratchStep {
  float velocity = 0.0f;
  float gain = 0.0f;
};

// The per-frame motion plan of a scratch pattern, starting at a deck position.
struct ScratchSchedule {
  std::vector<ScratchStep> steps;
  std::uint64_t start_frame = 0;
  ScratchPattern pattern = ScratchPattern::Baby;
};

// The tempo range scratches are timed in.
inline constexpr double kMinScratchBpm = 40.0;
inline constexpr double kMaxScratchBpm = 260.0;

// Frames of one beat at `bpm` (kept in 40..260; a NaN tempo counts as 40):
// round(60 / bpm x sample rate), at least 1.
std::uint64_t frames_per_beat(double bpm, std::uint32_t sample_rate) noexcept;

// The schedule of `bars` bars (four beats each; 0 counts as 1, more than 16
// as 16) of the pattern from `start_frame`. Every beat repeats one gesture:
// a triangle of the platter speed from +A at the beat down to -A at mid-beat
// and back (shaped by |x|^0.78), with the pattern's fader gating. Allocates
// the whole list (8 bytes a frame; 36.9 MB at 40 BPM and 16 bars). Control
// threads only.
std::shared_ptr<const ScratchSchedule> build_schedule(ScratchPattern pattern, std::uint32_t bars,
                                                      std::uint64_t start_frame, std::uint32_t sample_rate, double bpm);

// A plain copy of a platter record.
struct PlatterSnapshot {
  float hand_rate = 0.0f;
  float tau = 0.055f;
  float touch_gain = 12.0f;
  float release_gain = 20.0f;
  bool touched = false;
  bool needle_noise = false;
};

// One deck's platter cells. Created with the tight feel, hand rate 0, not
// touched, no needle noise. Every setter is a relaxed store; any thread.
class AtomicPlatterParams {
 public:
  AtomicPlatterParams() noexcept { set_feel(PlatterFeel::Tight); }
  AtomicPlatterParams(const AtomicPlatterParams&) = delete;
  AtomicPlatterParams& operator=(const AtomicPlatterParams&) = delete;

  // Writes the feel's time constant and glide gains.
  void set_feel(PlatterFeel feel) noexcept;
  // Touch state and hand speed; the speed is clamped to -4..4 and a
  // non-finite speed counts as 0.
  void set_touch(bool touched, float hand_rate) noexcept;
  void set_noise(bool on) noexcept;

  PlatterSnapshot snapshot() const noexcept;

  // Single-cell reads for the render core's per-frame law.
  bool touched() const noexcept { return touched_.load(std::memory_order_relaxed) != 0; }
  bool needle_noise() const noexcept { return needle_noise_.load(std::memory_order_relaxed) != 0; }
  float hand_rate() const noexcept { return load(hand_rate_); }
  float tau() const noexcept { return load(tau_); }
  float touch_gain() const noexcept { return load(touch_gain_); }
  float release_gain() const noexcept { return load(release_gain_); }

 private:
  static_assert(std::atomic<float>::is_always_lock_free, "the render reads the platter every frame");
  static float load(const std::atomic<float>& cell) noexcept { return cell.load(std::memory_order_relaxed); }
  static void store(std::atomic<float>& cell, float value) noexcept { cell.store(value, std::memory_order_relaxed); }

  std::atomic<float> hand_rate_{0.0f};
  std::atomic<float> tau_{0.0f};
  std::atomic<float> touch_gain_{0.0f};
  std::atomic<float> release_gain_{0.0f};
  std::atomic<std::uint8_t> touched_{0};
  std::atomic<std::uint8_t> needle_noise_{0};
};

}  // namespace torvex::scratch
