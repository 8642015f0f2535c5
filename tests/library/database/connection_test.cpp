/*
 * Covers the life of a database connection: opening, read-only fallback, locking between
 * connections, closing at process exit and turning SQLite errors into DbError values. Copies of a
 * Database share one connection, while RawConnection and further Database::open calls act as
 * competitors on the same file. Several tests rely on write-ahead logging, where readers go on
 * while another connection writes. The last ones call the detail helpers directly, to reach errors
 * the public methods do not easily produce.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "database/detail/sql.h"
#include "db_fixture.h"
#include "support/library_file.h"
#include "support/no_permission_override.h"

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
  // The file is filled with x characters, so it lacks the header SQLite expects at the start of a
  // database.
  torvex::test::write_file(path, std::string(4096, 'x'));
  auto db = Database::open(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), DbErrorKind::SqliteFailure);
  EXPECT_EQ(db.error().to_string(), "file is not a database");
  // The low byte holds the primary result code; masking drops the extended part, so the check
  // holds with extended codes on or off.
  EXPECT_EQ(db.error().sqlite_code() & 0xff, SQLITE_NOTADB);
}

TEST(DatabaseOpen, AnUnreachablePathFailsWithSqlitesMessage) {
  torvex::test::TempDir dir;
  // SQLite can create a missing file but not a missing folder, so the open fails.
  auto db = Database::open(dir / "missing-folder" / "music_library.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), DbErrorKind::SqliteFailure);
  EXPECT_EQ(db.error().to_string(), "unable to open database file");
}

TEST(DatabaseOpen, ALibraryThatCannotBeWrittenOpensForReadingAndRefusesWrites) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool folder_read_only;
    bool file_read_only;
  };
  const Case cases[] = {
      {"a read-only folder", true, false},
      {"a read-only file", false, true},
      {"a read-only file in a read-only folder", true, true},
  };
  for (const Case& c : cases) {
    torvex::test::TempDir dir;
    const fs::path folder = dir / "library";
    fs::create_directories(folder);
    const fs::path path = folder / "music_library.db";
    {
      // The inner scope closes this handle before permissions change. The rows then sit in the
      // main file alone, which a later open can read without making files beside it.
      auto db = Database::open(path);
      ASSERT_TRUE(db) << db.error().to_string();
      ASSERT_TRUE(db->insert_track(minimal_track("/music/night.mp3", "Night Drive")));
      ASSERT_TRUE(db->set_setting("theme", "dark"));
    }
    // The last connection took the write-ahead log and its index along.
    ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << c.name;
    const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    // A folder needs its execute bits for files inside it to be reached. With the read bits alone,
    // the open would fail for a reason other than the missing write access.
    const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    if (c.file_read_only) fs::permissions(path, read_only);
    if (c.folder_read_only) fs::permissions(folder, read_only | exec);
    {
      torvex::test::NoPermissionOverride no_override;
      // Root ignores permission bits, so without giving that up the writes would succeed and the
      // case would prove nothing.
      if (!no_override.effective()) GTEST_SKIP() << "cannot give up root's permission override";
      auto db = Database::open(path);
      ASSERT_TRUE(db) << c.name << ": " << db.error().to_string();
      EXPECT_TRUE(db->read_only()) << c.name;
      auto all = db->get_all_tracks();
      ASSERT_TRUE(all) << c.name << ": " << all.error().to_string();
      ASSERT_EQ(all->size(), 1u) << c.name;
      // The first value() unwraps the database result, the second the optional track, which is
      // empty when no row has that path.
      EXPECT_EQ(db->get_track_by_path("/music/night.mp3").value().value().title, "Night Drive") << c.name;
      EXPECT_EQ(db->search_tracks("Night").value().size(), 1u) << c.name;
      EXPECT_EQ(db->get_setting("theme").value(), std::optional<std::string>("dark")) << c.name;

      auto setting = db->set_setting("theme", "light");
      ASSERT_FALSE(setting) << c.name;
      EXPECT_EQ(setting.error().kind(), DbErrorKind::SqliteFailure) << c.name;
      EXPECT_EQ(setting.error().to_string(), "library is read-only") << c.name;
      auto track = db->insert_track(minimal_track("/music/new.mp3"));
      ASSERT_FALSE(track) << c.name;
      EXPECT_EQ(track.error().to_string(), "library is read-only") << c.name;
      // Reading the setting again shows that the refused write left the old value, and that the
      // handle still serves reads after an error.
      EXPECT_EQ(db->get_setting("theme").value(), std::optional<std::string>("dark")) << c.name;
    }
    if (c.folder_read_only) {
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
          << c.name << ": nothing was made in the folder";
    }
    // Both permissions are put back in every case, whichever was taken away. The folder has to be
    // writable too, because the log files are created next to the database.
    fs::permissions(folder, fs::perms::owner_all);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    // Writable again: written again.
    auto db = Database::open(path);
    ASSERT_TRUE(db) << c.name;
    EXPECT_FALSE(db->read_only()) << c.name;
    EXPECT_TRUE(db->set_setting("theme", "light")) << c.name;
  }
}

TEST(DatabaseOpen, AMissingFileInAReadOnlyFolderIsStillAnOpenFailure) {
  torvex::test::TempDir dir;
  const auto folder = dir / "library";
  std::filesystem::create_directories(folder);
  // The folder exists and can be entered, so what stops the open here is that the file cannot be
  // created. Read-only fallback needs an existing library.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  torvex::test::NoPermissionOverride no_override;
  if (!no_override.effective()) GTEST_SKIP() << "cannot give up root's permission override";
  auto db = Database::open(folder / "music_library.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().to_string(), "unable to open database file");
}

TEST(DatabaseOpen, APathWithANulByteIsRefused) {
  // The explicit length of 11 keeps the bytes after the nul, which a plain C string would cut off.
  // The characters /tmp/a fill indexes 0 to 5, so the reported position is 6.
  auto db = Database::open(std::filesystem::path(std::string("/tmp/a\0b.db", 11)));
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().to_string(), "nul byte found in provided data at position: 6");
}

// A program that ends while a handle is still open, kept for the life of
// the process or held by a thread that still runs, as a child process: it
// writes 30 tracks, keeps one handle it never closes and ends the way the
// case says. Its library file alone then holds all 30.
TEST(DatabaseExit, AHandleLeftOpenIsClosedOnTheWayOutAndItsLogWrittenBack) {
  struct Case {
    const char* name;
    bool close_first_then_quick_end;  // close_all_connections, then _exit
  };
  for (const Case c :
       {Case{"a return from main (std::exit)", false}, Case{"close_all_connections, then _exit", true}}) {
    SCOPED_TRACE(c.name);
    torvex::test::TempDir dir;
    const auto path = dir / "music_library.db";
    // The fork comes before any open of this file, because an SQLite connection must not be
    // carried across a fork. The child reports by exit code, as test failures recorded in its own
    // memory would not reach the parent: 10 for a failed open, 11 for a failed insert, 12 for a
    // wrong answer after closing.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto db = Database::open(path);
      if (!db) ::_exit(10);
      for (int i = 0; i < 30; ++i) {
        if (!db->insert_track(minimal_track("/music/" + std::to_string(i) + ".wav"))) ::_exit(11);
      }
      auto* kept = new Database(*db);  // never closed by its owner
      // std::exit runs exit handlers and static destructors but not those of locals, so neither db
      // nor the heap copy is destroyed here. The closing has to come from the exit path itself.
      if (!c.close_first_then_quick_end) std::exit(0);
      // The _exit below skips exit handlers, so the connections must be closed explicitly before
      // it.
      close_all_connections();
      // What a thread still running would meet: an error, not a crash.
      auto late = kept->get_track_count();
      // A successful read is as wrong here as an unexpected message: the kept handle must report
      // that it was closed.
      if (late || late.error().to_string() != kClosedText) ::_exit(12);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED comes first because the exit status means something only for a normal exit; a
    // child killed by a signal fails here too.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // With the log gone, the rows can only be in the main file, which the next lines count by
    // itself.
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
    const auto alone = torvex::test::counts_in_file_alone(path);
    EXPECT_EQ(alone.tracks, 30) << alone.error;
  }
}

TEST_F(ConnectionTest, CopiesOfAHandleShareOneConnection) {
  const Database copy = db();
  const sqlite3* conn = nullptr;
  {
    // The inner scope releases this guard before db() locks below, since both handles ask for the
    // same connection.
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
  // IMMEDIATE takes the write lock at once; a plain BEGIN would wait until the first write
  // statement.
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
  // The lower bound leaves 100 ms of slack under the 5 s timeout. The upper one is wide, so that a
  // slow machine does not fail the test.
  EXPECT_LT(waited, std::chrono::seconds(30));

  other.exec("COMMIT");
  // The same write succeeds once the lock is free, so a busy error does not spoil the handle.
  ASSERT_TRUE(db().set_setting("blocked", "x"));
}

TEST_F(ConnectionTest, AWriteWaitsOutAnotherConnectionsWriteOfMoreThanASecond) {
  RawConnection other(path());
  other.exec("BEGIN IMMEDIATE");
  other.exec("INSERT INTO settings (key, value, updated_at) VALUES ('held', '1', 't')");
  std::thread committer([&] {
    // The 1.5 s hold is well inside the 5 s busy timeout, so the waiting write should get its turn
    // instead of failing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    other.exec("COMMIT");
  });
  auto r = db().set_setting("waited", "x");
  // Joining before the assertions matters: an ASSERT that returned early would destroy a thread
  // still joinable, which terminates the program.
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
  // In write-ahead log mode EXCLUSIVE keeps out other writers but not readers. With a rollback
  // journal the reads below would be blocked.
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
  // The limit of 500 ms is far below the 5 s busy timeout, so a read or open that waited for the
  // lock to time out would be caught.
  EXPECT_LT(waited, std::chrono::milliseconds(500));
  other.exec("COMMIT");
  EXPECT_EQ(*db().get_setting("k"), "during");
}

TEST_F(ConnectionTest, AnOperationEndingAbnormallyPoisonsTheHandleForGood) {
  try {
    auto guard = db().lock_conn();
    ASSERT_TRUE(guard);
    // The exception unwinds through the live guard, and that is what marks the connection as
    // poisoned.
    throw std::runtime_error("fault while holding the lock");
  } catch (const std::runtime_error&) {}

  // Asking twice shows that reporting the error does not clear the poisoned state.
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
  // The duplicate path comes back as an error result, with no exception leaving the operation, so
  // the lock stays usable. The next check asks only that the read succeeds, not that the key
  // exists.
  ASSERT_FALSE(dup);
  EXPECT_TRUE(db().get_setting("k"));
}

TEST_F(ConnectionTest, WrongParameterCountIsReported) {
  auto r = detail::with_conn(db(), [](sqlite3* conn) {
    // The statement has three placeholders and gets two values; the mismatch must be reported, not
    // stored as a NULL in the third column.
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
    // Nothing commits this savepoint. The throw below destroys it during unwinding, which undoes
    // the insert, and with_conn hands the error back as a failed result.
    detail::Savepoint sp(conn);
    detail::execute(conn, "INSERT INTO settings (key, value, updated_at) VALUES ('gone', 'v', 't')");
    throw DbError::no_row();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(*db().get_setting("gone"), std::nullopt);
}

}  // namespace
}  // namespace torvex::database::test
