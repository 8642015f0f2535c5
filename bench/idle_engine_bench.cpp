// What an idle engine costs: the CPU time of an engine with no track playing
// silence on a JACK dummy server (48000 Hz, 128-frame periods), against an
// anchor that does the same work as plainly as a program can: a bare JACK
// client writing silence on two ports, and a thread that wakes fifty times a
// second to read four decks' clocks (position and rate, atomics the process
// callback writes), as a DJ engine's beat sync must.
//   scripts/with-test-services ./build/bench/bench_idle_engine
// The anchor runs in a child process for the whole run, beside whatever is
// measured, so the two share every window: each benchmark's time is its
// subject's CPU time over 5 s of wall time, and the anchor's CPU time over
// the same 5 s is replayed as the matching BM_Anchor_* benchmark (the n-th
// repetition of one is the same window as the n-th of the other).
// - BM_IdleEngine: an engine made with RealtimeEngine::create;
// - BM_IdleCore: the engine as the front end starts it, through the core
//   library's exports (ffi_initialize on a fresh data folder, then
//   ffi_engine_start), with everything that start brings up.
// The counters: cpu_pct_of_core (the subject's CPU time as a share of one
// core), anchor_pct_of_core (the anchor's, same window) and pct_<thread> (the
// threads of both by name; the anchor's are anchor-jack, its process
// thread, and anchor-clocks, its clock reader).

#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "audio_engine/realtime_engine.h"
#include "ffi_exports.h"
#include "ratio_report.h"
#include "thread_cpu.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kWindow = 5s;

double cpu_seconds(clockid_t clock) {
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return 0.0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// --- the anchor (child process) ---

// What the anchor's process callback keeps for its clock reader: per deck a
// position and a rate, written once a period.
struct AnchorDecks {
  std::array<std::atomic<double>, 4> position{};
  std::array<std::atomic<double>, 4> rate{};
};

struct AnchorClient {
  std::array<jack_port_t*, 2> ports{};
  AnchorDecks decks;
  double frames = 0.0;
};

int anchor_period(jack_nframes_t frames, void* arg) {
  auto& anchor = *static_cast<AnchorClient*>(arg);
  // Named once, for the per-thread counters.
  if (anchor.frames == 0.0) pthread_setname_np(pthread_self(), "anchor-jack");
  for (jack_port_t* port : anchor.ports) {
    auto* out = static_cast<float*>(jack_port_get_buffer(port, frames));
    std::fill_n(out, frames, 0.0f);
  }
  anchor.frames += frames;
  for (std::size_t d = 0; d < 4; ++d) {
    anchor.decks.position[d].store(anchor.frames, std::memory_order_relaxed);
    anchor.decks.rate[d].store(1.0, std::memory_order_relaxed);
  }
  return 0;
}

// The child's body: plays until its parent closes `control` (or dies).
[[noreturn]] void run_anchor(int control) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The client library's threads take this name; the process thread and
  // the clock reader are named apart.
  prctl(PR_SET_NAME, "anchor");
  jack_status_t status{};
  jack_client_t* client = jack_client_open("bench-anchor", JackNoStartServer, &status);
  if (client == nullptr) _exit(2);
  static AnchorClient anchor;
  anchor.ports = {
      jack_port_register(client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0),
      jack_port_register(client, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0),
  };
  jack_set_process_callback(client, &anchor_period, &anchor);
  if (jack_activate(client) != 0) _exit(3);
  jack_connect(client, jack_port_name(anchor.ports[0]), "system:playback_1");
  jack_connect(client, jack_port_name(anchor.ports[1]), "system:playback_2");

  static std::atomic<bool> stop{false};
  std::thread clocks([] {
    pthread_setname_np(pthread_self(), "anchor-clocks");
    double seen = 0.0;
    auto next = std::chrono::steady_clock::now();
    while (!stop.load(std::memory_order_relaxed)) {
      next += 20ms;
      std::this_thread::sleep_until(next);
      for (std::size_t d = 0; d < 4; ++d) {
        seen += anchor.decks.position[d].load(std::memory_order_relaxed) *
                anchor.decks.rate[d].load(std::memory_order_relaxed);
      }
    }
    benchmark::DoNotOptimize(seen);
  });
  char byte = 0;
  while (read(control, &byte, 1) < 0 && errno == EINTR) {}
  stop.store(true);
  clocks.join();
  jack_client_close(client);
  _exit(0);
}

// The anchor's process, started before the benchmarks make any thread.
class Anchor {
 public:
  Anchor() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[1]);
      run_anchor(fds[0]);
    }
    close(fds[0]);
    if (pid < 0) {
      close(fds[1]);
      return;
    }
    pid_ = pid;
    control_ = fds[1];
    if (clock_getcpuclockid(pid_, &clock_) != 0) stop();
  }
  ~Anchor() { stop(); }
  Anchor(const Anchor&) = delete;
  Anchor& operator=(const Anchor&) = delete;

  bool running() const {
    if (pid_ <= 0) return false;
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
  }
  double cpu_seconds() const { return ::cpu_seconds(clock_); }
  std::map<std::string, double> cpu_by_thread() const {
    return torvex::bench::cpu_by_thread("/proc/" + std::to_string(pid_) + "/task");
  }

  // The anchor's CPU time in each window measured so far, oldest first, per
  // subject; its BM_Anchor_* benchmark takes them in turn.
  std::map<std::string, std::deque<double>> windows;

 private:
  void stop() {
    if (control_ >= 0) close(control_);
    control_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int control_ = -1;
  clockid_t clock_{};
};

Anchor& anchor() {
  static Anchor a;
  return a;
}
// Forked at load time, while the process has one thread.
[[maybe_unused]] const bool anchor_started = (anchor(), true);

// Each thread's share of one core over the window, as counters named
// `prefix` + the thread's name (those under 0.05 % left out).
void count_threads(benchmark::State& state, const std::string& prefix, const std::map<std::string, double>& before,
                   const std::map<std::string, double>& after) {
  const double window_ns = std::chrono::duration<double, std::nano>(kWindow).count();
  for (const auto& [name, ns] : after) {
    auto was = before.find(name);
    const double spent = ns - (was == before.end() ? 0.0 : was->second);
    if (spent > 0.0005 * window_ns) state.counters[prefix + name] = 100.0 * spent / window_ns;
  }
}

// One 5 s window of the subject (this process) beside the anchor.
void measure_window(benchmark::State& state, const std::string& subject) {
  const auto threads_before = torvex::bench::cpu_by_thread();
  const auto anchor_threads_before = anchor().cpu_by_thread();
  const double anchor_before = anchor().cpu_seconds();
  const double before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  std::this_thread::sleep_for(kWindow);
  const double used = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - before;
  const double anchor_used = anchor().cpu_seconds() - anchor_before;
  count_threads(state, "pct_", threads_before, torvex::bench::cpu_by_thread());
  count_threads(state, "pct_", anchor_threads_before, anchor().cpu_by_thread());
  const double window_s = std::chrono::duration<double>(kWindow).count();
  state.SetIterationTime(used);
  state.counters["cpu_pct_of_core"] = 100.0 * used / window_s;
  state.counters["anchor_pct_of_core"] = 100.0 * anchor_used / window_s;
  anchor().windows[subject].push_back(anchor_used);
}

bool anchor_ready(benchmark::State& state) {
  if (anchor().running()) return true;
  state.SkipWithError("the anchor is not playing (is a JACK server running?)");
  return false;
}

void BM_IdleEngine(benchmark::State& state) {
  if (!anchor_ready(state)) return;
  auto engine = torvex::audio_engine::RealtimeEngine::create(std::nullopt, std::nullopt);
  if (!engine) {
    state.SkipWithError(("no engine (is a JACK server running?): " + engine.error().to_string()).c_str());
    return;
  }
  std::this_thread::sleep_for(1s);
  for (auto _ : state) measure_window(state, "BM_IdleEngine");
}

// --- the engine through the core library ---

CoreCallStatus fresh_status() { return CoreCallStatus{0, {0, 0, nullptr}}; }

CoreBuffer lower_text(std::string_view text) {
  CoreCallStatus st = fresh_status();
  return ffi_torvex_dj_lib_buffer_from_bytes(
      BorrowedBytes{static_cast<std::int32_t>(text.size()), reinterpret_cast<const std::uint8_t*>(text.data())}, &st);
}

// The front end's start: the data folder, then the engine. The process
// engine lives until the process ends, so this runs once, after the
// benchmark above has let its own engine go.
bool core_started() {
  static const bool started = [] {
    char pattern[] = "/tmp/torvex-bench-idle-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) return false;
    CoreCallStatus st = fresh_status();
    torvex_dj_lib_fn_func_ffi_initialize(lower_text((std::filesystem::path(dir) / "data").string()), &st);
    if (st.code != 0) return false;
    torvex_dj_lib_fn_func_ffi_engine_start(&st);
    return st.code == 0;
  }();
  return started;
}

void BM_IdleCore(benchmark::State& state) {
  if (!anchor_ready(state)) return;
  if (!core_started()) {
    state.SkipWithError("the core did not start its engine (is a JACK server running?)");
    return;
  }
  std::this_thread::sleep_for(1s);
  for (auto _ : state) measure_window(state, "BM_IdleCore");
}

// The anchor's CPU time in the subject's windows, one per repetition.
void replay_anchor(benchmark::State& state, const std::string& subject) {
  auto& windows = anchor().windows[subject];
  if (windows.empty()) {
    state.SkipWithError(("no window of " + subject + " to compare with").c_str());
    return;
  }
  for (auto _ : state) {
    state.SetIterationTime(windows.front());
    state.counters["cpu_pct_of_core"] = 100.0 * windows.front() / std::chrono::duration<double>(kWindow).count();
    windows.pop_front();
  }
}

void BM_Anchor_IdleEngine(benchmark::State& state) { replay_anchor(state, "BM_IdleEngine"); }
void BM_Anchor_IdleCore(benchmark::State& state) { replay_anchor(state, "BM_IdleCore"); }

}  // namespace

// Every repetition of a subject runs before its anchor's replay, and the
// core's engine, which never stops, comes last.
BENCHMARK(BM_IdleEngine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_IdleEngine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCore)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_IdleCore)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
TORVEX_BENCH_RATIO(BM_IdleEngine, BM_Anchor_IdleEngine);
TORVEX_BENCH_RATIO(BM_IdleCore, BM_Anchor_IdleCore);
