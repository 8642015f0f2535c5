#include <chrono>
#include <stdexcept>
#include <thread>

#include "database/detail/sql.h"
#include "db_fixture.h"

namespace torvex::database::test {
namespace {

using ConnectionTest = LibraryTest;

TEST(DatabaseOpen, CreatesAMissingFile) {
  torvex::test::TempDir dir;
  const auto path = dir / "music_library.db";
  ASSERT_FALSE(std::filesystem::exists(path));
  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error().to_string();
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(DatabaseOpen, ANonDatabaseFileFailsWithSqlitesMessage) {
  torvex::test::TempDir dir;
  const auto path = dir / "music_library.db";
  torvex::test::write_file(path, std::string(4096, 'x'));
  auto db = Database::open(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), DbErrorKind::SqliteFailure);
  EXPECT_EQ(db.error().to_string(), "file is not a database");
  EXPECT_EQ(db.error().sqlite_code() & 0xff, SQLITE_NOTADB);
}

TEST(DatabaseOpen, AnUnreachablePathFailsWithSqlitesMessage) {
  torvex::test::TempDir dir;
  auto db = Database::open(dir / "missing-folder" / "music_library.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), DbErrorKind::SqliteFailure);
  EXPECT_EQ(db.error().to_string(), "unable to open database file");
}

TEST(DatabaseOpen, APathWithANulByteIsRefused) {
  auto db = Database::open(std::filesystem::path(std::string("/tmp/a\0b.db", 11)));
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().to_string(), "nul byte found in provided data at position: 6");
}

TEST_F(ConnectionTest, CopiesOfAHandleShareOneConnection) {
  const Database copy = db();
  const sqlite3* conn = nullptr;
  {
    auto a = copy.lock_conn();
    ASSERT_TRUE(a);
    conn = a->get();
  }
  auto b = db().lock_conn();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->get(), conn);
}

TEST_F(ConnectionTest, AWriteFailsWithBusyAfterTheTimeoutWhenAnotherConnectionHoldsTheLock) {
  RawConnection other(path());
  other.exec("BEGIN IMMEDIATE");
  other.exec("INSERT INTO settings (key, value, updated_at) VALUES ('held', '1', 't')");

  const auto start = std::chrono::steady_clock::now();
  auto r = db().set_setting("blocked", "x");
  const auto waited = std::chrono::steady_clock::now() - start;

  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_busy());
  EXPECT_EQ(r.error().to_string(), "database is locked");
  // It retried for about the busy timeout (5 s), and did not wait indefinitely.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::seconds(30));

  other.exec("COMMIT");
  ASSERT_TRUE(db().set_setting("blocked", "x"));
}

TEST_F(ConnectionTest, AWriteWaitsOutAnotherConnectionsWriteOfMoreThanASecond) {
  RawConnection other(path());
  other.exec("BEGIN IMMEDIATE");
  other.exec("INSERT INTO settings (key, value, updated_at) VALUES ('held', '1', 't')");
  std::thread committer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    other.exec("COMMIT");
  });
  auto r = db().set_setting("waited", "x");
  committer.join();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*db().get_setting("waited"), "x");
  EXPECT_EQ(*db().get_setting("held"), "1");
}

TEST_F(ConnectionTest, TheFileIsInWriteAheadLogMode) {
  EXPECT_EQ(raw().text("PRAGMA journal_mode"), "wal");
  // A file-level setting: a fresh open of the file finds it too.
  auto again = Database::open(path());
  ASSERT_TRUE(again);
  EXPECT_EQ(RawConnection(path()).text("PRAGMA journal_mode"), "wal");
}

TEST_F(ConnectionTest, ReadsDoNotWaitForAnotherConnectionsWrite) {
  ASSERT_TRUE(db().set_setting("k", "before"));
  insert(minimal_track("/kept.wav"));
  RawConnection other(path());
  other.exec("BEGIN EXCLUSIVE");
  other.exec("UPDATE settings SET value = 'during' WHERE key = 'k'");
  other.exec("DELETE FROM tracks");

  const auto start = std::chrono::steady_clock::now();
  auto value = db().get_setting("k");
  auto tracks = db().get_all_tracks();
  auto fresh = Database::open(path());
  const auto waited = std::chrono::steady_clock::now() - start;

  ASSERT_TRUE(value) << value.error().to_string();
  ASSERT_TRUE(tracks) << tracks.error().to_string();
  ASSERT_TRUE(fresh) << fresh.error().to_string();
  // The readers see the last committed state, at once.
  EXPECT_EQ(*value, "before");
  EXPECT_EQ(tracks->size(), 1u);
  EXPECT_LT(waited, std::chrono::milliseconds(500));
  other.exec("COMMIT");
  EXPECT_EQ(*db().get_setting("k"), "during");
}

TEST_F(ConnectionTest, AnOperationEndingAbnormallyPoisonsTheHandleForGood) {
  try {
    auto guard = db().lock_conn();
    ASSERT_TRUE(guard);
    throw std::runtime_error("fault while holding the lock");
  } catch (const std::runtime_error&) {}

  for (int i = 0; i < 2; ++i) {
    auto r = db().get_setting("anything");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DbErrorKind::InvalidParameterName);
    EXPECT_EQ(r.error().to_string(), "Invalid parameter name: database connection lock poisoned");
  }
  // The poisoned guard was released: other threads get the error, not a hang.
  std::thread([&] { EXPECT_FALSE(db().set_setting("k", "v")); }).join();

  // A new handle on the same file is unaffected.
  auto fresh = Database::open(path());
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->set_setting("k", "v"));
}

TEST_F(ConnectionTest, ADatabaseErrorInsideAnOperationDoesNotPoison) {
  ASSERT_TRUE(db().insert_track(minimal_track("/same.wav")));
  auto dup = db().insert_track(minimal_track("/same.wav"));
  ASSERT_FALSE(dup);
  EXPECT_TRUE(db().get_setting("k"));
}

TEST_F(ConnectionTest, WrongParameterCountIsReported) {
  auto r = detail::with_conn(db(), [](sqlite3* conn) {
    detail::execute(conn, "INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, ?3)", "a", "b");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DbErrorKind::WrongParameterCount);
  EXPECT_EQ(r.error().to_string(), "Wrong number of parameters passed to query. Got 2, needed 3");
}

TEST_F(ConnectionTest, ASyntaxErrorCarriesSqlitesMessage) {
  auto r = detail::with_conn(db(), [](sqlite3* conn) { detail::execute(conn, "SELEKT 1"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DbErrorKind::SqliteFailure);
  EXPECT_EQ(r.error().to_string(), "near \"SELEKT\": syntax error");
}

TEST_F(ConnectionTest, ASavepointRollsBackUnlessCommitted) {
  auto r = detail::with_conn(db(), [](sqlite3* conn) {
    detail::Savepoint sp(conn);
    detail::execute(conn, "INSERT INTO settings (key, value, updated_at) VALUES ('gone', 'v', 't')");
    throw DbError::no_row();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(*db().get_setting("gone"), std::nullopt);
}

}  // namespace
}  // namespace torvex::database::test
