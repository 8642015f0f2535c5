// Every format against folders that refuse the export part-way: the export
// fails with the file system's error, and the folder is exactly as it was.

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "engine_dj/engine_dj.h"
#include "export/export_readers.h"
#include "export/failing_folders.h"
#include "rekordbox/rekordbox.h"
#include "serato/serato.h"
#include "traktor/traktor.h"

namespace torvex::exports {
namespace {

namespace fs = std::filesystem;
using test::track;

// make is a factory, so each export runs on a new exporter and carries no state over from the one
// before.
struct Format {
  std::string name;
  std::function<std::unique_ptr<DJExporter>()> make;
  std::string target;  // relative to the export folder; "" for the folder itself
  // The start of the message expected when the output cannot be created; empty skips that check.
  std::string create_error;
};

// The position in this list is the test parameter. The range at the end of the suite and the
// direct use of formats()[3] for Engine DJ both depend on its order and length.
const std::vector<Format>& formats() {
  static const std::vector<Format> all = {
      {"traktor", [] { return std::make_unique<traktor::TraktorExporter>(ExportOptions{}); }, "c.nml",
       "Failed to create Traktor NML file"},
      {"rekordbox", [] { return std::make_unique<rekordbox::RekordboxExporter>(ExportOptions{}); }, "c.xml",
       "Failed to create Rekordbox XML file"},
      {"serato", [] { return std::make_unique<serato::SeratoExporter>(ExportOptions{}); }, "",
       "Failed to create crate file: "},
      {"engine_dj", [] { return std::make_unique<engine_dj::EngineDJExporter>(ExportOptions{}); }, "", ""},
  };
  return all;
}

// Every file under folder: its bytes, or for a database its SQL dump.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string rel = fs::relative(e.path(), folder).string();
    if (e.is_directory()) {
      // Folders get an entry too, so an empty folder left behind counts as a difference.
      out[rel] = "<folder>";
    } else if (e.path().extension() == ".db") {
      // Databases with equal contents can differ in their bytes, so the dump is compared instead.
      process_runner::Command c;
      c.program = "/usr/bin/sqlite3";
      c.arguments = {e.path().string(), ".dump"};
      c.standard_output.capture = true;
      auto r = process_runner::run(c);
      // A database that can no longer be dumped becomes this text, which differs from a good dump
      // taken earlier.
      out[rel] = r && r->success() ? r->standard_output : "<unreadable>";
    } else {
      out[rel] = test::file_bytes(e.path());
    }
  }
  return out;
}

// The two numbers set how much is written. 400 tracks with a path_length of 200 hold 400 * 200 =
// 80,000 bytes of padding alone, more than the 65,536 of a 64k tmpfs, while 2 tracks of length 4
// fit easily.
foundation::Result<void> export_into(const Format& f, const fs::path& folder, std::size_t tracks, std::size_t path_length) {
  std::vector<models::Track> list;
  std::vector<CueList> cues;
  for (std::size_t i = 0; i < tracks; ++i) {
    list.push_back(track("/music/" + std::string(path_length, 'p') + std::to_string(i) + ".mp3", "Title", "Artist"));
    cues.push_back({static_cast<std::int64_t>(i), {}});
  }
  // Members and cue lists refer to a track by its index in list: three tracks give 0, 1, 2.
  std::vector<std::int64_t> positions;
  for (std::size_t i = 0; i < tracks; ++i) positions.push_back(static_cast<std::int64_t>(i));
  // Engine DJ keeps the crates of earlier exports, a name per export keeps
  // them apart; the file formats replace theirs.
  const std::vector<models::Playlist> lists{
      test::playlist(f.name == "engine_dj" ? "Set " + std::to_string(tracks) : std::string("Set"))};
  const std::vector<PlaylistMembers> members{{1, positions}};
  // Keeps what the exporter prints out of the test log. GoogleTest allows one capture at a time,
  // so it must be ended before the next export starts.
  testing::internal::CaptureStdout();
  // An empty target passes the folder itself, since joining an empty path would add a trailing
  // separator.
  auto r = f.make()->export_playlists(list, cues, lists, members, f.target.empty() ? folder : folder / f.target);
  testing::internal::GetCapturedStdout();
  return r;
}

// 64 KiB; the two Engine DJ databases with their journal take more than
// that before the first track.
std::string small_size(const Format& f) { return f.name == "engine_dj" ? "256k" : "64k"; }

class FailedExport : public testing::TestWithParam<std::size_t> {
 protected:
  const Format& format() const { return formats()[GetParam()]; }
};

TEST_P(FailedExport, AnImmutableFolderKeepsTheEarlierExport) {
  test::TempDir dir;
  const fs::path folder = dir / "out";
  fs::create_directories(folder);
  ASSERT_TRUE(export_into(format(), folder, 2, 4));
  const auto before = snapshot(folder);
  // The folder that receives the files: for Engine DJ its database folder.
  const fs::path locked = format().name == "engine_dj" ? folder / "Engine Library" / "Database2" : folder;
  // Locked only after the first export and the snapshot. Being declared after dir, it is destroyed
  // first, so the flag is gone before the temporary folder is deleted.
  test::ImmutableFolder immutable(locked);
  if (!immutable.active()) GTEST_SKIP() << "chattr +i refused: " << immutable.error();

  // Three tracks and longer paths differ from the first export, so a file that was replaced after
  // all would show in the snapshot.
  auto r = export_into(format(), folder, 3, 8);
  ASSERT_FALSE(r);
  if (!format().create_error.empty()) {
    // Compares only the beginning, because the Serato message goes on with the path of the crate.
    EXPECT_EQ(r.error().message().substr(0, format().create_error.size()), format().create_error);
    ASSERT_NE(r.error().cause(), nullptr);
    // Error 1 is what an immutable folder gives; missing permission bits would give error 13.
    EXPECT_EQ(r.error().cause()->message(), "Operation not permitted (os error 1)");
  }
  EXPECT_EQ(snapshot(folder), before);
}

TEST_P(FailedExport, AFileSystemThatFillsUpMidWriteKeepsTheEarlierExport) {
  test::TempDir dir;
  // Declared after dir so that it is unmounted before the folder around it is deleted.
  test::SmallTmpfs tmpfs(dir / "small", small_size(format()));
  if (!tmpfs.active()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.error();
  ASSERT_TRUE(export_into(format(), tmpfs.path(), 2, 4));
  const auto before = snapshot(tmpfs.path());

  auto r = export_into(format(), tmpfs.path(), 400, 200);
  ASSERT_FALSE(r);
  // Engine DJ reports SQLite's text for a full disk, the others the system's text for error 28.
  EXPECT_EQ(r.error().message(), format().name == "engine_dj" ? "database or disk is full"
                                                              : "No space left on device (os error 28)");
  EXPECT_EQ(snapshot(tmpfs.path()), before);
}

TEST_P(FailedExport, AFreshExportThatFailsLeavesNoFile) {
  test::TempDir dir;
  test::SmallTmpfs tmpfs(dir / "small", small_size(format()));
  if (!tmpfs.active()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.error();
  ASSERT_FALSE(export_into(format(), tmpfs.path(), 400, 200));
  // The mount starts empty and folder_names lists folders as well, so a leftover temporary file or
  // a newly made database folder would fail this.
  EXPECT_TRUE(test::folder_names(tmpfs.path()).empty());
}

// The end of the range is exclusive: 0 to 3, one for each entry of formats(). The names become
// part of the test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryFormat, FailedExport, testing::Range<std::size_t>(0, 4),
                         [](const testing::TestParamInfo<std::size_t>& param) { return formats()[param.param].name; });

// The parameterised suite runs as EveryFormat/FailedExport, so this plain test does not clash with
// it.
TEST(FailedExport, AnEngineReExportThatFailsPartWayLeavesTheDumpUnchanged) {
  test::TempDir dir;
  const Format& engine = formats()[3];
  ASSERT_TRUE(export_into(engine, dir.path(), 2, 4));
  const auto before = snapshot(dir.path());
  // New tracks are written first; then two playlists of one name, which
  // would share a crate, fail the export.
  const std::vector<models::Track> list{track("/music/new0.mp3", "New", "Artist"),
                                        track("/music/new1.mp3", "New", "Artist")};
  const std::vector<models::Playlist> twice{test::playlist("Twice"), test::playlist("Twice")};
  const std::vector<PlaylistMembers> members{{1, {0}}, {2, {1}}};
  testing::internal::CaptureStdout();
  auto r = engine.make()->export_playlists(list, {}, twice, members, dir.path());
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "two playlists are named 'Twice'; an Engine DJ library holds one crate per name");
  EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace
}  // namespace torvex::exports
