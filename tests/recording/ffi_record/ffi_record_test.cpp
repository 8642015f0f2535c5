#include "ffi_record/ffi_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/audio_engine/engine_test_support.h"
#include "ffi_common/core_state.h"
#include "support/temp_dir.h"

namespace torvex::ffi_record {
namespace {

using ffi::FfiErrorKind;
using nlohmann::json;

// The data folder is fixed once per process; every test runs in its own.
// The live engine, where a test reaches it, plays on the virtual output.
class FfiRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_virtual_output_for_process_engine();
    ASSERT_TRUE(ffi::initialize(tmp_.path().string()));
  }
  test::TempDir tmp_;
};

TEST(FfiRecord, BeforeInitialisationConfigAndSessionsFailWhileStatusAnswersIdle) {
  auto config = ffi_record_config();
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().kind(), FfiErrorKind::NotInitialized);
  EXPECT_FALSE(ffi_record_sessions(10));
  EXPECT_EQ(ffi_record_status(), R"({"is_recording":false})");
  auto start = ffi_record_start("");
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().kind(), FfiErrorKind::AudioError);
  EXPECT_EQ(start.error().message(),
            "[not_initialized] call ffi_initialize(data_dir) before using library, settings, or hot-cue operations");
}

TEST(FfiRecord, OptionsMustBeAJsonObject) {
  EXPECT_EQ(*parse_options("  \n"), json::object());
  auto arr = parse_options("[1]");
  ASSERT_FALSE(arr);
  EXPECT_EQ(arr.error().kind(), FfiErrorKind::InvalidArgument);
  EXPECT_EQ(arr.error().message(), "options must be a JSON object");
  auto bad = parse_options("nope");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("options must be JSON like {\"format\":\"wav\"}: ", 0), 0u);
}

TEST_F(FfiRecordTest, ConfigDefaultsAndStoresCanonicalFormat) {
  EXPECT_EQ(
      *ffi_record_config(),
      json({{"directory", nullptr}, {"effective_directory", (tmp_.path() / "Recordings").string()}, {"format", "wav"}})
          .dump());
  ASSERT_TRUE(ffi_record_set_config("", "M4A"));
  EXPECT_EQ(json::parse(*ffi_record_config())["format"], "wav+aac");
  auto bad = ffi_record_set_config("/x", "flac");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), FfiErrorKind::InvalidArgument);
  EXPECT_EQ(bad.error().message(), "format must be 'wav' or 'wav+aac' (got 'flac')");
  EXPECT_TRUE(json::parse(*ffi_record_config())["directory"].is_null());
  ASSERT_TRUE(ffi_record_set_config("  /rec  ", "wav"));
  EXPECT_EQ(json::parse(*ffi_record_config())["effective_directory"], "/rec");
}

TEST_F(FfiRecordTest, StopWithoutSetAndUnknownIdsAreAudioErrors) {
  auto stop = ffi_record_stop("");
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().to_string(), "[audio_error] not recording");
  auto detail = ffi_record_session_detail("  abc  ");
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error().message(), "unknown recording session: abc");
  EXPECT_EQ(*ffi_record_sessions(0), R"({"count":0,"sessions":[]})");
  auto bad = ffi_record_start("[1]");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), FfiErrorKind::InvalidArgument);
}

// Records from the live engine's tap.
TEST_F(FfiRecordTest, RecordsTheLiveEngineOutput) {
  auto started = ffi_record_start(R"({"format": 5, "title": "Live"})");
  if (!started && started.error().message() == "realtime engine not initialized") {
    GTEST_SKIP() << "no audio engine in this environment";
  }
  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_EQ(json::parse(*started)["format"], "wav");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (json::parse(ffi_record_status())["frames"].get<std::uint64_t>() < 4800 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto stopped = ffi_record_stop("");
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  const auto t = json::parse(*stopped);
  EXPECT_GE(t["frames"].get<std::uint64_t>(), 4800u);
  EXPECT_EQ(t["title"], "Live");
  EXPECT_TRUE(std::filesystem::exists(t["output_path"].get<std::string>()));
}

TEST_F(FfiRecordTest, StopTracklistAndDeleteOfASetStartedOnATap) {
  auto tap = std::make_shared<set_recording::ring::CaptureTap>();
  auto db = ffi::database();
  ASSERT_TRUE(db);
  set_recording::RecordStartOptions o;
  o.title = "Late";
  o.output_dir = tmp_.path() / "Recordings";
  ASSERT_TRUE(set_recording::start_session(tap, *db, o, set_recording::OpeningDeck{"b", "/music/b.flac"}));
  EXPECT_EQ(json::parse(ffi_record_status())["title"], "Late");
  auto busy = ffi_record_delete(json::parse(ffi_record_status())["session_id"].get<std::string>(), true);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().to_string(), "[audio_error] session is currently recording \u2014 stop it first");

  std::vector<float> buf(2 * 4800, 0.2f);
  tap->write(buf, 2, tap->current_generation());
  auto stopped = ffi_record_stop(R"({"title": "  Final  "})");
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  const auto t = json::parse(*stopped);
  EXPECT_EQ(t["title"], "Final");
  EXPECT_EQ(t["frames"], 4800);
  EXPECT_EQ(t["chapters"], 1);
  const std::string id = t["session_id"];
  auto text = ffi_record_tracklist("  " + id + " ");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("Final \u2014 tracklist\n", 0), 0u);
  EXPECT_NE(text->find("\n0:00 b\n"), std::string::npos) << *text;
  EXPECT_EQ(json::parse(*ffi_record_sessions(100000))["count"], 1);
  auto deleted = ffi_record_delete(id, false);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(json::parse(*deleted)["deleted_files"], json::array());
  EXPECT_TRUE(std::filesystem::exists(t["output_path"].get<std::string>()));
}

}  // namespace
}  // namespace torvex::ffi_record
