#pragma once

// Runs a reference program of a benchmark (by its full path) with a time
// limit of five minutes and returns its standard output; a program that
// cannot start or fails ends the benchmark run with its error text.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "process_runner/process_runner.h"

namespace torvex::bench {

inline std::string run_or_die(const std::string& program, std::vector<std::string> args) {
  process_runner::Command c;
  c.program = program;
  c.arguments = std::move(args);
  c.standard_output.capture = true;
  c.standard_error.capture = true;
  c.time_limit = std::chrono::minutes(5);
  auto r = process_runner::run(c);
  if (!r || !r->success()) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(),
                 r ? (r->describe() + " " + r->standard_error).c_str() : r.error().to_string().c_str());
    std::exit(1);
  }
  return r->standard_output;
}

}  // namespace torvex::bench
