/*
 * Settles when a mutex counts as poisoned: when an exception leaves the scope of its guard, but
 * not when it is caught inside that scope or was already under way when the lock was taken. A
 * poisoned mutex can still be locked.
 */
#include "foundation/poison_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace torvex::foundation {
namespace {

TEST(PoisonMutex, AnExceptionLeavingTheGuardedScopePoisonsForGood) {
  PoisonMutex m;
  { auto g = m.lock(); }
  EXPECT_FALSE(m.poisoned());

  EXPECT_THROW(
      {
        auto g = m.lock();
        throw std::runtime_error("holder failed half-way");
      },
      std::runtime_error);
  EXPECT_TRUE(m.poisoned());

  // Still lockable (from another thread too), still poisoned.
  std::thread([&] { auto g = m.lock(); }).join();
  EXPECT_TRUE(m.poisoned());
}

TEST(PoisonMutex, AnExceptionCaughtInsideTheScopeDoesNotPoison) {
  PoisonMutex m;
  {
    auto g = m.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {}
  }
  EXPECT_FALSE(m.poisoned());
}

TEST(PoisonMutex, TakingTheLockWhileAnotherExceptionUnwindsDoesNotPoison) {
  PoisonMutex m;
  struct LocksInDestructor {
    PoisonMutex& m;
    // The guard lives and dies while "unrelated" is already unwinding, so merely asking at release
    // whether an exception is in flight would poison wrongly.
    ~LocksInDestructor() { auto g = m.lock(); }
  };
  try {
    LocksInDestructor l{m};
    throw std::runtime_error("unrelated");
  } catch (const std::exception&) {}
  EXPECT_FALSE(m.poisoned());
}

}  // namespace
}  // namespace torvex::foundation
