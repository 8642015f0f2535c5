#include "duplicate_commands/duplicate_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <unordered_map>

#include "command_frame/command_frame.h"
#include "prep_jobs/prep_jobs.h"

namespace torvex::duplicate_commands {
namespace {

using nlohmann::ordered_json;

constexpr webshell::LibraryOpener kOpener{"Failed to get app data dir: ", false, "", "Failed to open database: "};
constexpr std::string_view kProgressEvent = "duplicate-scan-progress";

CommandAnswer with_library(const webshell::ShellHandle& shell, const command_frame::LibraryBody& body) {
  return command_frame::with_library(shell, kOpener, body);
}

ordered_json frontend_track(const models::Track& t) {
  ordered_json out;
  out["id"] = t.id ? std::to_string(*t.id) : std::string();
  out["path"] = t.path;
  out["title"] = t.title;
  out["artist"] = t.artist;
  out["album"] = t.album;
  out["duration"] = t.duration;
  out["fingerprint"] = t.fingerprint ? ordered_json(*t.fingerprint) : ordered_json(nullptr);
  out["bpm"] = t.bpm ? webshell::json_f32(*t.bpm) : ordered_json(nullptr);
  out["key"] = t.key ? ordered_json(*t.key) : ordered_json(nullptr);
  out["energy_level"] = t.energy ? ordered_json(energy_level(*t.energy)) : ordered_json(nullptr);
  return out;
}

void send_progress(const webshell::ShellHandle& shell, std::string_view stage, std::size_t current, std::size_t total,
                   const std::string& message) {
  ordered_json event;
  event["current"] = current;
  event["message"] = message;
  event["stage"] = stage;
  event["total"] = total;
  (void)shell.emit(kProgressEvent, event);
}

// The stored group of that id among all groups.
foundation::Result<std::optional<models::DuplicateGroup>, std::string> find_group(const database::Database& db,
                                                                                  std::int64_t id,
                                                                                  std::string_view failure) {
  auto groups = db.get_duplicate_groups(std::nullopt);
  if (!groups) return std::string(failure) + groups.error().to_string();
  for (auto& g : *groups) {
    if (g.id == id) return std::optional<models::DuplicateGroup>(std::move(g));
  }
  return std::optional<models::DuplicateGroup>();
}

// Each group converted; those that do not convert are left out.
ordered_json frontend_groups(const std::vector<models::DuplicateGroup>& groups, const database::Database& db) {
  ordered_json out = ordered_json::array();
  for (const auto& g : groups) {
    if (auto converted = to_frontend_group(g, db)) out.push_back(std::move(*converted));
  }
  return out;
}

// A group as the screens show it, its tracks read by `track_of`.
template <class TrackOf>
CommandAnswer convert_group(const models::DuplicateGroup& group, TrackOf track_of) {
  auto primary = track_of(group.representative_track_id);
  if (!primary) return "Failed to load representative track: " + primary.error().to_string();
  ordered_json candidates = ordered_json::array();
  for (const std::int64_t id : group.track_ids) {
    if (id == group.representative_track_id) continue;
    auto track = track_of(id);
    if (!track) return "Failed to load track " + std::to_string(id) + ": " + track.error().to_string();
    ordered_json candidate;
    candidate["track"] = frontend_track(*track);
    candidate["similarity"] = group.highest_similarity;
    candidate["reasons"] = ordered_json::array(
        {std::string(models::classification_name(group.classification)),
         "Confidence: " + std::string(models::confidence_name(group.confidence))});
    candidates.push_back(std::move(candidate));
  }
  double average = group.highest_similarity;
  if (!candidates.empty()) {
    double sum = 0.0;
    for (const auto& c : candidates) sum += c["similarity"].get<double>();
    average = sum / static_cast<double>(candidates.size());
  }
  ordered_json out;
  out["id"] = group.id ? std::to_string(*group.id) : std::string();
  out["primaryTrack"] = frontend_track(*primary);
  out["candidates"] = std::move(candidates);
  out["averageSimilarity"] = average;
  return out;
}

bool is_open(const std::string& status) { return status == "pending" || status == "reviewed"; }

}  // namespace

duplicates::DuplicateConfig default_config() { return duplicates::kScanDefaults; }

foundation::Result<duplicates::DuplicateConfig, std::string> read_config(std::string_view json_text) {
  auto config = duplicates::read_duplicate_config(json_text);
  if (!config) return config.error().to_string();
  return *config;
}

std::optional<std::int64_t> parse_id(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range holds the 64-bit minimum.
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -value;
}

std::uint8_t energy_level(double energy) {
  const double scaled = std::round(energy * 10.0);
  std::uint8_t level = 0;
  if (std::isnan(scaled) || scaled < 0.0) {
    level = 0;
  } else if (scaled > 255.0) {
    level = 255;
  } else {
    level = static_cast<std::uint8_t>(scaled);
  }
  return std::clamp<std::uint8_t>(level, 1, 10);
}

CommandAnswer to_frontend_group(const models::DuplicateGroup& group, const database::Database& db) {
  return convert_group(group, [&db](std::int64_t id) { return db.get_track(id); });
}

CommandAnswer scan_for_duplicates(const webshell::ShellHandle& shell,
                                  const std::optional<duplicates::DuplicateConfig>& config) {
  const duplicates::DuplicateConfig settings = config.value_or(default_config());
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    auto tracks = db.get_all_tracks();
    if (!tracks) return "Failed to load tracks: " + tracks.error().to_string();
    send_progress(shell, "starting", 0, 3, "Starting duplicate scan of " + std::to_string(tracks->size()) + " tracks...");
    const duplicates::DuplicateDetector detector(settings);
    const auto groups = detector.detect_duplicates(
        *tracks, [&shell](std::size_t current, std::size_t total, const std::string& message) {
          send_progress(shell, "scanning", current, total, message);
        });
    // One commit for every group (a commit per row would wait for the disk
    // thousands of times); a failure commits the groups stored before it.
    auto tx = db.begin_write();
    if (!tx) return "Failed to save duplicate group: " + tx.error().to_string();
    const auto stop = [&tx](std::string failure) -> CommandAnswer {
      (void)tx->commit();
      return failure;
    };
    for (const auto& group : groups) {
      auto id = db.save_duplicate_group(group);
      if (!id) return stop("Failed to save duplicate group: " + id.error().to_string());
      // A group reads back from its pair rows alone: without them it would
      // come back without members.
      for (const auto& pair : prep_jobs::member_pairs(group)) {
        if (auto saved = db.save_duplicate_pair(*id, pair); !saved) {
          return stop("Failed to save duplicate pair: " + saved.error().to_string());
        }
      }
    }
    if (auto done = tx->commit(); !done) return "Failed to save duplicate group: " + done.error().to_string();
    send_progress(shell, "complete", 3, 3, "Found " + std::to_string(groups.size()) + " duplicate groups");
    // The tracks were read on this connection a moment ago: the groups'
    // members come from that reading, a track gone since from the library.
    std::unordered_map<std::int64_t, const models::Track*> loaded;
    for (const auto& t : *tracks) {
      if (t.id) loaded.emplace(*t.id, &t);
    }
    const auto track_of = [&](std::int64_t id) -> database::DbResult<models::Track> {
      if (const auto it = loaded.find(id); it != loaded.end()) return *it->second;
      return db.get_track(id);
    };
    ordered_json out = ordered_json::array();
    for (const auto& g : groups) {
      if (auto converted = convert_group(g, track_of)) out.push_back(std::move(*converted));
    }
    return out;
  });
}

CommandAnswer get_duplicate_groups(const webshell::ShellHandle& shell, const std::optional<std::string>& status_filter) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    std::optional<std::string_view> status;
    if (status_filter) status = *status_filter;
    auto groups = db.get_duplicate_groups(status);
    if (!groups) return "Failed to get duplicate groups: " + groups.error().to_string();
    return frontend_groups(*groups, db);
  });
}

CommandAnswer get_duplicate_group_details(const webshell::ShellHandle& shell, std::string_view group_id) {
  const auto id = parse_id(group_id);
  if (!id) return "Invalid group_id: " + std::string(group_id);
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    auto group = find_group(db, *id, "Failed to get duplicate groups: ");
    if (!group) return group.error();
    if (!*group) return "Group " + std::string(group_id) + " not found";
    auto converted = to_frontend_group(**group, db);
    if (!converted) return converted.error();
    ordered_json out;
    out["group"] = *converted;
    out["candidates"] = (*converted)["candidates"];
    return out;
  });
}

CommandAnswer get_duplicate_stats(const webshell::ShellHandle& shell) {
  return with_library(shell, [](const database::Database& db) -> CommandAnswer {
    auto groups = db.get_duplicate_groups(std::nullopt);
    if (!groups) return "Failed to get duplicate groups: " + groups.error().to_string();
    std::uint64_t pending = 0, reviewed = 0, resolved = 0, dismissed = 0, duplicate_tracks = 0;
    std::uint64_t bytes = 0;
    for (const auto& g : *groups) {
      pending += g.status == "pending";
      reviewed += g.status == "reviewed";
      resolved += g.status == "resolved";
      dismissed += g.status == "dismissed";
      if (!is_open(g.status)) continue;
      if (!g.track_ids.empty()) duplicate_tracks += g.track_ids.size() - 1;
      for (const std::int64_t id : g.track_ids) {
        if (id == g.representative_track_id) continue;
        if (auto track = db.get_track(id); track && track->file_size > 0) {
          bytes += static_cast<std::uint64_t>(track->file_size);
        }
      }
    }
    ordered_json out;
    out["total_groups"] = groups->size();
    out["pending_groups"] = pending;
    out["reviewed_groups"] = reviewed;
    out["resolved_groups"] = resolved;
    out["dismissed_groups"] = dismissed;
    out["total_duplicate_tracks"] = duplicate_tracks;
    out["potential_space_savings_mb"] = static_cast<double>(bytes) / 1048576.0;
    return out;
  });
}

CommandAnswer dismiss_duplicate_group(const webshell::ShellHandle& shell, std::string_view group_id) {
  const auto id = parse_id(group_id);
  if (!id) return "Invalid group_id: " + std::string(group_id);
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    if (auto done = db.update_duplicate_group_status(*id, "dismissed"); !done) {
      return "Failed to dismiss group: " + done.error().to_string();
    }
    return ordered_json(nullptr);
  });
}

CommandAnswer resolve_duplicate_group(const webshell::ShellHandle& shell, std::string_view group_id,
                                      std::string_view keep_track_id) {
  const auto id = parse_id(group_id);
  if (!id) return "Invalid group_id: " + std::string(group_id);
  const auto keep = parse_id(keep_track_id);
  if (!keep) return "Invalid keep_track_id: " + std::string(keep_track_id);
  auto data_dir = webshell::shared_data_dir(shell, kOpener.data_dir_failure);
  if (!data_dir) return data_dir.error();
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    auto found = find_group(db, *id, "Failed to get groups: ");
    if (!found) return found.error();
    if (!*found) return "Group " + std::to_string(*id) + " not found";
    const models::DuplicateGroup& group = **found;
    if (std::find(group.track_ids.begin(), group.track_ids.end(), *keep) == group.track_ids.end()) {
      return "Track " + std::to_string(*keep) + " is not a member of group " + std::to_string(*id);
    }
    std::optional<std::string> kept_path;
    if (auto kept = db.get_track(*keep)) kept_path = kept->path;
    const std::filesystem::path trash = prep_jobs::trash_folder(*data_dir);
    for (const std::int64_t member : group.track_ids) {
      if (member == *keep) continue;
      auto track = db.get_track(member);
      if (!track) return "Failed to get track " + std::to_string(member) + ": " + track.error().to_string();
      // A member whose path leads to the kept file loses only its row.
      if (!kept_path || !prep_jobs::same_file(track->path, *kept_path)) {
        if (auto moved = prep_jobs::move_to_trash(track->path, trash); !moved) {
          std::fprintf(stderr, "Warning: Failed to delete file %s: %s\n", track->path.c_str(),
                       moved.error().to_string().c_str());
        }
      }
      if (auto gone = db.delete_track(member); !gone) {
        return "Failed to delete track " + std::to_string(member) + ": " + gone.error().to_string();
      }
    }
    // Removing the representative's track removes the group with it: the
    // group is then as resolved as it can be.
    if (auto marked = db.update_duplicate_group_status(*id, "resolved");
        !marked && marked.error().kind() != database::DbErrorKind::NoRow) {
      return "Failed to update group status: " + marked.error().to_string();
    }
    return ordered_json(nullptr);
  });
}

CommandAnswer clear_duplicate_results(const webshell::ShellHandle& shell) {
  return with_library(shell, [](const database::Database& db) -> CommandAnswer {
    if (auto cleared = db.clear_duplicate_data(); !cleared) {
      return "Failed to clear duplicate data: " + cleared.error().to_string();
    }
    return ordered_json(nullptr);
  });
}

}  // namespace torvex::duplicate_commands
