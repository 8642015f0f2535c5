#pragma once

// Fake operations for the bindings tests: each records what it received (the
// bytes of its argument buffers, its scalars) and answers what the test set
// in `answer()`. Installed on the process's fake table by BindingsTest.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/core_call.h"
#include "core_exports.h"
#include "support/fake_core.h"

namespace torvex::test {

using Bytes = std::vector<std::uint8_t>;

struct Received {
  std::vector<Bytes> buffers;      // argument buffers, in parameter order
  std::vector<std::int64_t> ints;  // u8, bool bytes and i64 arguments
  std::vector<std::uint64_t> u64s;
  std::vector<double> reals;  // f32 widened, f64
};

struct Answer {
  std::int8_t code = 0;
  Bytes error;                  // the error buffer for a failure (empty: none)
  std::optional<Bytes> result;  // a buffer result; absent: the null buffer
};

Received& received();
Answer& answer();

// Sets the fake operations the tests use on the table.
void install_recording_ops(CoreExports& table);

// The kind of the BoundaryError that `call` throws (fails the test when it
// throws something else or nothing).
template <class F>
std::optional<bindings::BoundaryError::Case> boundary_case_of(F&& call) {
  try {
    call();
  } catch (const bindings::BoundaryError& e) {
    return e.kind();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "threw something else: " << e.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "threw nothing";
  return std::nullopt;
}

// Every test starts with the fake installed, the recording operations set,
// no recorded call and no answer set, and ends with as many live buffers as
// it started with: every buffer made during the test was freed exactly once
// (a second free is reported by the fake).
class BindingsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  CoreExports& fake() { return *fake_; }

 private:
  CoreExports* fake_ = nullptr;
  std::size_t live_at_start_ = 0;
};

}  // namespace torvex::test
