/*
 * Converts between knob positions of 0 to 1 and the stored effect and mixer values, and formats
 * the readouts from the same formulas. Every result depends on the arguments alone. A forward
 * mapping and its inverse agree only because both use the same constants, so a range has to be
 * changed on both sides. Roll and gater positions are clamped on the way back, while delay and
 * trim positions can pass 1.
 */
#include "perform/mixer_laws.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "foundation/ascii.h"

namespace torvex::models::mixer_laws {

namespace {

}  // namespace

double filterPosition(bool enabled, std::string_view type, double cutoffHz) {
  if (!enabled) return 0.5;
  const std::string t = foundation::ascii_lower(type);
  double x = 0.0;
  if (t == "lowpass") {
    // 2000 Hz gives r = 10, half of the logarithmic span, so x = -0.525 and the knob sits at
    // 0.2375.
    const double r = cutoffHz <= 200.0 ? 100.0 : 20000.0 / std::min(cutoffHz, 20000.0);
    x = -(0.95 * std::log(r) / std::log(100.0) + 0.05);
  } else if (t == "highpass") {
    // 400 Hz gives r = 20, the square root of 400, so x = 0.525 and the knob sits at 0.7625.
    const double r = cutoffHz <= 20.0 ? 1.0 : std::min(cutoffHz, 8000.0) / 20.0;
    x = 0.95 * std::log(r) / std::log(400.0) + 0.05;
  }
  return (x + 1.0) / 2.0;
}

std::optional<FilterSetting> filterAt(double position) { return dj_filter::setting(2.0 * position - 1.0); }

double delayTimeMs(double position) { return std::pow(kDelayTimeMaxMs, position); }
// Times under 1 ms count as 1 ms, whose logarithm of 0 is the bottom of the knob.
double delayTimePosition(double timeMs) { return std::log(std::max(timeMs, 1.0)) / std::log(kDelayTimeMaxMs); }
double delayFeedback(double position) { return kDelayFeedbackMax * position; }
double delayFeedbackPosition(double feedback) { return feedback / kDelayFeedbackMax; }
std::string msText(double ms) { return formatNumber("%.0fms", ms); }
std::string feedbackText(double position) { return formatNumber("%.0f%%", 95.0 * position); }

double rollPeriodMs(double position) { return 30.0 + 470.0 * position; }
double rollPosition(double periodMs) { return clamp01((periodMs - 30.0) / 470.0); }
double gaterRateHz(double position) { return 1.0 + 15.0 * position; }
double gaterPosition(double rateHz) { return clamp01((rateHz - 1.0) / 15.0); }
std::string hzText(double hz) { return formatNumber("%.1fHz", hz); }

std::string percentText(double fraction) { return formatNumber("%.0f%%", 100.0 * fraction); }

// The halves differ in slope and meet at 0 dB: 0.25 gives -12, 0.75 gives +6.
double eqDb(double value) { return value < 0.5 ? 2.0 * value * 24.0 - 24.0 : (value - 0.5) * 2.0 * 12.0; }
std::string eqText(double value) { return formatNumber("%+.0f", eqDb(value)); }
double trimDb(double position) { return position * 24.0 - 12.0; }
double trimPosition(double dB) { return (dB + 12.0) / 24.0; }
std::string trimText(double position) { return formatNumber("%+.1f", trimDb(position)); }

LimiterReadout limiterReadout(double g) {
  if (g >= 0.1) {
    return {formatNumber("LIMIT \u2212%.1f dB", g), true, formatNumber("Master limiter reducing by %.1f decibels", g)};
  }
  return {"\u22121 dBFS SAMPLE PEAK", false, "Master limiter idle, ceiling minus one decibel full scale"};
}

long volumeReadout(double masterVolume) {
  const double x = masterVolume * 100.0;
  // NaN has no order for std::clamp to work with, and converting it to an integer is undefined.
  if (std::isnan(x)) return 0;
  // Held well inside long's range, so the truncation below is defined.
  constexpr double kLimit = 1e15;
  return static_cast<long>(std::clamp(x, -kLimit, kLimit));
}

std::string cueMixText(double value) { return formatNumber("%.0f%% MIX", value * 100.0); }
double crossfaderPosition(double value) { return 2.0 * value - 1.0; }

}  // namespace torvex::models::mixer_laws
