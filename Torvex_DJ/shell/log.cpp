/*
 * Sends each line to a replaceable sink, or to syslog when none is set, with one mutex guarding
 * the sink.
 */
#include "shell/log.h"

#include <mutex>

#include <syslog.h>

namespace torvex::models {
namespace {

std::mutex& sinkLock() {
  static std::mutex lock;
  return lock;
}

std::function<void(const std::string&)>& sink() {
  static std::function<void(const std::string&)> s;
  return s;
}

}  // namespace

void logLine(const std::string& line) {
  std::function<void(const std::string&)> target;
  {
    std::lock_guard lock(sinkLock());
    // Copied under the lock but called outside it, so a sink may itself log without deadlocking.
    target = sink();
  }
  if (target) {
    target(line);
    return;
  }
  syslog(LOG_INFO, "%s", line.c_str());
}

void setLogSink(std::function<void(const std::string&)> s) {
  std::lock_guard lock(sinkLock());
  sink() = std::move(s);
}

}  // namespace torvex::models
