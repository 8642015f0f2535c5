#include <fmt/format.h>

#include "database/database.h"
#include "database/detail/full_text.h"
#include "database/detail/sql.h"
#include "database/detail/track_row_mapper.h"
#include "database/detail/words.h"
#include "database/track_page.h"

namespace torvex::database {

using detail::Statement;
using detail::TrackRowMapper;
using detail::with_conn;

// ---- filters --------------------------------------------------------------

SqlText SqlText::placeholders(std::size_t count) {
  SqlText out;
  for (std::size_t i = 0; i < count; ++i) out.text_ += i == 0 ? "?" : ", ?";
  return out;
}

SqlText SqlText::join(const std::vector<SqlText>& parts, SqlFragment separator) {
  SqlText out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out.text_ += separator.text();
    out.text_ += parts[i].text_;
  }
  return out;
}

TrackFilter TrackFilter::where(const SqlText& condition) {
  TrackFilter out;
  if (!condition.empty()) out.text_ = fmt::format("WHERE {}", condition.str());
  return out;
}

namespace {

constexpr std::string_view kLibraryOrder = "ORDER BY artist, album, track_number";

std::vector<models::Track> list_short(sqlite3* db, std::string_view tail) {
  Statement stmt(db, fmt::format("SELECT {} FROM tracks {}", detail::kTrackColumnsShort, tail));
  stmt.bind();
  return stmt.query_all(TrackRowMapper::short_form);
}

template <class... Args>
std::vector<models::Track> list_short(sqlite3* db, std::string_view tail, const Args&... args) {
  Statement stmt(db, fmt::format("SELECT {} FROM tracks {}", detail::kTrackColumnsShort, tail));
  stmt.bind(args...);
  return stmt.query_all(TrackRowMapper::short_form);
}

// Binds a runtime list of values; their number must match the statement's.
void bind_values(Statement& stmt, std::span<const SqlValue> values) {
  const int needed = sqlite3_bind_parameter_count(stmt.raw());
  if (static_cast<std::size_t>(needed) != values.size()) {
    throw DbError(DbErrorKind::WrongParameterCount,
                  fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", values.size(), needed));
  }
  int idx = 0;
  for (const auto& value : values) {
    ++idx;
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>) {
            detail::bind_value(stmt.raw(), idx, detail::Blob{v});
          } else {
            detail::bind_value(stmt.raw(), idx, v);
          }
        },
        value);
  }
}

}  // namespace

std::string detail::fts_prefix_expression(std::string_view query) {
  std::string expr;
  for (const auto word : detail::split_unicode_space(query)) {
    if (!expr.empty()) expr += ' ';
    expr += word;
    expr += '*';
  }
  // No words leaves a lone "*", which the engine rejects as a syntax error.
  return expr.empty() ? std::string("*") : expr;
}

DbResult<std::vector<models::Track>> Database::search_tracks(std::string_view query) const {
  const std::string expr = detail::fts_prefix_expression(query);
  // The statement of every smart search too: the connection keeps it
  // prepared.
  return detail::with_cached_conn(*this, [&](detail::StatementCache& statements) {
    Statement stmt(statements, detail::kFullTextSearchSql);
    stmt.bind(expr);
    return stmt.query_all(TrackRowMapper::full);
  });
}

DbResult<std::vector<models::Track>> Database::get_tracks_by_key(std::string_view key) const {
  return with_conn(*this,
                   [&](sqlite3* db) { return list_short(db, fmt::format("WHERE key = ?1 {}", kLibraryOrder), key); });
}

DbResult<std::vector<models::Track>> Database::get_tracks_by_mbid(std::string_view mbid) const {
  return with_conn(*this, [&](sqlite3* db) { return list_short(db, "WHERE musicbrainz_id = ?1", mbid); });
}

DbResult<std::vector<models::Track>> Database::get_tracks_by_bpm_range(double min, double max) const {
  return with_conn(*this, [&](sqlite3* db) {
    return list_short(db, "WHERE bpm >= ?1 AND bpm <= ?2 ORDER BY bpm, artist, album, track_number", min, max);
  });
}

DbResult<std::vector<models::Track>> Database::get_tracks_by_energy_range(double min, double max) const {
  return with_conn(*this, [&](sqlite3* db) {
    return list_short(db, "WHERE energy >= ?1 AND energy <= ?2 ORDER BY energy, artist, album, track_number", min, max);
  });
}

DbResult<std::vector<models::Track>> Database::get_unanalyzed_tracks() const {
  return with_conn(*this, [&](sqlite3* db) {
    return list_short(db, fmt::format("WHERE bpm IS NULL OR key IS NULL {}", kLibraryOrder));
  });
}

// Only NULL counts as not enriched: an empty id is an answer of its own.
DbResult<std::vector<models::Track>> Database::get_unenriched_tracks() const {
  return with_conn(*this, [&](sqlite3* db) {
    return list_short(db, fmt::format("WHERE musicbrainz_id IS NULL {}", kLibraryOrder));
  });
}

// An empty fingerprint is as good as none: the tool wrote nothing usable.
DbResult<std::vector<models::Track>> Database::get_unfingerprinted_tracks() const {
  return with_conn(*this, [&](sqlite3* db) {
    return list_short(db, fmt::format("WHERE fingerprint IS NULL OR fingerprint = '' {}", kLibraryOrder));
  });
}

DbResult<std::vector<models::Track>> Database::query_tracks_with_filters(const TrackFilter& filter,
                                                                         std::span<const SqlValue> values) const {
  return with_conn(*this, [&](sqlite3* db) {
    Statement stmt(db,
                   fmt::format("SELECT {} FROM tracks {} {}", detail::kTrackColumnsFull, filter.text(), kLibraryOrder));
    bind_values(stmt, values);
    return stmt.query_all(TrackRowMapper::full);
  });
}

namespace {

// Stops the statements of a connection with SQLITE_INTERRUPT once they have
// run about `steps` virtual machine instructions in all, until it goes.
class StepBudget {
 public:
  StepBudget(sqlite3* conn, std::int64_t steps) : conn_(conn), left_(steps / kEvery) {
    sqlite3_progress_handler(conn_, kEvery, &StepBudget::tick, this);
  }
  StepBudget(const StepBudget&) = delete;
  StepBudget& operator=(const StepBudget&) = delete;
  ~StepBudget() { sqlite3_progress_handler(conn_, 0, nullptr, nullptr); }

  bool spent() const { return left_ < 0; }

 private:
  static constexpr int kEvery = 1000;
  static int tick(void* self) { return --static_cast<StepBudget*>(self)->left_ < 0 ? 1 : 0; }

  sqlite3* conn_;
  std::int64_t left_;
};

// What the filter's own plan costs, in instructions: an index on a filtered
// column finds the matches directly, then every match is read and sorted.
constexpr std::int64_t kStepsPerMatch = 10;
constexpr std::int64_t kStepsAtLeast = 20'000;

}  // namespace

// Only the rows returned are read into tracks; the count reads no column but
// the filter's. Two ways to the first rows: SQLite's own plan reads every
// match and keeps the first while it sorts them, one table lookup each, which
// grows with the matches (a tempo range over a quarter of the library). A
// walk in artist order instead stops once it has its rows, after about
// limit / share of matches rows, so it is quick exactly when the matches are
// many. It goes first, allowed what the other plan would cost; when the
// matches are few or bunched late in that order it runs out, and SQLite's
// plan gives the page.
DbResult<TrackPage> query_track_page(const Database& db, const TrackFilter& filter, std::span<const SqlValue> values,
                                     std::uint32_t limit) {
  return with_conn(db, [&](sqlite3* conn) {
    detail::Savepoint snapshot(conn);
    TrackPage page;
    Statement count(conn, fmt::format("SELECT COUNT(*) FROM tracks {}", filter.text()));
    bind_values(count, values);
    page.total = count.query_row([](const detail::Row& row) { return row.get<std::int64_t>(0); });
    if (page.total == 0) {
      snapshot.commit();
      return page;
    }
    bool walked = false;
    {
      Statement ordered(conn, fmt::format("SELECT {} FROM tracks INDEXED BY idx_artist {} {} LIMIT {}",
                                          detail::kTrackColumnsFull, filter.text(), kLibraryOrder, limit));
      bind_values(ordered, values);
      StepBudget budget(conn, kStepsAtLeast + kStepsPerMatch * page.total);
      try {
        page.tracks = ordered.query_all(TrackRowMapper::full);
        walked = true;
      } catch (const DbError&) {
        if (!budget.spent()) throw;
      }
    }
    if (!walked) {
      Statement list(conn, fmt::format("SELECT {} FROM tracks {} {} LIMIT {}", detail::kTrackColumnsFull, filter.text(),
                                       kLibraryOrder, limit));
      bind_values(list, values);
      page.tracks = list.query_all(TrackRowMapper::full);
    }
    snapshot.commit();
    return page;
  });
}

}  // namespace torvex::database
