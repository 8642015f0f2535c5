#pragma once

// The mixer's and the effect rack's laws: knob position <-> stored value
// for every unit, and the texts the mixer shows (EQ, trim, limiter, volume
// and the units' readouts). Pure functions, no Qt.

#include <optional>
#include <string>
#include <string_view>

#include "perform/deck_logic.h"

namespace torvex::models::mixer_laws {

// ---- the one-knob filter ----
// The knob position of a stored filter: 0.5 when off; a lowpass from
// 20000 Hz down to 200 Hz at 0.475 .. 0, a highpass from 20 Hz up to
// 8000 Hz at 0.525 .. 1; cutoffs beyond pin the knob at the end of its
// half; any other type sits at the centre.
double filterPosition(bool enabled, std::string_view type, double cutoffHz);
// What a knob move to `position` sets: none switches the filter off.
std::optional<FilterSetting> filterAt(double position);

// ---- delay ----
inline constexpr double kDelayTimeMaxMs = 2000.0;
inline constexpr double kDelayFeedbackMax = 0.95;
double delayTimeMs(double position);  // 2000^p
double delayTimePosition(double timeMs);
double delayFeedback(double position);  // 0.95 p
double delayFeedbackPosition(double feedback);
std::string msText(double ms);              // "45ms"
std::string feedbackText(double position);  // "%.0f%%" of 95 p

// ---- roll and gater ----
double rollPeriodMs(double position);  // 30 + 470 p
double rollPosition(double periodMs);  // clamped to 0..1
double gaterRateHz(double position);   // 1 + 15 p
double gaterPosition(double rateHz);   // clamped to 0..1
std::string hzText(double hz);         // "8.5Hz"

// "%.0f%%" of 100 x: 0.3499999940395355 reads 35%.
std::string percentText(double fraction);

// ---- channel strip ----
// The EQ readout in dB: -24 .. 0 below the centre, 0 .. +12 above.
double eqDb(double value);
std::string eqText(double value);  // "%+.0f" of eqDb
double trimDb(double position);    // -12 .. +12
double trimPosition(double trimDb);
std::string trimText(double position);  // "%+.1f"

// ---- master column ----
struct LimiterReadout {
  std::string text;
  bool reducing = false;  // drawn in the standard red
  std::string accessibility;
};
// 0.1 dB and more reads "LIMIT −2.3 dB"; less, and not a number, reads idle.
LimiterReadout limiterReadout(double gainReductionDb);
// The truncated master volume x 100; not a number reads 0, huge values
// are held inside the integer range.
long volumeReadout(double masterVolume);
std::string cueMixText(double value);  // "100% MIX"
// The engine's crossfader position for the view's 0..1.
double crossfaderPosition(double value);

}  // namespace torvex::models::mixer_laws
