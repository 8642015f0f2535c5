// SIGTERM, SIGINT and SIGHUP as a quit, in a program of their own
// (quit_child.cpp): the first ends the input loop and the program leaves
// through main, a second during a slow way out ends it at once with
// 128 + the signal, a child it starts inherits no blocked signal, and a
// signal the program was started with ignored stays ignored.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <ostream>
#include <string>

#include "support/build_files.h"
#include "support/piped_program.h"
#include "support/temp_dir.h"

namespace torvex::quit_signals {
namespace {

using namespace std::chrono_literals;
using test::PipedProgram;

std::string child() { return test::build_file(TORVEX_QUIT_CHILD); }

// Matches a whole line, not a part of it. The text is moved into the lambda, so the predicate does
// not depend on the caller's string.
auto is(std::string text) {
  return [text = std::move(text)](const std::string& line) { return line == text; };
}

struct Quit {
  int signo;
  const char* name;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would show the bytes of
// the struct.
void PrintTo(const Quit& quit, std::ostream* out) { *out << quit.name; }

class QuitSignal : public ::testing::TestWithParam<Quit> {
 protected:
  test::TempDir tmp_;
};

TEST_P(QuitSignal, TheFirstEndsTheInputLoopAndTheProgramLeavesThroughMain) {
  PipedProgram program(child(), {"lines"}, {}, tmp_ / "stderr.txt");
  ASSERT_TRUE(program.wait_line(is("ready"), 30s));
  ASSERT_TRUE(program.send("one"));
  // The echo proves that the input loop is running before the signal is sent. The input stays
  // open, so only the signal can end the loop.
  ASSERT_TRUE(program.wait_line(is("line: one"), 30s));
  program.signal(GetParam().signo);
  const auto status = program.wait_exit(30s);
  ASSERT_TRUE(status && WIFEXITED(*status)) << test::describe_status(status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  // Lines printed before the exit can still be waited for afterwards.
  EXPECT_TRUE(program.wait_line(is(std::string("left: ") + GetParam().name), 30s));
  EXPECT_TRUE(program.wait_line(is("atexit"), 30s));
}

TEST_P(QuitSignal, ASecondDuringTheWayOutEndsTheProgramAtOnce) {
  PipedProgram program(child(), {"hang"}, {}, tmp_ / "stderr.txt");
  ASSERT_TRUE(program.wait_line(is("ready"), 30s));
  program.signal(GetParam().signo);
  // The second signal must wait for this line: two equal signals sent close together can merge
  // into one while the first is pending.
  ASSERT_TRUE(program.wait_line(is(std::string("quitting: ") + GetParam().name), 30s));
  program.signal(GetParam().signo);
  const auto status = program.wait_exit(30s);
  ASSERT_TRUE(status && WIFEXITED(*status)) << test::describe_status(status);
  // A normal exit with a computed status, not a death by signal: 143 for SIGTERM, 130 for SIGINT,
  // 129 for SIGHUP.
  EXPECT_EQ(WEXITSTATUS(*status), 128 + GetParam().signo);
}

INSTANTIATE_TEST_SUITE_P(EachSignal, QuitSignal,
                         ::testing::Values(Quit{SIGTERM, "SIGTERM"}, Quit{SIGINT, "SIGINT"}, Quit{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<Quit>& quit) {
                           // Cuts off "SIG", so the tests end in TERM, INT and HUP.
                           return std::string(quit.param.name).substr(3);
                         });

TEST(QuitSignals, TheEndOfTheInputEndsTheLoopAsBefore) {
  test::TempDir tmp;
  PipedProgram program(child(), {"lines"}, {}, tmp / "stderr.txt");
  ASSERT_TRUE(program.wait_line(is("ready"), 30s));
  ASSERT_TRUE(program.send("one"));
  // The line sent before the close must still be echoed; then the loop ends with no signal
  // requested, which the child reports as "left: end".
  program.close_input();
  const auto status = program.wait_exit(30s);
  ASSERT_TRUE(status && WIFEXITED(*status)) << test::describe_status(status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(program.wait_line(is("line: one"), 30s));
  EXPECT_TRUE(program.wait_line(is("left: end"), 30s));
}

TEST(QuitSignals, AChildTheProgramStartsInheritsNoBlockedOrIgnoredSignal) {
  test::TempDir tmp;
  PipedProgram program(child(), {"mask"}, {}, tmp / "stderr.txt");
  // The child returns 0 only if its shell ran and grep found the signal lines.
  const auto status = program.wait_exit(30s);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << test::describe_status(status);
  ASSERT_TRUE(program.wait_line(is("ready"), 30s));
  EXPECT_TRUE(program.wait_line(is("SigBlk:\t0000000000000000"), 30s)) << ::testing::PrintToString(program.lines());
  // Bit N-1 is signal N; the run may ignore others, never these.
  const auto ignored = program.wait_line([](const std::string& line) { return line.starts_with("SigIgn:\t"); }, 30s);
  ASSERT_TRUE(ignored) << ::testing::PrintToString(program.lines());
  // Skips the eight characters of "SigIgn:" and the tab, then reads hexadecimal. SIGTERM is 15, so
  // its bit is 14, or 0x4000.
  const unsigned long long bits = std::stoull(ignored->substr(8), nullptr, 16);
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) EXPECT_EQ(bits & (1ull << (signo - 1)), 0u) << *ignored;
}

TEST(QuitSignals, ASignalIgnoredAtTheStartStaysIgnored) {
  test::TempDir tmp;
  // nohup's way: SIGHUP ignored across the exec.
  PipedProgram program("/bin/sh", {"-c", "trap '' HUP; exec \"$0\" lines", child()}, {}, tmp / "stderr.txt");
  ASSERT_TRUE(program.wait_line(is("ready"), 30s));
  // exec has replaced the shell, so the signal reaches the child itself. An ignored signal leaves
  // no trace; that the next line is still echoed is the proof.
  program.signal(SIGHUP);
  ASSERT_TRUE(program.send("after"));
  ASSERT_TRUE(program.wait_line(is("line: after"), 30s)) << ::testing::PrintToString(program.lines());
  // Only SIGHUP was ignored at the start, so SIGTERM must still work as a quit.
  program.signal(SIGTERM);
  const auto status = program.wait_exit(30s);
  ASSERT_TRUE(status && WIFEXITED(*status)) << test::describe_status(status);
  EXPECT_TRUE(program.wait_line(is("left: SIGTERM"), 30s));
}

}  // namespace
}  // namespace torvex::quit_signals
