#pragma once

// Shared pieces of the database tests: a library in a temporary folder, a
// track record with only its required fields, and a second raw connection
// for looking at (or tampering with) the file behind the handle's back.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "database/database.h"
#include "support/temp_dir.h"
#include "support/tracks.h"

namespace torvex::database::test {

using torvex::test::minimal_track;

// A plain SQLite connection to the same file, with foreign keys on.
class RawConnection {
 public:
  explicit RawConnection(const std::filesystem::path& path) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path;
    }
    db_.reset(raw);
    exec("PRAGMA foreign_keys = ON");
  }

  sqlite3* get() const { return db_.get(); }

  // Runs SQL; returns the error message, empty on success.
  std::string try_exec(const std::string& sql) const {
    char* err = nullptr;
    const int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &err);
    std::string msg = rc == SQLITE_OK ? "" : (err != nullptr ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    return msg;
  }
  void exec(const std::string& sql) const {
    const std::string err = try_exec(sql);
    ASSERT_EQ(err, "") << sql;
  }

  // First column of the first row as integer (-1 when no row).
  long long scalar(const std::string& sql) const {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_.get()) << " in " << sql;
      return -1;
    }
    long long v = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return v;
  }

  std::string text(const std::string& sql) const {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return "<prepare failed>";
    std::string v;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
      v = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return v;
  }

  // FTS5's own consistency check of the full-text index against its
  // content table; empty when consistent.
  std::string fts_integrity() const {
    return try_exec("INSERT INTO tracks_fts(tracks_fts, rank) VALUES('integrity-check', 1)");
  }

  // Number of full-text matches for an FTS5 expression.
  long long fts_matches(const std::string& expr) const {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_.get(), "SELECT COUNT(*) FROM tracks_fts WHERE tracks_fts MATCH ?1", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, expr.c_str(), -1, SQLITE_TRANSIENT);
    long long v = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return v;
  }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(path());
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_.emplace(std::move(opened).value());
  }

  std::filesystem::path path() const { return dir_ / "music_library.db"; }
  const Database& db() const { return *db_; }
  RawConnection raw() const { return RawConnection(path()); }

  std::int64_t insert(const models::Track& t) {
    auto id = db().insert_track(t);
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : -1;
  }

  torvex::test::TempDir dir_;
  std::optional<Database> db_;
};

}  // namespace torvex::database::test
