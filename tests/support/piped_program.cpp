/*
 * Runs a child program with its standard input and output on two pipes, so that a caller can write
 * lines to it, wait for lines from it, signal it and collect its wait status. The constructor
 * spawns the child, then starts a thread that cuts the output into lines and appends them to a
 * list. That list and the end-of-output flag are shared with the waiting calls under one mutex,
 * and a condition variable wakes the waiters at each change.
 */
#include "support/piped_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace torvex::test {

PipedProgram::PipedProgram(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, const std::filesystem::path& errors) {
  int in[2];
  int out[2];
  // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
  // input open and never read its end; the dup2 actions below leave descriptors 0 and 1 open.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe");
  }
  std::vector<std::string> env;
  for (const std::string& mine : environment) {
    if (mine.find('=') != std::string::npos) env.push_back(mine);
  }
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // A bare "NAME" has no '=', so the whole entry is compared: it drops the inherited variable
    // here and was not added above.
    for (const std::string& mine : environment)
      replaced = replaced || std::string_view(mine).substr(0, mine.find('=')) == name;
    if (!replaced) env.emplace_back(entry);
  }
  // These pointers reach into the strings of `env`, which must not change until the spawn is done.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string errors_path = errors.string();
  posix_spawn_file_actions_addopen(&actions, 2, errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, signo);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // posix_spawn returns the error number itself, so the message below uses that and not errno.
  const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  if (spawned != 0) {
    pid_ = -1;
    ::close(out[0]);
    ::close(input_);
    throw std::runtime_error(program + " did not start: " + std::strerror(spawned));
  }
  exit_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
}

PipedProgram::~PipedProgram() {
  close_input();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (exit_fd_ >= 0) ::close(exit_fd_);
  // Joined after the kill, as the reader runs until the output's write end is closed.
  reader_.join();
}

bool PipedProgram::send(std::string line) {
  line.push_back('\n');
  return input_ >= 0 && ::write(input_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

void PipedProgram::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void PipedProgram::signal(int signo) const {
  if (pid_ > 0) ::kill(pid_, signo);
}

std::optional<std::string> PipedProgram::wait_line(const std::function<bool(const std::string&)>& match,
                                                   std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  // Each wake looks through the list from its start, so a line that came before the call, or
  // matched an earlier one, is found again. `match` runs with the mutex held and must not call
  // lines().
  changed_.wait_for(lock, timeout, [&] {
    for (const std::string& l : lines_) {
      if (match(l)) {
        found = l;
        return true;
      }
    }
    return ended_;
  });
  return found;
}

std::vector<std::string> PipedProgram::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::optional<int> PipedProgram::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  pollfd ended{exit_fd_, POLLIN, 0};
  if (exit_fd_ < 0 || ::poll(&ended, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
  // The id is free for reuse once reaped; forgetting it keeps signal() and the destructor off
  // another process, and a second wait_exit() answers none.
  pid_ = -1;
  return status;
}

void PipedProgram::read_lines(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    // One read may hold several lines or part of one: "ab\ncd" records "ab" and keeps "cd" until
    // its line break comes.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::lock_guard lock(mutex_);
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
      changed_.notify_all();
    }
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

std::string describe_status(std::optional<int> status) {
  if (!status) return "none";
  if (WIFEXITED(*status)) return "exited " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) {
    // The abbreviation lacks its prefix ("TERM" for SIGTERM) and is null for an unknown signal,
    // whose number is then shown.
    const char* name = ::sigabbrev_np(WTERMSIG(*status));
    return std::string("killed by SIG") + (name != nullptr ? name : std::to_string(WTERMSIG(*status)).c_str());
  }
  return "status " + std::to_string(*status);
}

}  // namespace torvex::test
