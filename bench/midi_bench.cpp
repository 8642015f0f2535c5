// Controller message to engine parameter, through a real JACK port (run
// under scripts/with-test-services): 1000 control changes at least 5 ms
// apart, p50 and p99 of the time from the send to the value in the engine's
// parameter block, against the anchor: the same send to a bare RtMidiIn
// callback. The controller is the tests' stand-in (RtMidiOut's JACK back end
// frees its buffer before it closes its client, which can crash a loaded run
// at a port's end). Every message must arrive: a run that loses any reports
// how many as its error, and the program exits non-zero.

#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_engine/realtime_engine.h"
#include "audio_engine/virtual_output.h"
#include "jack_client/jack_client.h"
#include "midi_runtime/midi_runtime.h"
#include "ratio_report.h"
#include "support/midi_controller.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr int kMessages = 1000;

std::string client(const char* what) { return std::string("torvex-bench-") + what + "-" + std::to_string(::getpid()); }

// The cycles the server reports late while it lives: a client's cycle that
// did not finish in time may lose the messages of that cycle in the server,
// before any receiver sees them. Said beside a loss, so that it can be told
// from one of the runtime's.
class LateCycles {
 public:
  LateCycles() {
    auto count = count_;
    auto holder = holder_;
    (void)torvex::jack_client::run([count, holder, name = client("xruns")] {
      *holder = torvex::jack_client::open_client(name);
      if (*holder == nullptr) return;
      jack_set_xrun_callback(*holder, &LateCycles::on_xrun, count.get());
      if (jack_activate(*holder) != 0) {
        torvex::jack_client::close_client(*holder);
        *holder = nullptr;
      }
    });
  }
  ~LateCycles() {
    (void)torvex::jack_client::run([holder = holder_, count = count_] {
      if (*holder == nullptr) return;
      jack_deactivate(*holder);
      torvex::jack_client::close_client(*holder);
      *holder = nullptr;
    });
  }
  LateCycles(const LateCycles&) = delete;
  LateCycles& operator=(const LateCycles&) = delete;
  int count() const { return count_->load(); }

 private:
  static int on_xrun(void* arg) {
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
    return 0;
  }
  std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<jack_client_t*> holder_ = std::make_shared<jack_client_t*>(nullptr);
};

// Messages that did not arrive within 100 ms count as lost, not as times.
struct Samples {
  std::vector<double> ms;
  int lost = 0;
  int late_cycles = 0;
};

void report(benchmark::State& state, Samples samples) {
  auto& ms = samples.ms;
  state.counters["lost"] = samples.lost;
  state.counters["late_cycles"] = samples.late_cycles;
  if (samples.lost > 0) {
    const std::string error = std::to_string(samples.lost) + " of " + std::to_string(kMessages) +
                              " messages lost (the server ran " + std::to_string(samples.late_cycles) +
                              " cycles late meanwhile)";
    state.SkipWithError(error.c_str());
    torvex::bench::mark_failed();
    return;
  }
  std::sort(ms.begin(), ms.end());
  const double p50 = ms[ms.size() / 2];
  const double p99 = ms[ms.size() * 99 / 100];
  state.SetIterationTime(p50 / 1000.0);
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = p99;
}

// Sends CC 19 on channel 0 with values cycling 1..127 and measures until
// `arrived(value)` holds.
template <class Arrived>
Samples measure(torvex::test::VirtualController& out, Arrived arrived) {
  LateCycles late;
  Samples out_samples;
  for (int i = 0; i < kMessages; ++i) {
    const auto value = static_cast<unsigned char>(1 + i % 127);
    std::vector<unsigned char> message{0xB0, 19, value};
    const auto sent = Clock::now();
    out.send(message);
    bool got = true;
    while (!arrived(value)) {
      const auto waited = Clock::now() - sent;
      if (waited > 100ms) {
        got = false;
        break;
      }
      // Spinning keeps the time exact; a message this late is measured
      // coarsely rather than burning a core for each one lost.
      if (waited < 10ms) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(200us);
      }
    }
    if (got) {
      out_samples.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    } else {
      ++out_samples.lost;
    }
    std::this_thread::sleep_until(sent + 5ms);
  }
  out_samples.late_cycles = late.count();
  return out_samples;
}

std::atomic<int> raw_last{-1};
void on_raw(double, std::vector<unsigned char>* message, void*) {
  if (message->size() >= 3) raw_last.store((*message)[2]);
}

void BM_RawRtMidiCallback(benchmark::State& state) {
  torvex::test::VirtualController out(client("raw-out"), "raw");
  RtMidiIn in(RtMidi::UNIX_JACK, client("raw-in"));
  unsigned int position = in.getPortCount();
  for (unsigned int i = 0; i < in.getPortCount(); ++i)
    if (in.getPortName(i) == client("raw-out") + ":raw") position = i;
  if (position == in.getPortCount()) {
    state.SkipWithError("the sending port is not listed");
    return;
  }
  in.setCallback(&on_raw);
  in.openPort(position, "raw in");
  std::this_thread::sleep_for(200ms);
  for (auto _ : state) report(state, measure(out, [](int v) { return raw_last.load() == v; }));
}
BENCHMARK(BM_RawRtMidiCallback)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MessageToAtomicParams(benchmark::State& state) {
  auto engine = torvex::audio_engine::running_engine();
  const auto data = std::filesystem::temp_directory_path() / client("data");
  std::filesystem::create_directories(data);
  if (!engine || !torvex::midi_runtime::ensure_started(data)) {
    state.SkipWithError("no engine or MIDI runtime");
    return;
  }
  torvex::test::VirtualController out(client("ctl"), "DDJ-FLX4 MIDI 1");
  const auto volume = [&] { return engine->params().load().decks[0].volume; };
  // The map's fader: 0..127 to 0..1.
  auto arrived = [&](int v) { return volume() == static_cast<float>(v) / 127.0f; };
  // Wait for the hot-plug thread to open the port (a new one each
  // repetition, under the same name).
  const auto until = Clock::now() + 10s;
  std::vector<unsigned char> probe{0xB0, 19, 127};
  while (Clock::now() < until && !arrived(127)) {
    out.send(probe);
    std::this_thread::sleep_for(20ms);
  }
  if (!arrived(127)) {
    state.SkipWithError("the runtime did not open the controller's port");
    torvex::bench::mark_failed();
    return;
  }
  for (auto _ : state) report(state, measure(out, arrived));
  state.counters["underruns"] = static_cast<double>(engine->stats().underruns);
}
BENCHMARK(BM_MessageToAtomicParams)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
TORVEX_BENCH_RATIO(BM_MessageToAtomicParams, BM_RawRtMidiCallback);

// CPU time (ns) the hot-plug thread has used so far.
double hotplug_cpu_ns() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "torvex-midi-hot") continue;
    std::ifstream schedstat(task.path() / "schedstat");
    double ns = 0;
    schedstat >> ns;
    return ns;
  }
  return -1;
}

double idle_seconds() {
  const char* text = std::getenv("TORVEX_MIDI_BENCH_IDLE_S");
  return text != nullptr ? std::atof(text) : 60.0;
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The anchor: CPU time (of the calling thread) of one scan made with a new client each time.
void BM_ScanWithANewClient(benchmark::State& state) {
  for (auto _ : state) {
    const double before = thread_cpu_seconds();
    RtMidiIn scanner(RtMidi::UNIX_JACK, "Torvex DJ MIDI Scanner");
    for (unsigned int i = 0; i < scanner.getPortCount(); ++i) benchmark::DoNotOptimize(scanner.getPortName(i));
    state.SetIterationTime(thread_cpu_seconds() - before);
  }
}
BENCHMARK(BM_ScanWithANewClient)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The hot-plug thread's CPU per scan while nothing changes, with
// state.range(0) controller ports present.
void BM_HotplugIdlePerScan(benchmark::State& state) {
  const auto data = std::filesystem::temp_directory_path() / client("idle");
  std::filesystem::create_directories(data);
  if (!torvex::midi_runtime::ensure_started(data)) {
    state.SkipWithError("no MIDI runtime");
    return;
  }
  std::vector<std::unique_ptr<torvex::test::VirtualController>> ports;
  for (int i = 0; i < state.range(0); ++i)
    ports.push_back(std::make_unique<torvex::test::VirtualController>(client("idle-port") + "-" + std::to_string(i),
                                                                      "DDJ-FLX4 MIDI " + std::to_string(i + 1)));
  std::this_thread::sleep_for(2 * torvex::midi_runtime::kScanInterval);
  auto engine = torvex::audio_engine::running_engine();
  const auto underruns_before = engine ? engine->stats().underruns : 0;
  for (auto _ : state) {
    const double before = hotplug_cpu_ns();
    const double seconds = idle_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double scans = seconds * 1000.0 / static_cast<double>(torvex::midi_runtime::kScanInterval.count());
    state.SetIterationTime((hotplug_cpu_ns() - before) / 1e9 / scans);
  }
  if (engine) state.counters["underruns"] = static_cast<double>(engine->stats().underruns - underruns_before);
  std::filesystem::remove_all(data);
}
BENCHMARK(BM_HotplugIdlePerScan)->Arg(0)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
TORVEX_BENCH_RATIO(BM_HotplugIdlePerScan / 0, BM_ScanWithANewClient);
TORVEX_BENCH_RATIO(BM_HotplugIdlePerScan / 4, BM_ScanWithANewClient);

// The engine plays into a virtual output: the bench measures the MIDI path.
[[maybe_unused]] const bool virtual_engine = torvex::audio_engine::use_output_backend_for_process_engine(
    std::make_shared<torvex::audio_engine::VirtualOutputBackend>());

}  // namespace
