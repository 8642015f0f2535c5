#pragma once

// The rule a new cue point of a track must pass before it is stored
// (Database::add_cue_point stores without checking). Reads no database;
// any thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/result.h"
#include "models/models.h"

namespace torvex::cue_points {

// Checks in this order and answers the first failure:
// - "Position must be greater than or equal to 0.0";
// - "Position P exceeds track duration D" (both in their shortest decimal
//   form, whole values without a fraction); a position equal to the
//   duration passes;
// - for a hot cue only: "Hot cue number is required for HotCue type", "Hot
//   cue number must be between 1 and 8, got N";
// - a colour, when given, is "#" and six hexadecimal digits: "Color must be
//   in hex format (#RRGGBB), got " and the colour as given.
foundation::Result<void> validate_cue_point(models::CueType type, double position_seconds, double duration_seconds,
                                            std::optional<std::uint8_t> hot_cue_number,
                                            std::optional<std::string_view> color);

// The colour rule alone (a cue point's change checks it too): "#" and six
// hexadecimal digits, else "Color must be in hex format (#RRGGBB), got "
// and the colour as given.
foundation::Result<void> validate_color(std::string_view color);

}  // namespace torvex::cue_points
