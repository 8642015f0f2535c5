#pragma once

// Process runner: the one way the core starts external programs (ffmpeg,
// fpcalc, espeak-ng, torvex-stems ...).
//
// A program runs from an argument vector, never through a shell, with its
// standard input on /dev/null, in a process group of its own. Its standard
// output and error go to /dev/null unless the caller asks for them; asked-for
// streams are drained while waiting, so a talkative program cannot fill a pipe
// and stall. Every run has a time limit; on time-out or cancel the whole group
// gets SIGKILL. The child is always reaped before run() returns.
//
// run() blocks the calling thread and calls the line callbacks and the cancel
// check on that thread. Any thread may run programs; runs share nothing.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace torvex::process_runner {

// The error text of a run stopped because its cancel check answered yes.
inline constexpr std::string_view kCancelled = "cancelled";

// How one output stream of the child is handled. With neither capture nor a
// line callback the stream goes to /dev/null.
struct OutputStream {
  // Keep the stream's text (up to Command::capture_limit bytes) in the result.
  bool capture = false;
  // Called for every line, without its line end ("\n", or "\r\n"), in order.
  // A last line without a line end is delivered too.
  std::function<void(std::string_view line)> on_line;

  bool piped() const { return capture || static_cast<bool>(on_line); }
};

struct Command {
  std::filesystem::path program;                           // run as given; the search path is never used
  std::vector<std::string> arguments;                      // argv[1] ...; passed as they are
  std::optional<std::filesystem::path> working_directory;  // none: the caller's own
  std::chrono::milliseconds time_limit{std::chrono::minutes(10)};
  OutputStream standard_output;
  OutputStream standard_error;
  // Polled at least every 50 ms while the program runs; yes kills the group.
  std::function<bool()> cancel;
  std::size_t capture_limit = std::size_t{16} << 20;  // per captured stream
};

struct ProcessExit {
  std::optional<int> exit_code;  // set when the program exited by itself
  std::optional<int> signal;     // set when a signal ended it
  std::string standard_output;   // captured text, when asked for
  std::string standard_error;
  bool output_truncated = false;  // a captured stream went past capture_limit

  bool success() const { return exit_code && *exit_code == 0; }
  // "exit status 3" or "signal 9".
  std::string describe() const;
};

// Runs the program to its end. Fails with "spawn {program}: {os error}" when it
// cannot be started, "{program} timed out after {n} ms" when the time limit
// passed, "cancelled" (kCancelled) when the cancel check said so, and an OS
// text for pipe or wait failures. A program that exits with a non-zero status
// is not a failure of run(): look at the result.
foundation::Result<ProcessExit> run(const Command& command);

// True when the error is the one run() gives for a cancelled run.
bool is_cancelled(const foundation::Error& error);

}  // namespace torvex::process_runner
