/*
 * Maps knob travel to a filter whose cutoff changes by equal ratios per equal turn.
 */
#include "effects/dj_filter.h"

#include <algorithm>
#include <cmath>

namespace torvex::dj_filter {

std::optional<FilterSetting> setting(double x) noexcept {
  using effects::filter::FilterType;
  // Without its own test, NaN would fall through to a high-pass with a NaN cutoff.
  if (std::isnan(x) || std::fabs(x) < 0.05) return std::nullopt;
  if (x < 0.0) {
    const double t = std::min((-x - 0.05) / 0.95, 1.0);
    return FilterSetting{FilterType::Lowpass, 20000.0 * std::pow(0.01, t)};
  }
  const double t = std::min((x - 0.05) / 0.95, 1.0);
  // Halfway, x = 0.525 gives t = 0.5 and 400 Hz.
  return FilterSetting{FilterType::Highpass, 20.0 * std::pow(400.0, t)};
}

}  // namespace torvex::dj_filter
