/*
 * Exercises the library lookups, the on-demand import and analysis of one file, and the
 * key-to-Camelot conversion. A path is first checked for a file, then entered in the library if it
 * has no row, and analysis fills in whatever tempo or key the row lacks. The JSON flags "imported"
 * and "persisted" tell which of these steps wrote something. Other tests make the library refuse
 * the write, through a held lock, a read-only file or an unusable name, and expect an error in
 * place of a partial success.
 */
#include "ffi_deck_extras/ffi_deck_extras.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "camelot/camelot.h"
#include "ffi_common/core_state.h"
#include "support/audio_files.h"
#include "support/click_track.h"
#include "support/no_permission_override.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace torvex::ffi_deck_extras {
namespace {

namespace fs = std::filesystem;
using ffi::FfiResult;
using nlohmann::json;

// Each test runs in its own process, so each starts with no data folder.
class LibraryLookups : public ::testing::Test {
 protected:
  // The library and the audio files get separate folders, so a test can lock or protect one
  // without touching the other.
  void SetUp() override {
    ASSERT_TRUE(ffi::initialize((tmp_ / "data").string()));
    music_ = tmp_ / "music";
    fs::create_directories(music_);
  }

  fs::path click_wav(const std::string& name, double bpm = 120.0) {
    const fs::path p = music_ / name;
    // Twelve seconds of clicks give the tempo detection something to count. Most tests here need
    // no more than a file that decodes.
    test::write_wav(p, test::stereo(test::click_track(bpm, 44100.0, 12.0)), 2, 44100);
    return p;
  }

  test::TempDir tmp_;
  fs::path music_;
};

// The lookup gets a path that need not exist, while ensure gets a real file, so that its refusal
// comes from the absent library and not from the file check.
TEST(LibraryLookupsUninitialised, LibraryOperationsAreNotInitialized) {
  EXPECT_EQ(ffi_library_track_by_path("/x").error().kind(), ffi::FfiErrorKind::NotInitialized);
  test::TempDir tmp;
  const fs::path file = tmp / "a.wav";
  test::write_wav(file, test::stereo(test::sine(440.0, 48000)), 2, 48000);
  EXPECT_EQ(ffi_library_ensure_path(file.string()).error().kind(), ffi::FfiErrorKind::NotInitialized);
  // Analysis still answers without a library.
  const json doc = json::parse(*ffi_analyze_path(file.string()));
  EXPECT_EQ(doc["imported"], false);
  EXPECT_EQ(doc["persisted"], false);
}

TEST_F(LibraryLookups, EnsurePathImportsOnceAndThenFindsTheRow) {
  const fs::path file = click_wav("one.wav");
  const json first = json::parse(*ffi_library_ensure_path(file.string()));
  EXPECT_EQ(first["imported"], true);
  EXPECT_EQ(first["track"]["path"], file.string());
  // The second call finds the row of the first, so the id stays the same and no duplicate is made.
  const json second = json::parse(*ffi_library_ensure_path(file.string()));
  EXPECT_EQ(second["imported"], false);
  EXPECT_EQ(second["track"]["id"], first["track"]["id"]);

  const json found = json::parse(*ffi_library_track_by_path(file.string()));
  EXPECT_EQ(found["track"]["id"], first["track"]["id"]);
  // Exact paths only, and the file itself is not looked at.
  EXPECT_EQ(*ffi_library_track_by_path(file.string() + " "), R"({"track":null})");
  fs::remove(file);
  // The lookup reads the library alone, so a row outlives its file.
  EXPECT_EQ(json::parse(*ffi_library_track_by_path(file.string()))["track"]["id"], first["track"]["id"]);
}

TEST_F(LibraryLookups, EnsurePathRefusesDirectoriesAndMissingFilesEvenWithARow) {
  const fs::path file = click_wav("gone.wav");
  // The row is created first, to show that a known path does not excuse a missing file.
  ASSERT_TRUE(ffi_library_ensure_path(file.string()));
  fs::remove(file);
  // A folder exists on disk but is refused with the same text as a missing file, by the import and
  // by the analysis.
  for (const std::string& path : {file.string(), music_.string()}) {
    auto r = ffi_library_ensure_path(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "[invalid_argument] audio file not found: " + path);
    EXPECT_EQ(ffi_analyze_path(path).error().message(), "audio file not found: " + path);
  }
}

TEST_F(LibraryLookups, AnalyzePathDetectsAndStoresOnlyWhatTheRowLacks) {
  const fs::path file = click_wav("beat.wav", 120.0);
  const json doc = json::parse(*ffi_analyze_path(file.string()));
  EXPECT_EQ(doc["imported"], true);
  ASSERT_TRUE(doc["bpm"].is_number());
  // Detection is an estimate, so two BPM either side of the true 120 are allowed.
  EXPECT_NEAR(doc["bpm"].get<double>(), 120.0, 2.0);
  auto db = ffi::database();
  auto row = db->get_track_by_path(file.string());
  // The lookup can fail, or succeed and find nothing, so the result and the optional inside it are
  // checked separately.
  ASSERT_TRUE(row && *row);
  ASSERT_TRUE((*row)->bpm);
  EXPECT_EQ(doc["persisted"], true);
  // Clicks carry little pitch, so a key may or may not be found; the comparison with the row runs
  // only if there is one.
  if (doc["key"].is_string()) {
    EXPECT_EQ((*row)->key, doc["key"].get<std::string>());
    EXPECT_EQ(doc["camelot"], camelot::key_to_camelot(doc["key"].get<std::string>()));
  }

  // A stored tempo of any value and a stored key are left alone; the answer
  // still reports what was just detected.
  ASSERT_TRUE(db->update_bpm(*(*row)->id, 0.0));
  ASSERT_TRUE(db->update_key(*(*row)->id, "C Major"));
  const json again = json::parse(*ffi_analyze_path(file.string()));
  EXPECT_EQ(again["imported"], false);
  // With a tempo of 0.0 and a key in the row nothing counts as missing, so nothing is written,
  // though 0.0 is no usable tempo.
  EXPECT_EQ(again["persisted"], false);
  EXPECT_EQ(again["bpm"], doc["bpm"]);
  EXPECT_EQ((*db->get_track_by_path(file.string()))->bpm, 0.0f);

  // A key of white space only counts as missing.
  ASSERT_TRUE(db->update_key(*(*row)->id, "  "));
  const json third = json::parse(*ffi_analyze_path(file.string()));
  if (third["key"].is_string()) {
    // The stored tempo is still 0.0 and still counts as present, so only the blank key can have
    // caused this write.
    EXPECT_EQ(third["persisted"], true);
    EXPECT_EQ((*db->get_track_by_path(file.string()))->key, third["key"].get<std::string>());
  }
}

TEST_F(LibraryLookups, AnalyzePathOfAnUndecodableFileAnswersNulls) {
  const fs::path file = music_ / "noise.wav";
  test::write_file(file, "this is not audio");
  // A file that cannot be decoded is not an error: the call succeeds with nulls and stores no
  // result.
  const json doc = json::parse(*ffi_analyze_path(file.string()));
  EXPECT_TRUE(doc["bpm"].is_null());
  EXPECT_TRUE(doc["key"].is_null());
  EXPECT_TRUE(doc["camelot"].is_null());
  EXPECT_EQ(doc["persisted"], false);
}

TEST_F(LibraryLookups, AFileNameThatIsNotUtf8IsRefusedWithAClearError) {
  const fs::path file = click_wav("bad\xff name.wav");
  // The name as messages show it, with the replacement character in place of the byte FF.
  const std::string shown = (music_ / "bad\xef\xbf\xbd name.wav").string();
  auto r = ffi_library_ensure_path(file.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "[invalid_argument] library index failed for " + shown + ": path is not valid UTF-8: " + shown);
  // The analysis does not answer ok about a file the library cannot hold.
  auto analysed = ffi_analyze_path(file.string());
  ASSERT_FALSE(analysed);
  EXPECT_EQ(analysed.error(), r.error());
  // No row exists under the substituted name either, so the import did not quietly store an
  // altered path.
  EXPECT_EQ(json::parse(*ffi_library_track_by_path(shown))["track"], nullptr);
}

// Another connection holding the library's write lock throughout, as a
// long write of another process would.
class HeldWriteLock {
 public:
  // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
  // write. The checks are EXPECTs because a fatal ASSERT cannot be used in a constructor.
  explicit HeldWriteLock(const fs::path& library) {
    EXPECT_EQ(sqlite3_open(library.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // Rolls back the empty transaction, so the library can be written again as soon as the object
  // goes out of scope.
  ~HeldWriteLock() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST_F(LibraryLookups, ALockedLibraryIsADatabaseErrorForEnsureAndAnalyse) {
  const fs::path file = click_wav("locked.wav");
  // A second file gives the analysis an import of its own to attempt, apart from the one that has
  // just failed.
  const fs::path other = click_wav("other.wav");
  {
    HeldWriteLock lock(tmp_ / "data" / "music_library.db");
    auto r = ffi_library_ensure_path(file.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "[database_error] library index failed for " + file.string() + ": database is locked");
    // Before, the analysis answered ok here although the file never reached
    // the library.
    auto analysed = ffi_analyze_path(other.string());
    ASSERT_FALSE(analysed) << *analysed;
    EXPECT_EQ(analysed.error().to_string(),
              "[database_error] library index failed for " + other.string() + ": database is locked");
    // Reads go on meanwhile.
    EXPECT_TRUE(ffi_library_track_by_path(file.string()));
  }
  // With the lock gone the same file is imported as new, which shows that the failed attempt left
  // no row behind.
  EXPECT_EQ(json::parse(*ffi_library_ensure_path(file.string()))["imported"], true);
}

TEST_F(LibraryLookups, AReadOnlyLibraryIsADatabaseErrorForEnsure) {
  const fs::path file = click_wav("readonly.wav");
  const fs::path library = tmp_ / "data" / "music_library.db";
  fs::permissions(library, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Declared outside the block so that the result can be examined after permissions are restored.
  // It starts as a success, so the ASSERT_FALSE below fails unless the call replaces it with an
  // error.
  FfiResult<std::string> r = std::string();
  {
    // Root may write whatever the file mode says, so the override has to be given up for the
    // read-only mode to have an effect.
    test::NoPermissionOverride read_only;
    if (!read_only.effective()) GTEST_SKIP() << "cannot give up root's permission override";
    r = ffi_library_ensure_path(file.string());
    // The library still lists.
    EXPECT_TRUE(ffi_library_track_by_path(file.string()));
  }
  // Write access returns before the ASSERT on r, which would leave the test early on failure.
  fs::permissions(library, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_FALSE(r) << *r;
  EXPECT_EQ(r.error().to_string(),
            "[database_error] library index failed for " + file.string() + ": library is read-only");
}

TEST(CamelotForKey, KnownKeysGiveCodeAndColourOthersGiveNulls) {
  struct Case {
    const char* key;
    const char* code;
  };
  // C# and Db are two names for one note and share the code 3B. White space around a key is
  // ignored, but letter case counts: "a minor" is unknown.
  for (const Case& c :
       {Case{"A Minor", "8A"}, Case{"  A Minor\t", "8A"}, Case{"C# Major", "3B"}, Case{"Db Major", "3B"},
        Case{"  ", nullptr}, Case{"", nullptr}, Case{"H Major", nullptr}, Case{"a minor", nullptr}}) {
    const json doc = json::parse(ffi_camelot_for_key(c.key));
    if (c.code == nullptr) {
      EXPECT_EQ(ffi_camelot_for_key(c.key), R"({"camelot":null,"color":null})") << c.key;
    } else {
      EXPECT_EQ(doc["camelot"], c.code) << c.key;
      // The colour is expected to follow from the code, so both spellings of a key get the same
      // one.
      EXPECT_EQ(doc["color"], camelot::get_camelot_color(c.code)) << c.key;
    }
  }
}

}  // namespace
}  // namespace torvex::ffi_deck_extras
