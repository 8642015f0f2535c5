/*
 * Drives recording through the ffi_record functions and checks their JSON answers, error kinds and
 * messages, then the files and session rows behind them. Plain tests cover what happens without an
 * initialised core, while FfiRecordTest initialises it in a temporary folder first. Audio comes
 * from the live engine, from a tap the test fills itself, or from a separate recorder process.
 * RecordChild owns that process and kills it in the middle of a set, after which ffi::initialize
 * in this process has to recover the file and the row.
 */
#include "ffi_record/ffi_record.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "engine/audio_engine/engine_test_support.h"
#include "ffi_common/core_state.h"
#include "set_recording/recorder.h"
#include "support/build_files.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "wav_io/wav_io.h"

// POSIX leaves this declaration to the program. It hands this process's environment on to the
// spawned child.
extern char** environ;

namespace torvex::ffi_record {
namespace {

using ffi::FfiErrorKind;
using nlohmann::json;

// The data folder is fixed once per process; every test runs in its own.
// The live engine, where a test reaches it, plays on the virtual output.
class FfiRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before initialize, so the choice of output is in place before a test can reach the
    // engine.
    test::use_virtual_output_for_process_engine();
    ASSERT_TRUE(ffi::initialize(tmp_.path().string()));
  }
  test::TempDir tmp_;
};

// A plain TEST, because the fixture's SetUp would initialise the core.
TEST(FfiRecord, BeforeInitialisationConfigAndSessionsFailWhileStatusAnswersIdle) {
  auto config = ffi_record_config();
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().kind(), FfiErrorKind::NotInitialized);
  EXPECT_FALSE(ffi_record_sessions(10));
  EXPECT_EQ(ffi_record_status(), R"({"is_recording":false})");
  auto start = ffi_record_start("");
  ASSERT_FALSE(start);
  // Unlike the config call, start reports the missing initialisation as an audio error and keeps
  // the inner kind only as the bracketed word in its message.
  EXPECT_EQ(start.error().kind(), FfiErrorKind::AudioError);
  EXPECT_EQ(start.error().message(),
            "[not_initialized] call ffi_initialize(data_dir) before using library, settings, or hot-cue operations");
}

TEST(FfiRecord, OptionsMustBeAJsonObject) {
  // Blank text stands for no options, which is why callers may pass "".
  EXPECT_EQ(*parse_options("  \n"), json::object());
  auto arr = parse_options("[1]");
  ASSERT_FALSE(arr);
  EXPECT_EQ(arr.error().kind(), FfiErrorKind::InvalidArgument);
  EXPECT_EQ(arr.error().message(), "options must be a JSON object");
  auto bad = parse_options("nope");
  ASSERT_FALSE(bad);
  // The parser's own explanation follows this prefix, so only the beginning is compared.
  EXPECT_EQ(bad.error().message().rfind("options must be JSON like {\"format\":\"wav\"}: ", 0), 0u);
}

TEST_F(FfiRecordTest, ConfigDefaultsAndStoresCanonicalFormat) {
  EXPECT_EQ(
      *ffi_record_config(),
      json({{"directory", nullptr}, {"effective_directory", (tmp_.path() / "Recordings").string()}, {"format", "wav"}})
          .dump());
  // An empty directory leaves the default in force, and the "M4A" spelling is stored as "wav+aac".
  ASSERT_TRUE(ffi_record_set_config("", "M4A"));
  EXPECT_EQ(json::parse(*ffi_record_config())["format"], "wav+aac");
  auto bad = ffi_record_set_config("/x", "flac");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), FfiErrorKind::InvalidArgument);
  EXPECT_EQ(bad.error().message(), "format must be 'wav' or 'wav+aac' (got 'flac')");
  // /x came with a refused format and must not have been stored: the call takes both values or
  // neither.
  EXPECT_TRUE(json::parse(*ffi_record_config())["directory"].is_null());
  ASSERT_TRUE(ffi_record_set_config("  /rec  ", "wav"));
  EXPECT_EQ(json::parse(*ffi_record_config())["effective_directory"], "/rec");
}

TEST_F(FfiRecordTest, StopWithoutSetAndUnknownIdsAreAudioErrors) {
  auto stop = ffi_record_stop("");
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().to_string(), "[audio_error] not recording");
  // The id is trimmed before the lookup, as the message shows.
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
  // A format that is not a string does not fail the start; the set falls back to "wav".
  auto started = ffi_record_start(R"({"format": 5, "title": "Live"})");
  if (!started && started.error().message() == "realtime engine not initialized") {
    GTEST_SKIP() << "no audio engine in this environment";
  }
  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_EQ(json::parse(*started)["format"], "wav");
  // The deadline turns an engine that delivers nothing into a failed frame check instead of an
  // endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (json::parse(ffi_record_status())["frames"].get<std::uint64_t>() < 4800 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto stopped = ffi_record_stop("");
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  const auto t = json::parse(*stopped);
  // At least 4800, not exactly: the engine goes on playing between the last status and the stop.
  EXPECT_GE(t["frames"].get<std::uint64_t>(), 4800u);
  EXPECT_EQ(t["title"], "Live");
  EXPECT_TRUE(std::filesystem::exists(t["output_path"].get<std::string>()));
}

TEST_F(FfiRecordTest, StopTracklistAndDeleteOfASetStartedOnATap) {
  // A tap filled by the test needs no audio engine and makes the frame count exact. The set is
  // started below the ffi layer, yet status, stop and delete must all see it.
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

  // 9600 interleaved floats are 4800 stereo frames. The stop follows the write at once and must
  // still count all 4800, so it has to collect what is waiting in the tap.
  std::vector<float> buf(2 * 4800, 0.2f);
  tap->write(buf, 2, tap->current_generation());
  // A title given at the stop replaces the one from the start and is trimmed.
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
  // With false the recorded file stays on disk, so the list of deleted files is empty.
  auto deleted = ffi_record_delete(id, false);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(json::parse(*deleted)["deleted_files"], json::array());
  EXPECT_TRUE(std::filesystem::exists(t["output_path"].get<std::string>()));
}

// The recorder child (record_child.cpp) on a data folder, its standard
// output on a pipe; killed with SIGKILL when the test ends early.
class RecordChild {
 public:
  // On failure pid_ stays or becomes -1 and nothing is thrown, so the caller must check running()
  // first.
  explicit RecordChild(const std::filesystem::path& data_dir) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child. The duplicate made on its standard
    // output does not carry the flag and survives.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // argv needs writable characters, so both strings are local copies that live until the spawn
    // returns.
    std::string program = test::build_file(TORVEX_RECORD_CHILD);
    std::string folder = data_dir.string();
    char* argv[] = {program.data(), folder.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // With this process's write end closed, the child's exit ends the pipe, and read_line sees
    // that instead of waiting out its timeout.
    out_ = fds[0];
  }
  ~RecordChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // A copy would kill the same process and close the same descriptor a second time.
  RecordChild(const RecordChild&) = delete;
  RecordChild& operator=(const RecordChild&) = delete;

  // Means started and not yet reaped; a child that exited by itself still counts as running.
  bool running() const { return pid_ > 0; }
  // The first line of its output, or empty when none comes within `timeout`.
  std::string read_line(std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // Waits of at most 50 ms let the loop look at the deadline even when the child stays silent.
      // A line cut off by the end of the pipe is dropped and answers empty.
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char c = 0;
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return {};
  }
  // SIGKILL, then reaped; answers whether SIGKILL is what ended it.
  bool kill_now() {
    ::kill(pid_, SIGKILL);
    // Call only while running() holds: with a pid of -1, kill would address all processes this one
    // may signal.
    int status = 0;
    const bool reaped = ::waitpid(pid_, &status, 0) == pid_;
    // Once reaped, the number may go to another process, so the destructor must not signal it
    // again.
    pid_ = -1;
    return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Reads the little-endian data size at offset 64 of the 68-byte header; the bytes 00 65 04 00 give
// 288000. A file that is missing or ends before that field gives 0, so a caller can poll until the
// header is written.
std::uint32_t header_data_size(const std::filesystem::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  unsigned char b[68] = {};
  in.read(reinterpret_cast<char*>(b), sizeof b);
  return static_cast<std::uint32_t>(b[64]) | static_cast<std::uint32_t>(b[65]) << 8 |
         static_cast<std::uint32_t>(b[66]) << 16 | static_cast<std::uint32_t>(b[67]) << 24;
}

// A process killed three seconds into a set (in the set's own time, which a
// loaded machine stretches): while it runs no other start-up touches its
// set; the next start of the core (ffi_initialize) then finds a header off
// by at most about a second, makes the file a readable WAV of nearly the
// recorded length under its final name and marks the row failed with that
// duration.
TEST(FfiRecordCrash, ASetWhoseProcessIsKilledIsRecoveredAtTheNextStart) {
  test::TempDir data;
  RecordChild child(data.path());
  ASSERT_TRUE(child.running());
  // The child's first line is the id of its session, printed once the set has started.
  const std::string id = child.read_line(std::chrono::seconds(20));
  ASSERT_FALSE(id.empty()) << "the recorder child did not start its set";

  auto db = database::Database::open(data.path() / "music_library.db");
  ASSERT_TRUE(db) << db.error().to_string();
  auto row = db->recording_session(id);
  ASSERT_TRUE(row && *row);
  // The row names the final path, while the audio goes to that path plus ".partial" until the set
  // is finished.
  const std::filesystem::path out = (*row)->output_path;
  const std::filesystem::path partial = out.string() + ".partial";

  // Live in another process, its header written once: a start-up now
  // leaves it alone.
  ASSERT_TRUE(test::wait_until([&] { return header_data_size(partial) > 0; }));
  auto none = set_recording::recover_interrupted_sessions(*db);
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_TRUE(none->empty());
  row = db->recording_session(id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->status, "recording");
  EXPECT_TRUE(std::filesystem::exists(partial));

  // 24-bit stereo at 48000 Hz: 288000 bytes a second.
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::file_size(partial) >= 68 + 3 * 288000; }));
  // SIGKILL cannot be caught, so the child has no chance to complete its header or its row.
  ASSERT_TRUE(child.kill_now());

  // As the killed process left it: the header was kept up to date about once a second.
  const std::uint64_t file_data = std::filesystem::file_size(partial) - 68;
  const double recorded_s = static_cast<double>(file_data) / 288000.0;
  const std::uint32_t header_data = header_data_size(partial);
  EXPECT_GT(header_data, 0u);
  // The difference is unsigned: a header that claimed more than the file holds would wrap to a
  // huge number and fail too.
  EXPECT_LE(file_data - header_data, static_cast<std::uint64_t>(1.5 * 288000)) << file_data << " " << header_data;
  row = db->recording_session(id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->status, "recording");

  // The next start.
  ASSERT_TRUE(ffi::initialize(data.path().string()));
  EXPECT_FALSE(std::filesystem::exists(partial));
  auto wav = wav_io::read_wav(out);
  ASSERT_TRUE(wav) << wav.error().to_string();
  const double kept_s = static_cast<double>(wav->frames()) / 48000.0;
  // Measured against the file's length, not its header. The header may lag by up to 1.5 s, so a
  // recovery that kept only what it states could lose more than the half second allowed here.
  EXPECT_GT(kept_s, recorded_s - 0.5) << "recorded " << recorded_s << " s";
  EXPECT_LT(kept_s, recorded_s + 0.2) << "recorded " << recorded_s << " s";
  // Samples are interleaved, so index 2 * 1000 is the first channel of frame 1000. The child's
  // tone is a 440 Hz sine at half of full scale, and audio shifted by even one frame would miss
  // the value. A 24-bit step is about 1.2e-7, within the tolerance.
  EXPECT_NEAR(static_cast<double>(wav->samples[2 * 1000]), 0.5 * std::sin(2.0 * M_PI * 440.0 * 1000 / 48000.0), 1e-6);

  const auto sessions = json::parse(*ffi_record_sessions(10));
  ASSERT_EQ(sessions["count"], 1);
  const auto& s = sessions["sessions"][0];
  EXPECT_EQ(s["session_id"], id);
  EXPECT_EQ(s["status"], "failed");
  EXPECT_EQ(s["frames"], wav->frames());
  // Whole milliseconds, rounded down: 144000 frames give 3000.
  EXPECT_EQ(s["duration_ms"], wav->frames() * 1000 / 48000);
  EXPECT_EQ(s["output_path"], out.string());
  // Recovery fills in a stop time although nobody stopped the set.
  EXPECT_FALSE(s["stopped_at_ms"].is_null());
  // The reason for the interruption is reported in aac_error, together with where the recording
  // was kept.
  EXPECT_EQ(
      s["aac_error"],
      "recording interrupted: the process ended before the set was stopped; the recording is kept at " + out.string());
}

}  // namespace
}  // namespace torvex::ffi_record
