// One run of the core for bench_deck_memory, in a process of its own so
// that no run inherits the heap another left behind.
//
//   deck_memory_child DATA_DIR                idle only
//   deck_memory_child DATA_DIR A B C D        the four tracks on decks A-D
//
// Initialises the core on DATA_DIR and starts the engine on a virtual output
// (no audio server), waits for the engine's callbacks to run, then loads the
// tracks one deck after the other as the application's deck view does: the
// load export with autoplay (decode, tempo, first beat), then on one
// background thread, as the view's worker pool runs them, the deck's
// waveform of 2000 bins and the path analysis (tempo and key for the
// library). Keylock stays off. After each step it prints one line:
//   STEP rss_kib pss_kib heap_used heap_held
// the resident and proportional set sizes from /proc/self/smaps_rollup, and
// the allocator's bytes in use and held from the system (mallinfo2). The
// last line gives the decoded audio the decks hold: "decoded BYTES".

#include <malloc.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "audio_engine/realtime_engine.h"
#include "audio_engine/virtual_output.h"
#include "deck_load/deck_load.h"
#include "engine_start/engine_start.h"
#include "ffi/deck_ops.h"
#include "ffi/session_snapshot.h"
#include "ffi_common/core_state.h"
#include "ffi_deck_extras/ffi_deck_extras.h"

namespace {

using namespace torvex;
using Clock = std::chrono::steady_clock;

// The kibibytes of a "Name:   N kB" line of smaps_rollup; 0 when absent.
std::uint64_t rollup_kib(const std::string& name) {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return 0;
}

void print_step(const char* step) {
  const struct mallinfo2 heap = ::mallinfo2();
  std::printf("%s %llu %llu %zu %zu\n", step, static_cast<unsigned long long>(rollup_kib("Rss")),
              static_cast<unsigned long long>(rollup_kib("Pss")), heap.uordblks + heap.hblkhd,
              heap.arena + heap.hblkhd);
  std::fflush(stdout);
}

bool wait_for(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + std::chrono::minutes(2);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One long-lived thread that runs jobs in turn, as a front end's worker
// pool does: which thread frees what decides what the allocator keeps.
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  bool run(std::function<bool()> job) {
    std::unique_lock lock(mutex_);
    job_ = std::move(job);
    answered_.reset();
    wake_.notify_all();
    wake_.wait(lock, [&] { return answered_.has_value(); });
    return *answered_;
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return done_ || job_; });
      if (done_) return;
      auto job = std::exchange(job_, nullptr);
      lock.unlock();
      const bool ok = job();
      lock.lock();
      answered_ = ok;
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<bool()> job_;
  std::optional<bool> answered_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  audio_engine::use_output_backend_for_process_engine(std::make_shared<audio_engine::VirtualOutputBackend>());
  if (!ffi::initialize(argv[1])) return 3;
  if (!ffi::ffi_engine_start()) return 4;
  const auto engine = audio_engine::running_engine();
  if (!engine) return 4;
  // Idle is the engine rendering, not merely started.
  if (!wait_for([&] { return engine->stats().callback_count > 100; })) return 5;
  print_step("idle");

  Worker worker;
  constexpr std::array<const char*, 4> kSteps = {"deck_a", "decks_ab", "decks_abc", "decks_abcd"};
  std::uint64_t decoded = 0;
  for (int i = 2; i < argc && i - 2 < 4; ++i) {
    const audio_engine::EngineDeck deck = audio_engine::kAllDecks[static_cast<std::size_t>(i - 2)];
    const std::string letter(deck.display());
    const std::string path = argv[i];
    if (!ffi::ffi_deck_load(letter, path, true)) return 6;
    if (!wait_for([&] {
          const auto s = engine->deck_snapshot(deck);
          return s.playing && s.track_path == path && audio_engine::deck_loads_in_flight() == 0;
        })) {
      return 7;
    }
    // What the deck view asks once the deck shows the track.
    const bool answered = worker.run([&] {
      return ffi::ffi_deck_waveform(letter, 2000).has_value() && ffi_deck_extras::ffi_analyze_path(path).has_value();
    });
    if (!answered) return 8;
    if (const auto source = engine->source_audio(deck)) decoded += source->frames() * sizeof(audio_engine::StereoFrame);
    print_step(kSteps[static_cast<std::size_t>(i - 2)]);
  }
  std::printf("decoded %llu\n", static_cast<unsigned long long>(decoded));
  std::fflush(stdout);
  std::_Exit(0);
}
