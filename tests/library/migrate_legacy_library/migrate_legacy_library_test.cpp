#include "migrate_legacy_library/migrate_legacy_library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace torvex {
namespace {

namespace fs = std::filesystem;
using torvex::test::read_file;
using torvex::test::TempDir;
using torvex::test::write_file;

class MigrateLegacyLibrary : public ::testing::Test {
 protected:
  fs::path data_dir() const { return root_ / "app.torvex.dj"; }
  fs::path legacy_dir() const { return root_ / "app.torvex.studio"; }
  fs::path target() const { return data_dir() / "music_library.db"; }
  fs::path legacy() const { return legacy_dir() / "music_library.db"; }

  void make_legacy(const std::string& contents, mode_t mode = 0640) {
    fs::create_directories(legacy_dir());
    write_file(legacy(), contents);
    ::chmod(legacy().c_str(), mode);
  }

  TempDir root_;
};

TEST_F(MigrateLegacyLibrary, CopiesTheLegacyLibraryIntoANewDataFolder) {
  make_legacy("legacy library bytes", 0640);
  write_file(legacy_dir() / "music_library.db-journal", "journal");

  ASSERT_TRUE(migrate_legacy_library(data_dir()));

  EXPECT_EQ(read_file(target()), "legacy library bytes");
  EXPECT_EQ(read_file(legacy()), "legacy library bytes");
  struct stat st {};
  ASSERT_EQ(::stat(target().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Only the database file: no journal, no temporary file left behind.
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(data_dir())) entries.push_back(e.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"music_library.db"});
}

TEST_F(MigrateLegacyLibrary, AnExistingLibraryIsLeftAlone) {
  make_legacy("legacy");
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
  make_legacy("legacy");
  ASSERT_TRUE(migrate_legacy_library(data_dir().string() + "/"));
  EXPECT_EQ(read_file(target()), "legacy");
}

// The checks below need permissions to bite, which root ignores.
class MigrateLegacyLibraryAsUser : public MigrateLegacyLibrary {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) GTEST_SKIP() << "permission checks do not apply to root";
  }
};

TEST_F(MigrateLegacyLibraryAsUser, AnErrorWhileCheckingTheTargetIsAnErrorNotAbsence) {
  make_legacy("legacy");
  fs::create_directories(data_dir());
  ::chmod(data_dir().c_str(), 0000);  // the target cannot be looked at
  auto r = migrate_legacy_library(data_dir());
  ::chmod(data_dir().c_str(), 0700);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(MigrateLegacyLibraryAsUser, AnUnreadableLegacyFolderIsAnError) {
  make_legacy("legacy");
  ::chmod(legacy_dir().c_str(), 0000);
  auto r = migrate_legacy_library(data_dir());
  ::chmod(legacy_dir().c_str(), 0700);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Permission denied (os error 13)");
}

TEST_F(MigrateLegacyLibraryAsUser, AFailedCopyLeavesNoPartialLibrary) {
  make_legacy("legacy", 0000);  // exists but cannot be read
  auto r = migrate_legacy_library(data_dir());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(MigrateLegacyLibrary, ADataFolderThatCannotBeCreatedIsAnError) {
  make_legacy("legacy");
  write_file(root_ / "blocker", "a file where a folder should be");
  auto r = migrate_legacy_library(root_ / "blocker" / "app.torvex.dj");
  // The target's parent is a file: checking it fails with ENOTDIR, which is
  // an error rather than "no library".
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace torvex
