#pragma once

// What the job bodies share: opening the library and naming an item.

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include <vector>

#include "database/database.h"
#include "foundation/result.h"
#include "models/models.h"
#include "prep_jobs/prep_jobs.h"

namespace torvex::prep_jobs::detail {

// "music_library.db" in the data folder, or "cannot open library database: {}".
foundation::Result<database::Database, std::string> open_library(const std::filesystem::path& data_dir);

// "{artist} — {title}".
std::string track_label(const models::Track& track);

// Whether the file system reports metadata for the path (following links).
bool file_examinable(const std::string& path);

// What an item of a track job asks of the loop after its work.
enum class ItemEnd {
  Close,  // publish the closing progress and go on
  Stop,   // end the job now with success (a cancel seen inside the item)
};

// The calling pattern of the track jobs: the total first; then, for each
// track, the cancel test, its label and progress, and the id test ("{}:
// track has no id", no closing progress); item(track, id, label) does the
// work and records its counts.
template <class Item>
JobOutcome each_track(const std::vector<models::Track>& tracks, const JobCtx& ctx, Item&& item) {
  const std::uint64_t total = tracks.size();
  ctx.set_progress(0, total, "");
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (ctx.cancelled()) return {};
    const models::Track& track = tracks[i];
    const std::string label = track_label(track);
    ctx.set_progress(i, total, label);
    if (!track.id) {
      ctx.add_error(fmt::format("{}: track has no id", label));
      continue;
    }
    if (item(track, *track.id, label) == ItemEnd::Stop) return {};
    ctx.set_progress(i + 1, total, label);
  }
  return {};
}

}  // namespace torvex::prep_jobs::detail
