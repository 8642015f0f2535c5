/*
 * Works out which member of a duplicate group is kept and words the group's card. The removal and
 * trash texts take their number from othersCount and their plural from pluralEnding, so the help
 * line, dialog and button agree on both. A group of 3 gives 2 and "s", a group of 2 gives 1 and no
 * ending. Nothing is stored here: the clicked keeper comes in as an argument with each call.
 */
#include "prep/prep_duplicate_card.h"

#include <charconv>

#include "foundation/numbers.h"

namespace torvex::models::prep_duplicates {
namespace {

}  // namespace

std::int64_t effectiveKeeper(const PrepDuplicateGroup& group, std::optional<std::int64_t> keeperId) noexcept {
  return keeperId.value_or(group.representativeTrackId);
}

bool isKeeper(const PrepDuplicateGroup& group, std::optional<std::int64_t> keeperId, const PrepTrack& member) noexcept {
  // The empty test must come first, since reading an optional without a value is undefined.
  return member.trackId && *member.trackId == effectiveKeeper(group, keeperId);
}

std::size_t othersCount(const PrepDuplicateGroup& group) noexcept {
  // size() is unsigned, so 0 - 1 would wrap to a huge count; an empty group therefore answers 0
  // directly.
  return group.tracks.empty() ? 0 : group.tracks.size() - 1;
}

std::string_view pluralEnding(const PrepDuplicateGroup& group) noexcept { return group.tracks.size() == 2 ? "" : "s"; }

std::string removeHelpText(const PrepDuplicateGroup& group) {
  return "Removes the other " + foundation::integer_text(othersCount(group)) + " track" + std::string(pluralEnding(group)) +
         " from the library only. Files on disk are not touched.";
}

std::string trashDialogTitle(const PrepDuplicateGroup& group) {
  return "Move " + foundation::integer_text(othersCount(group)) + " file" + std::string(pluralEnding(group)) +
         " to the Torvex trash folder?";
}

std::string trashDialogMessage(const PrepDuplicateGroup& group) {
  return "Keeps the selected track and removes the other " + foundation::integer_text(othersCount(group)) +
         " from the library. Their files move into the app's .torvex-trash folder — nothing is permanently deleted.";
}

std::string trashButtonTitle(const PrepDuplicateGroup& group) {
  return "Move " + foundation::integer_text(othersCount(group)) + " File" + std::string(pluralEnding(group)) + " to Trash Folder";
}

std::string similarityText(double similarity) {
  // "%.0f" without printf: the number text must not follow the locale.
  char buf[400];
  // 0.876 becomes 87.6 and prints as "88". The largest finite double has 309 digits before the
  // point, so 400 characters hold any finite result. to_chars writes no terminating zero, which is
  // why the string is built from buf up to r.ptr.
  const auto r = std::to_chars(buf, buf + sizeof buf, similarity * 100.0, std::chars_format::fixed, 0);
  if (r.ec != std::errc{}) return "% similar";
  return std::string(buf, r.ptr) + "% similar";
}

std::string confidenceText(const PrepDuplicateGroup& group) { return group.confidence + " confidence"; }

PaletteRole confidenceRole(std::string_view confidence) noexcept {
  // The match is exact and case-sensitive: "high" or an empty text falls through to textDim.
  if (confidence == "High") return PaletteRole::good;
  if (confidence == "Medium") return PaletteRole::warn;
  return PaletteRole::textDim;
}

std::string bitrateText(const PrepTrack& member) {
  // Only a missing bitrate gives the dash; a stored 0 still reads "0 kbps".
  if (!member.bitrate) return "—";
  return foundation::integer_text(*member.bitrate) + " kbps";
}

std::optional<std::string> groupCountText(std::size_t groups) {
  if (groups == 0) return std::nullopt;
  return foundation::integer_text(groups) + (groups == 1 ? " group" : " groups");
}

std::string_view emptyStateText(bool duplicatesLoaded) noexcept {
  return duplicatesLoaded
             ? "No pending duplicate groups. Run a scan to check the library again."
             : "Run a scan to find duplicate tracks (compares fingerprints, metadata and audio characteristics).";
}

}  // namespace torvex::models::prep_duplicates
