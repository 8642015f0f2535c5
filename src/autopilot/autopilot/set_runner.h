#pragma once

// The runner of one set (worker thread only): the tick loop, pausing and
// resuming, the preparation of the incoming deck, the transitions and the
// announcements. Private to the autopilot module.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio_engine/params.h"
#include "audio_engine/realtime_engine.h"
#include "autopilot/autopilot.h"
#include "database/database.h"
#include "models/models.h"

namespace torvex::autopilot {

enum class RunnerPhase : std::uint8_t { Cruising, Preparing, Transitioning };

struct Transition {
  std::optional<std::uint64_t> boundary_frame;
  TimePoint started_at{};
  double start_frame = 0.0;
  double fade_beats = 0.0;
  double fade_secs = 0.5;
  float outgoing_start_volume = 0.0f;
  float incoming_target_volume = 0.0f;
  bool incoming_started = false;
  bool swap_done = false;
  bool echo_done = false;
  bool degenerate = false;
  bool use_stem_swap = false;
};

class SetRunner {
 public:
  SetRunner(Autopilot& autopilot, std::shared_ptr<audio_engine::RealtimeEngine> engine, database::Database db,
            Tuning tuning);

  // The tick loop; returns when the set is stopped.
  void run();
  // True when the set resumes, false when it is stopped while paused.
  bool enter_paused(const std::string& reason);

  models::Track current_track;
  std::optional<models::Track> next_track;
  std::size_t current_deck = 0;
  float house_volume = 0.75f;
  std::array<float, 2> last_volume{};
  float last_crossfader = 0.0f;
  std::array<bool, 2> last_low_kill{};
  std::array<bool, 2> expected_playing{};
  std::array<TimePoint, 2> grace_until{};
  std::array<std::optional<double>, 2> last_position{};
  std::optional<TimePoint> duck_grace_until;
  TimePoint last_tick_at{};

 private:
  std::size_t partner() const noexcept { return 1 - current_deck; }
  audio_engine::DeckRuntimeSnapshot snapshot(std::size_t deck) const;
  // The rate at which deck `follower`'s track meets the tempo deck `master`
  // plays at, as the beat sync computes it; none without both tempos.
  std::optional<float> tempo_ratio(std::size_t follower, std::size_t master) const;
  void send(audio_engine::RenderCommand command);
  void grace(std::size_t deck, bool playing);
  void publish_next_absent();

  void pick_next();
  void exclude_next_and_repick();
  std::optional<std::string> mixer_takeover(const audio_engine::ParamFrame& p);
  std::optional<std::string> transport_takeover(std::size_t deck, const audio_engine::DeckRuntimeSnapshot& s,
                                                double allowed_advance);
  void tick_cruising(const audio_engine::DeckRuntimeSnapshot& current);
  void tick_preparing(const audio_engine::DeckRuntimeSnapshot& current,
                      const audio_engine::DeckRuntimeSnapshot& incoming);
  void prepare_incoming(const audio_engine::DeckRuntimeSnapshot& current,
                        const audio_engine::DeckRuntimeSnapshot& incoming);
  void arm(const audio_engine::DeckRuntimeSnapshot& outgoing);
  void start_transition(std::optional<std::uint64_t> boundary, const audio_engine::DeckRuntimeSnapshot& outgoing,
                        double fade_secs);
  void tick_transitioning(const audio_engine::DeckRuntimeSnapshot& outgoing,
                          const audio_engine::DeckRuntimeSnapshot& incoming);
  void finish_transition(const audio_engine::DeckRuntimeSnapshot& incoming);
  void maybe_announce();
  void resume_from_decks();

  Autopilot& autopilot_;
  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
  audio_engine::AtomicParams params_;
  database::Database db_;
  Tuning tuning_;
  RunnerPhase phase_ = RunnerPhase::Cruising;
  std::optional<TimePoint> load_started_;
  bool use_stem_swap_ = false;
  Transition transition_;
};

inline constexpr double kFrameRate = 48000.0;

inline audio_engine::EngineDeck engine_deck(std::size_t deck) {
  return deck == 0 ? audio_engine::EngineDeck::A : audio_engine::EngineDeck::B;
}
// The snapshot's stretch ratio, at least 0.01; 1 when absent.
inline double stretch_of(const audio_engine::DeckRuntimeSnapshot& s) {
  return s.stretch_ratio ? std::max(static_cast<double>(*s.stretch_ratio), 0.01) : 1.0;
}

// The deck letters of log details ("a", "b") and of takeover reasons ("A", "B").
std::string deck_letter(std::size_t deck);
std::string deck_upper(std::size_t deck);
// The deck's first beat as a frame of its current audio.
std::uint64_t cue_frame(const audio_engine::DeckRuntimeSnapshot& s);
// The same in a rendering of the deck's track stretched by `stretch_ratio`.
std::uint64_t cue_frame(const audio_engine::DeckRuntimeSnapshot& s, double stretch_ratio);
// Whether the deck's track played to its end by itself: it stands within
// 0.25 s of the end, or its playhead ran past the end.
bool track_ended(const audio_engine::DeckRuntimeSnapshot& s);

}  // namespace torvex::autopilot
