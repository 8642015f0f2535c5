// The export commands on a library in a private data folder; xmllint reads
// the exported files back.

#include "export_commands/export_commands.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "database/database.h"
#include "support/run_program.h"
#include "shell_library.h"
#include "support/test_shell.h"
#include "support/tracks.h"

namespace torvex::export_commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The date is taken in UTC, so the suggested names must use UTC as well to match in other time
// zones.
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  // Eight digits and the terminator need nine of the sixteen bytes.
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &utc);
  return text;
}

// The export command reaches the library through a registered state object and not by opening the
// data folder, so SetUp has to register one around the open database.
class ExportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_shell_library(shell_);
    ASSERT_TRUE(db_);
    shell_.handle().states().put(
        std::make_shared<ExportDatabaseState>(ExportDatabaseState{std::make_shared<webshell::SharedDatabaseHandle>(*db_)}));
  }
  // Reads the settings from JSON as a caller would send them. A failed read is recorded and
  // replaced by a default configuration, so the test goes on.
  ExportConfig config(const std::string& json) {
    auto read = read_export_config(json);
    EXPECT_TRUE(read) << read.error();
    return read ? *read : ExportConfig{};
  }

  test::TestShell shell_;
  std::optional<database::Database> db_;
};

TEST(ExportFormats, NamesAndFormatTextsFollowTheTable) {
  const auto formats = *get_export_formats();
  ASSERT_EQ(formats.size(), 4u);
  EXPECT_EQ(formats[3].dump(),
            R"({"id":"enginedj","name":"Denon Engine DJ","extension":"db","description":)"
            R"("Denon Engine DJ - SQLite database for Prime hardware and Engine software"})");
  // Format texts are matched without regard to case, and "ENGINE_DJ" is accepted next to the
  // listed id enginedj. The Engine name has no extension, and the Serato name has neither date nor
  // extension.
  EXPECT_EQ(*get_suggested_filename("Traktor"), "collection_" + today() + ".nml");
  EXPECT_EQ(*get_suggested_filename("ENGINE_DJ"), "Engine Library " + today());
  EXPECT_EQ(*get_suggested_filename("Rekordbox"), "rekordbox_export_" + today() + ".xml");
  EXPECT_EQ(*get_suggested_filename("serato"), "Torvex DJ - All Tracks");
  EXPECT_EQ(get_suggested_filename("m3u").error(), "Unknown export format: m3u");
}

TEST_F(ExportCommands, TracksAndPlaylistsReachTheExporter) {
  const auto a = *db_->insert_track(test::minimal_track("/m/a.mp3", "A"));
  const auto b = *db_->insert_track(test::minimal_track("/m/b.mp3", "B"));
  const auto outside = *db_->insert_track(test::minimal_track("/m/c.mp3", "C"));
  const auto set = *db_->create_playlist("Set", std::nullopt);
  ASSERT_TRUE(db_->add_tracks_to_playlist(set, std::vector<std::int64_t>{b, a}));
  // This playlist holds just the track left out of the export, yet the answer below counts two
  // playlists: the count is not narrowed to the chosen tracks.
  const auto others = *db_->create_playlist("Others", std::nullopt);
  ASSERT_TRUE(db_->add_tracks_to_playlist(others, std::vector<std::int64_t>{outside}));

  const fs::path out = shell_.temp() / "rekordbox.xml";
  // The unknown id 4242 is dropped without an error, so two of the three ids given are exported.
  auto answer = export_library(shell_, config(R"({"format":"Rekordbox","output_path":")" + out.string() +
                                              R"(","track_ids":[)" + std::to_string(a) + "," + std::to_string(b) +
                                              R"(,4242],"includePlaylists":false})"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"success":true,"message":"Successfully exported to Pioneer Rekordbox",)"
                            R"("exported_tracks":2,"exported_playlists":2,"output_path":")" +
                                out.string() + R"("})")
      << "a camel-case switch is not one of the ten and is ignored";
  // With --noout xmllint parses the file and prints no copy of it, so success means the XML is
  // well formed.
  const auto lint = test::run_program("/usr/bin/xmllint", {"--noout", out.string()});
  EXPECT_TRUE(lint.success()) << lint.standard_error;

  // No track_ids are given here, which selects the whole library of three tracks.
  auto tracks_only = export_library(
      shell_, config(R"({"format":"traktor","output_path":")" + (shell_.temp() / "c.nml").string() +
                     R"(","include_playlists":false})"));
  ASSERT_TRUE(tracks_only) << tracks_only.error();
  EXPECT_EQ((*tracks_only)["exported_tracks"], 3);
  EXPECT_EQ((*tracks_only)["exported_playlists"], 0);
}

TEST_F(ExportCommands, NothingToExportIsRefused) {
  const std::string path = (shell_.temp() / "x.xml").string();
  EXPECT_EQ(export_library(shell_, config(R"({"format":"rekordbox","output_path":")" + path + R"("})")).error(),
            "No tracks to export");
  // From here on the library holds a track, so the refusals that follow come from the ids or the
  // format and not from an empty library.
  ASSERT_TRUE(db_->insert_track(test::minimal_track("/m/a.mp3")));
  // An empty list means no tracks, unlike a missing list, which means the whole library.
  for (const char* ids : {"[]", "[4242]"}) {
    EXPECT_EQ(export_library(shell_, config(R"({"format":"rekordbox","output_path":")" + path +
                                            R"(","track_ids":)" + ids + "}"))
                  .error(),
              "No tracks to export");
  }
  // The configuration reads without complaint; the format name is checked during the export.
  EXPECT_EQ(export_library(shell_, config(R"({"format":"m3u","output_path":")" + path + R"("})")).error(),
            "Unknown export format: m3u");
  // The output path is required, and a switch given as text instead of a boolean makes the read
  // fail.
  EXPECT_FALSE(read_export_config(R"({"format":"rekordbox"})"));
  EXPECT_FALSE(read_export_config(R"({"format":"rekordbox","output_path":"x","include_beatgrid":"yes"})"));
  // This shell has no export state registered.
  test::TestShell bare;
  EXPECT_EQ(export_library(bare, config(R"({"format":"rekordbox","output_path":"x"})")).error(), kNoState);
}

}  // namespace
}  // namespace torvex::export_commands
