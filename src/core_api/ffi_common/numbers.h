#pragma once

// Narrowing the 64-bit numbers that arrive at the boundary. A double outside
// the range of the target type must never reach a plain cast: that is
// undefined behaviour, and NaN would otherwise slip through a clamp (every
// comparison with NaN is false).

#include <cmath>
#include <limits>

#include "foundation/numbers.h"

namespace torvex::ffi {

// The value as a 32-bit float clamped to lo..hi; NaN gives lo.
inline float clamped_f32(double value, float lo, float hi) noexcept {
  if (std::isnan(value) || value <= static_cast<double>(lo)) return lo;
  if (value >= static_cast<double>(hi)) return hi;
  return static_cast<float>(value);
}

// The value as a 32-bit float: beyond the float range it saturates at the
// largest finite float of its sign, infinities stay infinite, NaN stays NaN.
inline float saturating_f32(double value) noexcept {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (std::isinf(value))
    return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  if (value > kMax) return std::numeric_limits<float>::max();
  if (value < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

// Integer conversions and seconds to frames: foundation::saturating_cast,
// foundation::saturating_round and foundation::seconds_to_frames.
using foundation::saturating_cast;
using foundation::saturating_round;
using foundation::seconds_to_frames;

}  // namespace torvex::ffi
