#include "prep/prep_crates_logic.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "foundation/numbers.h"

namespace torvex::models::prep_crates {
namespace {

std::int64_t shownDepth(std::int64_t depth) noexcept { return std::clamp<std::int64_t>(depth, 0, kMaxShownDepth); }

}  // namespace

std::vector<PrepCrate> moveTargets(const std::vector<PrepCrate>& crates, const PrepCrate& crate) {
  std::unordered_set<std::int64_t> blocked{crate.id};
  // Whole passes until one adds nothing: a child listed before its parent
  // (or a cycle in a broken tree) is still caught, and the loop ends because
  // every pass that goes on has grown the finite set.
  for (bool grew = true; grew;) {
    grew = false;
    for (const PrepCrate& c : crates) {
      if (c.parentId && blocked.contains(*c.parentId) && blocked.insert(c.id).second) grew = true;
    }
  }
  std::vector<PrepCrate> targets;
  for (const PrepCrate& c : crates) {
    if (blocked.contains(c.id)) continue;
    if (crate.parentId && c.id == *crate.parentId) continue;
    targets.push_back(c);
  }
  return targets;
}

bool offersTopLevel(const PrepCrate& crate) noexcept { return crate.parentId.has_value(); }

std::string moveTargetTitle(const PrepCrate& target) {
  return std::string(static_cast<std::size_t>(shownDepth(target.depth)) * 2, ' ') + target.name;
}

double rowLeadingInset(std::int64_t depth) noexcept { return static_cast<double>(shownDepth(depth)) * 14.0 + 8.0; }

std::optional<PrepCrate> selectedCrate(const std::vector<PrepCrate>& crates, std::optional<std::int64_t> selectedId) {
  if (!selectedId) return std::nullopt;
  const auto it = std::find_if(crates.begin(), crates.end(), [&](const PrepCrate& c) { return c.id == *selectedId; });
  if (it == crates.end()) return std::nullopt;
  return *it;
}

std::string RuleSheetMode::id() const {
  if (const auto* e = std::get_if<Edit>(&mode)) return "edit-" + foundation::integer_text(e->crate.id);
  const auto& c = std::get<Create>(mode);
  return "create-" + foundation::integer_text(c.parentId.value_or(-1));
}

}  // namespace torvex::models::prep_crates
