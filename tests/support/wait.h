#pragma once

// Waiting on a condition with a time-out, for tests of threads and of the
// live engine: never sleep-and-hope.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace torvex::test {

// Polls `condition` every `interval` (a millisecond unless given) until it
// holds or `timeout` passes; answers whether it held.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20),
                       std::chrono::milliseconds interval = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(interval);
  }
  return true;
}

// Whether the thread `tid` of this process sleeps in the kernel (state S):
// it waits on a lock, a condition, a semaphore or a read. What a test
// holds back cannot show itself by an event while it waits; this says that
// the waiter got there and stopped. A thread that still runs (state R), or
// has gone, does not sleep.
inline bool thread_sleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // "tid (name) state ...": the name may hold spaces and parentheses.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// The interval of a condition that opens and closes an audio server client
// each time it is asked: back to back, those opens and closes, and the graph
// changes each of them makes the server run, keep a loaded server from the
// program under test, whose own client calls then wait out their deadline.
inline constexpr std::chrono::milliseconds kServerProbeInterval{50};

}  // namespace torvex::test
