/*
 * Exercises a group of worker threads through start, stop request, join with a deadline, and
 * process exit. Workers are handed a stop token and report back through promises, atomics or
 * standard error, while running() tells how many have not ended. Where a worker uses a test's
 * locals by reference, the test waits for that worker before it returns, or ends the process.
 */
#include "foundation/worker_group.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stop_token>

#include "support/wait.h"

namespace torvex::foundation {
namespace {

using namespace std::chrono_literals;

// Groups live as long as the process; each test makes its own.
WorkerGroup& new_group(const char* name) { return *new WorkerGroup(name); }  // NOLINT: intentionally leaked

TEST(WorkerGroup, AStopReachesTheBodysTokenAndTheJoinWaitsForTheWorkersEnd) {
  WorkerGroup& group = new_group("test-stop");
  std::promise<bool> stopping_seen;
  auto seen = stopping_seen.get_future();
  std::atomic<bool> ended{false};
  ASSERT_TRUE(group.start("test-worker", [&](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is never true, so only a stop request ends this wait. Passing the token lets
    // the request wake the thread without a notify.
    wake.wait(lock, stop, [] { return false; });
    // No token is passed here, so the answer must come from the calling thread itself. The test's
    // own thread, which is no worker, gets false below.
    stopping_seen.set_value(current_thread_stopping());
    std::this_thread::sleep_for(50ms);  // what the join must wait out
    ended.store(true);
  }));
  EXPECT_FALSE(current_thread_stopping());
  EXPECT_EQ(group.running(), 1u);
  group.request_stop();
  group.join_until(std::chrono::steady_clock::now() + kExitJoinLimit);
  // The flag is set after the 50 ms sleep, so true shows that the join waited for the body's end
  // and not just for the stop to be noticed.
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(seen.get());
  EXPECT_EQ(group.running(), 0u);
  // A stopped group starts nothing more.
  bool ran = false;
  EXPECT_FALSE(group.start("test-late", [&](std::stop_token) { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(WorkerGroup, AWorkerThatOutlastsTheLimitIsLeftRunning) {
  WorkerGroup& group = new_group("test-late");
  std::atomic<bool> release{false};
  std::atomic<bool> ended{false};
  // The body pays no heed to its token, so the stop request cannot end it; only the release flag
  // can.
  ASSERT_TRUE(group.start("test-stuck", [&](std::stop_token) {
    while (!release.load()) std::this_thread::sleep_for(1ms);
    ended.store(true);
  }));
  group.request_stop();
  const auto started = std::chrono::steady_clock::now();
  group.join_until(started + 100ms);
  // Shows that the join kept to the deadline it was given, 100 ms, and did not sit out
  // kExitJoinLimit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kExitJoinLimit);
  EXPECT_FALSE(ended.load());
  EXPECT_EQ(group.running(), 1u);
  // The worker still reads and writes this test's locals, so it must be let go and seen to end
  // before the function returns.
  release.store(true);
  EXPECT_TRUE(test::wait_until([&] { return group.running() == 0; }));
  EXPECT_TRUE(ended.load());
}

TEST(WorkerGroup, FinishedWorkersAreJoinedWhenTheNextOneStarts) {
  WorkerGroup& group = new_group("test-reap");
  // Each start must succeed whatever state the earlier workers are in, and the count must fall to
  // zero without any stop or join call.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(group.start("test-short", [](std::stop_token) {}));
  EXPECT_TRUE(test::wait_until([&] { return group.running() == 0; }));
}

// The exit (a return from main, std::exit) stops the workers and waits for
// them before the static destructors run: the worker's last word comes
// before the process is gone.
TEST(WorkerGroupDeathTest, TheExitStopsAndWaitsForTheWorkers) {
  // This style runs the test program afresh for the child process instead of continuing from a
  // bare fork, so threads of the parent cannot upset it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        WorkerGroup& group = new_group("test-exit");
        std::atomic<bool> running{false};
        (void)group.start("test-exiting", [&running](std::stop_token stop) {
          running.store(true);
          while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
          // An exit that asked for the stop but did not wait would end the process during this
          // sleep, and the expected line would be missing.
          std::this_thread::sleep_for(100ms);
          std::fputs("worker stopped\n", stderr);
        });
        while (!running.load()) std::this_thread::sleep_for(1ms);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "worker stopped");
}

}  // namespace
}  // namespace torvex::foundation
