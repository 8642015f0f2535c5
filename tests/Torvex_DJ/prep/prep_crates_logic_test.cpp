// The crates screen's move targets, indentation, selection and rule-sheet
// identity as plain functions.

#include "prep/prep_crates_logic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace torvex::models {
namespace {

PrepCrate crate(std::int64_t id, std::string name, std::optional<std::int64_t> parent, std::int64_t depth) {
  PrepCrate c;
  c.id = id;
  c.name = std::move(name);
  c.parentId = parent;
  c.depth = depth;
  return c;
}

std::vector<std::int64_t> ids(const std::vector<PrepCrate>& crates) {
  std::vector<std::int64_t> out;
  for (const auto& c : crates) out.push_back(c.id);
  return out;
}

TEST(PrepCratesView, MoveTargetsLeaveOutTheSubtreeAndTheParentInListOrder) {
  // The core's tree order: House > Deep > Deeper > Deepest, House > Tech; Techno; Ambient > Drone.
  const std::vector<PrepCrate> crates = {
      crate(1, "House", std::nullopt, 0),
      crate(2, "Deep", 1, 1),
      crate(3, "Deeper", 2, 2),
      crate(4, "Deepest", 3, 3),
      crate(5, "Tech", 1, 1),
      crate(6, "Techno", std::nullopt, 0),
      crate(8, "Ambient", std::nullopt, 0),
      crate(7, "Drone", 8, 1),
  };
  struct Row {
    std::int64_t crateIndex;
    std::vector<std::int64_t> want;
  };
  const std::vector<Row> rows = {
      {0, {6, 8, 7}},              // House: its whole subtree is blocked
      {1, {5, 6, 8, 7}},           // Deep: neither its parent House nor anything below it
      {3, {1, 2, 5, 6, 8, 7}},     // Deepest: all but itself and Deeper
      {5, {1, 2, 3, 4, 5, 8, 7}},  // Techno (top level): everything else, order kept
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ids(prep_crates::moveTargets(crates, crates[static_cast<std::size_t>(r.crateIndex)])), r.want)
        << crates[static_cast<std::size_t>(r.crateIndex)].name;
  }
  EXPECT_TRUE(prep_crates::moveTargets({crates[0]}, crates[0]).empty());
  EXPECT_FALSE(prep_crates::offersTopLevel(crates[0]));
  EXPECT_TRUE(prep_crates::offersTopLevel(crates[1]));
}

TEST(PrepCratesView, MoveTargetsFindDescendantsListedBeforeTheirParents) {
  // Not the core's order, and a cycle between 3 and 4: whole passes still
  // block every descendant and end.
  const std::vector<PrepCrate> crates = {crate(4, "grandchild", 3, 2),      crate(3, "child", 2, 1),
                                         crate(2, "root", std::nullopt, 0), crate(9, "other", std::nullopt, 0),
                                         crate(10, "loop a", 11, 1),        crate(11, "loop b", 10, 1)};
  EXPECT_EQ(ids(prep_crates::moveTargets(crates, crates[2])), (std::vector<std::int64_t>{9, 10, 11}));
  EXPECT_EQ(ids(prep_crates::moveTargets(crates, crates[4])), (std::vector<std::int64_t>{4, 3, 2, 9}));
}

TEST(PrepCratesView, IndentationComesFromTheCoresDepth) {
  EXPECT_EQ(prep_crates::moveTargetTitle(crate(1, "Deep", 0, 3)), "      Deep");
  EXPECT_EQ(prep_crates::moveTargetTitle(crate(1, "Top", std::nullopt, 0)), "Top");
  EXPECT_EQ(prep_crates::moveTargetTitle(crate(1, "Odd", std::nullopt, -2)), "Odd");
  EXPECT_EQ(prep_crates::moveTargetTitle(crate(1, "x", 0, std::numeric_limits<std::int64_t>::max())).size(),
            static_cast<std::size_t>(prep_crates::kMaxShownDepth) * 2 + 1);
  EXPECT_DOUBLE_EQ(prep_crates::rowLeadingInset(3), 50.0);
  EXPECT_DOUBLE_EQ(prep_crates::rowLeadingInset(0), 8.0);
}

TEST(PrepCratesView, SelectedCrateAndRuleSheetIdentity) {
  const std::vector<PrepCrate> crates = {crate(1, "a", std::nullopt, 0), crate(2, "b", std::nullopt, 0)};
  EXPECT_EQ(prep_crates::selectedCrate(crates, 2)->name, "b");
  EXPECT_EQ(prep_crates::selectedCrate(crates, 3), std::nullopt);
  EXPECT_EQ(prep_crates::selectedCrate(crates, std::nullopt), std::nullopt);
  using prep_crates::RuleSheetMode;
  EXPECT_EQ(RuleSheetMode::create(std::nullopt).id(), "create--1");
  EXPECT_EQ(RuleSheetMode::create(42).id(), "create-42");
  EXPECT_EQ(RuleSheetMode::edit(crates[1]).id(), "edit-2");
  EXPECT_TRUE(RuleSheetMode::edit(crates[1]).isEdit());
  EXPECT_FALSE(RuleSheetMode::create(42).isEdit());
}

}  // namespace
}  // namespace torvex::models
