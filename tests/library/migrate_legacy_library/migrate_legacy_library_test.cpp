#include "migrate_legacy_library/migrate_legacy_library.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace torvex {
namespace {

namespace fs = std::filesystem;
using torvex::test::read_file;
using torvex::test::TempDir;
using torvex::test::write_file;

// Runs sql on the database at path; the rows' first columns as text.
std::vector<std::string> query(const fs::path& path, const std::string& sql, bool checkpoint_on_close = true) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  if (!checkpoint_on_close) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  std::vector<std::string> rows;
  char* error = nullptr;
  const int rc = sqlite3_exec(
      db, sql.c_str(),
      [](void* out, int, char** values, char**) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(values[0] != nullptr ? values[0] : "NULL");
        return 0;
      },
      &rows, &error);
  if (rc != SQLITE_OK) rows = {std::string("error: ") + (error != nullptr ? error : "")};
  sqlite3_free(error);
  sqlite3_close(db);
  return rows;
}

// What the database file at path holds by itself, read from a copy of it
// alone in a folder of its own: the count of tracks, or the error.
std::string tracks_in_file_alone(const fs::path& path) {
  TempDir scratch;
  fs::copy_file(path, scratch.path() / "alone.db");
  const auto rows = query(scratch.path() / "alone.db", "SELECT count(*) FROM tracks");
  return rows.empty() ? "none" : rows.front();
}

class MigrateLegacyLibrary : public ::testing::Test {
 protected:
  fs::path data_dir() const { return root_ / "app.torvex.dj"; }
  fs::path legacy_dir() const { return root_ / "app.torvex.studio"; }
  fs::path target() const { return data_dir() / "music_library.db"; }
  fs::path legacy() const { return legacy_dir() / "music_library.db"; }

  // A legacy library of `tracks` rows. In write-ahead-log mode its writer
  // ends without the checkpoint at close, as a program that exited at once
  // leaves it: the rows are then in the log beside the file alone.
  void make_legacy(int tracks, mode_t mode = 0640, bool in_log = false) {
    fs::create_directories(legacy_dir());
    std::string sql = in_log ? "PRAGMA journal_mode = WAL; " : "";
    sql += "CREATE TABLE tracks (title TEXT);";
    for (int i = 0; i < tracks; ++i) sql += "INSERT INTO tracks VALUES ('track " + std::to_string(i) + "');";
    query(legacy(), sql, /*checkpoint_on_close=*/!in_log);
    ::chmod(legacy().c_str(), mode);
  }

  std::vector<std::string> entries(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir root_;
};

TEST_F(MigrateLegacyLibrary, CopiesTheLegacyLibraryIntoANewDataFolder) {
  make_legacy(3, 0640);
  const std::string legacy_bytes = read_file(legacy());

  ASSERT_TRUE(migrate_legacy_library(data_dir()));

  EXPECT_EQ(tracks_in_file_alone(target()), "3");
  EXPECT_EQ(read_file(legacy()), legacy_bytes);
  struct stat st {};
  ASSERT_EQ(::stat(target().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // One database file: no journal, no temporary file left behind.
  EXPECT_EQ(entries(data_dir()), std::vector<std::string>{"music_library.db"});
}

TEST_F(MigrateLegacyLibrary, ALibraryWhoseContentIsInItsLogCopiesWhole) {
  make_legacy(40, 0600, /*in_log=*/true);
  ASSERT_TRUE(fs::exists(legacy_dir() / "music_library.db-wal"));
  // The file alone does not hold the library: a copy of its bytes would lose it.
  ASSERT_NE(tracks_in_file_alone(legacy()), "40");
  const std::string file_bytes = read_file(legacy());
  const std::string log_bytes = read_file(legacy_dir() / "music_library.db-wal");

  ASSERT_TRUE(migrate_legacy_library(data_dir()));

  EXPECT_EQ(tracks_in_file_alone(target()), "40");
  EXPECT_EQ(query(target(), "SELECT title FROM tracks WHERE rowid = 40"), std::vector<std::string>{"track 39"});
  EXPECT_EQ(read_file(legacy()), file_bytes);
  EXPECT_EQ(read_file(legacy_dir() / "music_library.db-wal"), log_bytes);
}

TEST_F(MigrateLegacyLibrary, ALegacyFileThatIsNoLibraryIsAnErrorAndLeavesNothing) {
  fs::create_directories(legacy_dir());
  write_file(legacy(), std::string(4096, 'x'));
  auto r = migrate_legacy_library(data_dir());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "file is not a database");
  EXPECT_EQ(entries(data_dir()), std::vector<std::string>{});
  EXPECT_EQ(read_file(legacy()), std::string(4096, 'x'));
}

TEST_F(MigrateLegacyLibrary, AnExistingLibraryIsLeftAlone) {
  make_legacy(2);
  fs::create_directories(data_dir());
  write_file(target(), "current");
  ASSERT_TRUE(migrate_legacy_library(data_dir()));
  EXPECT_EQ(read_file(target()), "current");
}

TEST_F(MigrateLegacyLibrary, WithoutALegacyLibraryNothingIsCreated) {
  ASSERT_TRUE(migrate_legacy_library(data_dir()));
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(MigrateLegacyLibrary, ATrailingSeparatorNamesTheSameFolder) {
  make_legacy(1);
  ASSERT_TRUE(migrate_legacy_library(data_dir().string() + "/"));
  EXPECT_EQ(tracks_in_file_alone(target()), "1");
}

// The checks below need permissions to bite, which root ignores.
class MigrateLegacyLibraryAsUser : public MigrateLegacyLibrary {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) GTEST_SKIP() << "permission checks do not apply to root";
  }
};

TEST_F(MigrateLegacyLibraryAsUser, AnErrorWhileCheckingTheTargetIsAnErrorNotAbsence) {
  make_legacy(1);
  fs::create_directories(data_dir());
  ::chmod(data_dir().c_str(), 0000);  // the target cannot be looked at
  auto r = migrate_legacy_library(data_dir());
  ::chmod(data_dir().c_str(), 0700);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(MigrateLegacyLibraryAsUser, AnUnreadableLegacyFolderIsAnError) {
  make_legacy(1);
  ::chmod(legacy_dir().c_str(), 0000);
  auto r = migrate_legacy_library(data_dir());
  ::chmod(legacy_dir().c_str(), 0700);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Permission denied (os error 13)");
}

TEST_F(MigrateLegacyLibraryAsUser, AFailedCopyLeavesNoPartialLibrary) {
  make_legacy(1, 0000);  // exists but cannot be read
  auto r = migrate_legacy_library(data_dir());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(MigrateLegacyLibrary, ADataFolderThatCannotBeCreatedIsAnError) {
  make_legacy(1);
  write_file(root_ / "blocker", "a file where a folder should be");
  auto r = migrate_legacy_library(root_ / "blocker" / "app.torvex.dj");
  // The target's parent is a file: checking it fails with ENOTDIR, which is
  // an error rather than "no library".
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace torvex
