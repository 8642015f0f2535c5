/*
 * Turns the sample rate into a release factor with a 50 ms time constant, and the current gain
 * into decibels of reduction.
 */
#include "master_limiter/master_limiter.h"

#include <algorithm>
#include <cmath>

namespace torvex::master_limiter {

MasterLimiter::MasterLimiter(std::uint32_t sample_rate) noexcept
    : release_(static_cast<float>(std::exp(-1.0 / std::max(0.05 * std::max<double>(sample_rate, 1.0), 1.0)))) {}

float MasterLimiter::gain_reduction_db() const noexcept {
  if (!(gain_ < 1.0f)) return 0.0f;
  // The lower bound, the smallest normal float, keeps the logarithm finite at a gain of 0.
  return -20.0f * std::log10(std::max(gain_, 1.1754944e-38f));
}

}  // namespace torvex::master_limiter
