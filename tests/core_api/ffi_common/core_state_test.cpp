/*
 * Pins the data folder that the library operations share, and the texts in which errors and JSON
 * leave the core. initialize() fixes the folder for the life of the process and creates the
 * library in it. Until that succeeds, data_dir() and database() answer NotInitialized; afterwards
 * every test call to database() yields a connection of its own. The last tests need no folder and
 * check error prefixes, error numbers and JSON output.
 */
#include "ffi_common/ffi_common.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace torvex::ffi {
namespace {

namespace fs = std::filesystem;

// The data folder is once per process: every test here runs in its own
// process (gtest_discover_tests), so each starts uninitialised.

TEST(CoreState, BeforeInitialisationTheLibraryIsNotInitialized) {
  auto dir = data_dir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().to_string(),
            "[not_initialized] call ffi_initialize(data_dir) before using library, settings, or hot-cue operations");
  EXPECT_EQ(database().error().kind(), FfiErrorKind::NotInitialized);
}

TEST(CoreState, InitialiseTrimsCreatesTheLibraryAndFixesTheFolder) {
  torvex::test::TempDir tmp;
  // Neither "nested" nor the folder inside it exists yet, so initialize() has to create the
  // parents too.
  const fs::path dir = tmp / "nested" / "app.torvex.dj";
  ASSERT_TRUE(initialize("  " + dir.string() + " \n"));
  EXPECT_TRUE(fs::exists(dir / "music_library.db"));
  EXPECT_EQ(*data_dir(), dir);

  // The same folder again, however it is written, changes nothing.
  for (const std::string& same : {dir.string(), dir.string() + "/", (tmp / "nested" / "." / "app.torvex.dj").string(),
                                  tmp.path().string() + "//nested/app.torvex.dj"}) {
    // A trailing slash, a "." part and a doubled slash all count as the same folder, so the
    // comparison is not one of raw text.
    EXPECT_TRUE(initialize(same)) << same;
  }
  const fs::path other = tmp / "other";
  auto r = initialize(other.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), FfiErrorKind::AlreadyInitialized);
  EXPECT_EQ(r.error().message(),
            "already initialized with " + dir.string() + "; cannot re-initialize with " + other.string());
  // The refusal comes before anything is created on disk.
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(*data_dir(), dir);

  // Each call gets its own connection.
  auto a = database();
  auto b = database();
  ASSERT_TRUE(a && b);
  // Both locks are held at once, which lets the two raw handles be compared while each is valid.
  auto ga = a->lock_conn();
  auto gb = b->lock_conn();
  ASSERT_TRUE(ga && gb);
  EXPECT_NE(ga->get(), gb->get());
}

TEST(CoreState, BadFoldersAreInvalidArguments) {
  struct Case {
    std::string dir;
    std::string error;
  };
  torvex::test::TempDir tmp;
  // A plain file where a parent folder should be makes the creation fail, and the system's reason
  // ends up in the message.
  torvex::test::write_file(tmp / "file", "x");
  const Case cases[] = {
      {"", "[invalid_argument] data_dir must not be empty"},
      {" \t ", "[invalid_argument] data_dir must not be empty"},
      {"relative/dir", "[invalid_argument] data_dir must be an absolute path"},
      {"~/music", "[invalid_argument] data_dir must be an absolute path"},
      {(tmp / "file" / "sub").string(), "[invalid_argument] cannot create data_dir " + (tmp / "file" / "sub").string() +
                                            ": Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto r = initialize(c.dir);
    ASSERT_FALSE(r) << c.dir;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  // None of the failed calls fixed a folder, so a later call with a good one is not blocked by
  // them.
  EXPECT_FALSE(data_dir());
}

TEST(FfiError, WritesItsKindInBracketsAndWrapsLowerErrors) {
  EXPECT_EQ(FfiError(FfiErrorKind::StateUnavailable, "no track").to_string(), "[state_unavailable] no track");
  EXPECT_EQ(db_error(database::DbError::no_row()).to_string(), "[database_error] Query returned no rows");
  // Only the outermost message is written; the cause "device vanished" is left out.
  const foundation::Error chained("stream failed", foundation::Error("device vanished"));
  EXPECT_EQ(audio_error(chained).to_string(), "[audio_error] stream failed");
  // The numeric values are pinned as well, so reordering the enum breaks this test.
  EXPECT_EQ(static_cast<int>(FfiErrorKind::NotInitialized), 1);
  EXPECT_EQ(static_cast<int>(FfiErrorKind::StateUnavailable), 7);
}

TEST(ToJsonString, IsCompactSortedAndSurvivesBadUtf8) {
  nlohmann::json j;
  j["z"] = 1;
  // The byte FF cannot occur in UTF-8. It comes out as the replacement character EF BF BD instead
  // of making the dump throw, and "a" is written before "z" although it was set later.
  j["a"] = "p\xFFth";
  EXPECT_EQ(to_json_string(j), "{\"a\":\"p\xEF\xBF\xBDth\",\"z\":1}");
}

}  // namespace
}  // namespace torvex::ffi
