// Library readiness, the duplicate review and its resolution, the AcoustID
// key, and the playlist reorder.

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>

#include "duplicates/duplicates.h"
#include "foundation/json.h"
#include "foundation/os_error.h"
#include "foundation/unicode.h"
#include "prep_jobs/detail/seams.h"
#include "prep_jobs/prep_jobs.h"
#include "settings_commands/settings_commands.h"

#ifndef TORVEX_ACOUSTID_BUILTIN_KEY
// Used only when the build has not already set the macro; the guard above lets a value from the
// build win.
#define TORVEX_ACOUSTID_BUILTIN_KEY ""
#endif

namespace torvex::prep_jobs {

namespace {

// Absent and empty count alike; text of spaces alone is not blank.
bool blank(const std::optional<std::string>& text) { return !text || text->empty(); }

// Copies the trimmed part into its own string, so the result does not depend on the buffer behind
// the view.
std::string trimmed(std::string_view text) { return std::string(foundation::trim_unicode_space(text)); }

}  // namespace

// Counts the gaps in one pass over the track list. A failure to read the tracks or the stems count
// fails the call, while crates and tags are extras that fall back to 0.
database::DbResult<nlohmann::json> library_stats(const database::Database& db) {
  auto tracks = db.get_all_tracks();
  if (!tracks) return tracks.error();
  std::uint64_t missing_bpm = 0, missing_key = 0, missing_fp = 0, unenriched = 0, missing_art = 0,
                missing_loudness = 0;
  for (const auto& t : *tracks) {
    // The negation gives a bool, which adds 1 for a track without the value and 0 otherwise.
    missing_bpm += !t.bpm;
    missing_key += blank(t.key);
    missing_fp += blank(t.fingerprint);
    // Only presence is tested here, not emptiness as for the key, the fingerprint and the artwork
    // path.
    unenriched += !t.musicbrainz_id;
    missing_art += blank(t.artwork_path);
    missing_loudness += !t.loudness_lufs;
  }
  auto separated = db.count_tracks_with_stems();
  if (!separated) return separated.error();
  const auto crates = db.get_crate_count();
  const auto tags = db.get_tag_count();

  nlohmann::json out = nlohmann::json::object();
  out["total"] = static_cast<std::uint64_t>(tracks->size());
  out["missing_bpm"] = missing_bpm;
  out["missing_key"] = missing_key;
  out["missing_fingerprint"] = missing_fp;
  out["unenriched"] = unenriched;
  out["missing_art"] = missing_art;
  out["missing_loudness"] = missing_loudness;
  // Clamped before the cast: a count of -1 would otherwise turn into 18446744073709551615.
  out["separated"] = static_cast<std::uint64_t>(std::max<std::int64_t>(*separated, 0));
  // A 0 here can mean no crates or a count that could not be read; the same goes for the tags.
  out["crates"] = crates ? static_cast<std::uint64_t>(std::max<std::int64_t>(*crates, 0)) : 0u;
  out["tags"] = tags ? static_cast<std::uint64_t>(std::max<std::int64_t>(*tags, 0)) : 0u;
  return out;
}

database::DbResult<nlohmann::json> duplicate_groups_json(const database::Database& db) {
  auto groups = db.get_duplicate_groups(std::string_view("pending"));
  if (!groups) return groups.error();
  nlohmann::json list = nlohmann::json::array();
  for (const auto& group : *groups) {
    nlohmann::json tracks = nlohmann::json::array();
    for (std::int64_t id : group.track_ids) {
      // A member that cannot be read is left out, so this list can be shorter than the group's
      // track_ids.
      if (auto track = db.get_track(id)) tracks.push_back(foundation::to_json_value(*track));
    }
    // With fewer than two tracks there is nothing to compare: a group of three with two unreadable
    // members is dropped from the answer, but its stored status stays pending.
    if (tracks.size() < 2) continue;
    nlohmann::json g = nlohmann::json::object();
    g["id"] = group.id.value_or(0);
    g["status"] = group.status;
    g["classification"] = duplicates::classification_name(group.classification);
    g["confidence"] = duplicates::confidence_name(group.confidence);
    g["similarity"] = group.highest_similarity;
    g["representative_track_id"] = group.representative_track_id;
    g["tracks"] = std::move(tracks);
    list.push_back(std::move(g));
  }
  nlohmann::json out = nlohmann::json::object();
  // Must be taken before the list is moved into the answer on the next line.
  out["count"] = list.size();
  out["groups"] = std::move(list);
  return out;
}

// All checks come before the first change. Then the members are handled one by one, a failure is
// noted without stopping the rest, and the group is marked only if none failed. A group left
// unresolved can be passed in again to work through the members that remain.
foundation::Result<nlohmann::json> resolve_duplicate_group(const database::Database& db,
                                                           const std::filesystem::path& data_dir,
                                                           std::int64_t group_id, std::int64_t keep_track_id,
                                                           bool delete_files) {
  // Asks without a status filter, so a group resolved earlier gets its own message below instead
  // of "not found".
  auto groups = db.get_duplicate_groups(std::nullopt);
  if (!groups) return groups.error().as_error();
  const auto group = std::find_if(groups->begin(), groups->end(),
                                  [&](const duplicates::DuplicateGroup& g) { return g.id == group_id; });
  if (group == groups->end()) return foundation::Error(fmt::format("duplicate group {} not found", group_id));
  if (group->status == "resolved") {
    return foundation::Error(fmt::format("duplicate group {} is already resolved", group_id));
  }
  const auto& members = group->track_ids;
  // A group's members are read from its pairs, which go with their tracks: a
  // resolution interrupted after its last row was removed (the process
  // killed before the group was marked) leaves the group pending with no
  // member. Nothing is left to move or remove; it is marked resolved.
  if (members.empty()) {
    // NoRow passes as success: the group row has gone since it was read, which leaves nothing to
    // mark.
    if (auto marked = db.update_duplicate_group_status(group_id, "resolved");
        !marked && marked.error().kind() != database::DbErrorKind::NoRow) {
      return marked.error().as_error();
    }
    nlohmann::json out = nlohmann::json::object();
    out["group_id"] = group_id;
    out["kept_track_id"] = keep_track_id;
    out["removed_from_library"] = 0u;
    out["files_trashed"] = 0u;
    out["delete_files"] = delete_files;
    out["resolved"] = true;
    out["errors"] = nlohmann::json::array();
    return out;
  }
  // Guards the loop below, which removes every member that is not keep_track_id: with an id from
  // outside the group it would spare none of them. It has to follow the empty case, where no id
  // could pass.
  if (std::find(members.begin(), members.end(), keep_track_id) == members.end()) {
    return foundation::Error(fmt::format("track {} is not a member of duplicate group {}", keep_track_id, group_id));
  }

  // Computed once, so the files of one call share a folder even when the clock moves on to the
  // next second. The folder itself is made only by the first move.
  const std::filesystem::path trash = trash_folder(data_dir);
  // The kept file, to recognise a member whose path leads to it.
  std::optional<std::string> kept_path;
  if (auto kept = db.get_track(keep_track_id)) kept_path = kept->path;

  std::uint64_t removed = 0;
  std::uint64_t trashed = 0;
  std::vector<std::string> errors;
  // Notes a failure instead of returning, so one stubborn row does not keep the other members from
  // being handled.
  const auto remove_row = [&](std::int64_t id) {
    if (auto gone = db.delete_track(id); !gone) {
      errors.push_back(fmt::format("track {}: could not remove row: {}", id, gone.error().to_string()));
    } else {
      ++removed;
    }
  };

  for (std::int64_t id : members) {
    if (id == keep_track_id) continue;
    auto track = db.get_track(id);
    if (!track) continue;
    if (!delete_files) {
      remove_row(id);
      continue;
    }
    struct stat st {};
    // stat() follows links, so a link whose target is gone counts as missing and its track loses
    // only the row.
    const bool exists = ::stat(track->path.c_str(), &st) == 0;
    // Two rows can reach one file, for example through a linked folder. Moving it for the
    // duplicate would take the file away from the kept track as well.
    if (!exists || (kept_path && same_file(track->path, *kept_path))) {
      remove_row(id);
      continue;
    }
    // The file goes first and the row second. If the move fails, the row stays and still points to
    // the file in its old place.
    auto moved = move_to_trash(track->path, trash);
    if (!moved) {
      errors.push_back(fmt::format("{}: could not move to trash: {}", track->path, moved.error().message()));
      continue;
    }
    ++trashed;
    // If this fails after the move, the row remains with a path that no longer exists; a later
    // call then takes the missing-file branch above and removes the row alone.
    remove_row(id);
  }

  bool resolved = false;
  // One error is enough to leave the group as it was. With members 1, 2 and 3, track 1 kept and
  // the move of 3 failing, the answer has one removed row, one error and resolved false. Marking
  // it anyway would hide it from duplicate_groups_json and make the next call refuse it.
  if (errors.empty()) {
    // Removing the group's representative removes the group row with it (its
    // foreign key cascades): then there is nothing left to mark, and the
    // group is as resolved as it can be.
    if (auto marked = db.update_duplicate_group_status(group_id, "resolved");
        !marked && marked.error().kind() != database::DbErrorKind::NoRow) {
      return marked.error().as_error();
    }
    resolved = true;
  }
  nlohmann::json out = nlohmann::json::object();
  out["group_id"] = group_id;
  out["kept_track_id"] = keep_track_id;
  out["removed_from_library"] = removed;
  out["files_trashed"] = trashed;
  out["delete_files"] = delete_files;
  out["resolved"] = resolved;
  out["errors"] = errors;
  return out;
}

std::string_view builtin_acoustid_key() { return TORVEX_ACOUSTID_BUILTIN_KEY; }

// Each source is trimmed before it is tested, so one that holds only spaces counts as empty and
// the next is tried.
std::optional<AcoustidKey> resolve_acoustid_key(const database::Database& db) {
  // A store or row that cannot be read leaves the later sources.
  if (auto stored = settings_commands::find_stored_acoustid_api_key(db); stored && *stored) {
    std::string key = trimmed((*stored)->key);
    if (!key.empty()) return AcoustidKey{std::move(key), (*stored)->from_legacy_row ? "legacy_db" : "keychain"};
  }
  // getenv() needs a terminated string, which a string_view does not promise, hence the copy. It
  // answers null for an unset variable, which must not reach trimmed().
  if (const char* env = std::getenv(std::string(kAcoustidVariable).c_str()); env != nullptr) {
    std::string key = trimmed(env);
    if (!key.empty()) return AcoustidKey{std::move(key), "env"};
  }
  std::string builtin = trimmed(builtin_acoustid_key());
  if (!builtin.empty()) return AcoustidKey{std::move(builtin), "built-in"};
  return std::nullopt;
}

foundation::Result<void> apply_playlist_order(const database::Database& db, std::int64_t playlist_id,
                                              const std::vector<std::int64_t>& ordered_track_ids) {
  auto tracks = db.get_playlist_tracks(playlist_id);
  if (!tracks) return tracks.error().as_error();
  std::set<std::int64_t> members;
  for (const auto& t : *tracks) {
    // A track without an id cannot be named in the given order, so it is not counted either.
    if (t.id) members.insert(*t.id);
  }
  // Both tests are needed, since a set drops repeats. For members 1, 2, 3 the order 1, 2, 2, 3
  // gives an equal set but four entries against three; the order 1, 2, 2 has the right size but
  // lacks 3.
  const std::set<std::int64_t> given(ordered_track_ids.begin(), ordered_track_ids.end());
  if (ordered_track_ids.size() != members.size() || given != members) {
    return foundation::Error(
        fmt::format("reorder must pass the playlist's full track set exactly once (playlist has {} tracks, got {})",
                    members.size(), ordered_track_ids.size()));
  }
  // Positions count from 0 in the given order: 7, 3, 9 becomes (7, 0), (3, 1), (9, 2).
  std::vector<std::pair<std::int64_t, std::int32_t>> positions;
  positions.reserve(ordered_track_ids.size());
  for (std::size_t i = 0; i < ordered_track_ids.size(); ++i) {
    positions.emplace_back(ordered_track_ids[i], static_cast<std::int32_t>(i));
  }
  if (auto written = db.reorder_playlist_tracks(playlist_id, positions); !written) return written.error().as_error();
  return {};
}

}  // namespace torvex::prep_jobs
