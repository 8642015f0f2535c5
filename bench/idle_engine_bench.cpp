// What an idle engine costs: the process's CPU time while an engine with no
// track plays silence on a JACK dummy server (48000 Hz, 128-frame periods),
// against a bare JACK client that writes silence on the same server (the
// anchor: what any program playing on JACK pays).
//   scripts/with-test-services ./build/bench/bench_idle_engine
// Each benchmark's time is the CPU time the process used over 5 s of wall
// time; the counter cpu_pct_of_core is that as a share of one core (target
// for the engine: under 0.5 %).

#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "audio_engine/realtime_engine.h"
#include "ratio_report.h"
#include "thread_cpu.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kWindow = 5s;

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void measure_window(benchmark::State& state) {
  const auto threads_before = torvex::bench::cpu_by_thread();
  const double before = process_cpu_seconds();
  std::this_thread::sleep_for(kWindow);
  const double used = process_cpu_seconds() - before;
  const double window_ns = std::chrono::duration<double, std::nano>(kWindow).count();
  for (const auto& [name, ns] : torvex::bench::cpu_by_thread()) {
    auto was = threads_before.find(name);
    const double spent = ns - (was == threads_before.end() ? 0.0 : was->second);
    if (spent > 0.0005 * window_ns) state.counters["pct_" + name] = 100.0 * spent / window_ns;
  }
  state.SetIterationTime(used);
  state.counters["cpu_pct_of_core"] = 100.0 * used / std::chrono::duration<double>(kWindow).count();
}

void BM_IdleEngine(benchmark::State& state) {
  auto engine = torvex::audio_engine::RealtimeEngine::create(std::nullopt, std::nullopt);
  if (!engine) {
    state.SkipWithError(("no engine (is a JACK server running?): " + engine.error().to_string()).c_str());
    return;
  }
  std::this_thread::sleep_for(1s);
  for (auto _ : state) measure_window(state);
}

int write_silence(jack_nframes_t frames, void* arg) {
  auto* ports = static_cast<jack_port_t**>(arg);
  for (int c = 0; c < 2; ++c) {
    auto* out = static_cast<float*>(jack_port_get_buffer(ports[c], frames));
    std::fill_n(out, frames, 0.0f);
  }
  return 0;
}

void BM_BareJackClient(benchmark::State& state) {
  jack_status_t status{};
  jack_client_t* client = jack_client_open("bench-bare", JackNoStartServer, &status);
  if (client == nullptr) {
    state.SkipWithError("no JACK server");
    return;
  }
  jack_port_t* ports[2] = {
      jack_port_register(client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0),
      jack_port_register(client, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0),
  };
  jack_set_process_callback(client, &write_silence, ports);
  jack_activate(client);
  jack_connect(client, jack_port_name(ports[0]), "system:playback_1");
  jack_connect(client, jack_port_name(ports[1]), "system:playback_2");
  std::this_thread::sleep_for(1s);
  for (auto _ : state) measure_window(state);
  jack_client_close(client);
}

}  // namespace

BENCHMARK(BM_BareJackClient)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleEngine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
TORVEX_BENCH_RATIO(BM_IdleEngine, BM_BareJackClient);
