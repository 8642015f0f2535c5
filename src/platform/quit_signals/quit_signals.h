#pragma once

// SIGTERM, SIGINT and SIGHUP as an orderly quit: the program that installs
// this gets the first of them as a request to quit through its normal way
// out (a set on air finished, the library's connections closed), and a
// second one ends the process at once with _exit(128 + signal), for a user
// or a service manager that will not wait.
//
// The handler does nothing but note the signal and write one byte to a
// pipe: no work may run in a signal handler. The program watches the pipe's
// read end (quit_fd()) in its own loop: a Qt event loop through a
// QSocketNotifier, a command-line loop through InputLines. Nothing is
// blocked, so a child started later inherits no blocked signal (and exec
// puts caught signals back to their defaults), and a system call another
// thread is in restarts (SA_RESTART) rather than failing with EINTR.
//
// Any thread; install() early in main, before threads that start children.

#include <optional>
#include <string>

namespace torvex::quit_signals {

// Catches the three signals for the rest of the process and answers
// quit_fd(). A signal the process was started with ignored stays ignored
// (nohup's SIGHUP, a background job's SIGINT). Calling it again puts the handlers back: a library that set
// its own or reset them to the defaults (Chromium's start-up, under Qt
// WebEngine, does) is overridden, and nothing asked so far is forgotten.
// Never fails: a pipe that cannot be made leaves the signals as they were
// and answers -1.
int install() noexcept;

// A descriptor that becomes readable once a quit was asked and stays so
// (its byte is never read); -1 before install(). Close-on-exec.
int quit_fd() noexcept;

// The signal that asked to quit, 0 while none has.
int requested() noexcept;

// The name of a signal for the log: "SIGTERM", else "signal N".
std::string signal_name(int signo);

// Lines of an input descriptor (standard input) read until it ends or a
// quit is asked, whichever comes first: a command-line program's loop over
// its input leaves at a signal as it does at the end of its input. A line
// is handed out without its "\n"; a last line without one is handed out at
// the end. The descriptor is read directly, past any stdio or iostream
// buffer: use this alone for that descriptor.
class InputLines {
 public:
  explicit InputLines(int fd = 0) : fd_(fd) {}

  // The next line; none at the end of the input, at a read error, or once
  // a quit was asked (lines read but not yet handed out are dropped then).
  std::optional<std::string> next();

 private:
  int fd_;
  std::string pending_;
  bool ended_ = false;
};

}  // namespace torvex::quit_signals
