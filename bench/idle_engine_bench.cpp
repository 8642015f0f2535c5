// What an idle engine costs: the CPU time of an engine with no track playing
// silence on a JACK dummy server (48000 Hz, 128-frame periods), against an
// anchor that does the same work as plainly as a program can: a bare JACK
// client writing silence on two ports, and a thread that wakes fifty times a
// second to read four decks' clocks (position and rate, atomics the process
// callback writes), as a DJ engine's beat sync must.
//   scripts/with-test-services ./build/bench/bench_idle_engine
// The subject and the anchor are programs of their own (this one, started
// afresh in another role), playing on the server at the same time, and each
// process's CPU time is counted over the same 5 s of wall time. Of two
// clients on the server, the one that started later pays more per period
// (about a tenth of a percent of a core here: it finishes the cycle and
// wakes the server), so each repetition is two windows, one with the anchor
// started first and one with the subject started first, and counts both.
// - BM_IdleEngine: an engine made with RealtimeEngine::create;
// - BM_IdleCore: the engine as the front end starts it, through the core
//   library's exports (ffi_initialize on a fresh data folder, then
//   ffi_engine_start), with everything that start brings up.
// Each one's time is the subject's CPU time over its two windows; the
// matching BM_Anchor_* benchmark replays the anchor's over the same windows
// (its n-th repetition is the n-th of the subject's). The counters:
// cpu_pct_of_core and anchor_pct_of_core (the two's CPU time as a share of
// one core), ratio_anchor_first and ratio_anchor_last (subject over anchor
// in each window), and pct_<thread> (the threads of both by name, those
// over 0.01 %; the anchor's are anchor-jack, its process thread, and
// anchor-clocks, its clock reader; "subject" is the subject's main thread).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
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
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// --- the programs ---

// A role's file descriptors: the end of the pipe its parent closes to stop
// it, and the one it says it plays on.
constexpr int kControlFd = 200;
constexpr int kReadyFd = 201;
// Set in a role's environment: this program then plays that role only.
constexpr const char* kRoleVariable = "TORVEX_IDLE_BENCH_ROLE";

enum class Role { Anchor, Engine, Core };

constexpr const char* role_setting(Role role) {
  switch (role) {
    case Role::Anchor:
      return "TORVEX_IDLE_BENCH_ROLE=anchor";
    case Role::Engine:
      return "TORVEX_IDLE_BENCH_ROLE=engine";
    case Role::Core:
      return "TORVEX_IDLE_BENCH_ROLE=core";
  }
  return "";
}

// Says the role plays, then waits until the parent lets go (or dies).
void report_ready_and_wait() {
  const char ready = 1;
  if (write(kReadyFd, &ready, 1) != 1) _exit(4);
  close(kReadyFd);
  char byte = 0;
  while (read(kControlFd, &byte, 1) < 0 && errno == EINTR) {}
}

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

void run_anchor() {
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
  report_ready_and_wait();
  stop.store(true);
  clocks.join();
  jack_client_close(client);
}

void run_engine() {
  prctl(PR_SET_NAME, "subject");
  auto engine = torvex::audio_engine::RealtimeEngine::create(std::nullopt, std::nullopt);
  if (!engine) _exit(2);
  report_ready_and_wait();
}

CoreCallStatus fresh_status() { return CoreCallStatus{0, {0, 0, nullptr}}; }

CoreBuffer lower_text(std::string_view text) {
  CoreCallStatus st = fresh_status();
  return ffi_torvex_dj_lib_buffer_from_bytes(
      BorrowedBytes{static_cast<std::int32_t>(text.size()), reinterpret_cast<const std::uint8_t*>(text.data())}, &st);
}

// The front end's start: the data folder, then the engine.
void run_core() {
  prctl(PR_SET_NAME, "subject");
  char pattern[] = "/tmp/torvex-bench-idle-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) _exit(2);
  CoreCallStatus st = fresh_status();
  torvex_dj_lib_fn_func_ffi_initialize(lower_text((std::filesystem::path(dir) / "data").string()), &st);
  if (st.code != 0) _exit(3);
  torvex_dj_lib_fn_func_ffi_engine_start(&st);
  if (st.code != 0) _exit(4);
  report_ready_and_wait();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// This program started in a role plays it and nothing else: its one
// benchmark, run after the program has set itself up as usual, plays the
// role and ends the program (the process engine never stops, so without
// running the exit handlers).
[[maybe_unused]] const bool role_registered = [] {
  if (std::getenv(kRoleVariable) == nullptr) return false;
  benchmark::RegisterBenchmark("BM_PlayRole", [](benchmark::State&) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::string_view name(std::getenv(kRoleVariable));
    if (name == "anchor") run_anchor();
    if (name == "engine") run_engine();
    if (name == "core") run_core();
    _exit(0);
  });
  return true;
}();

// A program in a role, from once it plays until this goes.
class Player {
 public:
  explicit Player(Role role) {
    int control[2];
    int ready[2];
    if (pipe2(control, O_CLOEXEC) != 0) return;
    if (pipe2(ready, O_CLOEXEC) != 0) {
      close(control[0]);
      close(control[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, control[0], kControlFd);
    posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyFd);
    // Its own benchmark report and context say nothing: whether it plays
    // comes through the ready pipe.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, kRoleVariable, std::strlen(kRoleVariable)) != 0) env_text.emplace_back(*e);
    }
    env_text.emplace_back(role_setting(role));
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string program = "bench_idle_engine";
    std::string filter = "--benchmark_filter=BM_PlayRole";
    std::string once = "--benchmark_repetitions=1";
    char* argv[] = {program.data(), filter.data(), once.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(control[0]);
    close(ready[1]);
    if (spawned != 0) {
      close(control[1]);
      close(ready[0]);
      return;
    }
    pid_ = pid;
    control_ = control[1];
    // Playing once it says so; a role that cannot play ends its program.
    char byte = 0;
    ssize_t got = 0;
    while ((got = read(ready[0], &byte, 1)) < 0 && errno == EINTR) {}
    close(ready[0]);
    if (got != 1 || clock_getcpuclockid(pid_, &clock_) != 0) stop();
  }
  ~Player() { stop(); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  bool playing() const { return control_ >= 0; }
  double cpu_seconds() const { return ::cpu_seconds(clock_); }
  std::map<std::string, double> cpu_by_thread() const {
    return torvex::bench::cpu_by_thread("/proc/" + std::to_string(pid_) + "/task");
  }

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

// --- the measurements ---

// The anchor's CPU time in each repetition measured so far, oldest first,
// per subject; its BM_Anchor_* benchmark takes them in turn.
std::map<std::string, std::deque<double>>& anchor_windows() {
  static std::map<std::string, std::deque<double>> windows;
  return windows;
}

struct Window {
  double subject = 0.0;
  double anchor = 0.0;
  // Per thread of either program, nanoseconds.
  std::map<std::string, double> threads;
};

std::map<std::string, double> spent_since(const std::map<std::string, double>& before,
                                          const std::map<std::string, double>& after) {
  std::map<std::string, double> spent;
  for (const auto& [name, ns] : after) {
    auto was = before.find(name);
    spent[name] = ns - (was == before.end() ? 0.0 : was->second);
  }
  return spent;
}

// One window with the two playing in the order given; none when either
// does not play.
std::optional<Window> measure_window(Role subject_role, bool anchor_first) {
  std::optional<Player> anchor;
  std::optional<Player> subject;
  if (anchor_first) anchor.emplace(Role::Anchor);
  subject.emplace(subject_role);
  if (!anchor_first) anchor.emplace(Role::Anchor);
  if (!anchor->playing() || !subject->playing()) return std::nullopt;
  std::this_thread::sleep_for(1s);

  const auto subject_threads = subject->cpu_by_thread();
  const auto anchor_threads = anchor->cpu_by_thread();
  const double subject_before = subject->cpu_seconds();
  const double anchor_before = anchor->cpu_seconds();
  std::this_thread::sleep_for(kWindow);
  Window w;
  w.subject = subject->cpu_seconds() - subject_before;
  w.anchor = anchor->cpu_seconds() - anchor_before;
  w.threads = spent_since(subject_threads, subject->cpu_by_thread());
  for (const auto& [name, ns] : spent_since(anchor_threads, anchor->cpu_by_thread())) w.threads[name] += ns;
  return w;
}

void BM_Idle(benchmark::State& state, Role role, const std::string& subject) {
  for (auto _ : state) {
    const auto first = measure_window(role, true);
    const auto last = measure_window(role, false);
    if (!first || !last) {
      state.SkipWithError("the subject or the anchor does not play (is a JACK server running?)");
      return;
    }
    const double window_s = 2.0 * std::chrono::duration<double>(kWindow).count();
    const double window_ns = 1e9 * window_s;
    state.SetIterationTime(first->subject + last->subject);
    state.counters["cpu_pct_of_core"] = 100.0 * (first->subject + last->subject) / window_s;
    state.counters["anchor_pct_of_core"] = 100.0 * (first->anchor + last->anchor) / window_s;
    if (first->anchor > 0.0) state.counters["ratio_anchor_first"] = first->subject / first->anchor;
    if (last->anchor > 0.0) state.counters["ratio_anchor_last"] = last->subject / last->anchor;
    std::map<std::string, double> threads = first->threads;
    for (const auto& [name, ns] : last->threads) threads[name] += ns;
    for (const auto& [name, ns] : threads) {
      if (ns > 0.0001 * window_ns) state.counters["pct_" + name] = 100.0 * ns / window_ns;
    }
    anchor_windows()[subject].push_back(first->anchor + last->anchor);
  }
}

void BM_IdleEngine(benchmark::State& state) { BM_Idle(state, Role::Engine, "BM_IdleEngine"); }
void BM_IdleCore(benchmark::State& state) { BM_Idle(state, Role::Core, "BM_IdleCore"); }

// The anchor's CPU time in the subject's windows, one per repetition.
void replay_anchor(benchmark::State& state, const std::string& subject) {
  auto& windows = anchor_windows()[subject];
  if (windows.empty()) {
    state.SkipWithError(("no window of " + subject + " to compare with").c_str());
    return;
  }
  for (auto _ : state) {
    state.SetIterationTime(windows.front());
    state.counters["cpu_pct_of_core"] =
        100.0 * windows.front() / (2.0 * std::chrono::duration<double>(kWindow).count());
    windows.pop_front();
  }
}

void BM_Anchor_IdleEngine(benchmark::State& state) { replay_anchor(state, "BM_IdleEngine"); }
void BM_Anchor_IdleCore(benchmark::State& state) { replay_anchor(state, "BM_IdleCore"); }

}  // namespace

// Every repetition of a subject runs before its anchor's replay.
BENCHMARK(BM_IdleEngine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_IdleEngine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCore)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_IdleCore)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
TORVEX_BENCH_RATIO(BM_IdleEngine, BM_Anchor_IdleEngine);
TORVEX_BENCH_RATIO(BM_IdleCore, BM_Anchor_IdleCore);
