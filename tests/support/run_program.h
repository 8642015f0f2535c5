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

// The output of `/usr/bin/sqlite3 db query` without its last line break;
// a failure of the program fails the test.
std::string sqlite3_text(const std::string& db, const std::string& query);

// One JSON value per line of `text`.
std::vector<nlohmann::json> json_lines(const std::string& text);

}  // namespace torvex::test
