#pragma once

// Waiting on a condition with a time-out, for tests of threads and of the
// live engine: never sleep-and-hope.

#include <chrono>
#include <functional>
#include <thread>

namespace torvex::test {

// Polls `condition` every millisecond until it holds or `timeout` passes;
// answers whether it held.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace torvex::test
