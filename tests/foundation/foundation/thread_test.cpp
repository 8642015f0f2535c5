/*
 * Exercises thread start-up, the handling of exceptions that escape a thread body, and the
 * replaceable log sink. Failures are seen through test::LogLines, which holds the lines logged
 * while it is installed; promises and futures carry the signals between threads, with time limits
 * on the waits that could hang. The sink is shared by the whole process, so a test must see other
 * threads finished with its sink before its locals go away.
 */
#include "foundation/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "support/log_lines.h"
#include "support/wait.h"

namespace torvex::foundation {
namespace {

// Linux keeps a thread name in 16 bytes including the closing zero, which leaves 15. In the last
// case a plain cut at 15 would keep \xC3 without its second byte, so the cut moves back to 14.
TEST(ThreadNames, AreCutTo15BytesWithoutSplittingAUtf8Sequence) {
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"torvex-beat-sync", "torvex-beat-syn"},
      {"torvex-audio-drop", "torvex-audio-dr"},
      {"short", "short"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"", ""},
      // "é" is two bytes at offsets 14 and 15: it would not fit whole.
      {"torvex-decode-\xC3\xA9", "torvex-decode-"},
  };
  for (const auto& c : cases) EXPECT_EQ(short_thread_name(c.name), c.shown) << c.name;
}

TEST(StartThread, NamesTheThreadAndRunsItsBody) {
  std::promise<std::string> seen;
  auto name = seen.get_future();
  auto thread = start_thread("torvex-record-writer", [&seen] {
    char buffer[32] = {};
    // The thread asks the system for its own name from inside the body, so the name has to be in
    // place by the time this call runs.
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    seen.set_value(buffer);
  });
  ASSERT_EQ(name.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  thread.join();
  EXPECT_EQ(name.get(), "torvex-record-w");
}

TEST(RunGuarded, AnEscapingFailureIsLoggedWithTheFullNameAndAnswered) {
  test::LogLines log;
  // A body that returns normally answers nullopt and logs nothing, which is why the three calls
  // here leave only two lines.
  EXPECT_EQ(run_guarded("torvex-clips-rehydrate", [] {}), std::nullopt);
  EXPECT_EQ(run_guarded("torvex-clips-rehydrate", [] { throw std::runtime_error("restore failed"); }),
            "restore failed");
  // An int is not a std::exception and carries no message, so a fixed text takes its place.
  EXPECT_EQ(run_guarded("torvex-test", [] { throw 7; }), "Unknown panic!");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[torvex-clips-rehydrate] thread failed: restore failed",
                                                   "[torvex-test] thread failed: Unknown panic!"}));
}

TEST(StartDetachedThread, AThreadThatThrowsDoesNotEndTheProcess) {
  test::LogLines log;
  std::promise<void> started;
  auto done = started.get_future();
  ASSERT_TRUE(start_detached_thread("torvex-clips-rehydrate", [&started] {
    started.set_value();
    throw std::runtime_error("boom");
  }));
  // The promise is set before the throw, so this wait shows only that the body began, not that its
  // failure has been dealt with. The wait at the end covers that.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // A second thread still runs after the first one's failure.
  std::promise<void> second;
  auto second_done = second.get_future();
  ASSERT_TRUE(start_detached_thread("torvex-second", [&second] { second.set_value(); }));
  EXPECT_EQ(second_done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The failure is logged; until it is, the first thread may still be in
  // this test's sink, which must outlive it.
  const std::vector<std::string> failed{"[torvex-clips-rehydrate] thread failed: boom"};
  EXPECT_TRUE(test::wait_until([&] { return log.lines() == failed; }, std::chrono::seconds(10))) << log.lines().size();
}

TEST(LogSink, TaggedLinesReachTheInstalledSinkAndTheDefaultComesBack) {
  {
    test::LogLines log;
    log_tagged("audio", "output stream error: gone");
    log_line("decode failed for /a.wav: open /a.wav");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"[audio] output stream error: gone", "decode failed for /a.wav: open /a.wav"}));
  }
  // Back on standard error: the line is written there whole.
  testing::internal::CaptureStderr();
  log_tagged("stems", "lane decode failed");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[stems] lane decode failed\n");
}

TEST(LogSink, AReplacedSinkIsDoneWithWhenTheReplacementReturns) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> inside{false};
  // This sink works on the test's own locals, so it has to be replaced before they go out of
  // scope. It can take a single line only: a second set_value on the same promise would throw
  // std::future_error.
  set_log_sink([&](std::string_view) {
    inside = true;
    entered.set_value();
    released.wait();
    inside = false;
  });
  std::thread writer([] { log_line("held in the sink"); });
  entered.get_future().wait();
  // Zero stands for "not started yet"; the wait below does not look at the thread's state until
  // the real id is stored.
  std::atomic<pid_t> replacer{0};
  auto replaced = std::async(std::launch::async, [&] {
    replacer = ::gettid();
    return set_log_sink({});
  });
  // The line is still in the sink: the replacement waits for it, asleep.
  EXPECT_TRUE(test::wait_until([&] {
    // Either outcome ends the wait: a replacement that returned too early, which the next check
    // turns into a failure, or one whose thread is asleep. Accepting the first avoids sitting out
    // the time limit.
    return replaced.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
           (replacer != 0 && test::thread_sleeps(replacer));
  }));
  EXPECT_EQ(replaced.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(replaced.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Clearing the flag is the sink's last step, so false here shows that its body had run to the
  // end before set_log_sink returned.
  EXPECT_FALSE(inside);
  EXPECT_TRUE(replaced.get());
  writer.join();
}

}  // namespace
}  // namespace torvex::foundation
