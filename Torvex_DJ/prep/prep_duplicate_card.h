#pragma once

// The duplicates screen's choices and texts, without a window: the keeper of
// a card, the number of members a resolve removes, the card texts with their
// plural rule, the badges' texts and tints, the header's group count and the
// empty-state text. Pure functions of PrepDuplicateGroup; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/palette_role.h"
#include "shell/prep_records.h"

namespace torvex::models::prep_duplicates {

// The keeper the card's buttons send: the clicked member's id when one was
// clicked, else the group's representative track.
std::int64_t effectiveKeeper(const PrepDuplicateGroup& group, std::optional<std::int64_t> keeperId) noexcept;
// The member is the keeper when its trackId equals the effective keeper; a
// member without a library id never is.
bool isKeeper(const PrepDuplicateGroup& group, std::optional<std::int64_t> keeperId, const PrepTrack& member) noexcept;

// n: the members minus one, never below 0.
std::size_t othersCount(const PrepDuplicateGroup& group) noexcept;
// "" for a group of exactly 2 members, "s" otherwise (also for 1 member,
// whose n is 0).
std::string_view pluralEnding(const PrepDuplicateGroup& group) noexcept;

// "Removes the other n track(s) from the library only. Files on disk are not touched."
std::string removeHelpText(const PrepDuplicateGroup& group);
// "Move n file(s) to the Torvex trash folder?"
std::string trashDialogTitle(const PrepDuplicateGroup& group);
// "Keeps the selected track and removes the other n from the library. ..."
std::string trashDialogMessage(const PrepDuplicateGroup& group);
// "Move n File(s) to Trash Folder"
std::string trashButtonTitle(const PrepDuplicateGroup& group);

// similarity × 100 with no decimals, then "% similar" ("88% similar").
std::string similarityText(double similarity);
// "<confidence> confidence".
std::string confidenceText(const PrepDuplicateGroup& group);
// good for "High", warn for "Medium", textDim for anything else.
PaletteRole confidenceRole(std::string_view confidence) noexcept;
// "<bitrate> kbps", or "—" without one.
std::string bitrateText(const PrepTrack& member);

// The header's "1 group" / "N groups"; none for no groups (no count shown).
std::optional<std::string> groupCountText(std::size_t groups);
// The body without groups: before the first fetch an invitation to scan,
// afterwards that nothing is pending.
std::string_view emptyStateText(bool duplicatesLoaded) noexcept;

}  // namespace torvex::models::prep_duplicates
