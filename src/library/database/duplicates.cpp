// Duplicate groups, their pairs and the audio hash cache.
//
// The tables are not part of the schema the open sets up; every operation
// here creates them when missing, so that the scan's first clearing on a
// library that never had them succeeds.

#include <algorithm>

#include "database/database.h"
#include "database/detail/sql.h"
#include "foundation/time.h"

namespace torvex::database {

using detail::Row;
using detail::Statement;
using detail::with_conn;
using models::ConfidenceLevel;
using models::DuplicateClassification;

namespace {

// Pairs hang off a group by group_id, and both tables refer to tracks, as does file_hashes, so
// where the connection enforces foreign keys, deleting a track also removes the groups it
// represents, its pairs and its cached hash. group_hash is UNIQUE, which is what lets
// save_duplicate_group replace an earlier row for the same tracks. duplicate_pairs has no such
// constraint, so saving one pair twice gives two rows. The nullable columns hold measures that a
// pair may lack.
constexpr std::string_view kSchema[] = {
    R"(CREATE TABLE IF NOT EXISTS duplicate_groups (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        group_hash TEXT NOT NULL UNIQUE,
        track_count INTEGER NOT NULL,
        representative_track_id INTEGER NOT NULL,
        highest_similarity REAL NOT NULL,
        classification TEXT NOT NULL,
        confidence TEXT NOT NULL,
        status TEXT NOT NULL,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        FOREIGN KEY (representative_track_id) REFERENCES tracks(id) ON DELETE CASCADE
    ))",
    R"(CREATE TABLE IF NOT EXISTS duplicate_pairs (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        group_id INTEGER NOT NULL,
        track_id_1 INTEGER NOT NULL,
        track_id_2 INTEGER NOT NULL,
        similarity_score REAL NOT NULL,
        fingerprint_similarity REAL,
        metadata_similarity_title REAL,
        metadata_similarity_artist REAL,
        metadata_similarity_album REAL,
        metadata_similarity_combined REAL,
        file_hash_match INTEGER,
        audio_similarity REAL,
        detection_method TEXT NOT NULL,
        confidence TEXT NOT NULL,
        classification TEXT NOT NULL,
        created_at TEXT NOT NULL,
        FOREIGN KEY (group_id) REFERENCES duplicate_groups(id) ON DELETE CASCADE,
        FOREIGN KEY (track_id_1) REFERENCES tracks(id) ON DELETE CASCADE,
        FOREIGN KEY (track_id_2) REFERENCES tracks(id) ON DELETE CASCADE
    ))",
    R"(CREATE TABLE IF NOT EXISTS file_hashes (
        track_id INTEGER PRIMARY KEY,
        audio_hash TEXT NOT NULL,
        hash_algorithm TEXT NOT NULL,
        created_at TEXT NOT NULL,
        FOREIGN KEY (track_id) REFERENCES tracks(id) ON DELETE CASCADE
    ))",
    "CREATE INDEX IF NOT EXISTS idx_duplicate_groups_status ON duplicate_groups(status)",
    "CREATE INDEX IF NOT EXISTS idx_duplicate_pairs_group ON duplicate_pairs(group_id)",
    "CREATE INDEX IF NOT EXISTS idx_duplicate_pairs_tracks ON duplicate_pairs(track_id_1, track_id_2)",
};

// With a null column name, sqlite3_table_column_metadata only checks that the table exists, and
// the output pointers may all be null. Only the main database is looked at, so a temporary table
// of the same name does not count.
bool table_exists(sqlite3* db, const char* table) {
  return sqlite3_table_column_metadata(db, "main", table, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) ==
         SQLITE_OK;
}

// Every operation makes sure of the tables; once they are there, a look at
// the loaded schema (no statement to parse) is all it costs.
void ensure_tables(sqlite3* db) {
  // One missing table is enough to run the whole of kSchema; IF NOT EXISTS makes the statements
  // harmless for whatever is already there. The check covers table names only, so a column or
  // index added to kSchema later will not reach a library that already has the three tables.
  if (table_exists(db, "duplicate_groups") && table_exists(db, "duplicate_pairs") && table_exists(db, "file_hashes")) {
    return;
  }
  for (const auto sql : kSchema) detail::execute(db, sql);
}

// Compares against the names that confidence_name writes, so the stored text and the enum share
// one spelling. Text that matches no level reads as Low instead of failing the query.
ConfidenceLevel confidence_from_text(std::string_view text) {
  for (const auto level : {ConfidenceLevel::High, ConfidenceLevel::Medium, ConfidenceLevel::Low}) {
    if (models::confidence_name(level) == text) return level;
  }
  return ConfidenceLevel::Low;
}

// Works like confidence_from_text, with Uncertain as the fallback. A new enumerator has to be
// added to this list too, or its rows will read back as Uncertain.
DuplicateClassification classification_from_text(std::string_view text) {
  for (const auto c : {DuplicateClassification::ExactCopy, DuplicateClassification::LikelyDuplicate,
                       DuplicateClassification::RemixOrVersion, DuplicateClassification::LiveVsStudio,
                       DuplicateClassification::PossiblyDifferentVersion, DuplicateClassification::Uncertain}) {
    if (models::classification_name(c) == text) return c;
  }
  return DuplicateClassification::Uncertain;
}

// Empty when the track has no cached hash, which get_or_create_file_hash takes as the signal to
// compute one. The caller must have run ensure_tables, since the statement cannot be prepared
// without the table.
std::optional<std::string> stored_hash(sqlite3* db, std::int64_t track_id) {
  Statement stmt(db, "SELECT audio_hash FROM file_hashes WHERE track_id = ?1");
  stmt.bind(track_id);
  return stmt.query_optional([](const Row& row) { return row.get<std::string>(0); });
}

}  // namespace

// Builds a readable key, not a digest: the ids in ascending numeric order, so that the same tracks
// give the same key whatever order they arrive in. For example {12, 3, 7} becomes "[3, 7, 12]",
// and an empty span gives "[]". Repeated ids are kept, so {3, 3} and {3} differ. Stored rows are
// matched by this exact text, so changing the spacing or the order would stop new saves from
// replacing old groups.
std::string Database::duplicate_group_hash(std::span<const std::int64_t> track_ids) {
  std::vector<std::int64_t> sorted(track_ids.begin(), track_ids.end());
  std::sort(sorted.begin(), sorted.end());
  std::string out = "[";
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    if (k > 0) out += ", ";
    out += std::to_string(sorted[k]);
  }
  out += ']';
  return out;
}

DbResult<void> Database::create_duplicate_tables() const {
  return with_conn(*this, [&](sqlite3* db) { ensure_tables(db); });
}

// A group with the same key is replaced, not updated: SQLite deletes the old row and inserts a new
// one, so the id and created_at change, and the old group's pairs go with it where foreign keys
// are enforced. Pairs must therefore be saved after the group, under the id returned here. The
// member ids themselves are not stored by this call, only their count and key;
// get_duplicate_groups rebuilds the list from the pairs.
DbResult<std::int64_t> Database::save_duplicate_group(const models::DuplicateGroup& group) const {
  const std::string hash = duplicate_group_hash(group.track_ids);
  return with_conn(*this, [&](sqlite3* db) {
    ensure_tables(db);
    const std::string now = foundation::now_rfc3339();
    detail::execute(db,
                    "INSERT OR REPLACE INTO duplicate_groups (group_hash, track_count, representative_track_id, "
                    "highest_similarity, classification, confidence, status, created_at, updated_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                    hash, static_cast<std::int64_t>(group.track_ids.size()), group.representative_track_id,
                    group.highest_similarity, models::classification_name(group.classification),
                    models::confidence_name(group.confidence), group.status, now, now);
    // Read inside the same with_conn call as the insert, because the value belongs to the
    // connection and a later insert would overwrite it.
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db));
  });
}

DbResult<void> Database::save_duplicate_pair(std::int64_t group_id, const models::DuplicatePair& pair) const {
  return with_conn(*this, [&](sqlite3* db) {
    ensure_tables(db);
    const auto& meta = pair.metadata_similarity;
    // Picks one score through a member pointer, or null when the pair has no metadata comparison.
    // The four metadata columns are thus written all together or all null, which
    // get_duplicate_pairs_for_group relies on.
    auto part = [&](double models::MetadataSimilarity::*field) {
      return meta ? std::optional<double>((*meta).*field) : std::nullopt;
    };
    detail::execute(
        db,
        "INSERT INTO duplicate_pairs (group_id, track_id_1, track_id_2, similarity_score, "
        "fingerprint_similarity, metadata_similarity_title, metadata_similarity_artist, "
        "metadata_similarity_album, metadata_similarity_combined, file_hash_match, audio_similarity, "
        "detection_method, confidence, classification, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        group_id, pair.track_id_1, pair.track_id_2, pair.similarity_score, pair.fingerprint_similarity,
        part(&models::MetadataSimilarity::title_similarity), part(&models::MetadataSimilarity::artist_similarity),
        part(&models::MetadataSimilarity::album_similarity), part(&models::MetadataSimilarity::overall_similarity),
        pair.file_hash_match, pair.audio_similarity, pair.detection_method, models::confidence_name(pair.confidence),
        models::classification_name(pair.classification), foundation::now_rfc3339());
  });
}

// Without a status every group is returned. The groups are read first, strongest similarity first,
// and their members are then filled in one query per group, which keeps that order.
DbResult<std::vector<models::DuplicateGroup>> Database::get_duplicate_groups(
    std::optional<std::string_view> status) const {
  auto groups = with_conn(*this, [&](sqlite3* db) {
    ensure_tables(db);
    constexpr std::string_view kColumns =
        "SELECT id, representative_track_id, highest_similarity, classification, confidence, status "
        "FROM duplicate_groups";
    Statement stmt(db, status ? std::string(kColumns) + " WHERE status = ?1 ORDER BY highest_similarity DESC"
                              : std::string(kColumns) + " ORDER BY highest_similarity DESC");
    if (status) {
      stmt.bind(*status);
    } else {
      stmt.bind();
    }
    return stmt.query_all([](const Row& row) {
      models::DuplicateGroup g;
      g.id = row.get<std::int64_t>(0);
      row.read(1, g.representative_track_id);
      row.read(2, g.highest_similarity);
      g.classification = classification_from_text(row.get<std::string>(3));
      g.confidence = confidence_from_text(row.get<std::string>(4));
      row.read(5, g.status);
      return g;
    });
  });
  if (!groups) return std::move(groups).error();
  for (auto& group : *groups) {
    auto members = with_conn(*this, [&](sqlite3* db) {
      // UNION drops repeats across both columns, so a track found in several pairs is listed once:
      // pairs (1, 2) and (2, 3) give the ids 1, 2 and 3. A group with no saved pairs gets an empty
      // list, whatever its stored track_count says. The tables are known to exist from the first
      // block.
      Statement stmt(db,
                     "SELECT track_id_1 FROM duplicate_pairs WHERE group_id = ?1 "
                     "UNION SELECT track_id_2 FROM duplicate_pairs WHERE group_id = ?1");
      // The row mapper above set the id of each group, so the optional holds a value here.
      stmt.bind(*group.id);
      return stmt.query_all([](const Row& row) { return row.get<std::int64_t>(0); });
    });
    if (!members) return std::move(members).error();
    group.track_ids = std::move(*members);
  }
  return groups;
}

DbResult<std::vector<models::DuplicatePair>> Database::get_duplicate_pairs_for_group(std::int64_t group_id) const {
  return with_conn(*this, [&](sqlite3* db) {
    ensure_tables(db);
    Statement stmt(db,
                   "SELECT track_id_1, track_id_2, similarity_score, fingerprint_similarity, "
                   "metadata_similarity_title, metadata_similarity_artist, metadata_similarity_album, "
                   "metadata_similarity_combined, file_hash_match, audio_similarity, detection_method, confidence, "
                   "classification FROM duplicate_pairs WHERE group_id = ?1");
    stmt.bind(group_id);
    return stmt.query_all([](const Row& row) {
      models::DuplicatePair p;
      row.read(0, p.track_id_1);
      row.read(1, p.track_id_2);
      row.read(2, p.similarity_score);
      row.read(3, p.fingerprint_similarity);
      const auto title = row.get<std::optional<double>>(4);
      const auto artist = row.get<std::optional<double>>(5);
      const auto album = row.get<std::optional<double>>(6);
      const auto combined = row.get<std::optional<double>>(7);
      // The comparison is restored only when all four scores are present. A row with any of them
      // null leaves metadata_similarity unset, so no made-up zero can pass for a measured score.
      if (title && artist && album && combined) {
        p.metadata_similarity = models::MetadataSimilarity{*title, *artist, *album, *combined};
      }
      // SQLite has no boolean type, so the flag comes back as an integer. Null leaves
      // file_hash_match at its default, which keeps "not compared" apart from a stored 0, meaning
      // no match.
      if (const auto match = row.get<std::optional<std::int64_t>>(8)) p.file_hash_match = *match != 0;
      row.read(9, p.audio_similarity);
      row.read(10, p.detection_method);
      p.confidence = confidence_from_text(row.get<std::string>(11));
      p.classification = classification_from_text(row.get<std::string>(12));
      return p;
    });
  });
}

DbResult<void> Database::update_duplicate_group_status(std::int64_t group_id, std::string_view status) const {
  return with_conn(*this, [&](sqlite3* db) {
    ensure_tables(db);
    const auto changed = detail::execute(db, "UPDATE duplicate_groups SET status = ?1, updated_at = ?2 WHERE id = ?3",
                                         status, foundation::now_rfc3339(), group_id);
    // Zero rows means that no group has this id, and the caller is told so. Setting the status a
    // group already has still counts as a change in SQLite, so repeating a call is not an error.
    if (changed == 0) throw DbError::no_row();
  });
}

DbResult<void> Database::clear_duplicate_data() const {
  return with_conn(*this, [&](sqlite3* db) {
    ensure_tables(db);
    // Pairs go before the groups they refer to, so the order does not lean on the cascade. The
    // hash cache is emptied as well, so the next get_or_create_file_hash for any track has to
    // compute its hash again.
    detail::execute(db, "DELETE FROM duplicate_pairs");
    detail::execute(db, "DELETE FROM duplicate_groups");
    detail::execute(db, "DELETE FROM file_hashes");
  });
}

// The computation runs without the lock: it decodes the whole file.
DbResult<std::string> Database::get_or_create_file_hash(std::int64_t track_id, const std::filesystem::path& path,
                                                        const AudioHashFunction& hash_audio) const {
  // The lookup is by track id alone; the path matters only on a miss. A cached hash is returned
  // even if the file has changed since, until the row is replaced or removed.
  auto known = with_conn(*this, [&](sqlite3* db) {
    ensure_tables(db);
    return stored_hash(db, track_id);
  });
  // The outer test is for a query that worked, the inner one for a row that was found. A failed
  // lookup is handled like a miss: the hash is computed, and the store below then succeeds or
  // reports its own error.
  if (known && *known) return **known;

  auto hash = hash_audio(path);
  // A hashing failure is passed on as a database error carrying the original message, and nothing
  // is cached, so a later call tries again.
  if (!hash) return DbError(DbErrorKind::ConversionFailure, hash.error().to_string());
  // The lock was released while hashing, so another caller may have stored a hash for this track
  // meanwhile. OR REPLACE lets the later store win instead of failing on the primary key.
  return with_conn(*this, [&](sqlite3* db) {
    ensure_tables(db);
    detail::execute(db,
                    "INSERT OR REPLACE INTO file_hashes (track_id, audio_hash, hash_algorithm, created_at) "
                    "VALUES (?1, ?2, 'SHA256', ?3)",
                    track_id, *hash, foundation::now_rfc3339());
    return *hash;
  });
}

}  // namespace torvex::database
