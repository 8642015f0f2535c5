#pragma once

// Announce: a short line spoken over the running mix, the way an MC takes
// the microphone. speak() registers a job and returns its id at once; the
// job's worker thread, "torvex-announce-" + the id, has the line synthesized
// by the configured speech provider (tts), writes it to a file in the
// announcer's private work folder, loads it onto a free sampler pad, ducks
// decks A and B, plays the pad until the line has been heard, brings the
// decks back, and puts the pad, its settings and the file back as they
// were, however the job ends. Callers follow a job by polling status(); the
// registry answers for the newest jobs only.
//
// Threads: speak, status, cancel, last_job, duck_in_flight and
// speech_in_flight run on the caller's thread and hold locks only briefly;
// any thread. Workers take the process-wide microphone lock for their whole
// job, so one line at a time is synthesized and played; the others wait in
// "queued". Lock order: the registry, then a job's own lock; the microphone
// lock is never taken while another of these is held.
//
// Ducking is counted, one duck per process: the first Ducker that ducks
// saves the volumes of decks A and B as the baseline and ramps them down; a
// Ducker made while one holds the decks joins it (no new baseline, its ramp
// down writes nothing); only the last holder ramps back, to the baseline. A
// deck the user moves meanwhile (fader, controller, another client) keeps
// the user's value for the rest of the shared duck. duck_in_flight() is
// true while any Ducker holds the decks. The wake-word listener ducks
// through the same Ducker while it captures a command.
//
// The waits (ramp steps, the play polls) go through one process-wide clock,
// which tests may replace.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/result.h"
#include "mcp_params/assistant_params.h"

namespace torvex::audio_engine {
class RealtimeEngine;
}

namespace torvex::announce {

// The options of one announcement: voice override (trimmed where it is
// used; empty counts as absent), gain 0..1 (the pad's launch velocity) and
// whether decks A and B duck. The record the announce tool's parameters
// turn into.
using AnnounceOpts = mcp_params::AnnounceOpts;

// The longest line, in characters (Unicode scalar values).
inline constexpr std::size_t kMaxTextChars = 500;
// Jobs the registry keeps besides the one being added.
inline constexpr std::size_t kRegistryJobs = 16;

inline constexpr std::string_view kNoEngineMessage = "realtime engine not initialized (no audio output device?)";
inline constexpr std::string_view kNoFreePadMessage =
    "no empty sampler slot for the announcement \u2014 all 16 pads hold clips (free one, e.g. pad 16/B)";
inline constexpr std::string_view kStallMessage = "announce clip never started playing (audio stream stalled?)";

// In this order; the last three but "unknown" are final. "unknown" is never
// stored: it is what status() says of an id the registry does not hold.
enum class AnnouncePhase { Queued, Synthesizing, Playing, Done, Failed, Cancelled, Unknown };

// "queued", "synthesizing", "playing", "done", "failed", "cancelled", "unknown".
std::string_view as_str(AnnouncePhase phase) noexcept;

// A copy of one job's state.
struct AnnounceStatus {
  std::uint64_t job = 0;
  AnnouncePhase phase = AnnouncePhase::Unknown;
  std::optional<std::uint8_t> slot;
  std::optional<std::string> error;

  // {"error": text or null, "job", "phase": its wire name, "slot": 0..15 or null}.
  nlohmann::json to_json() const;
  bool operator==(const AnnounceStatus&) const = default;
};

// The shared state of one job, owned by the registry and the job's worker.
class JobState {
 public:
  void set_phase(AnnouncePhase phase);
  void set_slot(std::uint8_t slot);
  // The final phase and the error, set together.
  void finish(AnnouncePhase phase, std::optional<std::string> error);
  AnnounceStatus snapshot(std::uint64_t job) const;

  void request_cancel() noexcept { cancel_.store(true, std::memory_order_release); }
  bool cancel_requested() const noexcept { return cancel_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  AnnouncePhase phase_ = AnnouncePhase::Queued;
  std::optional<std::uint8_t> slot_;
  std::optional<std::string> error_;
  std::atomic<bool> cancel_{false};
};

// Registers the line and starts its worker. Fails with "announcement text
// must not be empty", "announcement text is too long (N chars, max 500) —
// MC lines are short", or "spawn announce worker thread" with the cause (the
// job is then registered as failed with that error). A gain that is not a
// number becomes 1.0; any other is kept in 0..1.
foundation::Result<std::uint64_t> speak(std::string_view text, const AnnounceOpts& opts);

// The job's status; phase "unknown" with no slot and no error for an id the
// registry does not hold (never issued, or dropped as too old).
AnnounceStatus status(std::uint64_t job);

// Asks the job to stop: a queued line never takes the microphone, a line
// being synthesized is dropped once it is, a playing one fades out and the
// decks come back. Nothing for an id the registry does not hold; a job that
// has ended keeps its phase.
void cancel(std::uint64_t job);

// The id of the most recently registered job; none before the first.
std::optional<std::uint64_t> last_job();

// Whether a Ducker holds decks A and B down.
bool duck_in_flight() noexcept;

// Whether a line of the program's own is on the air: an announcement's pad
// playing, ducked or not (the voice test ducks nothing), until its decks
// are back. The wake-word listener hears the speakers, so it pauses on this
// beside the duck.
bool speech_in_flight() noexcept;

// One hold of speech_in_flight: true while any hold lives. The announcer
// holds one from just before its pad's launch until the decks are back.
// Any thread.
class SpeechOnAir {
 public:
  SpeechOnAir() noexcept;
  ~SpeechOnAir();
  SpeechOnAir(const SpeechOnAir&) = delete;
  SpeechOnAir& operator=(const SpeechOnAir&) = delete;
};

// The duck level as "announce.duck_level" reads: a finite number kept in
// 0.05..1.0; none, text that is no number, or a non-finite value give 0.2.
float parse_duck_level(std::optional<std::string_view> setting);
// The duck level the settings hold now, read as parse_duck_level reads it
// (0.2 without a library).
float stored_duck_level();

// One hold of the process's duck of decks A and B (engine decks 0 and 1;
// C and D are never touched). Movable, not copyable; dropping it lets go of
// the hold (the last one gone clears duck_in_flight) without restoring the
// volumes, which is ramp_back's work. Any control thread; the ramps block
// their caller for about 0.15 s and 0.4 s.
class Ducker {
 public:
  // With `duck` false: a Ducker that holds nothing and whose ramps change
  // nothing. With `duck` true: holds the decks; the first holder reads the
  // baseline volumes and the duck level ("announce.duck_level").
  static Ducker capture(std::shared_ptr<audio_engine::RealtimeEngine> engine, bool duck);

  Ducker(Ducker&& other) noexcept;
  Ducker& operator=(Ducker&& other) noexcept;
  Ducker(const Ducker&) = delete;
  Ducker& operator=(const Ducker&) = delete;
  ~Ducker();

  // Nine steps 16 ms apart down to level x baseline (nothing when the decks
  // are already down or this Ducker holds nothing).
  void ramp_to_duck();
  // For the last holder only: 24 steps 16 ms apart back to the baseline,
  // which a deck the user did not move then gets exactly.
  void ramp_back();
  // The user-move test: a deck whose volume differs from the value last
  // written by more than 0.001 is the user's from now on.
  void follow_user_moves();

  bool holds() const noexcept { return token_ != 0; }

 private:
  explicit Ducker(std::uint64_t token) : token_(token) {}
  std::uint64_t token_ = 0;
};

// The highest pad (slot 15 down to 0) with no clip, no file and an idle
// state, or kNoFreePadMessage.
foundation::Result<std::uint8_t> pick_slot(const audio_engine::RealtimeEngine& engine);

// Waits up to 3 s for the pad to start playing (kStallMessage after that),
// then while it plays, at most its length and 10 s more (stopping it then),
// following the user's fader moves for `ducker`. A cancel stops the pad
// with its normal fade. Answers whether the job was cancelled.
foundation::Result<bool> hold_while_playing(const JobState& job, audio_engine::RealtimeEngine& engine,
                                            std::uint8_t slot, std::uint64_t frames, Ducker& ducker);

// The announcer's work folder (also the system provider's): "announce" in
// the data folder once the core is initialised; before that
// "torvex-dj-announce" in $XDG_RUNTIME_DIR, else a folder of this process
// made by mkdtemp in the temporary folder. Not created here (but for the
// mkdtemp one, which fails with "create announce dir " and the cause).
foundation::Result<std::filesystem::path> work_dir();

// The clock of the announcer's waits.
struct Clock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

namespace test_hooks {

// Replaces the clock of every wait from now on; an empty clock restores the
// steady clock and real sleeps.
void set_clock(Clock clock);
// The next speak() finds that its worker thread cannot be started, with
// `cause` as the system's reason.
void fail_next_worker_start(std::string cause);

}  // namespace test_hooks

}  // namespace torvex::announce
