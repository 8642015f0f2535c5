/*
 * Checks a cue point by returning at the first broken rule, so later tests can rely on the earlier
 * ones. validate_cue_point hands a given colour to validate_color, which gives both entry points
 * the same rule and message.
 */
#include "cue_points/cue_points.h"

#include <algorithm>
#include <string>

#include "foundation/numbers.h"

namespace torvex::cue_points {
namespace {

bool hex_digit(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The size test comes first, so color[0] and begin() + 1 are never reached on a shorter view.
// "#1a2B3c" passes; "#fff" stops at its length of 4.
bool hex_color(std::string_view color) noexcept {
  return color.size() == 7 && color[0] == '#' && std::all_of(color.begin() + 1, color.end(), hex_digit);
}

}  // namespace

foundation::Result<void> validate_cue_point(models::CueType type, double position_seconds, double duration_seconds,
                                            std::optional<std::uint8_t> hot_cue_number,
                                            std::optional<std::string_view> color) {
  using foundation::Error;
  if (position_seconds < 0.0) return Error("Position must be greater than or equal to 0.0");
  if (position_seconds > duration_seconds) {
    return Error("Position " + foundation::format_decimal(position_seconds) + " exceeds track duration " +
                 foundation::format_decimal(duration_seconds));
  }
  // For the other types a given number is ignored, whatever its value.
  if (type == models::CueType::HotCue) {
    if (!hot_cue_number) return Error("Hot cue number is required for HotCue type");
    if (*hot_cue_number < 1 || *hot_cue_number > 8) {
      return Error("Hot cue number must be between 1 and 8, got " + std::to_string(*hot_cue_number));
    }
  }
  if (color) return validate_color(*color);
  return {};
}

foundation::Result<void> validate_color(std::string_view color) {
  if (!hex_color(color)) return foundation::Error("Color must be in hex format (#RRGGBB), got " + std::string(color));
  return {};
}

}  // namespace torvex::cue_points
