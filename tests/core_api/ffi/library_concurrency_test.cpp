// Several callers on one library at once, as the front end, the deck loads
// and the assistants make them: listings and searches, imports on demand,
// path analyses that write tempo and key, and settings writes, each on its
// own thread with its own connection. Nothing may hang, no call may fail
// with a locked library, and every write that answered ok must be there.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ffi/library.h"
#include "ffi_common/core_state.h"
#include "ffi_deck_extras/ffi_deck_extras.h"
#include "support/audio_files.h"
#include "support/click_track.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "support/tracks.h"
#include "support/wait.h"

namespace torvex::ffi {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kRunFor = std::chrono::seconds(4);
// The work every kind of caller does at least: the callers go on past
// kRunFor until each kind has done it, however slow the machine.
constexpr std::size_t kLeastEnsured = 11;
constexpr std::size_t kLeastAnalysed = 3;
constexpr std::size_t kLeastSettings = 11;
// Far beyond any call's worst case: a caller still busy after this hangs.
constexpr auto kWatchdog = std::chrono::seconds(60);

// What the callers saw: every error answer, and every write that answered ok.
struct Outcome {
  std::mutex mutex;
  std::vector<std::string> errors;
  std::vector<std::string> ensured;                           // paths
  std::vector<std::pair<std::string, json>> analysed;         // path, answer
  std::vector<std::pair<std::string, std::string>> settings;  // key, value

  void error(const std::string& what, const FfiError& e) {
    std::lock_guard lock(mutex);
    errors.push_back(what + ": " + e.to_string());
  }
};

TEST(LibraryUnderConcurrentCallers, NothingHangsNothingIsLockedNothingIsLost) {
  test::TempDir tmp;
  const fs::path data = tmp / "data";
  ASSERT_TRUE(initialize(data.string()));
  {
    // A library of a realistic size, so that listings and searches hold
    // their read for a while.
    auto db = database();
    ASSERT_TRUE(db);
    {
      // Set-up only: this connection's commits need not wait for the disk.
      auto conn = db->lock_conn();
      ASSERT_TRUE(conn);
      ASSERT_EQ(sqlite3_exec(conn->get(), "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    for (int i = 0; i < 3000; ++i) {
      auto t = test::minimal_track(fmt::format("/music/artist-{}/track-{:05}.flac", i % 50, i),
                                   fmt::format("Track number {}", i));
      t.artist = fmt::format("Artist {}", i % 50);
      ASSERT_TRUE(db->insert_track(t));
    }
  }

  // Files for the imports (short tones) and the analyses (click tracks).
  const fs::path music = tmp / "music";
  fs::create_directories(music);
  constexpr int kImportFiles = 300;
  constexpr int kAnalyseFiles = 40;
  std::vector<std::string> import_files;
  for (int i = 0; i < kImportFiles; ++i) {
    const fs::path p = music / fmt::format("Import Artist - Import {:03}.wav", i);
    test::write_tone_wav(p, 0.1, 8000, 1);
    import_files.push_back(p.string());
  }
  std::vector<std::string> analyse_files;
  const auto clicks = test::click_track(120.0, 22050.0, 3.0);
  for (int i = 0; i < kAnalyseFiles; ++i) {
    const fs::path p = music / fmt::format("Beat Artist - Beat {:03}.wav", i);
    test::write_wav(p, clicks, 1, 22050);
    analyse_files.push_back(p.string());
  }

  Outcome out;
  std::atomic<int> next_import{0};
  std::atomic<int> next_analyse{0};
  std::atomic<int> finished{0};
  // What answered ok so far, counted apart from the lists the callers fill.
  std::atomic<std::size_t> ensured{0};
  std::atomic<std::size_t> analysed{0};
  std::atomic<std::size_t> settings{0};
  const auto stop_at = Clock::now() + kRunFor;
  auto running = [&] {
    return Clock::now() < stop_at || ensured.load() < kLeastEnsured || analysed.load() < kLeastAnalysed ||
           settings.load() < kLeastSettings;
  };

  auto reader = [&](int seed) {
    for (int n = seed; running(); ++n) {
      switch (n % 3) {
        case 0:
          if (auto r = ffi_library_all(); !r) out.error("library_all", r.error());
          break;
        case 1:
          if (auto r = ffi_library_search(fmt::format("Artist {}", n % 50)); !r) out.error("search", r.error());
          break;
        default:
          if (auto r =
                  ffi_deck_extras::ffi_library_track_by_path(import_files[static_cast<std::size_t>(n % kImportFiles)]);
              !r) {
            out.error("track_by_path", r.error());
          }
      }
    }
  };
  auto importer = [&] {
    while (running()) {
      const int i = next_import++;
      if (i >= kImportFiles) break;
      auto r = ffi_deck_extras::ffi_library_ensure_path(import_files[static_cast<std::size_t>(i)]);
      if (!r) {
        out.error("ensure_path", r.error());
        continue;
      }
      std::lock_guard lock(out.mutex);
      out.ensured.push_back(import_files[static_cast<std::size_t>(i)]);
      ++ensured;
    }
  };
  auto analyser = [&] {
    while (running()) {
      const int i = next_analyse++;
      if (i >= kAnalyseFiles) break;
      auto r = ffi_deck_extras::ffi_analyze_path(analyse_files[static_cast<std::size_t>(i)]);
      if (!r) {
        out.error("analyze_path", r.error());
        continue;
      }
      std::lock_guard lock(out.mutex);
      out.analysed.emplace_back(analyse_files[static_cast<std::size_t>(i)], json::parse(*r));
      ++analysed;
    }
  };
  auto settings_writer = [&](int writer) {
    for (int n = 0; running(); ++n) {
      const std::string key = fmt::format("concurrency.{}.{}", writer, n);
      const std::string value = fmt::format("value {}", n);
      auto db = database();
      if (!db) {
        out.error("settings open", db.error());
        continue;
      }
      if (auto w = db->set_setting(key, value); !w) {
        out.error("set_setting", db_error(w.error()));
        continue;
      }
      std::lock_guard lock(out.mutex);
      out.settings.emplace_back(key, value);
      ++settings;
    }
  };

  std::vector<std::thread> threads;
  auto start = [&](auto body) {
    threads.emplace_back([&finished, body] {
      body();
      ++finished;
    });
  };
  start([&] { reader(0); });
  start([&] { reader(1); });
  start([&] { reader(2); });
  start(importer);
  start(importer);
  start(analyser);
  start(analyser);
  start([&] { settings_writer(0); });
  start([&] { settings_writer(1); });

  if (!test::wait_until([&] { return finished.load() == static_cast<int>(threads.size()); },
                        std::chrono::duration_cast<std::chrono::milliseconds>(kRunFor + kWatchdog))) {
    // The callers cannot be joined: report and end the process.
    std::fprintf(stderr, "library callers hung: %d of %zu finished\n", finished.load(), threads.size());
    std::abort();
  }
  for (auto& t : threads) t.join();

  EXPECT_TRUE(out.errors.empty()) << out.errors.size() << " error answers, the first: " << out.errors.front();
  for (const auto& e : out.errors) EXPECT_EQ(e.find("locked"), std::string::npos) << e;

  // The run did real work on every kind of caller.
  EXPECT_GE(out.ensured.size(), kLeastEnsured);
  EXPECT_GE(out.analysed.size(), kLeastAnalysed);
  EXPECT_GE(out.settings.size(), kLeastSettings);

  // Every write that answered ok is in the library.
  auto db = database();
  ASSERT_TRUE(db);
  for (const auto& path : out.ensured) {
    auto row = db->get_track_by_path(path);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->has_value()) << "ensured but missing: " << path;
  }
  for (const auto& [path, answer] : out.analysed) {
    auto row = db->get_track_by_path(path);
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->has_value()) << "analysed but missing: " << path;
    if (answer["persisted"] == true) {
      EXPECT_TRUE((*row)->bpm || (*row)->key) << path << " answered persisted: " << answer.dump();
    }
    if (answer["bpm"].is_number()) {
      EXPECT_TRUE((*row)->bpm) << path << ": " << answer.dump();
    }
    if (answer["key"].is_string()) {
      EXPECT_EQ((*row)->key, answer["key"].get<std::string>()) << path;
    }
  }
  for (const auto& [key, value] : out.settings) {
    auto stored = db->get_setting(key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, value) << key;
  }
}

}  // namespace
}  // namespace torvex::ffi
