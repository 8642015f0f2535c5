#pragma once

// The core's log lines (standard error) seen while an object of this lives:
// it puts a sink of its own in place and the earlier one back at its end.
// Header-only; the log sink is foundation's.

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/log.h"

namespace torvex::test {

class LogLines {
 public:
  LogLines() {
    previous_ = foundation::set_log_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogLines() { foundation::set_log_sink(previous_); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Whether a line holds `text`.
  bool contains(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  // How many lines are exactly `line`.
  std::size_t count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  foundation::LogSink previous_;
};

}  // namespace torvex::test
