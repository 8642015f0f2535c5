#pragma once

// Autopilot: an unattended set on decks A and B. One process-wide object
// (autopilot()) holds the state that the control operations, the status
// answer and the set loop share; its worker thread "torvex-autopilot" runs
// one set after another. A set adopts what plays (or loads an opening track
// from the library on deck A), chooses each next track by the energy arc, a
// tempo window and the compatibility score, loads and prepares it on the
// free deck, mixes it in on a 16-beat phrase boundary by an equal-power
// crossfade with a bass swap (or a stem swap), has the change announced, and
// pauses when the user touches the decks.
//
// Threads: every member of Autopilot may be called from any thread. Control
// operations only set requests under the shared mutex and notify; the loop
// takes them at the start of its next tick (250 ms, 15 ms while a transition
// runs). log() must be called without the mutex held: it hands the event to
// the set recording's chapter collector first, then takes the mutex. The
// announcer slot has its own lock, never taken while the autopilot's mutex
// is held. Every tick, grace window, time-out and wait of the loop goes
// through one process-wide Clock, which tests replace.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_engine/realtime_engine.h"
#include "database/database.h"
#include "foundation/result.h"
#include "models/models.h"

namespace torvex::autopilot {

// ---- names --------------------------------------------------------------------

enum class EnergyArc : std::uint8_t { Warmup, Peak, Cruise };
enum class AnnounceStyle : std::uint8_t { Every, Every3rd, Hourly };
enum class TransitionStyle : std::uint8_t { Crossfade, StemSwap };
enum class AutopilotState : std::uint8_t { Off, Planning, Playing, Paused };

// The wire names, the only text form written anywhere.
std::string_view wire_name(EnergyArc arc) noexcept;
std::string_view wire_name(AnnounceStyle style) noexcept;
std::string_view wire_name(TransitionStyle style) noexcept;
std::string_view wire_name(AutopilotState state) noexcept;

// Lenient readers, nothing trimmed, ASCII capitals as small letters. Arc and
// transition style drop every "-", "_" and space ("Warm-Up", "stem swap");
// the announce style turns spaces and "-" into "_" and also takes
// "every_transition", "every3rd", "every_third" and "hourly_id".
std::optional<EnergyArc> parse_energy_arc(std::string_view text);
std::optional<AnnounceStyle> parse_announce_style(std::string_view text);
std::optional<TransitionStyle> parse_transition_style(std::string_view text);

// ---- records ------------------------------------------------------------------

// The options of a start; every one optional.
struct StartOptions {
  std::optional<std::string> energy_arc;
  std::optional<bool> announce;
  std::optional<std::string> announce_style;
  std::optional<std::vector<std::int64_t>> queue_track_ids;

  bool operator==(const StartOptions&) const = default;
};

// Reads the options from a JSON object (keys energyArc, announce,
// announceStyle, queueTrackIds; null means absent; an unknown or repeated
// key is refused) or from an array of the four values in that order. The
// messages are the strict reader's ("unknown field `x`, expected one of
// ...", "invalid type: integer `1`, expected a string"); the text form adds
// the reader's position.
foundation::Result<StartOptions> read_start_options(const nlohmann::json& value);
foundation::Result<StartOptions> read_start_options_text(std::string_view text);

// The short track record of the status and the log.
struct TrackBrief {
  std::int64_t track_id = -1;  // -1: the track has no id
  std::string title;
  std::string artist;
  std::optional<float> bpm;
  std::optional<std::string> key;
  double duration = 0.0;
  std::string path;

  static TrackBrief from_track(const models::Track& track);
  // The seven keys, in ascending order.
  nlohmann::json to_json() const;
  bool operator==(const TrackBrief&) const = default;
};

struct LogEntry {
  std::uint64_t t_ms = 0;
  std::string event;
  nlohmann::json detail;

  nlohmann::json to_json() const;
};

// The set loop's constants; a set takes a copy when it starts.
struct Tuning {
  std::chrono::milliseconds tick_interval{250};
  std::chrono::milliseconds transition_tick_interval{15};
  std::chrono::milliseconds load_timeout{12000};
  std::chrono::milliseconds user_grace{1500};
  double load_ahead_seconds = 60.0;
  double min_lead_fraction = 0.15;
  double lead_beats = 64.0;
  double fade_seconds = 20.0;
  double fallback_lead_seconds = 8.0;
  double short_track_seconds = 90.0;
  double seek_tolerance_seconds = 1.0;
  std::uint32_t fade_beats_min = 16;
  std::uint32_t fade_beats_max = 32;
  float volume_move_threshold = 0.02f;
  float crossfader_move_threshold = 0.02f;
};

// The log keeps this many entries, the newest.
inline constexpr std::size_t kLogEntries = 80;

inline constexpr std::string_view kAlreadyRunning = "autopilot is already running";

// ---- the clock ------------------------------------------------------------------

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

struct Clock {
  std::function<TimePoint()> now;
  std::function<void(Duration)> sleep;
};

// The clock in use: the steady clock and real sleeps unless a test set one.
TimePoint now();
void sleep_for(Duration d);

// ---- announcers -----------------------------------------------------------------

// Speaks one line between tracks; may block until it has been spoken.
class Announcer {
 public:
  virtual ~Announcer() = default;
  virtual void speak(std::string text) = 0;
};

// Discards the line.
class NoopAnnouncer final : public Announcer {
 public:
  void speak(std::string text) override;
};

// Has the line spoken over the mix (voice as configured, gain 1.0, ducking
// the decks) and logs "announce_failed", "announce_job" and then
// "announce_done" or, after 120 s, "announce_timeout".
class VoiceAnnouncer final : public Announcer {
 public:
  void speak(std::string text) override;
};

// Replaces the announcer in the process-wide slot (first filled with a
// NoopAnnouncer); a speaking thread keeps the one it took.
void set_announcer(std::shared_ptr<Announcer> announcer);
std::shared_ptr<Announcer> current_announcer();
// Hands the line to the announcer in use on a thread of its own,
// "torvex-autopilot-announce"; not waited for, dropped when no thread starts.
void fire_announcement(std::string text);

// ---- shared state ---------------------------------------------------------------

struct Shared {
  std::deque<std::int64_t> queue_override;
  std::vector<std::int64_t> history_track_ids;
  std::vector<std::int64_t> excluded_track_ids;
  std::string session_id;
  std::deque<LogEntry> log;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::string> pause_request;
  std::optional<std::string> paused_reason;
  std::optional<TrackBrief> current;
  std::optional<TrackBrief> next;
  Tuning tuning;
  std::optional<TimePoint> last_announcement_at;
  std::optional<TimePoint> set_started_at;
  std::optional<std::string_view> phase;  // "preparing", "transitioning", "cruising"
  double remaining_seconds = 0.0;
  std::uint64_t transitions_done = 0;
  bool running = false;
  bool announce = false;
  TransitionStyle transition_style = TransitionStyle::Crossfade;
  bool skip_requested = false;
  bool repick_requested = false;
  bool stop_requested = false;
  bool resume_requested = false;
  bool next_loaded = false;
  EnergyArc energy_arc = EnergyArc::Cruise;
  AnnounceStyle announce_style = AnnounceStyle::Every3rd;
  AutopilotState state = AutopilotState::Off;
  std::optional<char> current_deck;  // 'a' .. 'd'
};

class Autopilot {
 public:
  Autopilot();
  Autopilot(const Autopilot&) = delete;
  Autopilot& operator=(const Autopilot&) = delete;

  // A new set (the settings rows fill what the options leave out and are
  // written back), or, while paused, a resume with the given settings.
  // Fails with "unknown energy arc '…'", "unknown announce style '…'",
  // kAlreadyRunning, or "cannot spawn autopilot worker: " and the cause (the
  // set is then finished).
  foundation::Result<void> start(const std::filesystem::path& data_dir, const StartOptions& options);
  void stop();
  void pause(std::string reason);
  void resume();
  void skip_next();
  void set_queue_override(std::vector<std::int64_t> track_ids);
  void configure(std::optional<EnergyArc> arc, std::optional<bool> announce, std::optional<AnnounceStyle> style,
                 std::optional<std::filesystem::path> data_dir);
  // Fails with "cannot retune a running set".
  foundation::Result<void> set_tuning(Tuning tuning);
  // One consistent snapshot; keys of every object in ascending order.
  nlohmann::json status_json() const;
  // Never with the shared mutex held.
  void log(std::string_view event, nlohmann::json detail);
  // Ends a set: the request flags, pause, next track and phase cleared,
  // state off; the last set's track, history, log and counters stay.
  void finish_set();

  // The set loop (worker thread only).
  void run_set();

  std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mutex_); }
  // With lock() held.
  Shared& shared() noexcept { return shared_; }
  const Shared& shared() const noexcept { return shared_; }
  std::condition_variable& signal() noexcept { return signal_; }

 private:
  foundation::Result<void> ensure_worker();

  mutable std::mutex mutex_;
  std::condition_variable signal_;
  Shared shared_;
  std::atomic<bool> worker_started_{false};
};

// The process-wide autopilot, created on first call (which also installs a
// VoiceAnnouncer), never destroyed.
Autopilot& autopilot();

// ---- track choice ---------------------------------------------------------------

struct Choice {
  models::Track track;
  bool looped_history = false;
};

// The tempo window around the track on air: 6 %.
inline constexpr double kTempoWindow = 0.06;

bool candidate_eligible(const models::Track& track, std::int64_t on_air_id, std::span<const std::int64_t> excluded);
std::optional<double> score_candidate(const models::Track& on_air, const models::Track& candidate, EnergyArc arc,
                                      std::span<const std::int64_t> history);
std::optional<Choice> pick_next_track(const database::Database& db, const models::Track& on_air,
                                      std::span<const std::int64_t> history, std::span<const std::int64_t> excluded,
                                      EnergyArc arc);
std::optional<models::Track> pick_opening_track(const database::Database& db, EnergyArc arc,
                                                std::span<const std::int64_t> excluded);
// A track record for a deck's file outside the library (no id, no key).
models::Track synthetic_track_for_snapshot(const audio_engine::DeckRuntimeSnapshot& snapshot);
// Loads the track's file on the deck without playing it, with the library's
// tempo and first beat; fails with "audio file not found: " + the path or
// the engine's refusal. Decoding goes on after it returns.
foundation::Result<void> issue_load(audio_engine::RealtimeEngine& engine, const database::Database& db,
                                    audio_engine::EngineDeck deck, const models::Track& track);

// ---- transitions and announcements ------------------------------------------

// Seconds before the end of a track of `length_seconds` where its outro
// begins: min(max(length x min_lead_fraction, lead), length x 0.4), the lead
// being lead_beats at `bpm` (a bpm above 0) or fallback_lead_seconds + 2.
double outro_seconds(const Tuning& tuning, double length_seconds, std::optional<double> bpm);
// The fade of a transition that starts at `boundary_frame` of the outgoing
// track, in its beats: fade_seconds in whole bars held to the fade limits,
// half the shortest for a short track, and no longer than the room left.
double fade_beats_for(const Tuning& tuning, const audio_engine::DeckRuntimeSnapshot& outgoing, double length_frames,
                      double boundary_frame);
// The line said as transition number `n` of the set (counted before it)
// brings in `next`.
std::string announcement_line(const std::optional<TrackBrief>& current, const TrackBrief& next, std::uint64_t n);
// Whether transition number `n` is announced in the style.
bool announcement_due(AnnounceStyle style, std::uint64_t n, std::optional<TimePoint> last_announcement, TimePoint at);

namespace test_hooks {

// Replaces the clock from now on; an empty clock restores the real one.
void set_clock(Clock clock);
// The next start finds that its worker thread cannot be started, with
// `cause` as the system's reason.
void fail_next_worker_start(std::string cause);

}  // namespace test_hooks

}  // namespace torvex::autopilot
