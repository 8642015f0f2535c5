#pragma once

// Locale-free number text and safe float-to-integer conversion.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace torvex::foundation {

// Converts a float to an integer type, saturating at the type's bounds and
// mapping NaN to 0. A plain cast of an out-of-range value is undefined.
template <class Int, class Float>
constexpr Int saturating_cast(Float value) noexcept {
  static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
  if (std::isnan(value)) return 0;
  constexpr auto lo = std::numeric_limits<Int>::min();
  constexpr auto hi = std::numeric_limits<Int>::max();
  // hi may not be representable in Float; compare against the first value
  // past it, which is a power of two and so exact.
  constexpr Float past_hi = static_cast<Float>(hi / 2 + 1) * Float(2);
  if (value <= static_cast<Float>(lo)) return lo;
  if (value >= past_hi) return hi;
  return static_cast<Int>(value);
}

// Rounds half away from zero, then saturates (NaN to 0).
template <class Int, class Float>
constexpr Int saturating_round(Float value) noexcept {
  return saturating_cast<Int>(std::round(value));
}

inline constexpr std::uint32_t kSampleRate = 48000;

// Seconds in the engine's time base: max(seconds, 0) x 48000, rounded half
// away from zero; NaN gives 0.
inline std::uint64_t seconds_to_frames(double seconds) noexcept {
  if (!(seconds > 0.0)) return 0;
  return saturating_round<std::uint64_t>(seconds * kSampleRate);
}

// An integer's decimal text ("-42").
template <class Int>
std::string integer_text(Int value) {
  static_assert(std::is_integral_v<Int>);
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Shortest decimal text that reads back to the same value. Whole values keep
// a fraction ("128.0"); non-finite values give "null".
std::string format_f32(float value);
std::string format_f64(double value);

// Shortest decimal text that reads back to the same value, never in exponent
// form and without a fraction when the value is whole ("12.5", "12", "0");
// "NaN", "inf" and "-inf" for the non-finite values.
std::string format_decimal(double value);
// The same for a 32-bit float in its own shortest form (1.1f gives "1.1",
// not the digits of its widening).
std::string format_decimal_f32(float value);

}  // namespace torvex::foundation
