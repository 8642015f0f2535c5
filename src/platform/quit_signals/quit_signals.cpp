#include "quit_signals/quit_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace torvex::quit_signals {

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// Read by the handler: plain lock-free atomics, nothing else.
std::atomic<int> first_signal{0};
std::atomic<int> pipe_read{-1};
std::atomic<int> pipe_write{-1};

static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_quit_signal(int signo) {
  int none = 0;
  if (!first_signal.compare_exchange_strong(none, signo)) ::_exit(128 + signo);
  const int saved = errno;
  const char byte = 0;
  // The write end does not block; one byte in an empty pipe always fits.
  const ssize_t written = ::write(pipe_write.load(), &byte, 1);
  (void)written;
  errno = saved;
}

struct Installed {
  std::mutex mutex;
  bool made = false;
  // The signals the process was started with ignored.
  std::array<bool, kSignals.size()> ignored{};
};

Installed& installed() {
  static Installed state;
  return state;
}

}  // namespace

int install() noexcept {
  Installed& state = installed();
  std::lock_guard lock(state.mutex);
  if (!state.made) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      struct sigaction old {};
      state.ignored[i] = ::sigaction(kSignals[i], nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
    }
    pipe_read.store(fds[0]);
    pipe_write.store(fds[1]);
    state.made = true;
  }
  struct sigaction action {};
  action.sa_handler = &on_quit_signal;
  // The other two wait while the handler runs; the compare-and-swap above
  // keeps two handlers on two threads apart all the same.
  sigemptyset(&action.sa_mask);
  for (const int signo : kSignals) sigaddset(&action.sa_mask, signo);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (!state.ignored[i]) (void)::sigaction(kSignals[i], &action, nullptr);
  }
  return pipe_read.load();
}

int quit_fd() noexcept { return pipe_read.load(); }

int requested() noexcept { return first_signal.load(); }

std::string signal_name(int signo) {
  if (const char* abbrev = ::sigabbrev_np(signo)) return std::string("SIG") + abbrev;
  return "signal " + std::to_string(signo);
}

std::optional<std::string> InputLines::next() {
  for (;;) {
    if (requested() != 0) return std::nullopt;
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (ended_) {
      if (pending_.empty()) return std::nullopt;
      return std::exchange(pending_, std::string());
    }
    // A negative descriptor (nothing installed) is left out by poll.
    std::array<pollfd, 2> fds{pollfd{fd_, POLLIN, 0}, pollfd{quit_fd(), POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno != EINTR) ended_ = true;
      continue;
    }
    if ((fds[1].revents & POLLIN) != 0) continue;
    if ((fds[0].revents & POLLNVAL) != 0) {
      ended_ = true;
    } else if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      std::array<char, 4096> buffer;
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
      if (got > 0) {
        pending_.append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ended_ = true;
      }
    }
  }
}

}  // namespace torvex::quit_signals
