// One restart of the core for bench_clip_restore: initialises the core on the
// data folder given, starts the engine (on a virtual output, so no audio
// server is needed) and waits until the restore has loaded all sixteen pads.
// Prints the seconds from the engine start to the last pad loaded.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "audio_engine/realtime_engine.h"
#include "audio_engine/virtual_output.h"
#include "ffi/clip_ops.h"
#include "engine_start/engine_start.h"
#include "ffi_common/core_state.h"

int main(int argc, char** argv) {
  using namespace torvex;
  if (argc < 2) return 2;
  audio_engine::use_output_backend_for_process_engine(std::make_shared<audio_engine::VirtualOutputBackend>());
  if (!ffi::initialize(argv[1])) return 3;
  const auto start = std::chrono::steady_clock::now();
  if (!ffi::ffi_engine_start()) return 4;
  const auto engine = audio_engine::running_engine();
  const auto deadline = start + std::chrono::minutes(2);
  for (;;) {
    const auto configs = engine->clip_config_snapshot();
    int loaded = 0;
    for (const auto& c : configs) loaded += c.loaded ? 1 : 0;
    if (loaded == 16) break;
    if (std::chrono::steady_clock::now() > deadline) return 5;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.6f\n", took.count());
  std::fflush(stdout);
  std::_Exit(0);
}
