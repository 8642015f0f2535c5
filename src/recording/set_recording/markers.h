#pragma once

// The chapter marker collector of the running set recording.
//
// One process-wide collector notes what becomes audible while a set is
// recorded: a track chapter for every deck that starts playing a track, a
// marker for every spoken announcement. Times come from the capture tap's
// frames captured, so chapters follow recorded audio, not the wall clock.
//
// The stamping calls (deck_audible, announce_playing, on_autopilot_event)
// come from the engine's command path, its track-load thread, the announcer
// and the autopilot. They never fail, never throw and do nothing while no set
// is being recorded. They take one short lock and never block on anything
// else, but they may allocate: do not call them from the audio callback.
//
// The recording itself calls session_begin at the start, stamp_opening for
// the track already playing, session_take at the stop and stamp_count for
// its status.
//
// During an autopilot transition ("prep_incoming" .. "transition_done") the
// incoming deck's play is held back and stamped at the audible swap point
// ("bass_swap", or "stem_swap" with phase "full_swap"); a transition that ends
// or is interrupted without a swap stamps the held play at its own time.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_tap/capture_tap.h"
#include "set_recording/chapters.h"

namespace torvex::set_recording::markers {

// A deck play held back while the autopilot prepares a transition.
struct PendingIncoming {
  std::string deck;
  std::string track_path;
  // The tap's frames captured when the play happened.
  std::uint64_t frames = 0;
};

// The markers of the running set.
struct SessionMarkers {
  std::vector<chapters::Chapter> chapters;  // in stamping order
  std::optional<PendingIncoming> pending;
  std::optional<std::string> last_track_path;
  std::shared_ptr<ring::CaptureTap> tap;
  bool hold_incoming = false;

  // Appends a track chapter, unless `track_path` is the path of the last
  // track chapter (the same track heard again right after itself).
  void stamp_track(std::optional<std::string> deck, std::optional<std::string> track_path, std::string_view source,
                   std::uint64_t start_ms);
  // The recording's current time in milliseconds (0 without a tap).
  std::uint64_t now_ms() const noexcept;
};

// Empty, or the markers of the running set.
struct CollectorState {
  std::optional<SessionMarkers> session;
};

// The collector, locked for as long as this object lives.
class LockedCollector {
 public:
  LockedCollector(std::unique_lock<std::mutex> lock, CollectorState& state) : lock_(std::move(lock)), state_(&state) {}
  CollectorState& operator*() const noexcept { return *state_; }
  CollectorState* operator->() const noexcept { return state_; }

 private:
  std::unique_lock<std::mutex> lock_;
  CollectorState* state_;
};

// Locks the process-wide collector for a caller that needs the whole state.
LockedCollector collector();

// Starts the markers of a new set timed by `tap`, and makes the collector
// the tap's listener of deck plays; an earlier session's chapters are dropped.
void session_begin(std::shared_ptr<ring::CaptureTap> tap);

// The track already playing when the recording starts: a "record_start"
// chapter at 0 ms. Nothing without a session.
void stamp_opening(std::string_view deck_letter, std::string_view track_path);

// A deck ("a".."d") became audible with `track_path`: a "deck_play" chapter
// now, or, during an autopilot transition, the pending incoming play
// (replacing an earlier one). Nothing without a session. Never fails.
void deck_audible(std::string_view deck_letter, std::string_view track_path) noexcept;

// An announcement was played: a marker titled with the text trimmed and cut
// to 120 characters ("MC announce" when empty). Nothing without a session.
void announce_playing(std::string_view text) noexcept;

// An event of the autopilot's log. Names that matter: "prep_incoming",
// "transition_done", "bass_swap", "stem_swap" (detail "phase" == "full_swap"),
// "paused", "stopped", "abort", "load_failed", "override_detected"; others are
// ignored. Nothing without a session. Never fails.
void on_autopilot_event(std::string_view name, const nlohmann::json& detail) noexcept;

// The swap point of an autopilot transition: stamps the pending play (or a
// chapter without a track) as "transition_midpoint" now and ends the hold.
void stamp_midpoint(SessionMarkers& session);

// Ends the session and returns its chapters sorted by start_ms (stable);
// a pending play is stamped first at its own time. Empty without a session.
std::vector<chapters::Chapter> session_take();

// Chapters so far, plus 1 while a play is pending; 0 without a session.
std::size_t stamp_count();

}  // namespace torvex::set_recording::markers
