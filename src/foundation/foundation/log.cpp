#include "foundation/log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

namespace torvex::foundation {
namespace {

struct SinkSlot {
  std::mutex mutex;
  LogSink sink;  // empty: standard error
};

SinkSlot& slot() {
  static SinkSlot s;
  return s;
}

void write_line(int fd, std::string_view line) noexcept {
  std::string text;
  try {
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
  } catch (...) {
    return;
  }
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void log_line(std::string_view line) noexcept {
  SinkSlot& s = slot();
  LogSink sink;
  try {
    std::lock_guard lock(s.mutex);
    sink = s.sink;
  } catch (...) {}
  if (!sink) {
    write_line(STDERR_FILENO, line);
    return;
  }
  try {
    sink(line);
  } catch (...) {
    write_line(STDERR_FILENO, line);
  }
}

void log_tagged(std::string_view tag, std::string_view message) noexcept {
  try {
    std::string line;
    line.reserve(tag.size() + message.size() + 3);
    line.push_back('[');
    line.append(tag);
    line.append("] ");
    line.append(message);
    log_line(line);
  } catch (...) {}
}

void print_line(std::string_view line) noexcept { write_line(STDOUT_FILENO, line); }

LogSink set_log_sink(LogSink sink) {
  SinkSlot& s = slot();
  std::lock_guard lock(s.mutex);
  return std::exchange(s.sink, std::move(sink));
}

}  // namespace torvex::foundation
