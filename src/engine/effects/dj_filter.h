#pragma once

// The one-knob DJ filter: one knob position -1...1 picks off, a low-pass
// (left of centre) or a high-pass (right of centre) with its cutoff.

#include <optional>

#include "effects/filter.h"

namespace torvex::dj_filter {

struct FilterSetting {
  effects::filter::FilterType filter_type = effects::filter::FilterType::Lowpass;
  double cutoff_hz = 0.0;

  friend bool operator==(const FilterSetting&, const FilterSetting&) = default;
};

// |x| < 0.05: none (filter off). x < 0: low-pass at 20000 * 0.01^t,
// t = min((-x - 0.05) / 0.95, 1) (20 kHz down to 200 Hz at -1). x >= 0.05:
// high-pass at 20 * 400^t, t = min((x - 0.05) / 0.95, 1) (20 Hz up to 8 kHz
// at +1). Positions past either end give the end's cutoff; NaN gives none.
// Pure; any thread.
std::optional<FilterSetting> setting(double x) noexcept;

}  // namespace torvex::dj_filter
