// The core's memory with four 5-minute decks loaded and playing, keylock
// off, against what they cannot do without: the idle core's memory plus the
// four tracks' decoded audio (5 min x 48000 Hz x 2 channels x 4-byte floats,
// about 115 MB a deck). Goal: within 1.05x.
//
// Each run is a fresh process (deck_memory_child) on a fresh library: it
// starts the engine on a virtual output, and for the four decks loads a
// track through the core's deck load export, as the application does
// (library import, decode, tempo, first beat), then asks for the deck's
// waveform and the path analysis as the application's deck view does. This
// is the core as the application runs it, without its Qt front end, whose
// memory does not depend on the decks loaded. The tracks are four copies of
// a generated 5-minute FLAC, so that each deck has a file (and a library
// row) of its own.
//
// The figures are resident set sizes (Rss of /proc/self/smaps_rollup) in MB
// (10^6 bytes), reported as milliseconds so that the ratio report compares
// them: BM_FourDecks5min is the process with the four decks playing,
// BM_IdlePlusDecoded5min an idle process plus the four decks' decoded audio.
// The counters give each step (idle, then after each deck) and the heap.
//
// BM_AppFourDecks5min and BM_AppIdlePlusDecoded5min do the same for the
// application as a user runs it: torvex-dj with its window on the run's X
// server and its engine on the run's JACK server (scripts/with-test-services),
// a fresh process on fresh data and configuration folders each run, four
// decks shown. The decks are loaded and played through its local MCP server
// (deck_load with autoplay, then deck_state until the deck reports the
// track playing), as an outside assistant does; the window's deck views
// then draw the waveforms and overviews as they would for the user. The
// figures are the application process's Rss; its child processes, if any
// start, are counted apart ("children_rss_MB") and named on standard error.
// Each step's Rss is also split into its anonymous pages ("anon_MB": heaps,
// arenas, the decoded audio, the render thread's driver memory) and the rest
// ("mapped_files_MB": the libraries' pages, the QML engine's memfd heaps).
// With TORVEX_DECK_MEMORY_SMAPS naming a folder, each application step's
// /proc/PID/smaps is kept there (run<N>-<step>.smaps), for a comparison
// mapping by mapping.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/database.h"
#include "process_runner/process_runner.h"
#include "ratio_report.h"
#include "secret_store/secret_store.h"
#include "support/held_port.h"
#include "support/mcp_client.h"
#include "support/piped_program.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "track_fixtures.h"

namespace {

namespace fs = std::filesystem;
using torvex::bench::TrackFormat;

constexpr int kMinutes = 5;
constexpr int kDecks = 4;

struct Step {
  double rss_mb = 0.0;
  double pss_mb = 0.0;
  double heap_used_mb = 0.0;
  double heap_held_mb = 0.0;
};

struct ChildRun {
  std::map<std::string, Step> steps;
  double decoded_mb = 0.0;
};

class Fixtures {
 public:
  Fixtures() {
    const fs::path& flac = torvex::bench::track_fixtures().track(TrackFormat::Flac, kMinutes);
    for (int i = 0; i < kDecks; ++i) {
      const fs::path copy = dir_.path() / ("deck" + std::to_string(i) + ".flac");
      fs::copy_file(flac, copy, fs::copy_options::overwrite_existing);
      tracks_.push_back(copy);
    }
  }

  // A run of the child on a library of its own, with the tracks or idle.
  std::optional<ChildRun> run(bool with_decks) {
    const fs::path data = dir_.path() / ("data" + std::to_string(runs_++));
    fs::create_directories(data);
    torvex::process_runner::Command c;
    c.program = TORVEX_DECK_MEMORY_CHILD;
    c.arguments = {data.string()};
    if (with_decks) {
      for (const fs::path& t : tracks_) c.arguments.push_back(t.string());
    }
    c.standard_output.capture = true;
    c.time_limit = std::chrono::minutes(5);
    auto r = torvex::process_runner::run(c);
    std::error_code ec;
    fs::remove_all(data, ec);
    if (!r || !r->success()) {
      std::fprintf(stderr, "deck_memory_child failed: %s\n", r ? r->describe().c_str() : r.error().to_string().c_str());
      return std::nullopt;
    }
    ChildRun out;
    std::istringstream lines(r->standard_output);
    std::string name;
    while (lines >> name) {
      if (name == "decoded") {
        double bytes = 0.0;
        lines >> bytes;
        out.decoded_mb = bytes / 1e6;
        continue;
      }
      double rss_kib = 0.0, pss_kib = 0.0, used = 0.0, held = 0.0;
      lines >> rss_kib >> pss_kib >> used >> held;
      out.steps[name] = Step{rss_kib * 1024.0 / 1e6, pss_kib * 1024.0 / 1e6, used / 1e6, held / 1e6};
    }
    if (!out.steps.contains("idle")) return std::nullopt;
    if (with_decks && (!out.steps.contains("decks_abcd") || out.decoded_mb <= 0.0)) return std::nullopt;
    return out;
  }

  const std::vector<fs::path>& tracks() const { return tracks_; }
  // A folder of its own for each run.
  fs::path run_dir(const std::string& kind) { return dir_.path() / (kind + std::to_string(runs_++)); }

  // The decoded audio of the four decks, in MB, as the first run with decks found it.
  double decoded_mb() {
    if (decoded_mb_ <= 0.0) {
      if (auto r = run(true)) decoded_mb_ = r->decoded_mb;
    }
    return decoded_mb_;
  }

 private:
  torvex::test::TempDir dir_;
  std::vector<fs::path> tracks_;
  int runs_ = 0;
  double decoded_mb_ = 0.0;
};

Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

// Each step's memory, and what each deck holds beyond its decoded audio, in
// the same process; and the same for the last three alone, without what
// only the first load brings (the decoder's libraries, opened at the first
// decode). For the core's steps and the application's alike.
template <class StepRecord>
void set_per_deck_counters(benchmark::State& state, std::map<std::string, StepRecord>& steps, double decoded_mb) {
  const double idle = steps["idle"].rss_mb;
  const double first = steps["deck_a"].rss_mb;
  const double four = steps["decks_abcd"].rss_mb;
  state.counters["deck1_rss_MB"] = first;
  state.counters["deck2_rss_MB"] = steps["decks_ab"].rss_mb;
  state.counters["deck3_rss_MB"] = steps["decks_abc"].rss_mb;
  state.counters["decoded_MB"] = decoded_mb;
  state.counters["over_decoded_per_deck_MB"] = (four - idle - decoded_mb) / kDecks;
  state.counters["over_decoded_per_added_deck_MB"] =
      (four - first - decoded_mb * (kDecks - 1) / kDecks) / (kDecks - 1);
}

void set_step_counters(benchmark::State& state, const std::string& prefix, const Step& s) {
  state.counters[prefix + "_rss_MB"] = s.rss_mb;
  state.counters[prefix + "_pss_MB"] = s.pss_mb;
  state.counters[prefix + "_heap_used_MB"] = s.heap_used_mb;
  state.counters[prefix + "_heap_held_MB"] = s.heap_held_mb;
}

void BM_FourDecks5min(benchmark::State& state) {
  Fixtures& f = fixtures();
  for (auto _ : state) {
    auto r = f.run(true);
    if (!r) {
      state.SkipWithError("the child did not load and play the four decks");
      torvex::bench::mark_failed();
      return;
    }
    const Step& idle = r->steps["idle"];
    const Step& four = r->steps["decks_abcd"];
    state.SetIterationTime(four.rss_mb * 1e-3);
    set_step_counters(state, "idle", idle);
    set_step_counters(state, "decks4", four);
    set_per_deck_counters(state, r->steps, r->decoded_mb);
  }
}

void BM_IdlePlusDecoded5min(benchmark::State& state) {
  Fixtures& f = fixtures();
  const double decoded = f.decoded_mb();
  for (auto _ : state) {
    auto r = f.run(false);
    if (!r || decoded <= 0.0) {
      state.SkipWithError("the idle child failed");
      torvex::bench::mark_failed();
      return;
    }
    const Step& idle = r->steps["idle"];
    state.SetIterationTime((idle.rss_mb + decoded) * 1e-3);
    set_step_counters(state, "idle", idle);
    state.counters["decoded_MB"] = decoded;
  }
}

// The application. Its MCP token, in the run's own keyring.
constexpr const char* kAppToken = "0123456789abcdef0123456789abcdef";
constexpr std::array<const char*, kDecks> kDeckIds = {"a", "b", "c", "d"};
constexpr std::array<const char*, kDecks> kDeckSteps = {"deck_a", "decks_ab", "decks_abc", "decks_abcd"};
// A deck's decoded audio: 2 channels of 4-byte floats a frame.
constexpr double kDecodedBytesPerFrame = 2 * sizeof(float);

// The kibibytes of a "Name:   N kB" line of `pid`'s smaps_rollup; 0 when
// absent (the process has gone).
std::uint64_t rollup_kib(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return 0;
}

// The processes under `root`, at any depth, with their names.
std::vector<std::pair<pid_t, std::string>> descendants(pid_t root) {
  std::map<pid_t, std::pair<pid_t, std::string>> parents;  // pid -> (parent, name)
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parents[std::stoi(name)] = {parent, line.substr(open + 1, close - open - 1)};
  }
  std::vector<std::pair<pid_t, std::string>> out;
  std::deque<pid_t> pending = {root};
  while (!pending.empty()) {
    const pid_t p = pending.front();
    pending.pop_front();
    for (const auto& [pid, info] : parents) {
      if (info.first != p) continue;
      out.emplace_back(pid, info.second);
      pending.push_back(pid);
    }
  }
  return out;
}

struct AppStep {
  double rss_mb = 0.0;
  double pss_mb = 0.0;
  double anon_mb = 0.0;
  double children_rss_mb = 0.0;
  std::string children;  // their names, for the report
};

AppStep sample_app(pid_t pid) {
  AppStep s;
  s.rss_mb = static_cast<double>(rollup_kib(pid, "Rss")) * 1024.0 / 1e6;
  s.pss_mb = static_cast<double>(rollup_kib(pid, "Pss")) * 1024.0 / 1e6;
  s.anon_mb = static_cast<double>(rollup_kib(pid, "Anonymous")) * 1024.0 / 1e6;
  for (const auto& [child, name] : descendants(pid)) {
    s.children_rss_mb += static_cast<double>(rollup_kib(child, "Rss")) * 1024.0 / 1e6;
    s.children += (s.children.empty() ? "" : ", ") + name + " (" + std::to_string(child) + ")";
  }
  return s;
}

// The application's memory once it has stopped moving: what the window
// does after its first frame (the views' deferred loaders, the library
// panel's first page, glyph caches) and after a deck plays (the deck view's
// waveform and overview, the analysis for the library, on worker threads)
// says nothing to the outside, so the sample waits for what can be seen of
// it: the Rss holding within half a megabyte for three seconds. Answers
// none when it still moved after two minutes.
std::optional<AppStep> settled_app(pid_t pid) {
  using Clock = std::chrono::steady_clock;
  constexpr double kStillMb = 2.0;
  constexpr auto kStillFor = std::chrono::seconds(3);
  std::deque<std::pair<Clock::time_point, double>> window;
  const auto deadline = Clock::now() + std::chrono::minutes(2);
  while (Clock::now() < deadline) {
    const auto now = Clock::now();
    const double rss = sample_app(pid).rss_mb;
    if (rss <= 0.0) return std::nullopt;
    window.emplace_back(now, rss);
    while (now - window.front().first > kStillFor) window.pop_front();
    if (now - window.front().first >= kStillFor - std::chrono::milliseconds(100)) {
      double low = rss, high = rss;
      for (const auto& [_, r] : window) low = std::min(low, r), high = std::max(high, r);
      if (high - low < kStillMb) return sample_app(pid);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// The step's smaps, where TORVEX_DECK_MEMORY_SMAPS names a folder.
void keep_smaps(pid_t pid, const fs::path& run, const std::string& step) {
  const char* dir = std::getenv("TORVEX_DECK_MEMORY_SMAPS");
  if (dir == nullptr || *dir == '\0') return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // /proc files report no size: copied by reading, not by fs::copy_file.
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::ofstream(fs::path(dir) / (run.filename().string() + "-" + step + ".smaps")) << in.rdbuf();
}

struct AppRun {
  std::map<std::string, AppStep> steps;
  double decoded_mb = 0.0;
};

// One fresh application on folders of its own, idle, or with the four
// tracks loaded and playing.
std::optional<AppRun> run_app(Fixtures& f, bool with_decks) {
  using namespace std::chrono_literals;
  const fs::path home = f.run_dir("app");
  const fs::path data = home / "data" / "app.torvex.dj";
  const fs::path config = home / "config" / "app.torvex.dj";
  fs::create_directories(data);
  fs::create_directories(config);
  std::ofstream(config / "preferences.ini") << "[General]\nui.showFourDecks=true\n";
  // The server on a port of the run's own, started with the engine as the
  // stored settings ask.
  torvex::test::HeldPort held;
  held.release();
  const std::uint16_t port = held.port();
  {
    auto db = torvex::database::Database::open(data / "music_library.db");
    if (!db || !db->set_setting("mcp_server_port", std::to_string(port)) ||
        !db->set_setting("mcp_server_enabled", "true")) {
      std::fprintf(stderr, "deck_memory: the application's library could not be set up\n");
      return std::nullopt;
    }
  }
  // The token goes into the keyring: only into the run's private one, never
  // over a user's own.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* test_bus = std::getenv("TORVEX_TEST_SESSION_BUS");
  if (bus == nullptr || test_bus == nullptr || *test_bus == '\0' || std::string_view(bus) != test_bus) {
    std::fprintf(stderr, "deck_memory: the application case runs only under scripts/with-test-services\n");
    return std::nullopt;
  }
  if (!torvex::secret_store::set_mcp_bearer_token(kAppToken)) {
    std::fprintf(stderr, "deck_memory: the application's MCP token could not be stored\n");
    return std::nullopt;
  }
  const fs::path errors = home / "stderr.txt";
  AppRun out;
  bool ok = false;
  {
    torvex::test::PipedProgram app(TORVEX_DJ_PROGRAM, {},
                                   {"XDG_DATA_HOME=" + (home / "data").string(),
                                    "XDG_CONFIG_HOME=" + (home / "config").string(), "TORVEX_HEADLESS"},
                                   errors);
    torvex::test::McpClient client(port, kAppToken);
    ok = [&] {
      // The server starts once the engine runs, after the window's first frame.
      if (!torvex::test::wait_until([&] { return client.initialize().status == 200; }, 2min, 20ms)) {
        std::fprintf(stderr, "deck_memory: the application's MCP server did not answer\n");
        return false;
      }
      auto idle = settled_app(app.pid());
      if (!idle) {
        std::fprintf(stderr, "deck_memory: the idle application's memory did not settle\n");
        return false;
      }
      out.steps["idle"] = *idle;
      keep_smaps(app.pid(), home, "idle");
      if (!with_decks) return true;
      for (int i = 0; i < kDecks; ++i) {
        const std::string deck = kDeckIds[static_cast<std::size_t>(i)];
        const std::string path = f.tracks()[static_cast<std::size_t>(i)].string();
        const nlohmann::json loaded = client.call("deck_load", {{"deck", deck}, {"path", path}, {"autoplay", true}});
        if (!loaded.is_object() || !loaded.contains("result") || loaded["result"].value("isError", false)) {
          std::fprintf(stderr, "deck_memory: deck_load %s: %s\n", deck.c_str(), loaded.dump().c_str());
          return false;
        }
        nlohmann::json snapshot;
        const bool playing = torvex::test::wait_until(
            [&] {
              const nlohmann::json state = client.call("deck_state", {{"deck", deck}});
              if (!state.is_object() || !state.contains("result")) return false;
              snapshot =
                  state["result"].value("structuredContent", nlohmann::json()).value("snapshot", nlohmann::json());
              return snapshot.is_object() && snapshot.value("playing", false) &&
                     snapshot.value("track_path", nlohmann::json()) == path;
            },
            2min, 20ms);
        if (!playing) {
          std::fprintf(stderr, "deck_memory: deck %s did not play: %s\n", deck.c_str(), snapshot.dump().c_str());
          return false;
        }
        out.decoded_mb += snapshot.value("track_length_frames", 0.0) * kDecodedBytesPerFrame / 1e6;
        auto step = settled_app(app.pid());
        if (!step) {
          std::fprintf(stderr, "deck_memory: the memory did not settle with deck %s playing\n", deck.c_str());
          return false;
        }
        out.steps[kDeckSteps[static_cast<std::size_t>(i)]] = *step;
        keep_smaps(app.pid(), home, kDeckSteps[static_cast<std::size_t>(i)]);
      }
      return out.decoded_mb > 0.0;
    }();
    app.signal(SIGTERM);
    (void)app.wait_exit(1min);
  }
  if (!ok) {
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    std::fprintf(stderr, "deck_memory: the application run failed; its standard error:\n%s\n", text.str().c_str());
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  if (!ok) return std::nullopt;
  for (const auto& [name, step] : out.steps) {
    if (!step.children.empty())
      std::fprintf(stderr, "deck_memory: %s: child processes %s\n", name.c_str(), step.children.c_str());
  }
  return out;
}

void set_app_counters(benchmark::State& state, const std::string& prefix, const AppStep& s) {
  state.counters[prefix + "_rss_MB"] = s.rss_mb;
  state.counters[prefix + "_pss_MB"] = s.pss_mb;
  state.counters[prefix + "_anon_MB"] = s.anon_mb;
  state.counters[prefix + "_mapped_files_MB"] = s.rss_mb - s.anon_mb;
  state.counters[prefix + "_children_rss_MB"] = s.children_rss_mb;
}

void BM_AppFourDecks5min(benchmark::State& state) {
  Fixtures& f = fixtures();
  for (auto _ : state) {
    auto r = run_app(f, true);
    if (!r) {
      state.SkipWithError("the application did not load and play the four decks");
      torvex::bench::mark_failed();
      return;
    }
    const AppStep& idle = r->steps["idle"];
    const AppStep& four = r->steps["decks_abcd"];
    state.SetIterationTime(four.rss_mb * 1e-3);
    set_app_counters(state, "idle", idle);
    set_app_counters(state, "decks4", four);
    set_per_deck_counters(state, r->steps, r->decoded_mb);
  }
}

// The anchor: a fresh idle application plus the four decks' decoded audio,
// as the first run with decks found it.
void BM_AppIdlePlusDecoded5min(benchmark::State& state) {
  Fixtures& f = fixtures();
  static double decoded = 0.0;
  if (decoded <= 0.0) {
    if (auto r = run_app(f, true)) decoded = r->decoded_mb;
  }
  for (auto _ : state) {
    auto r = run_app(f, false);
    if (!r || decoded <= 0.0) {
      state.SkipWithError("the idle application failed");
      torvex::bench::mark_failed();
      return;
    }
    const AppStep& idle = r->steps["idle"];
    state.SetIterationTime((idle.rss_mb + decoded) * 1e-3);
    set_app_counters(state, "idle", idle);
    state.counters["decoded_MB"] = decoded;
  }
}
}  // namespace

BENCHMARK(BM_FourDecks5min)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_IdlePlusDecoded5min)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
TORVEX_BENCH_RATIO(BM_FourDecks5min, BM_IdlePlusDecoded5min);
BENCHMARK(BM_AppFourDecks5min)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_AppIdlePlusDecoded5min)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
TORVEX_BENCH_RATIO(BM_AppFourDecks5min, BM_AppIdlePlusDecoded5min);
