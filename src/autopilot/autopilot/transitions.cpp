// Mixing one track into the next: arming on a phrase boundary of the outro,
// the equal-power fade with its half-way bass or stem swap and the echo out,
// the handover at the end; and the announcement at the start.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "autopilot/set_runner.h"
#include "fx_suite/fx_suite.h"
#include "loop_math/loop_math.h"

namespace torvex::autopilot {

using audio_engine::EngineDeck;
using nlohmann::json;

namespace {

// Carries a set from the track on air to the one cued on the partner deck. While the set cruises,
// arm chooses when and how long to fade and start_transition stores that plan in transition_ and
// changes the phase. tick_transitioning then starts the incoming deck on one call and moves the
// volumes on later ones, until full progress calls finish_transition, which swaps the deck roles
// and returns to cruising. last_volume and last_low_kill follow the levels and low kills written
// here. State shared with the autopilot is touched under its lock.
constexpr std::uint32_t kPhraseBeats = 16;
// Ticks ahead of the boundary at which the incoming start is handed to the
// render, which starts it in the block where the outgoing reaches it.
constexpr double kScheduleTicks = 3.0;
// The fastest a deck plays (rate 1 + 50 %).
constexpr double kFastestSpeed = 1.5;

// Zero, negative and NaN tempos count as unknown, because the callers divide by the result or
// choose the beat-based path on its presence.
std::optional<double> known_bpm(const audio_engine::DeckRuntimeSnapshot& s) {
  if (s.bpm && *s.bpm > 0.0) return s.bpm;
  return std::nullopt;
}

double round_half_away(double x) { return std::round(x); }

}  // namespace

// The lead is the larger of a share of the track and a number of beats, or of fixed seconds when
// the tempo is unknown. The 40 % cap is applied last and so wins: if lead_beats were 64, a 128 BPM
// track would ask for 30 s, but a 60 s track gets at most 24 s.
double outro_seconds(const Tuning& tuning, double length_seconds, std::optional<double> bpm) {
  const double lead = bpm && *bpm > 0.0 ? tuning.lead_beats * 60.0 / *bpm : tuning.fallback_lead_seconds + 2.0;
  return std::min(std::max(length_seconds * tuning.min_lead_fraction, lead), length_seconds * 0.4);
}

// The length is settled in steps, and each later step may shorten it: whole bars within the tuned
// limits, then the cut for short tracks, then the time left after the boundary.
double fade_beats_for(const Tuning& tuning, const audio_engine::DeckRuntimeSnapshot& outgoing, double length_frames,
                      double boundary_frame) {
  const double bpm = outgoing.bpm.value_or(120.0);
  const double rate = stretch_of(outgoing);
  double beats = 0.0;
  // The negated test also catches NaN, which would otherwise pass through the rounding and the
  // clamp.
  if (!(std::isfinite(bpm) && bpm > 0.0)) {
    beats = tuning.fade_beats_min;
  } else {
    // Rounds to whole groups of four beats. With fade_seconds at 16, 124 BPM gives 33.07 beats,
    // which is 8.27 groups, so 8 groups or 32 beats.
    beats = 4.0 * round_half_away(bpm * tuning.fade_seconds / 60.0 / 4.0);
    beats = std::clamp(beats, static_cast<double>(tuning.fade_beats_min), static_cast<double>(tuning.fade_beats_max));
  }
  if (length_frames / kFrameRate < tuning.short_track_seconds) {
    beats = std::max(std::min(beats, static_cast<double>(tuning.fade_beats_min) / 2.0), 4.0);
  }
  // Keeps a quarter second in hand before the end of the track. With 10 s left after the boundary,
  // 9.75 s remain; at 120 BPM and rate 1 that holds 19.5 beats, so a 32-beat fade is cut to 19.5.
  // This cut is not rounded to bars again, and two beats is the least it leaves.
  const double available = std::max((length_frames - boundary_frame) / kFrameRate - 0.25, 0.5);
  const double seconds_per_beat = 60.0 / (std::isfinite(bpm) && bpm > 0.0 ? bpm : 120.0) / rate;
  if (beats * seconds_per_beat > available) beats = std::max(available / seconds_per_beat, 2.0);
  return beats;
}

// Decides on each call whether the transition begins now; returning without start_transition
// leaves the phase alone, so a later call can decide again. With both tempos known it looks for a
// phrase boundary in the outro, otherwise it fades by the clock near the end. A track of unknown
// length is never armed here.
void SetRunner::arm(const audio_engine::DeckRuntimeSnapshot& outgoing) {
  if (!outgoing.track_length_frames) return;
  const double length = *outgoing.track_length_frames;
  const double seconds = length / kFrameRate;
  const auto bpm = known_bpm(outgoing);
  const double outro_start = seconds - outro_seconds(tuning_, seconds, bpm);
  const double remaining = std::max((length - outgoing.position_frames) / kFrameRate, 0.0);
  const auto incoming_bpm = known_bpm(snapshot(partner()));
  if (bpm && incoming_bpm) {
    auto boundary = loop_math::compute_next_beat_boundary(kPhraseBeats, outgoing.position_frames, *bpm,
                                                          outgoing.first_beat_offset_seconds.value_or(0.0),
                                                          stretch_of(outgoing), kFrameRate);
    if (boundary && static_cast<double>(*boundary) < length) {
      const double boundary_secs = static_cast<double>(*boundary) / kFrameRate;
      // A boundary before the outro is passed over and a later call looks at a later one. The 0.05
      // s tolerance keeps a boundary that falls just short: with an outro from 180 s, 179.96 s is
      // taken and 172 s is not.
      if (boundary_secs + 0.05 < outro_start) return;
      const double fade_beats = fade_beats_for(tuning_, outgoing, length, static_cast<double>(*boundary));
      const double fade_secs = fade_beats * 60.0 / *bpm / stretch_of(outgoing);
      autopilot_.log("armed", json{{"boundary_frame", *boundary},
                                   {"boundary_secs", boundary_secs},
                                   {"outro_start_secs", outro_start},
                                   {"phrase_beats", kPhraseBeats},
                                   {"fade_beats", fade_beats},
                                   {"fade_secs", fade_secs}});
      start_transition(*boundary, outgoing, fade_secs);
      return;
    }
    // Reached when no phrase boundary lies before the end of the track. Once in the outro, the
    // fade starts without one, sized to what is left but at least 2 s unless the fallback lead is
    // shorter.
    if (outgoing.position_frames / kFrameRate >= outro_start) {
      const double fade_secs = std::min(std::max(remaining, 2.0), tuning_.fallback_lead_seconds);
      autopilot_.log("armed_eof_fallback", json{{"fade_secs", fade_secs}});
      start_transition(std::nullopt, outgoing, fade_secs);
    }
    return;
  }
  // At least one tempo is missing here, so beats cannot place the fade. It begins once no more
  // than the fade plus one second remains.
  const double fade = std::min(tuning_.fallback_lead_seconds, std::max(seconds * 0.4, 2.0));
  if (remaining > fade + 1.0) return;
  engine_->set_sync(engine_deck(partner()), false);
  start_transition(std::nullopt, outgoing, fade);
  // These two fields must be set after start_transition, which replaces the whole of transition_.
  // The degenerate flag makes the progress follow the clock even when the outgoing tempo is known
  // and fade_beats is above zero.
  transition_.fade_beats = bpm ? *bpm * fade / 60.0 * stretch_of(outgoing) : 0.0;
  transition_.degenerate = true;
}

void SetRunner::start_transition(std::optional<std::uint64_t> boundary,
                                 const audio_engine::DeckRuntimeSnapshot& outgoing, double fade_secs) {
  const auto bpm = known_bpm(outgoing);
  transition_ = Transition{};
  // Undoes the conversion made in arm, so the beat count survives the trip through seconds: 32
  // beats at 120 BPM and stretch 1 are 16 s, and 16 s give 32 beats again.
  transition_.fade_beats = bpm ? fade_secs * *bpm / 60.0 * stretch_of(outgoing) : 0.0;
  transition_.boundary_frame = boundary;
  transition_.started_at = now();
  transition_.start_frame = outgoing.position_frames;
  // The clock-based progress divides by this value, so it must stay above zero.
  transition_.fade_secs = std::max(fade_secs, 0.5);
  // The fade begins at the level last written for the outgoing deck, which avoids a jump on the
  // first step. The incoming deck aims for the house volume, or for the outgoing level if that is
  // higher.
  transition_.outgoing_start_volume = last_volume[current_deck];
  transition_.incoming_target_volume = std::max(house_volume, transition_.outgoing_start_volume);
  transition_.use_stem_swap = use_stem_swap_;
  phase_ = RunnerPhase::Transitioning;
}

// Does one step per call. Until the incoming deck has been started, a call either waits or starts
// it; after that each call works out the progress p from 0 to 1, sets both volumes from it and
// fires the echo, the swap and the handover as p passes their marks.
void SetRunner::tick_transitioning(const audio_engine::DeckRuntimeSnapshot& outgoing,
                                   const audio_engine::DeckRuntimeSnapshot& incoming) {
  Transition& tr = transition_;
  const std::size_t out = current_deck;
  const std::size_t in = partner();
  if (!tr.incoming_started) {
    audio_engine::Play play{engine_deck(in)};
    // The incoming deck starts at volume 0 and stays there until the curve
    // raises it: no raise by the engine, no volume move of the user's.
    play.raise_volume = false;
    // Waits until the boundary is close enough to hand over. With a 50 ms tick the window is 3 x
    // 0.05 x 1.5 = 0.225 s of track at the fastest speed. If the boundary has already been
    // reached, play.at stays unset.
    if (tr.boundary_frame && outgoing.position_frames < static_cast<double>(*tr.boundary_frame)) {
      const double tick = std::chrono::duration<double>(tuning_.transition_tick_interval).count();
      const double frames_left = static_cast<double>(*tr.boundary_frame) - outgoing.position_frames;
      if (frames_left > kScheduleTicks * tick * kFrameRate * kFastestSpeed) return;
      play.at = audio_engine::PlayAt{engine_deck(out), *tr.boundary_frame};
    }
    send(play);
    const EngineDeck out_deck = engine_deck(out);
    // Lanes follow the names logged below: 0 is the vocals and 2 the bass. The outgoing deck gives
    // up both as the incoming one starts.
    if (tr.use_stem_swap) {
      params_.set_deck_stem_kill(out_deck, 0, true);
      params_.set_deck_stem_kill(out_deck, 2, true);
    }
    grace(in, true);
    // Has to run before finish_transition, which clears the next track that the announcement
    // names.
    maybe_announce();
    // The start is sent a little early, so progress is counted from the boundary itself and not
    // from the position at this tick. Without a boundary the present position serves, and the
    // clock restarts for a timed fade.
    tr.start_frame = tr.boundary_frame ? static_cast<double>(*tr.boundary_frame) : outgoing.position_frames;
    tr.incoming_started = true;
    tr.started_at = now();
    const json boundary = tr.boundary_frame ? json(*tr.boundary_frame) : json(nullptr);
    const char* style = tr.use_stem_swap ? "stem_swap" : "crossfade";
    autopilot_.log("start_incoming", json{{"deck", deck_letter(in)},
                                          {"at_outgoing_frame", tr.start_frame},
                                          {"boundary_frame", boundary},
                                          {"degenerate", tr.degenerate},
                                          {"transition_style", style}});
    if (tr.use_stem_swap) {
      autopilot_.log("stem_swap", json{{"phase", "acapella_in"},
                                       {"outgoing", deck_letter(out)},
                                       {"incoming", deck_letter(in)},
                                       {"at_outgoing_frame", tr.start_frame},
                                       {"boundary_frame", boundary},
                                       {"outgoing_kills", {"vocals", "bass"}},
                                       {"incoming_kills", {"drums", "other"}}});
    }
    return;
  }

  double p = 0.0;
  if (tr.fade_beats > 0.0 && !tr.degenerate) {
    const double seconds_per_beat = outgoing.bpm ? 60.0 / std::max(*outgoing.bpm, 1.0) : 0.5;
    // Progress comes from the outgoing position, so the fade stands still when that deck does.
    // Before the boundary the difference is negative and is held at 0. At 120 BPM and stretch 1, 8
    // s past the start of a 32-beat fade is 16 beats, so p is 0.5.
    p = (std::max(outgoing.position_frames - tr.start_frame, 0.0) * stretch_of(outgoing) / kFrameRate) /
        seconds_per_beat / tr.fade_beats;
  } else {
    p = std::chrono::duration<double>(now() - tr.started_at).count() / tr.fade_secs;
  }
  p = std::clamp(p, 0.0, 1.0);
  // A track that has ended no longer advances its position, so without this the fade could stay
  // short of 1 and never hand over.
  if (track_ended(outgoing)) p = 1.0;

  // Cosine and sine keep the sum of the squared gains at 1. Half way, both are about 0.707, so an
  // outgoing level of 0.8 has fallen to about 0.57 where a straight line would give 0.4.
  const double angle = p * std::numbers::pi / 2.0;
  const float out_volume = std::clamp(static_cast<float>(static_cast<double>(tr.outgoing_start_volume) * std::cos(angle)), 0.0f, 1.0f);
  const float in_volume = std::clamp(static_cast<float>(static_cast<double>(tr.incoming_target_volume) * std::sin(angle)), 0.0f, 1.0f);
  params_.set_deck_volume(engine_deck(out), out_volume);
  params_.set_deck_volume(engine_deck(in), in_volume);
  last_volume[out] = out_volume;
  last_volume[in] = in_volume;

  // echo_done is set only when the trigger reports a state, so a failed trigger is tried again on
  // the next tick and finish_transition releases only an echo that did start.
  if (p >= 0.9 && !tr.echo_done) {
    const auto deck = out == 0 ? mcp_params::DeckId::A : mcp_params::DeckId::B;
    if (auto state = fx_suite::trigger_echo_out(*engine_, deck)) {
      tr.echo_done = true;
      autopilot_.log("fx_echo_out", json{{"deck", deck_letter(out)}, {"progress", p}, {"state", *state}});
    }
  }
  // Tested with at-least and a flag, so the swap happens once even if a late tick jumps from below
  // 0.5 straight to 1, and still before the handover below.
  if (p >= 0.5 && !tr.swap_done) {
    if (tr.use_stem_swap) {
      params_.set_deck_stem_kill(engine_deck(in), 1, false);
      params_.set_deck_stem_kill(engine_deck(in), 3, false);
      params_.set_deck_stem_kill(engine_deck(out), 3, true);
      autopilot_.log("stem_swap", json{{"phase", "full_swap"},
                                       {"progress", p},
                                       {"incoming_kills", json::array()},
                                       {"outgoing_kills", {"vocals", "bass", "other"}},
                                       {"outgoing_vol", out_volume},
                                       {"incoming_vol", in_volume}});
    } else {
      // Only one deck carries the low band at a time, since two bass lines together would clash
      // and add up in level.
      params_.set_deck_eq_kill(engine_deck(out), "low", true);
      params_.set_deck_eq_kill(engine_deck(in), "low", false);
      last_low_kill[out] = true;
      last_low_kill[in] = false;
      autopilot_.log("bass_swap", json{{"progress", p},
                                       {"outgoing_low_kill", true},
                                       {"incoming_low_kill", false},
                                       {"outgoing_vol", out_volume},
                                       {"incoming_vol", in_volume}});
    }
    tr.swap_done = true;
  }
  if (p >= 1.0) finish_transition(incoming);
}

// The order matters: the deck indices and the tempo ratio are read before anything changes, the
// echo is released while transition_ still knows about it, and the outgoing deck is put back to
// neutral for its next track. Then the incoming deck becomes the current one.
void SetRunner::finish_transition(const audio_engine::DeckRuntimeSnapshot& incoming) {
  const std::size_t out = current_deck;
  const std::size_t in = partner();
  const EngineDeck out_deck = engine_deck(out);
  const EngineDeck in_deck = engine_deck(in);
  // The track on air from here on keeps the set's tempo: the sync's tempo
  // ratio, read before the outgoing deck stops. Its synced rate would carry
  // the phase correction of the moment (up to 2 %), which then drifts the
  // set's tempo at every handover.
  const std::optional<float> held_rate = tempo_ratio(in, out);
  send(audio_engine::Stop{out_deck});
  grace(out, false);
  // The echo out sits on the effect rack that every deck plays through: it
  // ends with the outgoing track, or the incoming one would play on through
  // its high-pass and echo.
  if (transition_.echo_done) {
    mcp_params::FxTriggerParams release;
    release.deck = out == 0 ? mcp_params::DeckId::A : mcp_params::DeckId::B;
    release.trigger = mcp_params::FxTriggerParam::EchoOut;
    release.enabled = false;
    (void)fx_suite::apply_fx_trigger(*engine_, release);
  }
  transition_ = Transition{};
  params_.set_deck_eq_kill(out_deck, "low", false);
  last_low_kill[out] = false;
  const float house = std::clamp(house_volume, 0.0f, 1.0f);
  params_.set_deck_volume(out_deck, house);
  last_volume[out] = house;
  engine_->set_sync(out_deck, false);
  // Clears all four lanes on both decks, so no stem stays muted, whichever kills the swap had set.
  for (std::size_t lane = 0; lane < 4; ++lane) {
    params_.set_deck_stem_kill(out_deck, lane, false);
    params_.set_deck_stem_kill(in_deck, lane, false);
  }

  const audio_engine::DeckParamFrame before = params_.load().decks[in];
  const float r = before.tempo_range.range();
  // The deck's own tempo range limits the held rate: with a range of 0.08, a ratio of 1.10 becomes
  // 1.08. The synced rate stands in only when no ratio could be read.
  const float rate = std::clamp(held_rate.value_or(before.sync_rate), 1.0f - r, 1.0f + r);
  // Written while the sync is still on, so the deck's own rate is in place when the sync lets go
  // below.
  params_.set_deck_rate(in_deck, rate);
  const audio_engine::DeckParamFrame after = params_.load().decks[in];
  if (after.keylock && !after.sync_enabled) engine_->request_keylocked_audio_refresh(in_deck, rate);
  engine_->set_sync(in_deck, false);

  // The floor of 0.1 keeps the track on air audible even with a house volume of 0. The outgoing
  // deck above has no such floor.
  const float in_volume = std::min(std::max(house_volume, 0.1f), 1.0f);
  params_.set_deck_volume(in_deck, in_volume);
  last_volume[in] = in_volume;
  autopilot_.log("stop_outgoing", json{{"deck", deck_letter(out)}, {"restored_volume", house_volume}});

  if (next_track) {
    current_track = std::move(*next_track);
    // Moving the track out leaves the optional engaged with an emptied value, so it must be reset
    // explicitly.
    next_track.reset();
  } else if (incoming.track_path) {
    if (auto found = db_.get_track_by_path(*incoming.track_path); found && found->has_value()) current_track = **found;
  }
  current_deck = in;
  std::string session;
  {
    auto guard = autopilot_.lock();
    Shared& s = autopilot_.shared();
    s.transitions_done += 1;
    s.current = TrackBrief::from_track(current_track);
    s.current_deck = deck_letter(in)[0];
    s.next.reset();
    s.next_loaded = false;
    if (current_track.id) s.history_track_ids.push_back(*current_track.id);
    // The session id is copied so that the play can be recorded in the library after the lock is
    // released.
    session = s.session_id;
  }
  // The result is dropped on purpose: a play that cannot be recorded does not hold up the set.
  if (current_track.id) (void)db_.record_play(*current_track.id, session);
  phase_ = RunnerPhase::Cruising;
  autopilot_.log("transition_done", json{{"now_playing", current_track.title}, {"deck", deck_letter(in)}});
}

// ---- announcements ----------------------------------------------------------------

std::string announcement_line(const std::optional<TrackBrief>& current, const TrackBrief& next, std::uint64_t n) {
  const std::string dash = " \u2014 ";
  if (!current) {
    if (n % 2 == 0) return "Up next: " + next.artist + dash + next.title + ".";
    return "MC Torvex Mane in the mix. Here comes " + next.artist + dash + next.title + ".";
  }
  switch (n % 4) {
    case 0:
      return "That was " + current->artist + dash + current->title + ". Up next: " + next.artist + dash +
             next.title + ".";
    case 1:
      return current->title + " by " + current->artist + ". Now rolling into " + next.title + " by " + next.artist +
             ".";
    case 2:
      return "You heard " + current->artist + " with " + current->title + ". Here comes " + next.artist + dash +
             next.title + ".";
    default: break;
  }
  return "MC Torvex Mane on the decks. Next up: " + next.artist + dash + next.title + ".";
}

// Every3rd is due at 0, 3, 6 and so on, so the first transition counts. Hourly leaves the switch
// and is due when nothing was announced before or at least 3600 s have passed.
bool announcement_due(AnnounceStyle style, std::uint64_t n, std::optional<TimePoint> last_announcement,
                      TimePoint at) {
  switch (style) {
    case AnnounceStyle::Every: return true;
    case AnnounceStyle::Every3rd: return n % 3 == 0;
    case AnnounceStyle::Hourly: break;
  }
  return !last_announcement || at - *last_announcement >= std::chrono::seconds(3600);
}

// Copies what it needs under the lock, then chooses, logs and fires the line without holding it.
// The count does not yet include the running transition, which finish_transition adds.
void SetRunner::maybe_announce() {
  bool on = false;
  AnnounceStyle style{};
  std::uint64_t n = 0;
  std::optional<TimePoint> last;
  std::optional<TrackBrief> current;
  std::optional<TrackBrief> next;
  {
    auto guard = autopilot_.lock();
    const Shared& s = autopilot_.shared();
    on = s.announce;
    style = s.announce_style;
    n = s.transitions_done;
    last = s.last_announcement_at;
    current = s.current;
    next = s.next;
  }
  if (!on || !next) return;
  const TimePoint at = now();
  if (!announcement_due(style, n, last, at)) return;
  std::string line = announcement_line(current, *next, n);
  autopilot_.log("announce", json{{"text", line}});
  fire_announcement(std::move(line));
  auto guard = autopilot_.lock();
  // Stored for every style, so a change to hourly counts from the last line announced. The time
  // was taken before firing, so a slow start does not push the next hour back.
  autopilot_.shared().last_announcement_at = at;
}

}  // namespace torvex::autopilot
