#pragma once

// Multimode state-variable filter (low-pass, high-pass, band-pass).

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace torvex::effects::filter {

// Filter modes with their stored codes.
enum class FilterType : std::uint8_t { Lowpass = 0, Highpass = 1, Bandpass = 2 };

// "lowpass", "highpass" or "bandpass".
std::string_view to_string(FilterType type) noexcept;
// The exact lower-case name; anything else fails with the reader's
// unknown-variant text.
foundation::Result<FilterType> filter_type_from_string(std::string_view text);
// Stored code -> type: 1 highpass, 2 bandpass, any other code lowpass.
FilterType filter_type_from_code(std::uint8_t code) noexcept;
constexpr std::uint8_t code(FilterType type) noexcept { return static_cast<std::uint8_t>(type); }

// JSON form: the bare name. The reader expects "enum FilterType".
void write_json_text(std::string& out, FilterType type);
nlohmann::json make_json_value(FilterType type);
void read_json_value(const nlohmann::json& j, FilterType& out);

// Settings of the filter. JSON keys in output order: "enabled",
// "filter_type", "cutoff_hz", "resonance".
struct FilterState {
  float cutoff_hz = 1000.0f;  // Hz, used clamped to 20...20000
  float resonance = 0.5f;     // 0...1
  FilterType filter_type = FilterType::Lowpass;
  bool enabled = false;

  friend bool operator==(const FilterState&, const FilterState&) = default;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("enabled", s.enabled);
    v("filter_type", s.filter_type);
    v("cutoff_hz", s.cutoff_hz);
    v("resonance", s.resonance);
  }
};
// Reader that names the record ("expected struct FilterState").
void read_json_value(const nlohmann::json& j, FilterState& out);

// Chamberlin state-variable filter, one memory set per channel.
//
// The recursion (f = sin(2*pi*fc/rate), damping q = 0.5 + 19.5*resonance)
// only stays bounded while f*q < 2 and f^2 + 2*f*q < 4. Many reachable
// settings (low-pass above ~1.5 kHz at resonance 0.5, the DJ filter's whole
// upper range) lie outside that, and an unbounded filter leaves inf/NaN in
// its memory, which then silences the deck for good. Near the bound the
// filter already rings at Nyquist with unbounded gain. So the damping is
// lowered where needed to keep the gain at Nyquist at most 4 (the tuning
// stays as set), the cutoff is kept below 0.45 * sample rate, and memory that
// has become non-finite anyway (a NaN input) is cleared.
//
// Audio thread only. Real-time safe: no allocation, locks or system calls.
class FilterProcessor {
 public:
  // Settings: FilterState's defaults; zeroed memory.
  explicit FilterProcessor(std::uint32_t sample_rate) noexcept : sample_rate_(sample_rate) { derive(); }

  // One sample of the channel (bit 0: 0 left, 1 right). Returns the input
  // unchanged while disabled (memory kept).
  float process_sample(unsigned channel, float x) noexcept;
  // process_sample over a block, left and right in place: the same results.
  void process_block(float* left, float* right, std::size_t frames) noexcept;

  const FilterState& state() const noexcept { return state_; }
  // Takes the settings and works out the tuning and damping from them once.
  void set_state(const FilterState& state) noexcept {
    state_ = state;
    derive();
  }
  std::uint32_t sample_rate() const noexcept { return sample_rate_; }

 private:
  struct Memory {
    float low = 0.0f;
    float band = 0.0f;
    float high = 0.0f;
  };
  void derive() noexcept;
  float run(Memory& m, float x) const noexcept;

  std::uint32_t sample_rate_;
  std::array<Memory, 2> memory_{};
  FilterState state_{};
  float f_ = 0.0f;  // tuning, from the settings
  float q_ = 0.0f;  // damping, bounded
};

}  // namespace torvex::effects::filter
