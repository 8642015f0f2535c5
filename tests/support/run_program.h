#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process_runner/process_runner.h"

namespace torvex::test {

// Runs `program` with `arguments`, its output and errors captured, for at
// most a minute. A program that cannot be started fails the test and
// answers an empty exit.
process_runner::ProcessExit run_program(std::string program, std::vector<std::string> arguments);

// Ending a program while its workers run: `program` with `arguments` run
// through /bin/sh with `mark` (NAME=value) added to its environment, which
// every process it starts inherits (standard input from `input` when
// given). Then a check that the exit was clean: exit 0, no report of the
// address, leak or undefined-behaviour sanitizer, and no process carrying
// the mark left running.
// The mark (NAME=value) for `name`'s run: it holds this test process's id,
// so that the same test running at the same time in another build (CI's
// stages, two checkouts on one machine) never carries the same mark.
std::string exit_mark(const std::string& name);
process_runner::ProcessExit run_marked(const std::string& mark, const std::string& program,
                                       const std::vector<std::string>& arguments, const std::string& input = {});
void expect_clean_exit(const process_runner::ProcessExit& ended, const std::string& mark);

// How a program run as a PipedProgram ended, for expect_clean_exit: its
// wait status (none when it did not end) and the standard error it wrote
// to `errors`. A program signalled in the middle of a job is started that
// way with the mark in its environment.
process_runner::ProcessExit piped_exit(std::optional<int> status, const std::filesystem::path& errors);

// The output of `/usr/bin/sqlite3 db query` without its last line break;
// a failure of the program fails the test.
std::string sqlite3_text(const std::string& db, const std::string& query);

// One JSON value per line of `text`.
std::vector<nlohmann::json> json_lines(const std::string& text);

}  // namespace torvex::test
