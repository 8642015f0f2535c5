// A test program that dies of a fault or an abort (std::terminate's, say)
// first writes to standard error which signal it was, the thread it struck
// and that thread's stack, then dies of the same signal. A crash that shows
// once on a loaded machine, after the test's own output, leaves its stack
// in the run's log: each frame as the module and the offset in it
// ("test_x(+0x1f2e3)"), which addr2line turns into a line of a build of the
// same commit. Linked into every test program of a build without the
// sanitizers, whose own reports stand in for it.

#include <execinfo.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>

namespace {

// Only calls that are safe in a signal handler from here on.
void write_text(const char* text) noexcept {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void write_number(long value) noexcept {
  char digits[24];
  char* p = digits + sizeof digits;
  *--p = '\0';
  const bool negative = value < 0;
  unsigned long rest = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    *--p = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest > 0);
  if (negative) *--p = '-';
  write_text(p);
}

extern "C" void report_crash(int signal_number) {
  // SA_RESETHAND has put the default action back: the raise below ends the
  // process as the signal would have.
  const int saved_errno = errno;
  const char* name = sigabbrev_np(signal_number);
  char thread[17] = {};
  (void)prctl(PR_GET_NAME, thread, 0, 0, 0);
  write_text("\n*** test program: SIG");
  write_text(name != nullptr ? name : "?");
  write_text(" in thread \"");
  write_text(thread);
  write_text("\" (");
  write_number(static_cast<long>(gettid()));
  write_text(") of process ");
  write_number(static_cast<long>(getpid()));
  write_text("; its stack:\n");
  void* frames[64];
  const int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
  errno = saved_errno;
  (void)std::raise(signal_number);
}

struct InstallCrashReport {
  InstallCrashReport() noexcept {
    // The first backtrace loads the unwinder, which allocates: here, not in
    // the handler.
    void* warm[1];
    (void)backtrace(warm, 1);
    struct sigaction action {};
    action.sa_handler = &report_crash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    for (const int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
      (void)sigaction(signal_number, &action, nullptr);
    }
  }
};

const InstallCrashReport install_crash_report;

}  // namespace
