#include "support/run_program.h"

#include <chrono>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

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
