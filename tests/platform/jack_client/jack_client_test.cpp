// The JACK call guard without a server: calls run one at a time, a call that
// outlasts its deadline leaves the caller with "audio server not
// responding", and what it owned is cleaned up once it ends.

#include "jack_client/jack_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "support/env.h"

namespace torvex::jack_client {
namespace {

using namespace std::chrono_literals;

// Eight threads make 20 calls each through the guard. A call counts itself in and out of `inside`,
// and `most` keeps the highest count seen, so two calls overlapping even once would leave it at 2.
TEST(JackCalls, RunOneAtATimeWhateverThreadAsks) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto ran = run([&] {
          const int now = inside.fetch_add(1) + 1;
          int seen = most.load();
          // A failed exchange reloads `seen`, so the loop ends once `most` holds this count or a
          // higher one.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {}
          // Staying inside for a moment gives another thread the time to overlap if the guard let
          // it in.
          std::this_thread::sleep_for(100us);
          inside.fetch_sub(1);
          done.fetch_add(1);
        });
        EXPECT_TRUE(ran) << ran.error().to_string();
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(done.load(), 160);
  EXPECT_EQ(most.load(), 1);
}

// The call blocks on `released` until the test lets it go, far past its 200 ms. The late 7 then
// reaches the cleanup instead of the caller, and `cleaned` carries it back here.
TEST(JackCalls, ACallPastItsDeadlineFailsAndIsCleanedUpWhenItEnds) {
  std::promise<void> release;
  // A shared future can be copied, so the stuck call holds its own handle and needs nothing from
  // the caller's stack to wait on.
  auto released = release.get_future().share();
  std::promise<int> cleaned;
  auto cleaned_value = cleaned.get_future();

  const auto before = std::chrono::steady_clock::now();
  auto answer = call<int>(
      [released]() -> foundation::Result<int> {
        released.wait();
        return 7;
      },
      [&cleaned](foundation::Result<int>& late) { cleaned.set_value(*late); }, 200ms);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().to_string(), "audio server not responding");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);

  // The stuck call still holds the guard: the next one waits behind it and
  // gives up in its own time.
  auto behind = run([] {}, {}, 100ms);
  ASSERT_FALSE(behind);
  EXPECT_EQ(behind.error().to_string(), "audio server not responding");

  release.set_value();
  ASSERT_EQ(cleaned_value.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(cleaned_value.get(), 7);
  // And the guard is free again.
  auto after = call<int>([]() -> foundation::Result<int> { return 3; });
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, 3);
}

// The exception's text becomes the error's text. Both calls end within their deadlines, so the
// caller takes the outcome itself and the cleanup stays unused.
TEST(JackCalls, AThrowingCallIsAnErrorAndNoCleanupRunsForACallerThatWaited) {
  bool cleaned = false;
  auto ran = run([] { throw std::runtime_error("library gave up"); }, [&cleaned] { cleaned = true; });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().to_string(), "library gave up");
  auto answered = call<int>([]() -> foundation::Result<int> { return foundation::Error("no such port"); });
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().to_string(), "no such port");
  EXPECT_FALSE(cleaned);
}

// A null value stands for an unset variable. The whole text has to be a number: "12s" falls back
// to kDeadline and is not read as 12.
TEST(JackCalls, TheDeadlineIsTheProductsUnlessTheEnvironmentNamesAPositiveOne) {
  const struct {
    const char* value;
    std::chrono::milliseconds deadline;
  } cases[] = {
      {nullptr, kDeadline}, {"", kDeadline},     {"30000", 30000ms}, {"1", 1ms},
      {"0", kDeadline},     {"-5", kDeadline}, {"12s", kDeadline}, {"abc", kDeadline},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env("TORVEX_JACK_DEADLINE_MS",
                        c.value == nullptr ? std::nullopt : std::optional<std::string>(c.value));
    EXPECT_EQ(default_deadline(), c.deadline) << (c.value == nullptr ? "(unset)" : c.value);
  }
}

TEST(JackCalls, OpeningAClientWithoutAServerGivesNoneAndNeverStartsOne) {
  // Naming a server that does not run keeps the test from reaching a real one on this machine. The
  // variable stays set for the rest of the process.
  setenv("JACK_DEFAULT_SERVER", "torvex-nobody-here", 1);
  auto opened = call<bool>([]() -> foundation::Result<bool> {
    jack_client_t* client = open_client("torvex-probe");
    if (client != nullptr) close_client(client);
    return client != nullptr;
  });
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_FALSE(*opened);
}

}  // namespace
}  // namespace torvex::jack_client
