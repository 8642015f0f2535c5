/*
 * Runs thread bodies behind a catch-all, so a failure ends as a line on standard error and not as
 * the end of the process.
 */
#include "ffi_common/threads.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <thread>

namespace torvex::ffi {

std::optional<std::string> run_thread_body(const std::string& name, const std::function<void()>& body) noexcept {
  std::string failure;
  try {
    body();
    return std::nullopt;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "Unknown panic!";
  }
  std::fprintf(stderr, "[%s] thread failed: %s\n", name.c_str(), failure.c_str());
  return failure;
}

bool spawn_detached(std::string name, std::function<void()> body) noexcept {
  try {
    std::thread thread([name, body = std::move(body)]() {
      // Linux refuses a longer name outright instead of cutting it, so it is cut here; the failure
      // line still carries the full name.
      const std::string short_name = name.substr(0, 15);
      pthread_setname_np(pthread_self(), short_name.c_str());
      run_thread_body(name, body);
    });
    thread.detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace torvex::ffi
