/*
 * Answers statistics queries by loading all tracks and passing them to the statistics functions.
 * Only get_library_statistics reads or fills the cache with a full record; the single
 * distributions and top tracks go through over_all_tracks and bypass it. The remaining commands
 * report on the cache or clear it. Database errors are passed on as their own text, except for a
 * failed cache write, which is only logged.
 */
#include "stats_commands/stats_commands.h"

#include <cstdio>
#include <functional>
#include <span>

#include "command_frame/command_frame.h"
#include "database/database.h"
#include "foundation/app_identity.h"
#include "models/models.h"
#include "statistics/statistics.h"

namespace torvex::stats_commands {
namespace {

using nlohmann::ordered_json;

// Shared by with_library and get_db_path, so both report a missing data folder with the same
// prefix.
constexpr webshell::LibraryOpener kOpener{"Failed to get app data dir: ", false, "", ""};

CommandAnswer with_library(const webshell::ShellHandle& shell, const command_frame::LibraryBody& body) {
  return command_frame::with_library(shell, kOpener, body);
}

// Every track, then what `compute` makes of them.
template <class Compute>
CommandAnswer over_all_tracks(const webshell::ShellHandle& shell, Compute compute) {
  // The span points into tracks, which lives only inside this body, so compute's result is turned
  // into JSON before the body ends. An empty library passes an empty span, which compute has to
  // accept.
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    auto tracks = db.get_all_tracks();
    if (!tracks) return tracks.error().to_string();
    return webshell::to_ordered_json(compute(std::span<const models::Track>(*tracks)));
  });
}

}  // namespace

// Builds the path without opening the library or checking that the file exists.
foundation::Result<std::filesystem::path, std::string> get_db_path(const webshell::ShellHandle& shell) {
  auto dir = webshell::shared_data_dir(shell, kOpener.data_dir_failure);
  if (!dir) return dir.error();
  return *dir / std::string(foundation::kLibraryFileName);
}

CommandAnswer get_library_statistics(const webshell::ShellHandle& shell, double bin_size, bool force_recalc) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    // force_recalc skips only the cache read; the fresh record is still cached below, so later
    // calls without the flag get it.
    if (!force_recalc) {
      // An unreadable row or record counts as no cache.
      if (auto cached = db.get_cached_statistics(); cached && *cached) {
        if (auto stats = models::read_library_statistics((*cached)->data_json)) return webshell::to_ordered_json(*stats);
      }
    }
    auto tracks = db.get_all_tracks();
    if (!tracks) return tracks.error().to_string();
    const auto stats = statistics::calculate_library_statistics(*tracks, bin_size);
    // A failed write costs only the next call a recalculation, so it is logged and the computed
    // statistics are still answered.
    if (auto stored = db.cache_statistics(stats); !stored) {
      std::fprintf(stderr, "Warning: Failed to cache statistics: %s\n", stored.error().to_string().c_str());
    }
    return webshell::to_ordered_json(stats);
  });
}

CommandAnswer get_bpm_distribution(const webshell::ShellHandle& shell, double bin_size) {
  return over_all_tracks(shell, [bin_size](std::span<const models::Track> tracks) {
    return statistics::calculate_bpm_distribution(tracks, bin_size);
  });
}

CommandAnswer get_key_distribution(const webshell::ShellHandle& shell) {
  return over_all_tracks(shell, [](std::span<const models::Track> t) { return statistics::calculate_key_distribution(t); });
}

CommandAnswer get_genre_breakdown(const webshell::ShellHandle& shell) {
  return over_all_tracks(shell, [](std::span<const models::Track> t) { return statistics::calculate_genre_breakdown(t); });
}

CommandAnswer get_energy_distribution(const webshell::ShellHandle& shell) {
  return over_all_tracks(shell,
                         [](std::span<const models::Track> t) { return statistics::calculate_energy_distribution(t); });
}

CommandAnswer get_timeline_stats(const webshell::ShellHandle& shell) {
  return over_all_tracks(shell, [](std::span<const models::Track> t) { return statistics::calculate_timeline_stats(t); });
}

CommandAnswer get_top_tracks(const webshell::ShellHandle& shell, std::uint64_t limit) {
  return over_all_tracks(shell, [limit](std::span<const models::Track> tracks) {
    // The limit is passed on as given; what 0 or a limit above the track count yields is up to
    // calculate_top_tracks.
    return statistics::calculate_top_tracks(tracks, static_cast<std::size_t>(limit));
  });
}

// Only reports: get_library_statistics does not ask for validity, so after a false answer, fresh
// numbers need force_recalc or invalidate_statistics_cache.
CommandAnswer is_statistics_cache_valid(const webshell::ShellHandle& shell) {
  return with_library(shell, [](const database::Database& db) -> CommandAnswer {
    auto valid = db.is_statistics_cache_valid();
    if (!valid) return valid.error().to_string();
    return ordered_json(*valid);
  });
}

// With the cache cleared, the next get_library_statistics computes from the tracks even without
// force_recalc.
CommandAnswer invalidate_statistics_cache(const webshell::ShellHandle& shell) {
  return with_library(shell, [](const database::Database& db) -> CommandAnswer {
    if (auto cleared = db.invalidate_statistics_cache(); !cleared) return cleared.error().to_string();
    return ordered_json(nullptr);
  });
}

CommandAnswer get_statistics_metadata(const webshell::ShellHandle& shell) {
  return with_library(shell, [](const database::Database& db) -> CommandAnswer {
    // Looks at the row without parsing its data_json, so has_cache can be true for a record that
    // get_library_statistics cannot read and computes anew.
    auto cached = db.get_cached_statistics();
    if (!cached) return cached.error().to_string();
    // Asked separately from the row, so a record judged no longer valid gives has_cache true and
    // is_valid false, with its times and track count still filled in.
    auto valid = db.is_statistics_cache_valid();
    if (!valid) return valid.error().to_string();
    ordered_json out;
    out["has_cache"] = cached->has_value();
    out["is_valid"] = *valid;
    // Without a cached row the last three keys are still present, as null, so the answer has the
    // same five keys either way.
    out["calculated_at"] = *cached ? ordered_json((*cached)->calculated_at) : ordered_json(nullptr);
    out["expires_at"] = *cached ? ordered_json((*cached)->expires_at) : ordered_json(nullptr);
    out["track_count"] = *cached ? ordered_json((*cached)->track_count) : ordered_json(nullptr);
    return out;
  });
}

}  // namespace torvex::stats_commands
