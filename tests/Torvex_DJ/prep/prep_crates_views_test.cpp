// The crates screen, its crate detail with the track picker and the smart
// crate rule sheet over a scripted preparation core (no core calls), drawn
// on the run's X server and saved as PNGs in build/screenshots/.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Torvex_DJ/support/gui_test_support.h"
#include "view_shot.h"

namespace torvex::viewshot {
namespace prep_crates_views_test {

using test::textsOf;

// The crates screen alone, 1100 x 640, over the given state.
Result shoot(const std::string& stateJson, Options options = {}) {
  // The options are a copy, so setting the view here does not reach back to the caller.
  options.view = "PrepCratesView";
  // A default QSize is invalid, which marks "no size given"; a size the caller did set is kept.
  if (!options.size.isValid()) options.size = QSize(1100, 640);
  return test::shootState(stateJson, options);
}

// A missing name gives "<absent>" instead of an exception, so a failed comparison shows that the
// item was not drawn, as opposed to drawn with an empty text.
std::string textOr(const std::map<QString, QString>& texts, const QString& name) {
  const auto it = texts.find(name);
  return it == texts.end() ? "<absent>" : it->second.toStdString();
}

// A tree of depths 0 to 3, a smart crate with a colour, two tags and the
// selected crate's tracks.
constexpr const char* kTree = R"j("crateList": {"count": 6, "crates": [
    {"id": 1, "name": "Warm-up", "depth": 0, "color": 4, "is_smart": false, "track_count": 12, "has_rules": false},
    {"id": 2, "name": "Deep House", "parent_id": 1, "depth": 1, "is_smart": false, "track_count": 3, "has_rules": false},
    {"id": 3, "name": "Late Night Dubs", "parent_id": 2, "depth": 2, "color": 6, "is_smart": false, "track_count": 0, "has_rules": false},
    {"id": 4, "name": "Rare Cuts", "parent_id": 3, "depth": 3, "is_smart": false, "track_count": 2, "has_rules": false},
    {"id": 5, "name": "Peak Time 124-128", "depth": 0, "color": 1, "is_smart": true, "track_count": 48, "has_rules": true},
    {"id": 6, "name": "Closing", "depth": 0, "is_smart": false, "track_count": 0, "has_rules": false}]},
  "tagList": {"count": 2, "tags": [{"id": 1, "name": "peak-hour", "track_count": 9},
                                   {"id": 2, "name": "vocal", "track_count": 4}]},
  "crateTracks": {"count": 3, "tracks": [
    {"id": 11, "path": "/m/a.flac", "title": "Gravity Well", "artist": "Mira Lane", "album": "", "duration": 372, "bpm": 124, "key": "8A"},
    {"id": 12, "path": "/m/b.flac", "title": "Northern Lights (Extended Mix)", "artist": "Kobe & Sato", "album": "", "duration": 415.4},
    {"id": 13, "path": "/m/c.flac", "title": "Untitled", "artist": "", "album": "", "duration": 0}]})j";

// The state scripts no answers at all, so both lists are empty and each has to show its own hint.
TEST(PrepCratesViews, AnEmptyListShowsItsHintsAndThePlaceholder) {
  const Result r = shoot("{}");
  // Saved before the check, here and in the tests below, so that a failed shot can still leave a
  // picture to look at.
  test::saveShot(r, "prep_crates_empty");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "crates.empty"), "No crates yet — name one below, or make a smart crate from rules.");
  EXPECT_EQ(textOr(t, "crates.noTags"), "No tags yet — tag tracks from a crate's track list.");
}

TEST(PrepCratesViews, TheTreeIsIndentedByDepthAndTheSelectedCrateShowsItsTracks) {
  // kTree holds members without the outer braces, so that it can be set into "answers" and
  // followed by more members. The selection is a crate id: 2 is "Deep House".
  const Result r = shoot(std::string(R"j({"prep": {"answers": {)j") + kTree + R"j(}}, "crateDetail": {"select": 2}})j");
  test::saveShot(r, "prep_crates_tree_selected");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  // The ids run from 1 to 6 in list order, so row4 is the crate with id 4, the deepest one at
  // depth 3. The inset itself is to be seen in the saved picture.
  EXPECT_EQ(textOr(t, "crates.row4.name"), "Rare Cuts");
  EXPECT_EQ(textOr(t, "crates.row5.count"), "48");
  EXPECT_EQ(textOr(t, "crateDetail.name"), "Deep House");
  EXPECT_EQ(textOr(t, "crateDetail.addTracks"), "Add Tracks…");
}

TEST(PrepCratesViews, TheDetailShowsThePickerWithTickedAndHeldResults) {
  // The added text starts with a comma because kTree ends without one. The three results cover
  // three cases: track 11 is already in the selected crate, 21 is picked, and 22 is neither.
  const std::string state = std::string(R"j({"prep": {"answers": {)j") + kTree +
                            R"j(, "librarySearch": {"count": 3, "exact": false, "hint": null, "tracks": [
    {"id": 11, "path": "/m/a.flac", "title": "Gravity Well", "artist": "Mira Lane", "album": "", "duration": 372},
    {"id": 21, "path": "/m/d.flac", "title": "Gravity (Dub)", "artist": "Oran", "album": "", "duration": 301},
    {"id": 22, "path": "/m/e.flac", "title": "Anti-Gravity", "artist": "Sela", "album": "", "duration": 254}]}}},
  "crateDetail": {"select": 2, "searchQuery": "gravity", "picked": [21]}})j";
  // What is tested here is that the view draws without an error; the marks on the results are left
  // to the picture.
  const Result r = shoot(state);
  test::saveShot(r, "prep_crates_detail_picker");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
}

TEST(PrepCratesViews, TheRuleSheetWarnsAboutRulesItCannotShow) {
  // The core hands over the rules as JSON text inside JSON, hence the escaped quotes. The "not"
  // entry inside the group has no field, operator or values, so it cannot become one of the
  // builder's rows, and the sheet has to warn.
  const std::string state = std::string(R"j({"prep": {"answers": {)j") + kTree +
                            R"j(, "crateRules": "{\"type\":\"group\",\"operator\":\"and\",\"rules\":[{\"type\":\"not\",\"rule\":{}}]}",
    "crateQuery": {"total": 1, "count": 1, "tracks": [{"id": 11, "path": "/m/a.flac", "title": "Gravity Well", "artist": "Mira Lane", "album": "", "duration": 372}]}}},
  "ruleSheet": {"mode": "edit", "crate": {"crateId": 5, "name": "Peak Time 124-128", "isSmart": true, "hasRules": true},
                "matchAll": true,
                "rows": [{"field": "bpm", "op": "between", "v1": "124", "v2": "128"},
                         {"field": "genre", "op": "eq", "v1": "House"}]}})j";
  const Result r = shoot(state);
  test::saveShot(r, "prep_crates_rule_sheet_warning");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "ruleSheet.warning"),
            "These rules were authored outside the builder (nested groups). Saving replaces them with what you "
            "build here.");
  EXPECT_EQ(textOr(t, "ruleSheet.title"), "Edit Smart Crate Rules");
  // A total of one takes the singular "track"; the example below it is built from that result's
  // artist and title.
  EXPECT_EQ(textOr(t, "ruleSheet.previewText"), "1 matching track right now");
  EXPECT_EQ(textOr(t, "ruleSheet.example"), "e.g. Mira Lane — Gravity Well");
}

TEST(PrepCratesViews, ANewSmartCrateSheetStartsAskingForARule) {
  // A null parentId asks for a crate at the top level. There are no rows and no scripted answers.
  const Result r = shoot(R"j({"ruleSheet": {"mode": "create", "parentId": null}})j");
  test::saveShot(r, "prep_crates_rule_sheet_new");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "ruleSheet.title"), "New Smart Crate");
  // With no complete rule there is nothing to query, so the sheet shows this request in place of a
  // count.
  EXPECT_EQ(textOr(t, "ruleSheet.previewText"), "Fill in at least one rule to preview matches.");
}

}  // namespace prep_crates_views_test
}  // namespace torvex::viewshot
