/*
 * Checks how a PrepTrack is read from JSON, written back, compared, hashed and labelled with its
 * duration. The optional-member cases go through the decode helper, which puts the five required
 * members in front of the extra one, so a refusal there comes from the extra member alone. The
 * tables pair an input with its expected answer and print the input when a check fails.
 */
#include "models/prep_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace torvex::models {
namespace {

constexpr const char* kBase = R"("path":"/m/a.mp3","title":"T","artist":"A","album":"L","duration":241.6)";

// An empty extra adds no comma, since a trailing comma would make the object invalid JSON and fail
// the case for the wrong reason.
std::optional<PrepTrack> decode(const std::string& extra) {
  return PrepTrack::decode("{" + std::string(kBase) + (extra.empty() ? "" : "," + extra) + "}");
}

TEST(PrepTrack, DecodesTheListedKeysAndDropsTheOthers) {
  const auto t = PrepTrack::decode(
      R"({"id":7,"path":"/m/a.mp3","title":"T","artist":"A","album":"L","duration":241.6,"bitrate":320,"bpm":128,)"
      R"("key":"Am","fingerprint":"AQAA","musicbrainz_id":"mb","artwork_path":"/art.jpg","stems_model":"v1",)"
      R"("energy":0.7,"added_at":"2026-01-01T00:00:00+00:00","color_label":3})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->trackId, 7);
  EXPECT_EQ(t->id(), 7);
  EXPECT_EQ(t->bitrate, 320);
  EXPECT_EQ(t->bpm, 128.0);
  EXPECT_EQ(t->stemsModel, "v1");
  EXPECT_EQ(PrepTrack::decode(t->encode()), t);
}

TEST(PrepTrack, RequiredAndOptionalFieldsByTheRules) {
  struct Case {
    std::string json;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {R"({"path":"/p","title":"T","artist":"A","album":null,"duration":1})", false},
      {R"({"path":"/p","title":"T","album":"L","duration":1})", false},
      {R"({"path":"/p","title":"T","artist":"A","album":"L","duration":"1"})", false},
      {R"({"path":"/p","title":"T","artist":"A","album":"L"})", false},
      {R"([1,2])", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PrepTrack::decode(c.json).has_value(), c.decodes) << c.json;

  // A whole number may be written with a zero fraction (320.0) but not with a real one (320.5),
  // and text does not pass for a number. The id limit is that of a signed 64-bit integer: one
  // above 9223372036854775807 refuses the whole record instead of wrapping.
  const std::vector<std::pair<std::string, bool>> extras = {
      {R"("id":null)", true},          {R"("bitrate":320.5)", false}, {R"("bitrate":320.0)", true},
      {R"("bitrate":"320")", false},   {R"("bpm":"128")", false},     {R"("key":5)", false},
      {R"("key":null)", true},         {R"("id":9223372036854775807)", true},
      {R"("id":9223372036854775808)", false},                        {R"("id":-3)", true},
      {R"("stems_model":false)", false}};
  for (const auto& [extra, ok] : extras) EXPECT_EQ(decode(extra).has_value(), ok) << extra;

  const auto without = decode("");
  ASSERT_TRUE(without);
  EXPECT_EQ(without->trackId, std::nullopt);
  EXPECT_EQ(without->id(), -1);
  EXPECT_EQ(decode(R"("id":null)")->id(), -1);
}

TEST(PrepTrack, EqualityAndHashCoverEveryField) {
  const PrepTrack a = *decode(R"("id":1,"key":"Am")");
  PrepTrack b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<PrepTrack>{}(a), std::hash<PrepTrack>{}(b));
  b.key.reset();
  EXPECT_NE(a, b);
  PrepTrack c = a;
  // An empty string counts as a value and differs from the absent one in a.
  c.stemsModel = "";
  EXPECT_NE(a, c);
  std::unordered_set<PrepTrack> set{a, b, c, a};
  EXPECT_EQ(set.size(), 3u);
}

TEST(PrepTrack, DurationLabels) {
  const double inf = std::numeric_limits<double>::infinity();
  // Seconds are rounded before they are split: 59.5 becomes 60 and reads 1:00, 241.6 becomes 242
  // and reads 4:02. Minutes do not roll over into hours, so 3725 = 62 * 60 + 5 reads 62:05. Zero,
  // negative and non-finite durations give the dash, while 0.4 is positive and gives 0:00.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "—"},   {-3.0, "—"},  {inf, "—"},   {std::nan(""), "—"}, {0.4, "0:00"},
      {59.5, "1:00"}, {61.0, "1:01"}, {3725.0, "62:05"}, {241.6, "4:02"}};
  for (const auto& [seconds, label] : cases) {
    PrepTrack t;
    t.duration = seconds;
    EXPECT_EQ(t.durationLabel(), label) << seconds;
  }
}

}  // namespace
}  // namespace torvex::models
