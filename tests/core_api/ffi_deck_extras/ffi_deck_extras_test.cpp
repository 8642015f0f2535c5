#include "ffi_deck_extras/ffi_deck_extras.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "camelot/camelot.h"
#include "ffi_common/core_state.h"
#include "support/audio_files.h"
#include "support/click_track.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace torvex::ffi_deck_extras {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test runs in its own process, so each starts with no data folder.
class LibraryLookups : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ffi::initialize((tmp_ / "data").string()));
    music_ = tmp_ / "music";
    fs::create_directories(music_);
  }

  fs::path click_wav(const std::string& name, double bpm = 120.0) {
    const fs::path p = music_ / name;
    test::write_wav(p, test::stereo(test::click_track(bpm, 44100.0, 12.0)), 2, 44100);
    return p;
  }

  test::TempDir tmp_;
  fs::path music_;
};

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
  const json second = json::parse(*ffi_library_ensure_path(file.string()));
  EXPECT_EQ(second["imported"], false);
  EXPECT_EQ(second["track"]["id"], first["track"]["id"]);

  const json found = json::parse(*ffi_library_track_by_path(file.string()));
  EXPECT_EQ(found["track"]["id"], first["track"]["id"]);
  // Exact paths only, and the file itself is not looked at.
  EXPECT_EQ(*ffi_library_track_by_path(file.string() + " "), R"({"track":null})");
  fs::remove(file);
  EXPECT_EQ(json::parse(*ffi_library_track_by_path(file.string()))["track"]["id"], first["track"]["id"]);
}

TEST_F(LibraryLookups, EnsurePathRefusesDirectoriesAndMissingFilesEvenWithARow) {
  const fs::path file = click_wav("gone.wav");
  ASSERT_TRUE(ffi_library_ensure_path(file.string()));
  fs::remove(file);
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
  EXPECT_NEAR(doc["bpm"].get<double>(), 120.0, 2.0);
  auto db = ffi::database();
  auto row = db->get_track_by_path(file.string());
  ASSERT_TRUE(row && *row);
  ASSERT_TRUE((*row)->bpm);
  EXPECT_EQ(doc["persisted"], true);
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
  EXPECT_EQ(again["persisted"], false);
  EXPECT_EQ(again["bpm"], doc["bpm"]);
  EXPECT_EQ((*db->get_track_by_path(file.string()))->bpm, 0.0f);

  // A key of white space only counts as missing.
  ASSERT_TRUE(db->update_key(*(*row)->id, "  "));
  const json third = json::parse(*ffi_analyze_path(file.string()));
  if (third["key"].is_string()) {
    EXPECT_EQ(third["persisted"], true);
    EXPECT_EQ((*db->get_track_by_path(file.string()))->key, third["key"].get<std::string>());
  }
}

TEST_F(LibraryLookups, AnalyzePathOfAnUndecodableFileAnswersNulls) {
  const fs::path file = music_ / "noise.wav";
  test::write_file(file, "this is not audio");
  const json doc = json::parse(*ffi_analyze_path(file.string()));
  EXPECT_TRUE(doc["bpm"].is_null());
  EXPECT_TRUE(doc["key"].is_null());
  EXPECT_TRUE(doc["camelot"].is_null());
  EXPECT_EQ(doc["persisted"], false);
}

TEST_F(LibraryLookups, AFileNameThatIsNotUtf8StillGivesAWholeAnswer) {
  const fs::path file = click_wav("bad\xff name.wav");
  const std::string answer = *ffi_library_ensure_path(file.string());
  ASSERT_NE(answer, "{}");
  const json doc = json::parse(answer);
  EXPECT_EQ(doc["imported"], true);
  EXPECT_EQ(doc["track"]["path"], (music_ / "bad\xef\xbf\xbd name.wav").string());
}

TEST(CamelotForKey, KnownKeysGiveCodeAndColourOthersGiveNulls) {
  struct Case {
    const char* key;
    const char* code;
  };
  for (const Case& c :
       {Case{"A Minor", "8A"}, Case{"  A Minor\t", "8A"}, Case{"C# Major", "3B"}, Case{"Db Major", "3B"},
        Case{"  ", nullptr}, Case{"", nullptr}, Case{"H Major", nullptr}, Case{"a minor", nullptr}}) {
    const json doc = json::parse(ffi_camelot_for_key(c.key));
    if (c.code == nullptr) {
      EXPECT_EQ(ffi_camelot_for_key(c.key), R"({"camelot":null,"color":null})") << c.key;
    } else {
      EXPECT_EQ(doc["camelot"], c.code) << c.key;
      EXPECT_EQ(doc["color"], camelot::get_camelot_color(c.code)) << c.key;
    }
  }
}

}  // namespace
}  // namespace torvex::ffi_deck_extras
