#include "foundation/log.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace torvex::foundation {
namespace {

// A sink and the lines being written through it now.
struct InstalledSink {
  LogSink sink;
  std::size_t writing = 0;  // guarded by SinkSlot::mutex
};

struct SinkSlot {
  std::mutex mutex;
  std::condition_variable written;
  std::shared_ptr<InstalledSink> current;  // none: standard error
};

// Never destroyed: threads that outlive main (the engine's) still log while
// the statics are torn down.
SinkSlot& slot() {
  static auto* s = new SinkSlot;  // NOLINT(cppcoreguidelines-owning-memory)
  return *s;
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
  std::shared_ptr<InstalledSink> held;
  try {
    std::lock_guard lock(s.mutex);
    held = s.current;
    if (held) ++held->writing;
  } catch (...) {}
  if (!held) {
    write_line(STDERR_FILENO, line);
    return;
  }
  // Outside the lock: a sink may take its time, and lines of other threads
  // go on meanwhile.
  try {
    held->sink(line);
  } catch (...) {
    write_line(STDERR_FILENO, line);
  }
  try {
    std::lock_guard lock(s.mutex);
    --held->writing;
  } catch (...) {}
  s.written.notify_all();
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
  std::shared_ptr<InstalledSink> next;
  if (sink) next = std::make_shared<InstalledSink>(InstalledSink{std::move(sink)});
  std::unique_lock lock(s.mutex);
  std::shared_ptr<InstalledSink> previous = std::exchange(s.current, std::move(next));
  if (!previous) return {};
  // No line can reach the replaced sink any more; those on their way
  // through it end first, so that its owner may go once this returns.
  s.written.wait(lock, [&] { return previous->writing == 0; });
  return std::move(previous->sink);
}

}  // namespace torvex::foundation
