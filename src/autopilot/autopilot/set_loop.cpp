// One set from its first track to its stop: the opening, the tick loop with
// its requests and the user-takeover tests, preparing the incoming deck,
// pausing and resuming.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "announce/announce.h"
#include "audio_engine/beat_sync.h"
#include "audio_engine/keylock_stretch.h"
#include "autopilot/set_runner.h"

namespace torvex::autopilot {

using audio_engine::EngineDeck;
using nlohmann::json;

namespace {

constexpr double kEndFrames = 12000.0;      // 0.25 s
constexpr double kBackwardFrames = 36000.0;  // 0.75 s
constexpr auto kLibraryRetry = std::chrono::milliseconds(2000);
constexpr auto kOpeningPoll = std::chrono::milliseconds(20);
constexpr auto kOpeningTimeout = std::chrono::milliseconds(12000);
constexpr auto kPausedWait = std::chrono::milliseconds(300);

std::string two_decimals(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
  return buffer;
}

// JSON null stands for a missing value, so the key stays in the log entry.
json optional_number(const std::optional<float>& value) {
  return value ? json(static_cast<double>(*value)) : json(nullptr);
}

// A library track for a deck's file, or its synthetic record.
models::Track track_for_deck(const database::Database& db, const audio_engine::DeckRuntimeSnapshot& s) {
  // A failed lookup and a path the library does not hold end alike, in the synthetic record. That
  // record has no id, so the set neither adds it to the history nor records a play for it.
  if (s.track_path) {
    auto found = db.get_track_by_path(*s.track_path);
    if (found && found->has_value()) return **found;
  }
  return synthetic_track_for_snapshot(s);
}

}  // namespace

std::string deck_letter(std::size_t deck) { return deck == 0 ? "a" : "b"; }
std::string deck_upper(std::size_t deck) { return deck == 0 ? "A" : "B"; }

std::uint64_t cue_frame(const audio_engine::DeckRuntimeSnapshot& s) { return cue_frame(s, stretch_of(s)); }

// The offset is in seconds of the unstretched track, so it is divided by the stretch to find the
// beat in the rendering: 0.5 s at a ratio of 1.25 is 0.4 s, frame 19,200. A missing or negative
// offset gives frame 0, and the floor of 0.01 keeps a zero ratio from dividing by zero.
std::uint64_t cue_frame(const audio_engine::DeckRuntimeSnapshot& s, double stretch_ratio) {
  const double offset = std::max(s.first_beat_offset_seconds.value_or(0.0), 0.0);
  const double frame = std::round(offset / std::max(stretch_ratio, 0.01) * kFrameRate);
  return frame > 0.0 ? static_cast<std::uint64_t>(frame) : 0;
}

// A stopped deck counts as ended within its last 0.25 s, a playing one only from its full length
// on. With 10,000,000 frames, a deck at 9,990,000 has ended if stopped but not if still playing.
// False without a track or a known length.
bool track_ended(const audio_engine::DeckRuntimeSnapshot& s) {
  if (!s.track_length_frames || !s.track_path) return false;
  // The engine keeps a deck that ran past its end playing silence: a
  // playhead past the end is as good as stopped.
  const bool stands = !s.playing || s.position_frames >= *s.track_length_frames;
  return stands && s.position_frames >= *s.track_length_frames - kEndFrames;
}

// ---- the opening ------------------------------------------------------------------

void Autopilot::run_set() {
  // The set works on this copy to its end. Each early exit below logs first and then calls
  // finish_set(), which brings the state back to off; both take the mutex themselves, so neither
  // may be called inside a guarded block.
  Tuning tuning;
  {
    auto guard = lock();
    tuning = shared_.tuning;
  }
  auto engine = audio_engine::running_engine();
  if (!engine) {
    log("abort", json{{"reason", "realtime engine unavailable"}});
    finish_set();
    return;
  }
  std::optional<std::filesystem::path> data_dir;
  {
    auto guard = lock();
    data_dir = shared_.data_dir;
  }
  if (!data_dir) {
    log("abort", json{{"reason", "no data dir"}});
    finish_set();
    return;
  }
  auto opened = database::Database::open(*data_dir / "music_library.db");
  if (!opened) {
    log("abort", json{{"reason", "library db: " + opened.error().to_string()}});
    finish_set();
    return;
  }
  database::Database db = std::move(*opened);
  log("planning", json::object());

  audio_engine::AtomicParams params = engine->params();
  const auto snap_a = engine->deck_snapshot(EngineDeck::A);
  const auto snap_b = engine->deck_snapshot(EngineDeck::B);
  const audio_engine::ParamFrame frame = params.load();

  // Deck index 0 is A and 1 is B, here and in the runner.
  std::size_t current = 0;
  models::Track track;
  if (snap_a.playing || snap_b.playing) {
    if (snap_a.playing && snap_b.playing) {
      // With both decks playing the louder one is kept, and A on equal volumes.
      current = frame.decks[1].volume > frame.decks[0].volume ? 1 : 0;
      const std::size_t other = 1 - current;
      // The deck is silenced before the Stop is sent, and the baseline read further down already
      // contains this zero.
      params.set_deck_volume(engine_deck(other), 0.0f);
      engine->command(audio_engine::Stop{engine_deck(other)});
      log("adopt_stop_second_deck", json{{"kept", deck_letter(current)}, {"stopped", deck_letter(other)}});
    } else {
      current = snap_a.playing ? 0 : 1;
    }
    const auto& adopted = current == 0 ? snap_a : snap_b;
    track = track_for_deck(db, adopted);
    log("adopt_current",
        json{{"deck", deck_letter(current)}, {"title", track.title}, {"path", adopted.track_path.value_or("")}});
  } else {
    // Each round tries one track and ends in a playing deck, a stop, or another round. Queued ids
    // are used up one per round, so a queued track that fails to load gives way to the next id and
    // then to the library choice.
    for (;;) {
      std::optional<std::int64_t> queued;
      EnergyArc arc{};
      std::vector<std::int64_t> excluded;
      {
        auto guard = lock();
        // A stop is noticed only here, so one that arrives during a load or the library wait takes
        // effect when that round is over. The mutex is released first because log() takes it.
        if (shared_.stop_requested) {
          guard.unlock();
          log("stopped", json{{"during", "planning"}});
          finish_set();
          return;
        }
        if (!shared_.queue_override.empty()) {
          queued = shared_.queue_override.front();
          shared_.queue_override.pop_front();
        }
        arc = shared_.energy_arc;
        excluded = shared_.excluded_track_ids;
      }
      std::optional<models::Track> opening;
      if (queued) {
        // An id that cannot be read leaves `opening` empty, and the library choice below steps in.
        if (auto found = db.get_track(*queued)) opening = std::move(*found);
      }
      if (!opening) opening = pick_opening_track(db, arc, excluded);
      if (!opening) {
        log("library_empty", json{{"retry_in_ms", 2000}});
        sleep_for(kLibraryRetry);
        continue;
      }
      log("load_opening", json{{"deck", "a"}, {"title", opening->title}, {"path", opening->path}});
      bool arrived = false;
      if (issue_load(*engine, db, EngineDeck::A, *opening)) {
        // issue_load returns before decoding is done, so the deck's own path tells when the track
        // has arrived. It is polled every 20 ms for at most 12 s; a refused load skips the wait
        // and counts as not arrived.
        const TimePoint deadline = now() + kOpeningTimeout;
        for (;;) {
          if (engine->deck_snapshot(EngineDeck::A).track_path == opening->path) {
            arrived = true;
            break;
          }
          if (now() >= deadline) break;
          sleep_for(kOpeningPoll);
        }
      }
      if (arrived) {
        params.set_deck_volume(EngineDeck::A, 0.75f);
        // Brings the bass back in case the deck was left with its low band killed.
        params.set_deck_eq_kill(EngineDeck::A, "low", false);
        engine->command(audio_engine::Play{EngineDeck::A});
        log("play_opening", json{{"deck", "a"}});
        current = 0;
        track = std::move(*opening);
        break;
      }
      log("load_failed", json{{"path", opening->path}});
      if (opening->id) {
        // Without this the same arc and library would choose the same unloadable track in the next
        // round.
        auto guard = lock();
        shared_.excluded_track_ids.push_back(*opening->id);
      }
    }
  }

  params.set_crossfader_position(0.0f);
  log("crossfader_centered", json{{"position", 0.0}});
  // The house volume is the level an emergency start gives the incoming deck. A deck adopted below
  // 0.1 is raised to 0.75 so that the set does not carry on near silence.
  float house = params.load().decks[current].volume;
  if (house < 0.1f) {
    params.set_deck_volume(engine_deck(current), 0.75f);
    log("raise_current_volume", json{{"deck", deck_letter(current)}, {"volume", 0.75}});
    house = 0.75f;
  }
  // Read after all of the writes above: an earlier reading would make the set's own crossfader and
  // volume changes look like the user's in the first tick.
  const audio_engine::ParamFrame baseline = params.load();

  {
    auto guard = lock();
    shared_.state = AutopilotState::Playing;
    shared_.phase = "cruising";
    shared_.current = TrackBrief::from_track(track);
    shared_.current_deck = deck_letter(current)[0];
    // An id enters the history once, even if an earlier entry already named the track.
    if (track.id && std::find(shared_.history_track_ids.begin(), shared_.history_track_ids.end(), *track.id) ==
                        shared_.history_track_ids.end()) {
      shared_.history_track_ids.push_back(*track.id);
    }
  }
  if (track.id) {
    std::string session;
    {
      auto guard = lock();
      // The session id is copied under the mutex and the database written after its release, so
      // control operations do not wait for the disk. A failed write is ignored.
      session = shared_.session_id;
    }
    (void)db.record_play(*track.id, session);
  }

  // The database moves into the runner; `db` must not be used below this line.
  SetRunner runner(*this, engine, std::move(db), tuning);
  runner.current_track = std::move(track);
  runner.current_deck = current;
  runner.house_volume = house;
  // The takeover tests compare against these values, so they must be filled before run(). The
  // grace period keeps the transport tests quiet while the engine catches up with the Play or Stop
  // just sent.
  for (std::size_t d = 0; d < 2; ++d) {
    runner.last_volume[d] = baseline.decks[d].volume;
    runner.last_low_kill[d] = baseline.decks[d].low_kill;
    runner.expected_playing[d] = d == current;
    runner.grace_until[d] = now() + tuning.user_grace;
  }
  runner.last_crossfader = baseline.crossfader_position;
  runner.last_tick_at = now();
  runner.run();
  finish_set();
}

// ---- the runner -------------------------------------------------------------------

SetRunner::SetRunner(Autopilot& autopilot, std::shared_ptr<audio_engine::RealtimeEngine> engine,
                     database::Database db, Tuning tuning)
    : autopilot_(autopilot),
      engine_(std::move(engine)),
      params_(engine_->params()),
      db_(std::move(db)),
      tuning_(tuning) {}

audio_engine::DeckRuntimeSnapshot SetRunner::snapshot(std::size_t deck) const {
  return engine_->deck_snapshot(engine_deck(deck));
}

// Reads both decks' parameters and snapshots afresh. A deck without a known tempo is passed on
// without a source, and the result may be empty, so callers need a fallback.
std::optional<float> SetRunner::tempo_ratio(std::size_t follower, std::size_t master) const {
  const audio_engine::ParamFrame p = params_.load();
  auto input = [&](std::size_t deck) {
    const audio_engine::DeckRuntimeSnapshot s = snapshot(deck);
    audio_engine::beat_sync::SyncDeckInput in;
    in.sync_enabled = p.decks[deck].sync_enabled;
    in.rate = p.decks[deck].rate;
    if (s.bpm) in.source = audio_engine::beat_sync::SyncSource{s.bpm, s.first_beat_offset_seconds.value_or(0.0)};
    return in;
  };
  return audio_engine::beat_sync::tempo_ratio(input(follower), input(master));
}

void SetRunner::send(audio_engine::RenderCommand command) { engine_->command(std::move(command)); }

// To be called with each transport command the runner sends: snapshots lag behind commands, and
// without the grace the runner would take its own Play or Seek for the user's. Forgetting the last
// position keeps a seek from being measured as a jump.
void SetRunner::grace(std::size_t deck, bool playing) {
  grace_until[deck] = now() + tuning_.user_grace;
  expected_playing[deck] = playing;
  last_position[deck].reset();
}

// Clears only what the status shows; `next_track` is the caller's to reset. Takes the mutex, so it
// must not be held.
void SetRunner::publish_next_absent() {
  auto guard = autopilot_.lock();
  autopilot_.shared().next.reset();
  autopilot_.shared().next_loaded = false;
}

// Fills `next_track` from the queue first, then from the library. If neither gives a track,
// `next_track` stays as it was; the callers enter with it empty, and tick_cruising asks again on
// its next tick.
void SetRunner::pick_next() {
  std::optional<std::int64_t> queued;
  std::vector<std::int64_t> history;
  std::vector<std::int64_t> excluded;
  EnergyArc arc{};
  {
    auto guard = autopilot_.lock();
    Shared& s = autopilot_.shared();
    // The id is removed whether or not it turns out to be known, so a bad one cannot block the
    // queue.
    if (!s.queue_override.empty()) {
      queued = s.queue_override.front();
      s.queue_override.pop_front();
    }
    history = s.history_track_ids;
    excluded = s.excluded_track_ids;
    arc = s.energy_arc;
  }
  std::optional<Choice> choice;
  if (queued) {
    if (auto found = db_.get_track(*queued)) {
      // A queued track bypasses eligibility, tempo window and history.
      choice = Choice{std::move(*found), false};
    } else {
      autopilot_.log("queue_override_unknown_id", json{{"track_id", *queued}});
    }
  }
  if (!choice) choice = pick_next_track(db_, current_track, history, excluded, arc);
  if (!choice) {
    publish_next_absent();
    return;
  }
  if (choice->looped_history) {
    autopilot_.log("loop_history", json{{"reason", "library exhausted for this session"}});
  }
  const models::Track& t = choice->track;
  autopilot_.log("picked_next", json{{"title", t.title},
                                     {"artist", t.artist},
                                     {"bpm", optional_number(t.bpm)},
                                     {"key", t.key ? json(*t.key) : json(nullptr)},
                                     {"track_id", t.id ? json(*t.id) : json(nullptr)}});
  {
    auto guard = autopilot_.lock();
    autopilot_.shared().next = TrackBrief::from_track(t);
    autopilot_.shared().next_loaded = false;
  }
  // Must come last: `t` refers to the track inside `choice`, and this moves it away.
  next_track = std::move(choice->track);
}

// Puts the track on the shared exclusion list, so that the library choice cannot return to it, and
// picks another. A track without an id has nothing to exclude. The exclusion comes before the pick
// because pick_next copies the list.
void SetRunner::exclude_next_and_repick() {
  if (next_track && next_track->id) {
    auto guard = autopilot_.lock();
    autopilot_.shared().excluded_track_ids.push_back(*next_track->id);
  }
  next_track.reset();
  publish_next_absent();
  pick_next();
  // Back to cruising, where tick_cruising will load the new choice; staying in Preparing would
  // wait for a track that no load was issued for.
  if (phase_ == RunnerPhase::Preparing) phase_ = RunnerPhase::Cruising;
}

// Compares with the values the runner last wrote or accepted, so each of its own mixer writes must
// also update last_volume, last_low_kill or last_crossfader. Small moves add up because nothing is
// refreshed here: from 0.75, a move to 0.76 passes, but a further one to 0.78 is 0.03 away and is
// reported.
std::optional<std::string> SetRunner::mixer_takeover(const audio_engine::ParamFrame& p) {
  for (std::size_t d = 0; d < 2; ++d) {
    const float volume = p.decks[d].volume;
    if (std::fabs(last_volume[d] - volume) > tuning_.volume_move_threshold) {
      return "deck " + deck_upper(d) + " volume moved (" + two_decimals(last_volume[d]) + " \u2192 " +
             two_decimals(volume) + ")";
    }
    if (p.decks[d].low_kill != last_low_kill[d]) return "deck " + deck_upper(d) + " low-kill flipped";
  }
  if (std::fabs(last_crossfader - p.crossfader_position) > tuning_.crossfader_move_threshold) {
    return "crossfader moved (" + two_decimals(last_crossfader) + " \u2192 " + two_decimals(p.crossfader_position) +
           ")";
  }
  return std::nullopt;
}

// Compares what the runner expects of the deck with what it does. `allowed_advance` is the
// furthest, in frames, that the playhead may have moved since the last tick.
std::optional<std::string> SetRunner::transport_takeover(std::size_t deck, const audio_engine::DeckRuntimeSnapshot& s,
                                                         double allowed_advance) {
  // Inside the grace period nothing is reported, but the position is still followed, so the first
  // test afterwards starts from a recent value.
  if (now() < grace_until[deck]) {
    last_position[deck] = s.position_frames;
    return std::nullopt;
  }
  // True only when the deck is stopped and was expected to be.
  if (expected_playing[deck] == s.playing && !s.playing) {
    last_position[deck].reset();
    return std::nullopt;
  }
  if (expected_playing[deck] && s.playing) {
    // Up to 0.75 s backwards is tolerated. The position is stored only if the test passes, and
    // after a reset the first tick has nothing to compare with and just records it.
    if (last_position[deck] && (s.position_frames < *last_position[deck] - kBackwardFrames ||
                                s.position_frames > *last_position[deck] + allowed_advance)) {
      return "deck " + deck_upper(deck) + " playhead jumped (seek/loop)";
    }
    last_position[deck] = s.position_frames;
    return std::nullopt;
  }
  if (s.playing) return "deck " + deck_upper(deck) + " transport changed (stopped \u2192 playing)";
  // A deck expected to play that stopped at its end ran out by itself; run() deals with that, and
  // only a stop elsewhere in the track is the user's.
  if (track_ended(s)) {
    last_position[deck].reset();
    return std::nullopt;
  }
  return "deck " + deck_upper(deck) + " transport changed (playing \u2192 stopped)";
}

// One tick takes the requests, looks for a takeover, rescues an ended track, publishes the status,
// and then does the work of the phase. The order matters: a takeover must be found before the
// runner writes to the mixer again, or its write would cover the user's move.
void SetRunner::run() {
  for (;;) {
    bool stop = false;
    bool skip = false;
    bool repick = false;
    std::optional<std::string> pause;
    {
      auto guard = autopilot_.lock();
      Shared& s = autopilot_.shared();
      // The stop flag is only read, and finish_set() clears it after run() returns. The other
      // requests are taken and cleared, so each acts once.
      stop = s.stop_requested;
      pause = std::exchange(s.pause_request, std::nullopt);
      skip = std::exchange(s.skip_requested, false);
      repick = std::exchange(s.repick_requested, false);
    }
    if (stop) {
      autopilot_.log("stopped", json{{"music", "left playing"}});
      return;
    }
    if (pause) {
      // False means that a stop came during the pause. After a resume the loop starts over, since
      // decks and baselines have changed.
      if (enter_paused(*pause)) continue;
      return;
    }
    // During a transition the request is dropped, not kept for later, as its flag is already
    // cleared.
    if (skip) {
      if (phase_ == RunnerPhase::Transitioning) {
        autopilot_.log("skip_ignored", json{{"reason", "transition already running"}});
      } else {
        autopilot_.log("skip_next", json{{"skipped", next_track ? json(next_track->title) : json(nullptr)}});
        // A track already on the partner deck stays there until the next load.
        exclude_next_and_repick();
      }
    }
    // Unlike a skip, this does not exclude the dropped track, so it may be chosen again. A track
    // already being loaded or prepared is left alone.
    if (repick && phase_ == RunnerPhase::Cruising && next_track) {
      autopilot_.log("repick_soft", json{{"dropped", next_track->title}});
      next_track.reset();
      publish_next_absent();
      pick_next();
    }

    const auto cur = snapshot(current_deck);
    const auto part = snapshot(partner());
    const audio_engine::ParamFrame p = params_.load();
    const TimePoint t = now();
    // A voice line ducks the decks, so while it runs, and for the grace period after it, the
    // volumes are accepted as they are. Low kills and crossfader are still tested.
    if (announce::duck_in_flight()) duck_grace_until = t + tuning_.user_grace;
    if (duck_grace_until && t < *duck_grace_until) {
      last_volume = {p.decks[0].volume, p.decks[1].volume};
    }

    std::optional<std::string> reason = mixer_takeover(p);
    if (!reason) {
      const double elapsed = std::chrono::duration<double>(t - last_tick_at).count();
      last_tick_at = t;
      // Measured from the real time since the last tick, so a late tick is not mistaken for a
      // seek. After 250 ms the limit is 0.25 x 48,000 x 2.5 = 30,000 frames plus 48,000 for the 1
      // s tolerance, 78,000 in all.
      const double allowed = elapsed * kFrameRate * 2.5 + tuning_.seek_tolerance_seconds * kFrameRate;
      reason = transport_takeover(current_deck, cur, allowed);
      if (!reason) reason = transport_takeover(partner(), part, allowed);
    }
    if (reason) {
      autopilot_.log("override_detected", json{{"reason", *reason}});
      if (enter_paused(*reason)) continue;
      return;
    }

    // If the incoming deck already plays in the transition, the music goes on and the end of the
    // outgoing track needs no rescue.
    if (track_ended(cur) && !(phase_ == RunnerPhase::Transitioning && transition_.incoming_started)) {
      if (next_track && part.track_path == next_track->path) {
        const std::size_t incoming = partner();
        // prepare_incoming may have left this deck silent with its bass killed, so both are undone
        // before Play. The last_ values follow, or the next tick would report them as the user's
        // moves.
        params_.set_deck_eq_kill(engine_deck(incoming), "low", false);
        last_low_kill[incoming] = false;
        const float v = std::clamp(house_volume, 0.0f, 1.0f);
        params_.set_deck_volume(engine_deck(incoming), v);
        last_volume[incoming] = v;
        send(audio_engine::Play{engine_deck(incoming)});
        grace(incoming, true);
        maybe_announce();
        autopilot_.log("emergency_start",
                       json{{"deck", deck_letter(incoming)}, {"reason", "outgoing ended before the fade"}});
        finish_transition(snapshot(incoming));
      } else {
        // With no next track on the partner deck, the current one starts again from its first
        // beat, and cruising can go on looking for another.
        send(audio_engine::Seek{engine_deck(current_deck), cue_frame(cur)});
        grace(current_deck, true);
        autopilot_.log("loop_current", json{{"reason", "no loaded next track when the outgoing ended"}});
      }
      // The next tick comes after the usual sleep, once the render took the
      // command: at once it would see the same ended deck and send again.
      sleep_for(tuning_.tick_interval);
      continue;
    }

    // Reached when the runner itself expects the deck to be stopped, as after a resume with
    // neither deck playing: resume_from_decks records that, and once the grace period is over the
    // deck is started.
    if (cur.track_path && !cur.playing && !expected_playing[current_deck] && !(t < grace_until[current_deck])) {
      send(audio_engine::Play{engine_deck(current_deck)});
      grace(current_deck, true);
      autopilot_.log("restart_current",
                     json{{"deck", deck_letter(current_deck)}, {"reason", "current deck was not playing (never dead air)"}});
    }

    {
      auto guard = autopilot_.lock();
      Shared& s = autopilot_.shared();
      // An unknown length is published as infinity, a playhead past the end as 0.
      s.remaining_seconds = cur.track_length_frames
                                ? std::max((*cur.track_length_frames - cur.position_frames) / kFrameRate, 0.0)
                                : std::numeric_limits<double>::infinity();
      s.phase = phase_ == RunnerPhase::Transitioning ? "transitioning"
                : phase_ == RunnerPhase::Preparing   ? "preparing"
                                                     : "cruising";
    }

    switch (phase_) {
      case RunnerPhase::Transitioning: tick_transitioning(cur, part); break;
      case RunnerPhase::Cruising: tick_cruising(cur); break;
      case RunnerPhase::Preparing: tick_preparing(cur, part); break;
    }
    // The phase is read after the tick, so a tick that has just begun a transition is already
    // followed by the short sleep.
    sleep_for(phase_ == RunnerPhase::Transitioning ? tuning_.transition_tick_interval : tuning_.tick_interval);
  }
}

void SetRunner::tick_cruising(const audio_engine::DeckRuntimeSnapshot& current) {
  // Picks as soon as there is nothing to play next, long before the load, so the status can show
  // the choice early.
  if (!next_track) pick_next();
  if (!current.track_length_frames) return;
  const double length = *current.track_length_frames / kFrameRate;
  const double outro = outro_seconds(tuning_, length, current.bpm);
  // A short track looks ahead by a third of its length at most: 60 s gives 19.8 s instead of 60 s.
  const double ahead = length < tuning_.short_track_seconds ? std::min(length * 0.33, tuning_.load_ahead_seconds)
                                                             : tuning_.load_ahead_seconds;
  const double remaining = std::max((*current.track_length_frames - current.position_frames) / kFrameRate, 0.0);
  // A 300 s track at 128 BPM has an outro of 45 s, as 15 % of its length exceeds the 30 s that 64
  // beats take; the load is issued with 105 s left.
  if (remaining > outro + ahead || !next_track) return;
  autopilot_.log("load_next",
                 json{{"deck", deck_letter(partner())}, {"title", next_track->title}, {"path", next_track->path}});
  auto loaded = issue_load(*engine_, db_, engine_deck(partner()), *next_track);
  if (loaded) {
    phase_ = RunnerPhase::Preparing;
    load_started_ = now();
    return;
  }
  autopilot_.log("repick_after_load_failure", json{{"path", next_track->path}, {"error", loaded.error().to_string()}});
  exclude_next_and_repick();
}

// Two stages share this phase, told apart by `load_started_`: while it is set the track is still
// awaited on the deck; prepare_incoming clears it, and from then on each tick calls arm().
void SetRunner::tick_preparing(const audio_engine::DeckRuntimeSnapshot& current,
                               const audio_engine::DeckRuntimeSnapshot& incoming) {
  if (!next_track) {
    phase_ = RunnerPhase::Cruising;
    return;
  }
  if (load_started_) {
    if (incoming.track_path == next_track->path) {
      prepare_incoming(current, incoming);
    } else if (now() - *load_started_ > tuning_.load_timeout) {
      autopilot_.log("repick_after_load_failure", json{{"path", next_track->path}, {"error", "load timed out"}});
      exclude_next_and_repick();
      phase_ = RunnerPhase::Cruising;
    }
    return;
  }
  arm(current);
}

void SetRunner::prepare_incoming(const audio_engine::DeckRuntimeSnapshot& current,
                                 const audio_engine::DeckRuntimeSnapshot& incoming) {
  std::optional<TransitionStyle> style;
  // The settings row wins over the shared value; a missing, failed or unreadable row leaves the
  // shared one in force. The result is written back, so the status and later transitions see the
  // same style.
  if (auto stored = db_.get_setting("autopilot.transition_style"); stored && *stored) {
    style = parse_transition_style(**stored);
  }
  {
    auto guard = autopilot_.lock();
    if (!style) style = autopilot_.shared().transition_style;
    autopilot_.shared().transition_style = *style;
  }
  use_stem_swap_ = false;
  if (*style == TransitionStyle::StemSwap) {
    // Both decks need stems. Otherwise this one transition becomes a crossfade, while the chosen
    // style stays stored for the next.
    use_stem_swap_ = current.has_stems && incoming.has_stems;
    if (!use_stem_swap_) {
      const char* why = current.has_stems   ? "incoming deck has no stem lanes"
                        : incoming.has_stems ? "outgoing deck has no stem lanes"
                                             : "neither deck has stem lanes";
      autopilot_.log("stem_swap_fallback", json{{"reason", why},
                                                {"outgoing_has_stems", current.has_stems},
                                                {"incoming_has_stems", incoming.has_stems}});
    }
  }
  const std::size_t in = partner();
  const EngineDeck deck = engine_deck(in);
  params_.set_keylock(deck, true);
  const audio_engine::DeckParamFrame dp = params_.load().decks[in];
  // Stretched for the tempo it is about to be synced to, not for the rate
  // the deck's last track left: the sync then finds it made already, and a
  // track at the set's tempo is not stretched at all.
  const float ratio = tempo_ratio(in, current_deck).value_or(dp.sync_enabled ? dp.sync_rate : dp.rate);
  engine_->request_keylocked_audio_refresh(deck, ratio);
  engine_->set_sync(deck, true);
  // Silent before the seek, and recorded at once so that mixer_takeover does not report the
  // runner's own write.
  params_.set_deck_volume(deck, 0.0f);
  last_volume[in] = 0.0f;
  std::array<bool, 4> kills{};
  if (use_stem_swap_) {
    // In a stem swap the low band stays open and two of the four lanes are held back instead; in a
    // crossfade the whole low band is killed until the transition.
    params_.set_deck_eq_kill(deck, "low", false);
    last_low_kill[in] = false;
    params_.set_deck_stems_enabled(deck, true);
    kills = {false, true, false, true};
  } else {
    params_.set_deck_eq_kill(deck, "low", true);
    last_low_kill[in] = true;
  }
  // Written for both styles: in a crossfade all four are false, which clears kills left from an
  // earlier stem swap.
  for (std::size_t lane = 0; lane < 4; ++lane) params_.set_deck_stem_kill(deck, lane, kills[lane]);
  // The first beat in the rendering just asked for: `incoming` was read
  // before it and holds the ratio of the deck's previous rendering (1 after
  // a load), whose first beat lies up to a few hundred frames elsewhere.
  const std::uint64_t cue = cue_frame(incoming, audio_engine::keylock_stretch_ratio(ratio));
  // Cued without starting: the deck waits there, silent.
  send(audio_engine::Seek{deck, cue, false});
  send(audio_engine::Pause{deck});
  // The partner is now expected to stand still; if it plays after the grace period, that counts as
  // a takeover.
  grace(in, false);
  {
    auto guard = autopilot_.lock();
    autopilot_.shared().next_loaded = true;
  }
  autopilot_.log("prep_incoming", json{{"deck", deck_letter(in)},
                                       {"keylock", true},
                                       {"sync", true},
                                       {"volume", 0.0},
                                       {"low_kill", !use_stem_swap_},
                                       {"transition_style", use_stem_swap_ ? "stem_swap" : "crossfade"},
                                       {"stem_kills", kills},
                                       {"cue_frame", cue},
                                       {"first_beat_offset_s", incoming.first_beat_offset_seconds
                                                                   ? json(*incoming.first_beat_offset_seconds)
                                                                   : json(nullptr)}});
  // Moves tick_preparing on to arm(); left set, the deck would be prepared again on each tick.
  load_started_.reset();
}

// ---- pause and resume -------------------------------------------------------------

bool SetRunner::enter_paused(const std::string& reason) {
  {
    // The state is published before the event is logged, and the mutex released in between because
    // log() takes it. The decks are not touched, so what plays goes on playing.
    auto guard = autopilot_.lock();
    Shared& s = autopilot_.shared();
    s.state = AutopilotState::Paused;
    s.phase.reset();
    s.paused_reason = reason;
  }
  autopilot_.log("paused", json{{"reason", reason}});
  auto guard = autopilot_.lock();
  for (;;) {
    Shared& s = autopilot_.shared();
    // Stop is tested before resume and wins if both are set. Its flag stays set for finish_set()
    // to clear.
    if (s.stop_requested) return false;
    if (s.resume_requested) {
      s.resume_requested = false;
      s.paused_reason.reset();
      s.state = AutopilotState::Playing;
      // resume_from_decks takes the mutex itself, so holding it here would deadlock.
      guard.unlock();
      resume_from_decks();
      return true;
    }
    // Releases the mutex while waiting and returns on a notify or after 300 ms. The flags are read
    // again either way, so a spurious wake-up does no harm.
    autopilot_.signal().wait_for(guard, kPausedWait);
  }
}

// The user may have changed anything during the pause, so the runner takes the decks as they are:
// it settles which one is current, reads new baselines and begins again in cruising without a next
// track. If neither deck plays, the current deck stays the same.
void SetRunner::resume_from_decks() {
  const auto a = snapshot(0);
  const auto b = snapshot(1);
  const audio_engine::ParamFrame p = params_.load();
  // The deck this resume stops is expected stopped: a snapshot taken before
  // the engine has run the Stop would still say it plays, and the first tick
  // after the grace would take the Stop for the user's.
  std::optional<std::size_t> stopped_here;
  if (a.playing && b.playing) {
    // Both decks play when the pause fell in a transition, for example. The louder one is kept, A
    // on equal volumes, and the other is stopped with its bass and stem kills lifted.
    const std::size_t kept = p.decks[1].volume > p.decks[0].volume ? 1 : 0;
    const std::size_t stopped = 1 - kept;
    const EngineDeck deck = engine_deck(stopped);
    params_.set_deck_volume(deck, 0.0f);
    send(audio_engine::Stop{deck});
    params_.set_deck_eq_kill(deck, "low", false);
    for (std::size_t lane = 0; lane < 4; ++lane) params_.set_deck_stem_kill(deck, lane, false);
    autopilot_.log("resume_completed_handover", json{{"kept", deck_letter(kept)}, {"stopped", deck_letter(stopped)}});
    current_deck = kept;
    stopped_here = stopped;
  } else if (a.playing) {
    current_deck = 0;
  } else if (b.playing) {
    current_deck = 1;
  }
  const auto cur = snapshot(current_deck);
  // The track record is kept while the deck still holds the same file, which spares a lookup.
  if (!(cur.track_path && *cur.track_path == current_track.path)) current_track = track_for_deck(db_, cur);
  // Read after the writes above, for the same reason as at the start of a set. An empty
  // `stopped_here` differs from every index, so without a Stop each snapshot alone decides.
  const audio_engine::ParamFrame baseline = params_.load();
  for (std::size_t d = 0; d < 2; ++d) {
    last_volume[d] = baseline.decks[d].volume;
    last_low_kill[d] = baseline.decks[d].low_kill;
    expected_playing[d] = stopped_here != d && snapshot(d).playing;
    last_position[d].reset();
    grace_until[d] = now() + tuning_.user_grace;
  }
  last_crossfader = baseline.crossfader_position;
  // The user's level becomes the new house volume, held to at least 0.1 so that a fader pulled
  // down does not make later tracks inaudible.
  house_volume = std::max(baseline.decks[current_deck].volume, 0.1f);
  last_tick_at = now();
  // The earlier choice was made for a deck and track that may have changed; the first cruising
  // tick picks again.
  next_track.reset();
  phase_ = RunnerPhase::Cruising;
  load_started_.reset();
  use_stem_swap_ = false;
  {
    auto guard = autopilot_.lock();
    Shared& s = autopilot_.shared();
    s.current = TrackBrief::from_track(current_track);
    s.current_deck = deck_letter(current_deck)[0];
    s.next.reset();
    s.next_loaded = false;
  }
  autopilot_.log("resumed", json::object());
}

}  // namespace torvex::autopilot
