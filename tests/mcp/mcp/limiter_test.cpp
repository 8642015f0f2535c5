// The write rate limit of a registry, on a clock the test moves by hand.

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/registry.h"

namespace torvex {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using Tier = mcp::ToolTier;

// A steady clock that stands still until the test moves it.
struct ManualClock {
  // Shared, so that a const ManualClock can move the time and the functions handed to registries
  // see the move. Zero for a test is one hour after the clock's epoch, not the epoch itself.
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} +
                                                              std::chrono::hours(1));
  // Sets an absolute offset from the start rather than adding to the present time, so a test can
  // also step back.
  void at(milliseconds t) const { *now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1) + t; }
  // The function keeps its own reference to the shared time, so it stays valid even if this object
  // goes first.
  mcp::McpRegistry::Clock clock() const {
    return [now = now] { return *now; };
  }
};

// The spacing of 10 ms stands here twice, as a number and in the message; the steps in the tests
// below rest on it too.
const json kRefusal = json::parse(
    R"({"code":-32603,"data":{"code":"rate_limited","details":{"min_spacing_ms":10}},)"
    R"("message":"write operations are rate limited to one every 10ms"})");

TEST(WriteRateLimit, CountsTheWindowFromTheLastAcceptedWrite) {
  const ManualClock clock;
  const mcp::McpRegistry registry(clock.clock());
  struct Step {
    int at_ms;
    Tier tier;
    bool passes;
  };
  const Step steps[] = {
      {0, Tier::Perform, true},
      {4, Tier::Perform, false},  // refused: does not move the window
      {9, Tier::Manage, false},
      {10, Tier::Manage, true},   // exactly 10 ms after the last accepted one
      {15, Tier::Perform, false},
      {15, Tier::Read, true},     // reads are never refused, however close
      {16, Tier::Read, true},
      {20, Tier::Perform, true},  // and do not count as writes
      {31, Tier::Perform, true},
  };
  // The rows build on each other through one registry: writes are accepted at 0, 10, 20 and 31.
  // Were the window counted from the refusal at 9, the write at 10 would fail; were it counted
  // from the read at 16, the one at 20 would.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at_ms);
    clock.at(milliseconds(s.at_ms));
    const auto r = registry.check_write_rate_limit(s.tier);
    EXPECT_EQ(bool(r), s.passes);
    if (!r) {
      EXPECT_EQ(mcp::to_json(r.error()), kRefusal);
    }
  }
}

// The third write is 11 ms after the first but only 7 ms after the refused one, so it passes only
// if the refusal left the window alone.
TEST(WriteRateLimit, WritesAt0And4And11MsPassRefuseAndPass) {
  const ManualClock clock;
  const mcp::McpRegistry registry(clock.clock());
  EXPECT_TRUE(registry.check_write_rate_limit(Tier::Perform));
  clock.at(milliseconds(4));
  EXPECT_FALSE(registry.check_write_rate_limit(Tier::Perform));
  clock.at(milliseconds(11));
  EXPECT_TRUE(registry.check_write_rate_limit(Tier::Perform));
}

TEST(WriteRateLimit, PerformAndManageShareOneLimitWhichCopiesShareToo) {
  const ManualClock clock;
  const mcp::McpRegistry registry(clock.clock());
  const mcp::McpRegistry copy = registry;  // NOLINT(performance-unnecessary-copy-initialization): shares the limit
  EXPECT_TRUE(registry.check_write_rate_limit(Tier::Perform));
  clock.at(milliseconds(5));
  // One refusal proves both halves: the earlier write came through the other object and in the
  // other tier.
  EXPECT_FALSE(copy.check_write_rate_limit(Tier::Manage));
  // Another registry has a limit of its own.
  EXPECT_TRUE(mcp::McpRegistry(clock.clock()).check_write_rate_limit(Tier::Manage));
}

// The clock stands still, so a second accepted write would be 0 ms after the first. Checking the
// time and storing it must be one step, or two threads could both pass the check.
TEST(WriteRateLimit, OfWritesRacingAtOneInstantExactlyOnePasses) {
  const ManualClock clock;
  const mcp::McpRegistry registry(clock.clock());
  constexpr int kThreads = 16;
  std::atomic<int> passed{0};
  std::atomic<int> ready{0};
  {
    // Leaving this block destroys the jthreads, which joins them, so the count is final when it is
    // read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        // Each thread waits until all sixteen have arrived, which makes the calls overlap instead
        // of running one by one.
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        if (registry.check_write_rate_limit(Tier::Perform)) passed.fetch_add(1);
      });
    }
  }
  EXPECT_EQ(passed.load(), 1);
}

TEST(WriteRateLimit, AClockThatGoesBackCountsAsNoTimePassed) {
  const ManualClock clock;
  clock.at(milliseconds(100));
  const mcp::McpRegistry registry(clock.clock());
  EXPECT_TRUE(registry.check_write_rate_limit(Tier::Perform));
  // The last accepted write is now 50 ms in the future; the negative gap is refused just as a gap
  // of zero is.
  clock.at(milliseconds(50));
  EXPECT_FALSE(registry.check_write_rate_limit(Tier::Perform));
  clock.at(milliseconds(110));
  EXPECT_TRUE(registry.check_write_rate_limit(Tier::Perform));
}

TEST(WriteRateLimit, TheGateAnswersTheRefusalAsAnErrorResult) {
  const ManualClock clock;
  const mcp::McpRegistry registry(clock.clock());
  EXPECT_EQ(registry.write_rate_limit_gate(Tier::Manage), std::nullopt);
  EXPECT_EQ(registry.write_rate_limit_gate(Tier::Read), std::nullopt);
  // The clock has not moved since the Manage write passed, so this one is 0 ms late and refused.
  // An empty optional means go ahead; a filled one is the finished answer.
  const auto gate = registry.write_rate_limit_gate(Tier::Perform);
  ASSERT_TRUE(gate.has_value());
  EXPECT_TRUE(gate->is_error);
  EXPECT_EQ(gate->text, "[rate_limited] write operations are rate limited to one every 10ms");
}

// The clock is read while the limiter is held, so a clock that throws fails the holder. The
// exception reaches that caller, and later writes of either tier get internal_error though the
// clock works again. Reads still pass.
TEST(WriteRateLimit, AHolderThatFailsLeavesTheLimitPoisoned) {
  auto fail = std::make_shared<bool>(false);
  const mcp::McpRegistry registry([fail] {
    if (*fail) throw std::runtime_error("clock failed");
    return std::chrono::steady_clock::time_point{};
  });
  *fail = true;
  EXPECT_THROW((void)registry.check_write_rate_limit(Tier::Perform), std::runtime_error);
  *fail = false;
  const auto r = registry.check_write_rate_limit(Tier::Perform);
  ASSERT_FALSE(r);
  EXPECT_EQ(mcp::to_json(r.error()).dump(),
            R"({"code":-32603,"data":{"code":"internal_error"},"message":"rate limiter lock poisoned"})");
  EXPECT_FALSE(registry.check_write_rate_limit(Tier::Manage));
  EXPECT_TRUE(registry.check_write_rate_limit(Tier::Read));
}

}  // namespace
}  // namespace torvex
