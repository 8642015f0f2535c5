/*
 * Checks tag edits, colour labels and the JSON summary of a track against the database that the
 * LibraryTest fixture hands out through db(). The tests insert minimal tracks, change them through
 * track_tag, set_track_color or the database itself, and then read back both the returned value
 * and the stored state. Where a whole JSON answer is compared, it is compared as dumped text,
 * which pins key order and nulls along with the values.
 */
#include <gtest/gtest.h>

#include "crate_ops/crate_ops.h"
#include "foundation/json.h"
#include "library/database/db_fixture.h"

namespace torvex::crate_ops {
namespace {

using database::test::minimal_track;
using nlohmann::json;
using Names = std::vector<std::string>;

using TrackTags = database::test::LibraryTest;

std::string text(const json& j) { return foundation::dump_json(j); }

// Each call returns the track's full tag list after the edit, sorted by name: b sends house, deep
// and gets deep, house. Because " House " and "house" reduce to one key, a and b share a single
// tag with a track_count of 2.
TEST_F(TrackTags, TagsAreSharedByTheirTrimmedLowerCaseName) {
  EXPECT_EQ(text(tags_json(db()).value()), R"({"count":0,"tags":[]})");
  const auto a = insert(minimal_track("/a.wav"));
  const auto b = insert(minimal_track("/b.wav"));
  EXPECT_EQ(track_tag(db(), a, EditAction::Add, {" House "}).value(), Names{"house"});
  EXPECT_EQ(track_tag(db(), b, EditAction::Add, {"house", "deep"}).value(), (Names{"deep", "house"}));
  EXPECT_EQ(track_tag(db(), b, EditAction::Add, {"House"}).value(), (Names{"deep", "house"}))
      << "a tag the track has changes nothing";
  const auto listed = tags_json(db()).value();
  EXPECT_EQ(listed["count"], 2);
  EXPECT_EQ(listed["tags"][0]["name"], "house");
  EXPECT_EQ(listed["tags"][0]["track_count"], 2);
  EXPECT_EQ(listed["tags"][0]["color"], nullptr);
  // Searching backwards from position 0 can only match at the very start, so this tests a prefix
  // and leaves the id's value open.
  EXPECT_EQ(text(listed["tags"][0]).rfind(R"({"color":null,"id":)", 0), 0u) << "keys in byte order";

  EXPECT_EQ(track_tag(db(), a, EditAction::Remove, {"deep"}).value(), Names{"house"}) << "no link is no error";
  EXPECT_EQ(track_tag(db(), b, EditAction::Remove, {"DEEP"}).value(), Names{"house"});
  const auto after = tags_json(db()).value();
  EXPECT_EQ(after["count"], 2) << "the tag itself stays";
  // House still comes first although deep sorts before it, so the listing is not in name order.
  EXPECT_EQ(after["tags"][1]["name"], "deep");
  EXPECT_EQ(after["tags"][1]["track_count"], 0);
}

TEST_F(TrackTags, RefusalsNameTheirCause) {
  const auto a = insert(minimal_track("/a.wav"));
  struct Case {
    std::int64_t track;
    Names tags;
    const char* error;
  };
  // An empty list on track 999 reports the track, so the lookup must come before the check for
  // empty tags.
  const Case cases[] = {
      {a, {}, "tags must not be empty"},
      {999, {}, "track 999 not found: Query returned no rows"},
      {a, {"rock", "  "}, "Invalid parameter name: tag name must not be empty"},
  };
  for (const auto& c : cases) {
    const auto r = track_tag(db(), c.track, EditAction::Add, c.tags);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  EXPECT_EQ(db().tags_for_track(a).value(), Names{"rock"}) << "names before the failing one stay";
}

TEST_F(TrackTags, ColoursAreOneToSeven) {
  const auto a = insert(minimal_track("/a.wav"));
  for (const std::int64_t bad : {0, 8}) {
    const auto r = set_track_color(db(), a, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "color must be 1-7 (got " + std::to_string(bad) + ")");
  }
  ASSERT_TRUE(set_track_color(db(), a, 7));
  EXPECT_EQ(db().get_track(a).value().color_label, 7);
  ASSERT_TRUE(set_track_color(db(), a, std::nullopt));
  EXPECT_FALSE(db().get_track(a).value().color_label);
  EXPECT_EQ(set_track_color(db(), 999, 3).error().to_string(), "track 999: Query returned no rows");
}

TEST_F(TrackTags, FactsGatherTagsCratesColourAndLoudness) {
  // An unknown track yields the full set of keys with nulls and empty lists, not an error.
  EXPECT_EQ(text(track_library_depth_json(db(), 999)),
            R"({"color_label":null,"crate_ids":[],"loudness_lufs":null,"loudness_peak_dbtp":null,"tags":[]})");
  const auto a = insert(minimal_track("/a.wav"));
  // The expected text takes the min and max of the two ids, so it asks for ascending crate ids
  // whichever crate got the lower one.
  const auto second = db().create_crate("Second", std::nullopt, std::nullopt, std::nullopt).value();
  const auto first = db().create_crate("First", std::nullopt, std::nullopt, std::nullopt).value();
  ASSERT_TRUE(db().add_tracks_to_crate(second, std::vector<std::int64_t>{a}));
  ASSERT_TRUE(db().add_tracks_to_crate(first, std::vector<std::int64_t>{a}));
  ASSERT_TRUE(db().update_track_loudness(a, -9.5, -0.25));
  ASSERT_TRUE(db().set_track_color(a, 4));
  ASSERT_TRUE(track_tag(db(), a, EditAction::Add, {"b", "a"}));
  EXPECT_EQ(text(track_library_depth_json(db(), a)),
            R"({"color_label":4,"crate_ids":[)" + std::to_string(std::min(first, second)) + "," +
                std::to_string(std::max(first, second)) +
                R"(],"loudness_lufs":-9.5,"loudness_peak_dbtp":-0.25,"tags":["a","b"]})");
}

}  // namespace
}  // namespace torvex::crate_ops
