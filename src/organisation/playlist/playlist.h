#pragma once

// Playlist: the selection of a first-generation smart playlist, one flat
// record of optional criteria that all must hold (no "or", no nesting).
// Runs on the caller's thread with the handle it is given.

#include <vector>

#include "database/database.h"
#include "models/models.h"

namespace torvex::playlist {

// The condition of the rules, as a filter and the values of its
// placeholders in order; no criterion gives the empty filter.
struct FlatRuleQuery {
  database::TrackFilter filter;
  std::vector<database::SqlValue> values;
};
FlatRuleQuery compose_flat_rules(const models::SmartPlaylistRules& rules);

// The library tracks meeting every present criterion, in artist, album,
// track number order; the database error unchanged.
database::DbResult<std::vector<models::Track>> evaluate_smart_playlist(const models::SmartPlaylistRules& rules,
                                                                       const database::Database& db);

}  // namespace torvex::playlist
