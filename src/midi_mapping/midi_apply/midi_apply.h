#pragma once

// Carrying out a controller binding's action on the running engine, and the
// tempo worker that takes tempo changes off the caller's thread.
//
// MidiApplier::apply runs on the MIDI runtime's apply thread only. Tempo
// changes go to a two-slot mailbox (one slot per engine deck) that the
// worker thread "torvex-midi-rate" empties: intermediate values that arrive
// while it is busy are replaced by the newest.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "database/database.h"
#include "midi_mapping/midi_mapping.h"

namespace torvex::midi_apply {

using midi_mapping::DeckTarget;
using midi_mapping::MidiAction;

// Result codes of apply.
inline constexpr int kDone = 0;
inline constexpr int kNotApplicable = 1;
inline constexpr int kNoEngine = 2;

// Frames per beat of a beat jump on a deck without a usable tempo.
inline constexpr double kFallbackFramesPerBeat = 24000.0;

class RateWorker {
 public:
  // What the worker does with one taken value; the default applies it to
  // the process-wide engine. Tests observe the order of service.
  using Apply = std::function<void(std::size_t deck, float rate)>;

  // Starts the thread; fails with "failed to spawn MIDI rate worker".
  static foundation::Result<std::unique_ptr<RateWorker>> spawn(Apply apply = {});
  ~RateWorker();
  RateWorker(const RateWorker&) = delete;
  RateWorker& operator=(const RateWorker&) = delete;

  // Leaves the rate in the deck's slot (replacing a waiting one) and wakes
  // the worker. Never waits for the engine.
  void dispatch(std::size_t deck, float rate);

 private:
  struct Mailbox {
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<float> pending[2];
    std::size_t last_served = 1;  // so that deck 0 goes first on a tie at the start
    bool stop = false;
  };
  RateWorker() = default;
  static void run(Mailbox& mailbox, const Apply& apply);

  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  Apply apply_;
  std::thread thread_;
};

// The worker's default step: the rate clamped into the deck's tempo range
// as the deck's rate, then a keylocked-audio refresh when keylock is on and
// sync is off. Nothing without an engine.
void apply_rate_to_engine(std::size_t deck, float rate);

class MidiApplier {
 public:
  // Opens the library database of the data folder for hot cues; without it
  // (one log line) hot cues are deferred. Never fails.
  static std::shared_ptr<MidiApplier> with_data_dir(const std::filesystem::path& data_dir);

  // 0 done, 1 not applicable or failed, 2 no engine.
  int apply(std::optional<double> mapped, const MidiAction& action, DeckTarget target);
  // Hands the last rate the applier set for the deck to the tempo worker.
  void restore_rate(std::size_t deck);
  void set_focus(std::size_t deck) noexcept;
  bool focused() const noexcept { return focus_ == 1; }
  std::size_t resolve_deck(DeckTarget target) const noexcept;
  void dispatch_rate(std::size_t deck, float rate);
  // The last rate set for a deck (1.0 before any).
  float rate(std::size_t deck) const noexcept { return rates_[deck & 1]; }

  // The tempo worker's step, for tests (before the first tempo change).
  void set_rate_step(RateWorker::Apply apply) { rate_step_ = std::move(apply); }

 private:
  MidiApplier() = default;
  int hot_cue(std::size_t deck, const MidiAction& action);

  float rates_[2] = {1.0f, 1.0f};
  std::size_t focus_ = 0;
  std::optional<database::Database> db_;
  std::once_flag worker_once_;
  std::unique_ptr<RateWorker> rate_worker_;
  RateWorker::Apply rate_step_;
};

}  // namespace torvex::midi_apply
