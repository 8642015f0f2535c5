// A test program that dies of a fault or an abort (std::terminate's, say)
// first writes to standard error which signal it was, the thread it struck
// and that thread's stack, then dies of the same signal. A crash that shows
// once on a loaded machine, after the test's own output, leaves its stack
// in the run's log: each frame as the module and the offset in it
// ("test_x(+0x1f2e3)"), which addr2line turns into a line of a build of the
// same commit. Linked into every test program of a build without the
// sanitizers, whose own reports stand in for it.
//
// A test that hangs is ended by CTest at its time limit with SIGKILL, which
// leaves nothing of where it was. Where TORVEX_TEST_TIME_LIMIT gives that
// limit in seconds (tests/CMakeLists.txt sets it for each test), a timer
// goes off a few seconds before it, and the program writes the stack of
// every one of its threads, then runs on.

#include <execinfo.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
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

// "thread "name" (tid)", of the thread that runs it.
void write_this_thread() noexcept {
  char thread[17] = {};
  (void)prctl(PR_GET_NAME, thread, 0, 0, 0);
  write_text("thread \"");
  write_text(thread);
  write_text("\" (");
  write_number(static_cast<long>(gettid()));
  write_text(")");
}

void write_this_stack() noexcept {
  void* frames[64];
  const int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

// The hang report's entry of the thread that runs it: its name, id and stack.
void write_this_thread_and_stack() noexcept {
  write_this_thread();
  write_text(":\n");
  write_this_stack();
}

extern "C" void report_crash(int signal_number) {
  // SA_RESETHAND has put the default action back: the raise below ends the
  // process as the signal would have.
  const int saved_errno = errno;
  const char* name = sigabbrev_np(signal_number);
  write_text("\n*** test program: SIG");
  write_text(name != nullptr ? name : "?");
  write_text(" in ");
  write_this_thread();
  write_text(" of process ");
  write_number(static_cast<long>(getpid()));
  write_text("; its stack:\n");
  write_this_stack();
  errno = saved_errno;
  (void)std::raise(signal_number);
}

// The hang report. Glibc keeps the first realtime signals for itself;
// SIGRTMIN names the first one left to programs.
constexpr int kHangMarginSeconds = 5;
int hang_signal() { return SIGRTMIN + 4; }
int stack_signal() { return SIGRTMIN + 5; }

// Set by a thread once it has written its stack. Threads are asked one at
// a time, so that their stacks do not interleave.
std::atomic<bool> stack_written{false};

extern "C" void write_stack_when_asked(int) {
  const int saved_errno = errno;
  write_this_thread_and_stack();
  stack_written.store(true);
  errno = saved_errno;
}

// Asks the thread for its stack and waits for it a fifth of a second at
// most: a thread that keeps the signal blocked writes nothing, or later.
void ask_for_stack(pid_t thread) noexcept {
  stack_written.store(false);
  if (::syscall(SYS_tgkill, static_cast<long>(getpid()), static_cast<long>(thread), stack_signal()) != 0) return;
  const timespec millisecond{0, 1000000};
  for (int waited = 0; waited < 200 && !stack_written.load(); ++waited) (void)nanosleep(&millisecond, nullptr);
  if (!stack_written.load()) {
    write_text("thread ");
    write_number(static_cast<long>(thread));
    write_text(": no answer\n");
  }
}

struct linux_dirent64_head {
  ino64_t ino;
  off64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

extern "C" void report_hang(int) {
  const int saved_errno = errno;
  write_text("\n*** test program: process ");
  write_number(static_cast<long>(getpid()));
  write_text(" still running ");
  write_number(kHangMarginSeconds);
  write_text(" s before its time limit; the stacks of its threads:\n");
  write_this_thread_and_stack();
  const pid_t self = gettid();
  const int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks >= 0) {
    alignas(linux_dirent64_head) char entries[4096];
    for (;;) {
      const long length = ::syscall(SYS_getdents64, tasks, entries, sizeof entries);
      if (length <= 0) break;
      for (long at = 0; at < length;) {
        const auto* entry = reinterpret_cast<const linux_dirent64_head*>(entries + at);
        at += entry->length;
        long thread = 0;
        const char* digit = entry->name;
        for (; *digit >= '0' && *digit <= '9'; ++digit) thread = thread * 10 + (*digit - '0');
        if (*digit != '\0' || thread <= 0 || thread == self) continue;
        ask_for_stack(static_cast<pid_t>(thread));
      }
    }
    (void)::close(tasks);
  }
  write_text("*** test program: end of the stacks\n");
  errno = saved_errno;
}

// Arms the hang report where the test's time limit is given.
void arm_hang_report() noexcept {
  const char* limit_text = std::getenv("TORVEX_TEST_TIME_LIMIT");
  if (limit_text == nullptr) return;
  char* end = nullptr;
  const long limit = std::strtol(limit_text, &end, 10);
  if (end == limit_text || *end != '\0' || limit <= 2 * kHangMarginSeconds) return;
  struct sigaction action {};
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  action.sa_handler = &write_stack_when_asked;
  (void)sigaction(stack_signal(), &action, nullptr);
  action.sa_handler = &report_hang;
  (void)sigaction(hang_signal(), &action, nullptr);
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = hang_signal();
  timer_t timer{};
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return;
  itimerspec when{};
  when.it_value.tv_sec = limit - kHangMarginSeconds;
  (void)timer_settime(timer, 0, &when, nullptr);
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
    arm_hang_report();
  }
};

const InstallCrashReport install_crash_report;

}  // namespace
