// The process that the crash test of ffi_record_test.cpp kills while it
// records: it starts the core on a data folder, starts a set on a capture tap
// of its own and feeds it a 440 Hz sine at the pace of a 48000 Hz output, in
// 480-frame buffers every 10 ms, until it is killed.
//
//   test_record_child <data folder>
//
// Once the set runs it prints the session id on one line of its standard
// output.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "ffi_common/core_state.h"
#include "set_recording/recorder.h"

int main(int argc, char** argv) {
  using namespace torvex;
  if (argc != 2) {
    std::fprintf(stderr, "usage: test_record_child <data folder>\n");
    return 2;
  }
  if (auto init = ffi::initialize(argv[1]); !init) {
    std::fprintf(stderr, "initialize: %s\n", init.error().to_string().c_str());
    return 3;
  }
  auto db = ffi::database();
  if (!db) {
    std::fprintf(stderr, "database: %s\n", db.error().to_string().c_str());
    return 4;
  }
  auto tap = std::make_shared<set_recording::ring::CaptureTap>();
  set_recording::RecordStartOptions options;
  options.title = "Killed";
  options.output_dir = std::filesystem::path(argv[1]) / "Recordings";
  auto started = set_recording::start_session(tap, *db, options, std::nullopt);
  if (!started) {
    std::fprintf(stderr, "start: %s\n", started.error().to_string().c_str());
    return 5;
  }
  std::printf("%s\n", (*started)["session_id"].get<std::string>().c_str());
  std::fflush(stdout);

  constexpr std::size_t kFrames = 480;
  std::vector<float> buffer(2 * kFrames);
  auto next = std::chrono::steady_clock::now();
  for (std::uint64_t frame = 0;; frame += kFrames) {
    for (std::size_t i = 0; i < kFrames; ++i) {
      const float v =
          0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(frame + i) / 48000.0));
      buffer[2 * i] = v;
      buffer[2 * i + 1] = v;
    }
    tap->write(buffer, 2, tap->current_generation());
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
}
