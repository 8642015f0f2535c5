/*
 * Turns a record of optional criteria into one SQL condition and runs it on the library's tracks.
 * compose_flat_rules walks the criteria in a fixed order, adding condition texts to one list and
 * their values to another, and evaluate_smart_playlist hands both to the filtered track query.
 * Values are matched to placeholders by position, so the two lists must grow in the same order.
 */
#include "playlist/playlist.h"

namespace torvex::playlist {

using database::SqlFragment;
using database::SqlText;
using database::SqlValue;

namespace {

void add_list(std::vector<SqlText>& conditions, std::vector<SqlValue>& values, SqlFragment head,
              const std::optional<std::vector<std::string>>& list) {
  // A present but empty list counts as no criterion; an IN over no values would select nothing.
  if (!list || list->empty()) return;
  conditions.push_back(SqlText(head) + SqlText::placeholders(list->size()) + SqlText(")"));
  for (const auto& item : *list) values.emplace_back(item);
}

}  // namespace

FlatRuleQuery compose_flat_rules(const models::SmartPlaylistRules& rules) {
  std::vector<SqlText> conditions;
  std::vector<SqlValue> values;
  auto bound = [&](SqlFragment condition, SqlValue value) {
    conditions.emplace_back(condition);
    values.push_back(std::move(value));
  };
  // Tests presence, not value, so a minimum of 0 still adds its condition and drops tracks whose
  // bpm is NULL.
  if (rules.bpm_min) bound("bpm >= ?", *rules.bpm_min);
  if (rules.bpm_max) bound("bpm <= ?", *rules.bpm_max);
  add_list(conditions, values, "key IN (", rules.keys);
  add_list(conditions, values, "genre IN (", rules.genres);
  if (rules.year_min) bound("year >= ?", std::int64_t{*rules.year_min});
  if (rules.year_max) bound("year <= ?", std::int64_t{*rules.year_max});
  if (rules.energy_min) bound("energy >= ?", *rules.energy_min);
  if (rules.energy_max) bound("energy <= ?", *rules.energy_max);
  if (rules.has_fingerprint) {
    // NULL and the empty string both count as no fingerprint. The OR form carries its own
    // parentheses because the conditions are joined with AND, which binds tighter.
    conditions.emplace_back(*rules.has_fingerprint ? SqlText("fingerprint IS NOT NULL AND fingerprint != ''")
                                                   : SqlText("(fingerprint IS NULL OR fingerprint = '')"));
  }
  if (rules.has_musicbrainz) {
    conditions.emplace_back(*rules.has_musicbrainz ? SqlText("musicbrainz_id IS NOT NULL AND musicbrainz_id != ''")
                                                   : SqlText("(musicbrainz_id IS NULL OR musicbrainz_id = '')"));
  }
  FlatRuleQuery out;
  if (!conditions.empty()) out.filter = database::TrackFilter::where(SqlText::join(conditions, " AND "));
  out.values = std::move(values);
  return out;
}

database::DbResult<std::vector<models::Track>> evaluate_smart_playlist(const models::SmartPlaylistRules& rules,
                                                                       const database::Database& db) {
  const FlatRuleQuery query = compose_flat_rules(rules);
  return db.query_tracks_with_filters(query.filter, query.values);
}

}  // namespace torvex::playlist
