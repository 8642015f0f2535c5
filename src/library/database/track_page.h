#pragma once

// The first tracks of a filtered list with the length of the whole list, for
// the views that show a few rows and a total.

#include <cstdint>
#include <span>
#include <vector>

#include "database/database.h"
#include "database/track_filter.h"
#include "models/models.h"

namespace torvex::database {

struct TrackPage {
  std::int64_t total = 0;             // every track meeting the filter
  std::vector<models::Track> tracks;  // the first of them, at most the limit

  bool operator==(const TrackPage&) const = default;
};

// The first `limit` tracks meeting the filter, in library order (full form),
// and how many meet it, read in one snapshot; values bound as by
// Database::query_tracks_with_filters. Only the rows returned are built.
DbResult<TrackPage> query_track_page(const Database& db, const TrackFilter& filter, std::span<const SqlValue> values,
                                     std::uint32_t limit);

}  // namespace torvex::database
