// The import commands on folders of files made here.

#include "import_commands/import_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/audio_files.h"
#include "support/test_shell.h"

namespace torvex::import_commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Puts WAV, FLAC and text files in a private folder, then passes the folder through scanning,
// folder import and single-file import. Importing adds tracks to the library of the one shell, so
// later steps depend on earlier ones: a second import of the same folder returns an empty array.
// The other case blocks the data folder to show which calls need the library.
TEST(ImportCommands, FoldersAreScannedAndImportedOnce) {
  test::TestShell shell;
  const fs::path music = shell.temp() / "music";
  fs::create_directories(music / "sub");
  test::write_tone_wav(music / "a.wav", 1.0);
  ASSERT_TRUE(test::encode_flac(music / "a.wav", music / "sub" / "b.flac"));
  // Renamed only after the FLAC has been encoded from it. The scan still finds two files, so the
  // upper-case extension counts as audio.
  fs::rename(music / "a.wav", music / "A.WAV");
  std::ofstream(music / "notes.txt") << "x";

  auto found = scan_directory(music.string());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 2u);
  EXPECT_EQ(*scan_directory((music / "missing").string()), ordered_json::array());

  auto imported = import_directory(shell, music.string());
  ASSERT_TRUE(imported) << imported.error();
  ASSERT_EQ(imported->size(), 2u);
  EXPECT_TRUE((*imported)[0]["artwork_path"].is_null());
  EXPECT_EQ(*import_directory(shell, music.string()), ordered_json::array()) << "already in the library";

  test::write_tone_wav(music / "c.wav", 1.0);
  // A.WAV is already stored and gone.wav does not exist; both are skipped without failing the
  // call, leaving c.wav alone.
  auto files = import_files(shell, {(music / "A.WAV").string(), (music / "c.wav").string(),
                                    (music / "gone.wav").string()});
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0]["path"], (music / "c.wav").string());
  EXPECT_EQ(*import_files(shell, {}), ordered_json::array());
}

TEST(ImportCommands, AFolderWithoutAudioNeverOpensTheLibrary) {
  test::TestShell shell;
  { std::ofstream(shell.data_dir()) << "a file where the data folder goes"; }
  const fs::path empty = shell.temp() / "empty";
  fs::create_directories(empty);
  EXPECT_EQ(*import_directory(shell, empty.string()), ordered_json::array());
  // Even an empty list opens the library here, so the blocked data folder surfaces as an error.
  const auto refused = import_files(shell, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Failed to create app data directory: ", 0), 0u) << refused.error();
}

}  // namespace
}  // namespace torvex::import_commands
