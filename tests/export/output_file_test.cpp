/*
 * Checks how ReplacingFile puts a new file in place of an old one, using real files in a temporary
 * folder. Create, write and commit, in that order, replace the target; an object destroyed before
 * commit leaves the target as it was. The tests judge this by the content, the folder listing, the
 * link and the mode, and expect a bad path to fail at create.
 */
#include "exporter/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "export/export_readers.h"

namespace torvex::exports {
namespace {

namespace fs = std::filesystem;
using test::folder_names;
using test::TempDir;

TEST(ReplacingFile, ReplacesTheTargetOnlyOnCommit) {
  TempDir dir;
  test::write_file(dir / "t.txt", "old");
  {
    auto file = ReplacingFile::create(dir / "t.txt");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(std::string(20000, 'x')));
    EXPECT_EQ(test::read_file(dir / "t.txt"), "old");
    EXPECT_EQ(folder_names(dir.path()).size(), 2u);  // the target and the temporary file
  }
  // The object went out of scope without a commit and took its temporary file with it.
  EXPECT_EQ(test::read_file(dir / "t.txt"), "old");
  EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"t.txt"}));

  auto file = ReplacingFile::create(dir / "t.txt");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("new"));
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(test::read_file(dir / "t.txt"), "new");
  EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"t.txt"}));
}

TEST(ReplacingFile, WritesThroughASymbolicLinkAndKeepsTheLink) {
  TempDir dir;
  fs::create_directories(dir / "real");
  test::write_file(dir / "real" / "c.nml", "old");
  // A relative link target is resolved from the folder of the link, not from the working
  // directory.
  fs::create_symlink("real/c.nml", dir / "link.nml");
  auto file = ReplacingFile::create(dir / "link.nml");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("new"));
  ASSERT_TRUE(file->commit());
  EXPECT_TRUE(fs::is_symlink(dir / "link.nml"));
  EXPECT_EQ(test::read_file(dir / "real" / "c.nml"), "new");
  EXPECT_EQ(folder_names(dir / "real"), (std::set<std::string>{"c.nml"}));
}

TEST(ReplacingFile, KeepsTheModeOfTheFileItReplaces) {
  TempDir dir;
  test::write_file(dir / "t.txt", "old");
  ASSERT_EQ(::chmod((dir / "t.txt").c_str(), 0640), 0);
  auto file = ReplacingFile::create(dir / "t.txt");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->commit());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "t.txt").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ReplacingFile, RefusesWhatAnOpenForWritingWouldRefuse) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {dir / "folder", "Is a directory (os error 21)"},
      {dir / "missing" / "x.nml", "No such file or directory (os error 2)"},
      {dir / std::string(256, 'n'), "File name too long (os error 36)"}};
  for (const auto& [path, message] : cases) {
    auto file = ReplacingFile::create(path);
    ASSERT_FALSE(file) << path;
    EXPECT_EQ(file.error().to_string(), message);
  }
  // 255 bytes is the longest name allowed, so a temporary name made by adding to the target's name
  // would not fit here.
  auto fits = ReplacingFile::create(dir / std::string(255, 'n'));
  ASSERT_TRUE(fits);
  EXPECT_TRUE(fits->commit());
  // The listing also shows that the refused paths left nothing behind.
  EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"folder", std::string(255, 'n')}));
}

}  // namespace
}  // namespace torvex::exports
