#pragma once

// The front end's engine facade: every deck, mixer and sampler command of the
// views and the application model goes through TorvexEngine, which calls the
// core's operation wrappers (torvex_dj_bindings) and nothing else of the core.
//
// Where a command runs:
// - queued commands (deck loads, keylock, every sampler edit) run one at a
//   time, in submission order, on the control queue, a serial worker labelled
//   "app.torvex.dj.engine-control";
// - caller commands run the core call synchronously on the calling thread;
// - setRate hands the newest tempo per deck to at most one rate worker per
//   deck, on the concurrent executor.
// No command returns a value or throws: a failure becomes one line
// "[TorvexEngine] <label>: <error text>" in the log; clipLoad hands its
// outcome to a completion instead, and load, which logs its failure too,
// can hand it to a completion as well.
//
// The readers and lookups call the core synchronously on the caller's thread,
// keep nothing between calls and never throw: each has a fixed result for
// failure. initialize alone logs its failure.
//
// Threads: every member may be called from any thread, at the same time.
// The facade's only mutable state is the rate table behind its own mutex,
// never held across a core call.
//
// Ownership: TorvexEngine::shared() lives until the process ends. Queued work
// and rate workers hold the state they need themselves, never the engine, so
// an engine made from an Environment (tests) may go away while its work still
// runs; the executors it was given must run that work to its end.

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/records.h"
#include "foundation/app_identity.h"

namespace torvex::facade {

// The application id; it names the control queue.
using foundation::kAppId;

// All four decks, in order.
inline constexpr std::array<Deck, 4> kAllDecks = {Deck::a, Deck::b, Deck::c, Deck::d};

// The error clipLoad hands its completion when the core loaded the clip but
// its answer did not read as a slot. Domain "TorvexEngine", code 1,
// description "loaded, but slot readback failed".
class ClipReadbackError : public std::exception {
 public:
  const std::string& domain() const noexcept { return domain_; }
  int code() const noexcept { return 1; }
  const std::string& localizedDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const ClipReadbackError& other) const noexcept {
    return domain_ == other.domain_ && code() == other.code();
  }

 private:
  friend class TorvexEngine;
  ClipReadbackError() = default;

  std::string domain_ = "TorvexEngine";
  std::string description_ = "loaded, but slot readback failed";
};

// An argument that has no value of the type the core takes (a slot or colour
// index outside 0..255, a loop length or bin count outside the unsigned
// 32-bit range). Such a command sends nothing; what() says what was out of
// range, for example "slot 256 is outside 0-255".
class ArgumentOutOfRange : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// What clipLoad's completion receives: the loaded slot, or the error as it
// was thrown (bindings::FfiError or bindings::BoundaryError from the core,
// ClipReadbackError, ArgumentOutOfRange).
using ClipLoadOutcome = std::variant<ClipSlotSnapshot, std::exception_ptr>;
using ClipLoadCompletion = std::function<void(ClipLoadOutcome)>;

// What a deck load's completion receives: null once the core took the track
// (its first audio decoded), else the error as it was thrown
// (bindings::FfiError or bindings::BoundaryError from the core).
using DeckLoadCompletion = std::function<void(std::exception_ptr)>;

// Runs a task; the executor decides on which thread and when.
using Executor = std::function<void(std::function<void()>)>;

// A serial queue on one worker thread of its own: tasks run one at a time in
// submission order. The destructor runs what was submitted, then joins.
class SerialQueue {
 public:
  // `label` names the queue; `threadName` (at most 15 bytes, Linux's limit)
  // names its thread.
  SerialQueue(std::string label, std::string threadName);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const noexcept;
  // Any thread; never blocks on a running task.
  void submit(std::function<void()> task);
  // Runs what was submitted before, then ends the thread; waits for it at
  // most `limit` and leaves it running after that. Tasks given once it has
  // ended are dropped.
  // For a queue that is never destroyed, at exit.
  void finish(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What an engine runs on and writes to. shared() uses defaultEnvironment();
// tests pass their own.
struct Environment {
  // Must run each task exactly once, one at a time, in submission order.
  Executor controlQueue;
  // Must run each task exactly once; tasks may run at the same time.
  Executor concurrent;
  // Takes one finished log line (plain text, no format template).
  std::function<void(const std::string& line)> log;
};

class TorvexEngine {
 public:
  // The action of a hot-cue command: "set", "jump", "clear".
  enum class HotCueAction { set, jump, clear };
  using WakeWordState = facade::WakeWordState;

  // The one instance of the process, created on first use (thread-safe).
  static TorvexEngine& shared();

  // The default environment: the control queue is a SerialQueue labelled
  // kControlQueueLabel on a thread named "engine-control", each rate worker a
  // thread of its own, and the log the system log (syslog, one line each).
  static Environment defaultEnvironment();
  static const std::string kControlQueueLabel;  // "app.torvex.dj.engine-control"

  // An engine on the given executors and log. Everything but tests uses
  // shared().
  explicit TorvexEngine(Environment environment);
  ~TorvexEngine();
  TorvexEngine(const TorvexEngine&) = delete;
  TorvexEngine& operator=(const TorvexEngine&) = delete;

  // The process-wide readback error value, created once.
  static const ClipReadbackError& clipReadbackError();

  // ---- Queued commands (control queue, submission order) ----
  void load(Deck deck, const std::string& path, bool autoplay);  // "load"
  // The same; the completion is called exactly once, on the control queue,
  // after a failure's line was written.
  void load(Deck deck, const std::string& path, bool autoplay, DeckLoadCompletion completion);
  void setKeylock(Deck deck, bool enabled);                      // "keylock"
  // The completion is called exactly once, on the control queue.
  void clipLoad(std::int64_t slot, const std::string& path, ClipLoadCompletion completion);
  void clipClear(std::int64_t slot);                             // "clipClear"
  void clipSetVolume(std::int64_t slot, double value);           // "clipVolume"
  void clipSetPitch(std::int64_t slot, double semitones);        // "clipPitch"
  void clipSetMode(std::int64_t slot, const std::string& mode);  // "clipMode"
  // Absent sends the empty text, which removes the slot's name.
  void clipSetName(std::int64_t slot, const std::optional<std::string>& name);  // "clipName"
  void clipSetColor(std::int64_t slot, std::int64_t colorIndex);                // "clipColor"
  void clipsSetQuantize(const std::string& mode);                               // "clipsQuantize"
  void clipsSetBusGain(double value);                                           // "clipsBusGain"

  // ---- Tempo (per-deck rate worker; only the newest value is sent) ----
  void setRate(Deck deck, double rate);  // "rate"

  // ---- Caller-thread commands ----
  void play(Deck deck);                                       // "play"
  void pause(Deck deck);                                      // "pause"
  void seek(Deck deck, double seconds);                       // "seek"
  void setSync(Deck deck, bool enabled);                      // "sync"
  void setLoop(Deck deck, std::int64_t beats, bool enabled);  // "loop"
  // The core's JSON answer is discarded.
  void hotCue(Deck deck, std::int64_t slot, HotCueAction action);       // "hotCue"
  void setDeckVolume(Deck deck, double volume);                         // "vol"
  void setDeckTrim(Deck deck, double dB);                               // "trim"
  void setEq(Deck deck, const std::string& band, double value);         // "eq"
  void setEqKill(Deck deck, const std::string& band, bool enabled);     // "eqKill"
  void setStemLevel(Deck deck, const std::string& stem, double value);  // "stemLevel"
  void setStemKill(Deck deck, const std::string& stem, bool enabled);   // "stemKill"
  void setStemsEnabled(Deck deck, bool enabled);                        // "stemsEnabled"
  void setHeadphoneCue(Deck deck, bool enabled);                        // "hpCue"
  // The core's scale, -1 full left .. +1 full right; not rescaled.
  void setCrossfader(double position);                // "xfader"
  void setCrossfaderCurve(const std::string& curve);  // "curve"
  void setMasterVolume(double volume);                // "master"
  void setCueMix(double mix);                         // "cueMix"
  void resetEffects();                                // "resetEffects"
  // Velocity 0..127 or absent (full gain), passed unchanged.
  void clipLaunch(std::int64_t slot, std::optional<std::uint8_t> velocity);     // "clipLaunch"
  void platterTouch(Deck deck, bool touched, double handRate);                  // "platter touch"
  void platterSettings(Deck deck, const std::string& feel, bool noiseEnabled);  // "platter settings"

  // ---- Readers and lookups (caller's thread; never throw) ----
  // Sets the data folder and starts the engine; false (and one
  // "[TorvexEngine] init: " line) when either fails.
  bool initialize(const std::string& dataDir);
  // The default output device's name, else the first device's; "—" on any
  // failure.
  std::string outputDeviceName();
  std::optional<SessionSnapshot> session();
  // Six meter values (missing ones 0) and the limiter's gain reduction.
  VuLevels vuLevels();
  std::optional<ClipsStateSnapshot> clipsSnapshot();
  WakeWordState wakewordState();
  std::vector<HotCueMark> deckHotCues(Deck deck);
  // bins: 0..4294967295 (the core clamps to 16..20000); absent outside it.
  std::optional<WaveformData> deckWaveform(Deck deck, std::int64_t bins);
  // Absent when the file is not in the library or anything fails.
  std::optional<Track> libraryTrack(const std::string& byPath);
  std::optional<PathAnalysis> analyzePath(const std::string& path);
  // Absent without a core call for an absent or empty key; absent when the
  // core has no Camelot code for it.
  std::optional<CamelotBadge> camelotBadge(const std::optional<std::string>& forKey);
  // True when the core answers the file's library row (importing it first
  // when needed).
  bool ensureLibraryPath(const std::string& path);
  // The deck's new tempo after scaling by factor.
  std::optional<double> scaleDeckBpm(Deck deck, double factor);
  // The "tracks" of a track-list answer; empty for absent text or an answer
  // that does not read.
  static std::vector<Track> decodeTracks(const std::optional<std::string>& text);

 private:
  struct State;

  void enqueue(std::string_view label, std::function<void()> task);

  Executor controlQueue_;
  Executor concurrent_;
  std::shared_ptr<State> state_;
};

// "set", "jump", "clear".
std::string_view actionText(TorvexEngine::HotCueAction action) noexcept;

}  // namespace torvex::facade
