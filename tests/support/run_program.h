#pragma once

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
process_runner::ProcessExit run_marked(const std::string& mark, const std::string& program,
                                       const std::vector<std::string>& arguments, const std::string& input = {});
void expect_clean_exit(const process_runner::ProcessExit& ended, const std::string& mark);

// The output of `/usr/bin/sqlite3 db query` without its last line break;
// a failure of the program fails the test.
std::string sqlite3_text(const std::string& db, const std::string& query);

// One JSON value per line of `text`.
std::vector<nlohmann::json> json_lines(const std::string& text);

}  // namespace torvex::test
