/*
 * Starts external programs for tests, captures what they print and turns the result into test
 * expectations. A marked run goes through the shell and on into the common runner; once it has
 * ended, the clean-exit check searches /proc for processes that still carry the mark. The caller
 * must therefore hand the same mark to both steps. A program started by other means joins that
 * check through its wait status and error file.
 */
#include "support/run_program.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace torvex::test {

process_runner::ProcessExit run_program(std::string program, std::vector<std::string> arguments) {
  process_runner::Command c;
  c.program = std::move(program);
  c.arguments = std::move(arguments);
  c.standard_output.capture = true;
  c.standard_error.capture = true;
  c.time_limit = std::chrono::seconds(60);
  auto r = process_runner::run(c);
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? *r : process_runner::ProcessExit{};
}

std::string exit_mark(const std::string& name) { return "TORVEX_EXIT_MARK=" + name + "-" + std::to_string(::getpid()); }

// exec replaces the shell, so the exit status or signal is the program's own. The shell takes the
// mark as $0, which leaves "$@" with just the program and its arguments once shift has removed the
// input path.
process_runner::ProcessExit run_marked(const std::string& mark, const std::string& program,
                                       const std::vector<std::string>& arguments, const std::string& input) {
  // sh -c 'export "$0"; [in=$1; shift;] exec "$@" [< "$in"]' MARK [INPUT] PROGRAM ARGUMENTS...
  std::vector<std::string> args{
      "-c", input.empty() ? R"(export "$0"; exec "$@")" : R"(export "$0"; in=$1; shift; exec "$@" < "$in")", mark};
  if (!input.empty()) args.push_back(input);
  args.push_back(program);
  args.insert(args.end(), arguments.begin(), arguments.end());
  return run_program("/bin/sh", std::move(args));
}

namespace {
std::vector<std::string> processes_marked(const std::string& mark) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    // An entry without a readable environ yields no variables and is passed over.
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(environ, variable, '\0')) {
      // Whole variables are compared, so a mark ending in -12 does not match one ending in -123.
      if (variable != mark) continue;
      // The pid and the command line, so that a leftover says what it is.
      std::ifstream cmdline_file(entry.path() / "cmdline", std::ios::binary);
      std::string cmdline((std::istreambuf_iterator<char>(cmdline_file)), std::istreambuf_iterator<char>());
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      found.push_back(entry.path().filename().string() + " " + cmdline);
    }
  }
  return found;
}
}  // namespace

void expect_clean_exit(const process_runner::ProcessExit& ended, const std::string& mark) {
  EXPECT_TRUE(ended.success()) << ended.describe() << "\n" << ended.standard_error;
  EXPECT_EQ(ended.standard_error.find("Sanitizer"), std::string::npos) << ended.standard_error;
  EXPECT_EQ(ended.standard_error.find("runtime error"), std::string::npos) << ended.standard_error;
  // The processes are looked at once, without waiting, so the program must have ended before this
  // check.
  EXPECT_EQ(processes_marked(mark), std::vector<std::string>{});
}

process_runner::ProcessExit piped_exit(std::optional<int> status, const std::filesystem::path& errors) {
  process_runner::ProcessExit out;
  // A wait status holds either an exit code or a signal: on Linux 256 is exit code 1, and 9 is
  // death by signal 9.
  if (status && WIFEXITED(*status)) out.exit_code = WEXITSTATUS(*status);
  if (status && WIFSIGNALED(*status)) out.signal = WTERMSIG(*status);
  out.standard_error = read_file(errors);
  return out;
}

std::string sqlite3_text(const std::string& db, const std::string& query) {
  auto r = run_program("/usr/bin/sqlite3", {db, query});
  EXPECT_EQ(r.exit_code, 0) << r.standard_error;
  std::string out = r.standard_output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

}  // namespace torvex::test
