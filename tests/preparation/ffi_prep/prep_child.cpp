// The process that the kill tests of kill_test.cpp end with SIGKILL part-way:
//
//   test_prep_child library <data folder> <music folder>
//       imports the folder, then analyses every track, through the
//       preparation operations; exits 0 when both jobs ended done.
//   test_prep_child resolve <data folder> <group id> <kept track id>
//       resolves the duplicate group, moving the other members' files into
//       the trash; exits 0 when the group was resolved.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "ffi_prep/ffi_prep.h"

namespace {

using namespace torvex;

bool wait_done(std::uint64_t id) {
  for (;;) {
    auto status = ffi_prep::ffi_prep_job_status(id);
    if (!status) return false;
    const auto s = nlohmann::json::parse(*status);
    if (s["state"] != "running") {
      std::printf("%s\n", status->c_str());
      return s["state"] == "done";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: test_prep_child library DATA MUSIC | resolve DATA GROUP KEEP\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (auto init = ffi_prep::ffi_prep_initialize(argv[2]); !init) {
    std::fprintf(stderr, "initialize: %s\n", init.error().to_string().c_str());
    return 3;
  }
  if (mode == "library") {
    auto import = ffi_prep::ffi_prep_import_start(nlohmann::json::array({std::string(argv[3])}).dump());
    if (!import || !wait_done(*import)) return 4;
    auto analyze = ffi_prep::ffi_prep_analyze_start(true);
    if (!analyze || !wait_done(*analyze)) return 5;
    return 0;
  }
  if (mode == "resolve" && argc == 5) {
    auto answer = ffi_prep::ffi_prep_duplicate_resolve(std::atoll(argv[3]), std::atoll(argv[4]), true);
    if (!answer) {
      std::fprintf(stderr, "resolve: %s\n", answer.error().to_string().c_str());
      return 6;
    }
    std::printf("%s\n", answer->c_str());
    return nlohmann::json::parse(*answer)["resolved"] == true ? 0 : 7;
  }
  return 2;
}
