/*
 * Spawns a child with posix_spawn and then follows it from one poll loop that reads its pipes,
 * watches a pidfd for its exit and checks cancel and deadline on each round. Bytes read go through
 * a StreamReader per stream, which fills the captured text in the ProcessExit and calls the line
 * callback. Descriptors sit in Fd owners, so an early return closes them. Once the child is
 * running, a return has to come after a reap, either try_reap in the loop or kill_and_reap on the
 * way out, or a zombie stays behind.
 */
#include "process_runner/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "foundation/os_error.h"
#include "foundation/worker_group.h"

extern char** environ;

namespace torvex::process_runner {

using foundation::Error;
using foundation::Result;

namespace {

// A file descriptor closed when it goes away.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // pipe2 sets close-on-exec in the same step as it creates the ends, so a child that another
  // thread spawns meanwhile cannot inherit them.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error("pipe", foundation::os_error(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// Collects one stream: splits it into lines for the callback and keeps the
// text when captured.
class StreamReader {
 public:
  StreamReader(const OutputStream& stream, std::size_t capture_limit, std::string& captured, bool& truncated)
      : stream_(stream), capture_limit_(capture_limit), captured_(captured), truncated_(truncated) {}

  void feed(std::string_view bytes) {
    if (stream_.capture) {
      // The inner min keeps the subtraction from going below zero. With a limit of 10 and 8 bytes
      // held, room is 2: a 5-byte read adds 2 bytes and sets the flag.
      const std::size_t room = capture_limit_ - std::min(capture_limit_, captured_.size());
      if (bytes.size() > room) truncated_ = true;
      captured_.append(bytes.substr(0, std::min(room, bytes.size())));
    }
    if (!stream_.on_line) return;
    std::size_t start = 0;
    while (true) {
      const std::size_t nl = bytes.find('\n', start);
      if (nl == std::string_view::npos) break;
      // The line may have begun in an earlier read: after "ab" and then "c\nd", partial_ becomes
      // "abc", is delivered, and "d" waits for the next read.
      partial_.append(bytes.substr(start, nl - start));
      deliver();
      start = nl + 1;
    }
    partial_.append(bytes.substr(start));
    // A line without an end that keeps growing is handed on in pieces, so a
    // program cannot make us hold unbounded memory.
    if (partial_.size() > kMaxLine) deliver();
  }

  // Hands on a last line that has no line end. A second call does nothing, since deliver() empties
  // partial_, so run() may call it at end of stream and again after the loop.
  void finish() {
    if (stream_.on_line && !partial_.empty()) deliver();
  }

 private:
  static constexpr std::size_t kMaxLine = std::size_t{1} << 20;

  void deliver() {
    std::string_view line(partial_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The view points into partial_, which is cleared next: the callback must copy what it wants
    // to keep.
    stream_.on_line(line);
    partial_.clear();
  }

  const OutputStream& stream_;
  std::size_t capture_limit_;
  std::string& captured_;
  bool& truncated_;
  std::string partial_;
};

// Goes through the raw system call; -1 makes run() fall back to asking waitpid on every round.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

std::string ProcessExit::describe() const {
  if (exit_code) return fmt::format("exit status {}", *exit_code);
  if (signal) return fmt::format("signal {}", *signal);
  return "unknown status";
}

bool is_cancelled(const Error& error) { return error.message() == kCancelled && error.cause() == nullptr; }

Result<ProcessExit> run(const Command& command) {
  const std::string program = command.program.string();

  Fd dev_null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!dev_null) return Error("open /dev/null", foundation::os_error(errno));

  std::optional<Pipe> out_pipe;
  std::optional<Pipe> err_pipe;
  if (command.standard_output.piped()) {
    auto p = make_pipe();
    if (!p) return p.error();
    out_pipe = std::move(*p);
  }
  if (command.standard_error.piped()) {
    auto p = make_pipe();
    if (!p) return p.error();
    err_pipe = std::move(*p);
  }

  // The child carries these out in the order added: the dup2 calls must come before everything
  // from 3 up is closed, as their sources may be among those descriptors. dup2 also drops
  // close-on-exec on the copies, so 0, 1 and 2 survive the exec.
  SpawnActions actions;
  posix_spawn_file_actions_adddup2(&actions.actions, dev_null.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions.actions, out_pipe ? out_pipe->write_end.get() : dev_null.get(),
                                   STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions.actions, err_pipe ? err_pipe->write_end.get() : dev_null.get(),
                                   STDERR_FILENO);
  // The change of directory happens before the exec, so a relative program path is looked up from
  // the new directory.
  if (command.working_directory) {
    posix_spawn_file_actions_addchdir_np(&actions.actions, command.working_directory->c_str());
  }
  // Nothing else of this process reaches the child: descriptors some library
  // opened without close-on-exec would outlive this process in it.
  posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);

  // Own process group (so a time-out or cancel kills helpers the program
  // started), no blocked signals and default dispositions: the caller may
  // ignore SIGPIPE or block signals for its own threads.
  SpawnAttr attr;
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // 0 makes the child's pid its group id, which is what lets kill_and_reap signal the group as
  // -pid.
  posix_spawnattr_setpgroup(&attr.attr, 0);
  posix_spawnattr_setsigmask(&attr.attr, &empty);
  posix_spawnattr_setsigdefault(&attr.attr, &defaults);

  std::vector<std::string> argv_text;
  argv_text.reserve(command.arguments.size() + 1);
  argv_text.push_back(program);
  for (const auto& a : command.arguments) argv_text.push_back(a);
  // These pointers lead into argv_text, which must stay unchanged until posix_spawn returns; the
  // null entry ends the list.
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawn_rc = ::posix_spawn(&pid, program.c_str(), &actions.actions, &attr.attr, argv.data(), environ);
  if (spawn_rc != 0) return Error(fmt::format("spawn {}: {}", program, foundation::os_error_text(spawn_rc)));

  // The child holds its own copies now.
  if (out_pipe) out_pipe->write_end.reset();
  // With a write end still open here, read() would never report the end of the stream.
  if (err_pipe) err_pipe->write_end.reset();
  dev_null.reset();

  // Opened before the first waitpid, as an unreaped child normally keeps its pid from being given
  // to another process.
  Fd pidfd(open_pidfd(pid));

  ProcessExit result;
  // Both readers write into result and share its truncated flag, so one stream over the limit
  // marks the whole run.
  StreamReader out_reader(command.standard_output, command.capture_limit, result.standard_output,
                          result.output_truncated);
  StreamReader err_reader(command.standard_error, command.capture_limit, result.standard_error,
                          result.output_truncated);

  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + command.time_limit;
  bool exited = false;
  bool status_lost = false;
  int status = 0;

  // Never blocks: a waitpid result of 0 means the child still runs and leaves the flags alone.
  auto try_reap = [&]() {
    if (exited) return;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      exited = true;
    } else if (r < 0 && errno == ECHILD) {
      // Someone else reaped it (SIGCHLD ignored process-wide): the status is lost.
      exited = true;
      status_lost = true;
    }
  };
  // Kills the group first, so the blocking waitpid has an end to wait for. Does nothing once the
  // child is reaped, when its pid may already belong to another process.
  auto kill_and_reap = [&]() {
    if (!exited) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
      exited = true;
    }
  };

  std::array<char, 65536> buffer;
  // After the program itself has ended, helpers it left behind may still hold
  // the pipes open; read what is there for a short while, then stop.
  std::optional<std::chrono::steady_clock::time_point> drain_until;

  while (true) {
    const bool out_open = out_pipe && out_pipe->read_end;
    const bool err_open = err_pipe && err_pipe->read_end;
    if (exited && (!(out_open || err_open))) break;

    const auto now = std::chrono::steady_clock::now();
    // A group worker asked to stop (the process is exiting) takes its child
    // down with it, as a cancel does.
    if ((command.cancel && command.cancel()) || foundation::current_thread_stopping()) {
      kill_and_reap();
      return Error(std::string(kCancelled));
    }
    if (now >= deadline && !exited) {
      kill_and_reap();
      return Error(fmt::format("{} timed out after {} ms", program, command.time_limit.count()));
    }
    if (drain_until && now >= *drain_until) break;

    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    int out_index = -1, err_index = -1, pid_index = -1;
    if (out_open) {
      out_index = static_cast<int>(n);
      fds[n++] = pollfd{out_pipe->read_end.get(), POLLIN, 0};
    }
    if (err_open) {
      err_index = static_cast<int>(n);
      fds[n++] = pollfd{err_pipe->read_end.get(), POLLIN, 0};
    }
    if (pidfd && !exited) {
      pid_index = static_cast<int>(n);
      fds[n++] = pollfd{pidfd.get(), POLLIN, 0};
    }
    // The cast rounds down, so 1 is added: with 0.4 ms left a wait of 0 would spin until the
    // deadline.
    auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    if (exited && drain_until) {
      wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*drain_until - now).count() + 1;
    }
    // Without a pidfd the exit is noticed by polling waitpid.
    if (command.cancel || foundation::current_thread_in_worker_group() || !pidfd)
      wait_ms = std::min<long long>(wait_ms, 50);
    wait_ms = std::max<long long>(wait_ms, 0);

    const int pr = ::poll(fds.data(), n, static_cast<int>(std::min<long long>(wait_ms, 60'000)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      kill_and_reap();
      return Error("poll", foundation::os_error(e));
    }

    auto service = [&](int index, Pipe& pipe, StreamReader& reader) {
      // A hang-up without POLLIN counts too: the read then returns 0 and the pipe gets closed. One
      // read per round is enough, since poll reports what is left again.
      if (index < 0 || fds[static_cast<std::size_t>(index)].revents == 0) return;
      const ssize_t got = ::read(pipe.read_end.get(), buffer.data(), buffer.size());
      if (got > 0) {
        reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        reader.finish();
        pipe.read_end.reset();
      }
    };
    if (out_pipe) service(out_index, *out_pipe, out_reader);
    if (err_pipe) service(err_index, *err_pipe, err_reader);

    if (pid_index >= 0 && fds[static_cast<std::size_t>(pid_index)].revents != 0) try_reap();
    if (!pidfd) try_reap();
    // Set once, so helpers that keep writing cannot extend the half second.
    if (exited && !drain_until) drain_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  }
  out_reader.finish();
  err_reader.finish();

  // Without a status neither exit code nor signal can be told, so the collected output is given up
  // for an error.
  if (status_lost) return Error(fmt::format("wait {}", program), foundation::os_error(ECHILD));
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace torvex::process_runner
