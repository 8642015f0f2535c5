// Reads of the library while a job writes to it never fail with a lock.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "ffi_prep/ffi_prep.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"

namespace torvex::ffi_prep {
namespace {

using nlohmann::json;

// Three readers poll three different reads from before the import starts until the analysis has
// ended, so both writing jobs run against steady reading.
TEST(ReadsDuringJobs, StatsAndListsKeepAnsweringWhileAnImportAndAnAnalysisWrite) {
  test::TempDir data;
  test::TempDir music;
  for (int i = 0; i < 120; ++i) test::write_tone_wav(music / ("t" + std::to_string(i) + ".wav"), 0.5, 22050, 1);
  ASSERT_TRUE(ffi_prep_initialize(data.path().string()));

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::vector<std::string> failures;
  std::mutex failures_mutex;
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto stats = ffi_prep_library_stats();
        auto lists = ffi_playlist_list();
        auto tags = ffi_tag_list();
        for (const auto* e : {&stats, &lists, &tags}) {
          // A failed read is kept as text under the mutex, because three threads append to one
          // vector. The main thread reads it without the lock only after the joins.
          if (!*e) {
            std::lock_guard lock(failures_mutex);
            failures.push_back(e->error().to_string());
          }
        }
        // Counts rounds of three reads, failed ones included; the check at the end shows that the
        // readers really ran.
        ++reads;
      }
    });
  }

  auto import = ffi_prep_import_start(json::array({music.path().string()}).dump());
  ASSERT_TRUE(import);
  auto wait = [](std::uint64_t id) {
    for (;;) {
      const json s = json::parse(ffi_prep_job_status(id).value());
      if (s["state"] != "running") return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  EXPECT_EQ(wait(*import)["succeeded"], 120);
  auto analyze = ffi_prep_analyze_start(false);
  ASSERT_TRUE(analyze);
  EXPECT_EQ(wait(*analyze)["state"], "done");
  // The flag must be set before the joins, or the readers would loop for ever. failures.front()
  // below is evaluated only when the expectation fails, so not on an empty vector.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(reads.load(), 10);
  EXPECT_TRUE(failures.empty()) << failures.front();
}

}  // namespace
}  // namespace torvex::ffi_prep
