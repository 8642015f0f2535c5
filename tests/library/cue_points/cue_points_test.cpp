/*
 * Runs one table of inputs through validate_cue_point with a fixed track duration of 240 and
 * compares the outcome with the expected message. A row changes little from a valid cue, so a
 * failure points at one rule; the last row breaks several at once to pin their order.
 */
#include "cue_points/cue_points.h"

#include <gtest/gtest.h>

#include <string>

namespace torvex::cue_points {
namespace {

using models::CueType;

TEST(ValidateCuePoint, TheRuleTable) {
  struct Case {
    CueType type;
    double position;
    std::optional<std::uint8_t> number;
    std::optional<std::string_view> color;
    const char* message;  // empty: valid
  };
  // Both ends of the position range are allowed: 0.0 and 240.0 pass, -0.001 and 240.001 do not.
  // The number range 1 to 8 is enforced for HotCue, while 12 passes on a Memory cue.
  const Case cases[] = {
      {CueType::Memory, 0.0, std::nullopt, std::nullopt, ""},
      {CueType::Memory, 240.0, std::nullopt, std::nullopt, ""},  // exactly the duration
      {CueType::Memory, -0.001, std::nullopt, std::nullopt, "Position must be greater than or equal to 0.0"},
      {CueType::Memory, 240.001, std::nullopt, std::nullopt, "Position 240.001 exceeds track duration 240"},
      {CueType::LoopIn, 250.0, std::nullopt, std::nullopt, "Position 250 exceeds track duration 240"},
      {CueType::HotCue, 1.0, std::nullopt, std::nullopt, "Hot cue number is required for HotCue type"},
      {CueType::HotCue, 1.0, 1, std::nullopt, ""},
      {CueType::HotCue, 1.0, 8, std::nullopt, ""},
      {CueType::HotCue, 1.0, 0, std::nullopt, "Hot cue number must be between 1 and 8, got 0"},
      {CueType::HotCue, 1.0, 9, std::nullopt, "Hot cue number must be between 1 and 8, got 9"},
      {CueType::Memory, 1.0, 12, std::nullopt, ""},
      {CueType::LoopOut, 1.0, std::nullopt, "#a1B2c3", ""},
      {CueType::LoopOut, 1.0, std::nullopt, "#FFFFFF", ""},
      {CueType::Memory, 1.0, std::nullopt, "#FFF", "Color must be in hex format (#RRGGBB), got #FFF"},
      {CueType::Memory, 1.0, std::nullopt, "FFFFFF", "Color must be in hex format (#RRGGBB), got FFFFFF"},
      {CueType::Memory, 1.0, std::nullopt, "#GGGGGG", "Color must be in hex format (#RRGGBB), got #GGGGGG"},
      {CueType::Memory, 1.0, std::nullopt, "#FFFFFFF", "Color must be in hex format (#RRGGBB), got #FFFFFFF"},
      // The first failure wins.
      {CueType::HotCue, -1.0, 0, "bad", "Position must be greater than or equal to 0.0"},
  };
  for (const Case& c : cases) {
    auto valid = validate_cue_point(c.type, c.position, 240.0, c.number, c.color);
    if (std::string(c.message).empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // valid result.
      EXPECT_TRUE(valid) << c.position << ": " << valid.error().message();
    } else {
      // This has to be an ASSERT, because the next line reads error(), which needs a failed
      // result.
      ASSERT_FALSE(valid) << c.message;
      EXPECT_EQ(valid.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace torvex::cue_points
