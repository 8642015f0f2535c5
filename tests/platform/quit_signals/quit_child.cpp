// The quit signals in a program of their own, for quit_signals_test.cpp:
//
//   test_quit_child lines   echoes each input line as "line: L" until the
//                           input ends or a quit is asked, then prints
//                           "left: SIGTERM" (or "left: end") and returns
//                           from main, whose way out prints "atexit"
//   test_quit_child hang    waits for a quit, prints "quitting: SIGTERM" and
//                           then never ends by itself
//   test_quit_child mask    prints the signal lines of /proc/self/status of
//                           a shell it starts
//
// Each prints "ready" once the signals are caught.

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quit_signals/quit_signals.h"

extern char** environ;

namespace {

namespace quit_signals = torvex::quit_signals;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int lines() {
  std::atexit([] { say("atexit"); });
  say("ready");
  quit_signals::InputLines input;
  while (auto line = input.next()) say("line: " + *line);
  const int signo = quit_signals::requested();
  say(signo != 0 ? "left: " + quit_signals::signal_name(signo) : "left: end");
  return 0;
}

int hang() {
  say("ready");
  pollfd quit{quit_signals::quit_fd(), POLLIN, 0};
  while (::poll(&quit, 1, -1) != 1) {}
  say("quitting: " + quit_signals::signal_name(quit_signals::requested()));
  for (;;) ::pause();
}

int mask() {
  say("ready");
  std::string sh = "/bin/sh";
  std::string c = "-c";
  std::string script = "grep -E '^Sig(Blk|Ign)' /proc/self/status";
  char* argv[] = {sh.data(), c.data(), script.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, sh.c_str(), nullptr, nullptr, argv, environ) != 0) return 1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (quit_signals::install() < 0) return 1;
  const std::string_view mode = argv[1];
  if (mode == "lines") return lines();
  if (mode == "hang") return hang();
  if (mode == "mask") return mask();
  return 2;
}
