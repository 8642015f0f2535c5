// A process killed in the middle of preparation work loses nothing: the
// library stays sound with every stored track findable, and a file being
// moved into the trash is whole in one of its places.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "database/database.h"
#include "foundation/sha256.h"
#include "support/audio_files.h"
#include "support/build_files.h"
#include "support/temp_dir.h"
#include "support/tracks.h"

extern char** environ;

namespace torvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the child; with a delay, kills it with SIGKILL after that long.
// Answers the exit status, or -SIGKILL when the kill ended it.
int run_child(std::vector<std::string> args, std::optional<std::chrono::milliseconds> kill_after) {
  std::vector<char*> argv;
  static std::string program = test::build_file(TORVEX_PREP_CHILD);
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  if (rc != 0) return -1;
  if (kill_after) {
    std::this_thread::sleep_for(*kill_after);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Opened for writing, as the library's next open is: a child killed before
// its library switched to the write-ahead log leaves a hot rollback journal,
// which only a connection that may write rolls back (a read-only one fails
// every statement with "attempt to write a readonly database").
struct Sqlite {
  explicit Sqlite(const fs::path& file) { sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr); }
  ~Sqlite() { sqlite3_close(db); }
  std::string text(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    } else {
      out = std::string("error ") + std::to_string(sqlite3_extended_errcode(db)) + ": " + sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    return out;
  }
  sqlite3* db = nullptr;
};

// Every stored track is found by a full-text match on its title.
void expect_sound_library(const fs::path& data) {
  const fs::path file = data / "music_library.db";
  if (!fs::exists(file)) return;  // killed before the library was made
  Sqlite sql(file);
  EXPECT_EQ(sql.text("PRAGMA integrity_check"), "ok");
  const auto db = database::Database::open(file).value();
  const auto tracks = db.get_all_tracks().value();
  for (const auto& t : tracks) {
    const std::string hits = sql.text("SELECT count(*) FROM tracks_fts WHERE tracks_fts MATCH '\"" + t.title + "\"'");
    EXPECT_EQ(hits, "1") << t.title;
  }
}

TEST(KilledPreparation, ImportAndAnalysisKilledAnywhereLeaveASoundLibraryAndARerunCompletes) {
  test::TempDir music;
  test::TempDir data;
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    test::write_tone_wav(music / ("song" + std::to_string(1000 + i) + ".wav"), 1.0, 22050, 1);
  }
  const std::vector<std::string> args = {"library", data.path().string(), music.path().string()};
  for (auto delay : {60ms, 250ms, 700ms, 1500ms, 3000ms, 5000ms}) {
    const int status = run_child(args, delay);
    EXPECT_TRUE(status == -SIGKILL || status == 0) << status;
    expect_sound_library(data.path());
  }
  ASSERT_EQ(run_child(args, std::nullopt), 0);
  expect_sound_library(data.path());
  const auto db = database::Database::open(data / "music_library.db").value();
  const auto tracks = db.get_all_tracks().value();
  EXPECT_EQ(tracks.size(), static_cast<std::size_t>(kFiles));
  for (const auto& t : tracks) EXPECT_TRUE(t.loudness_lufs.has_value()) << t.path;
}

std::string sha_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return foundation::sha256_hex(bytes);
}

std::string group_status(const fs::path& data, std::int64_t group) {
  const auto db = database::Database::open(data / "music_library.db").value();
  for (const auto& g : db.get_duplicate_groups(std::nullopt).value()) {
    if (g.id == group) return g.status;
  }
  return "absent";
}

TEST(KilledPreparation, ACrossDeviceTrashMoveKilledAnywhereKeepsTheFileWholeInOnePlace) {
  const fs::path shm = fs::path("/dev/shm") / ("torvex-kill-test-" + std::to_string(::getpid()));
  fs::create_directories(shm);
  std::string big(200u << 20, '\0');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i / 4096 % 251);
  const std::string want = foundation::sha256_hex(big);

  for (auto delay : {30ms, 400ms, 1500ms}) {
    test::TempDir data;
    const fs::path source = shm / "huge.flac";
    {
      std::ofstream out(source, std::ios::binary);
      out.write(big.data(), static_cast<std::streamsize>(big.size()));
    }
    test::write_file(data / "keep.flac", "kept");
    std::int64_t group = 0;
    std::int64_t keep = 0;
    {
      auto db = database::Database::open(data / "music_library.db").value();
      keep = db.insert_track(test::minimal_track((data / "keep.flac").string(), "keep")).value();
      const auto member = db.insert_track(test::minimal_track(source.string(), "huge")).value();
      models::DuplicateGroup g;
      g.track_ids = {keep, member};
      g.representative_track_id = keep;
      group = db.save_duplicate_group(g).value();
      models::DuplicatePair p;
      p.track_id_1 = keep;
      p.track_id_2 = member;
      ASSERT_TRUE(db.save_duplicate_pair(group, p));
    }
    const std::vector<std::string> args = {"resolve", data.path().string(), std::to_string(group),
                                           std::to_string(keep)};
    const int status = run_child(args, delay);
    EXPECT_TRUE(status == -SIGKILL || status == 0) << status;

    // Whole at its path, or whole under its name in the trash; no file in
    // the trash under a final name is ever a part.
    int whole = fs::exists(source) && sha_of(source) == want ? 1 : 0;
    EXPECT_TRUE(!fs::exists(source) || whole == 1) << "the source was damaged";
    const fs::path trash = data / ".torvex-trash";
    if (fs::exists(trash)) {
      for (const auto& e : fs::recursive_directory_iterator(trash)) {
        if (!e.is_regular_file() || e.path().filename().string().rfind(".torvex-part-", 0) == 0) continue;
        EXPECT_EQ(sha_of(e.path()), want) << e.path();
        ++whole;
      }
    }
    EXPECT_GE(whole, 1) << "killed after " << delay.count() << " ms";
    expect_sound_library(data.path());

    // The resolution can be finished afterwards, unless the kill came after
    // it was done (the process was on its way out): then it is resolved.
    if (status != 0 && group_status(data.path(), group) != "resolved") {
      EXPECT_EQ(run_child(args, std::nullopt), 0);
    }
    EXPECT_FALSE(fs::exists(source));
    fs::remove(source);
  }
  fs::remove_all(shm);
}

}  // namespace
}  // namespace torvex
