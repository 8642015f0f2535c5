#pragma once

// A job status as the screens' rules read it: job 7 of a kind, in a state,
// with its progress.

#include <cstdint>
#include <string>
#include <utility>

#include "shell/prep_records.h"

namespace torvex::models::test {

inline PrepJobStatus job(std::string kind, std::string state, std::uint64_t done, std::uint64_t total) {
  PrepJobStatus s;
  s.jobId = 7;
  s.kind = std::move(kind);
  s.state = std::move(state);
  s.done = done;
  s.total = total;
  return s;
}

}  // namespace torvex::models::test
