#pragma once

// The crates screen's choices and texts, without a window: the crates a
// crate may move under, the "Move To" titles, the rows' tree inset, the
// selected crate and the rule sheet's mode with its identity. Crate order
// and depth are the core's: nothing here sorts, filters by name or
// recomputes depth. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "shell/prep_records.h"

namespace torvex::models::prep_crates {

// The crates of `crates`, in list order, that `crate` may move under: not
// the crate itself, none of its descendants at any depth (followed through
// parentId, whatever the list order), and not its current parent.
std::vector<PrepCrate> moveTargets(const std::vector<PrepCrate>& crates, const PrepCrate& crate);

// "Top Level" is offered only to a crate that has a parent.
bool offersTopLevel(const PrepCrate& crate) noexcept;

// Two spaces per tree level, then the name ("      Deep" at depth 3). A
// negative depth counts as 0; depths beyond kMaxShownDepth are shown at that
// depth, so a corrupt depth cannot build a huge text.
inline constexpr std::int64_t kMaxShownDepth = 256;
std::string moveTargetTitle(const PrepCrate& target);

// The row label's leading inset in points: depth × 14 + 8 (depth clamped as
// for the titles).
double rowLeadingInset(std::int64_t depth) noexcept;

// The first listed crate with the selected id; none without a selection or
// when no listed crate has it.
std::optional<PrepCrate> selectedCrate(const std::vector<PrepCrate>& crates, std::optional<std::int64_t> selectedId);

// What the smart-crate rule sheet is opened for.
struct RuleSheetMode {
  struct Create {
    std::optional<std::int64_t> parentId;  // none: a top-level crate
    bool operator==(const Create&) const = default;
  };
  struct Edit {
    PrepCrate crate;
    bool operator==(const Edit&) const = default;
  };
  std::variant<Create, Edit> mode;

  static RuleSheetMode create(std::optional<std::int64_t> parentId) { return {Create{parentId}}; }
  static RuleSheetMode edit(PrepCrate crate) { return {Edit{std::move(crate)}}; }

  bool isEdit() const noexcept { return std::holds_alternative<Edit>(mode); }
  // "create-<parent id>" ("create--1" without a parent), "edit-<crate id>".
  std::string id() const;

  bool operator==(const RuleSheetMode&) const = default;
};

}  // namespace torvex::models::prep_crates
