/*
 * Carries out mapped controller actions on the running audio engine. MidiApplier::apply resolves
 * the target to one of two engine decks, picks the number to work with, refuses values that are
 * not finite, and then sends an engine command or sets a parameter. Tempo changes take a longer
 * path: the applier leaves them in the RateWorker's mailbox, and the worker's thread clamps them
 * to the deck's tempo range and applies them. The first tempo change starts that worker. Hot cues
 * also need the library database that with_data_dir opens. The engine is looked up anew for each
 * action, so it may come and go between calls.
 */
#include "midi_apply/midi_apply.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "audio_engine/realtime_engine.h"
#include "effects/dj_filter.h"
#include "engine_types/engine_types.h"
#include "foundation/log.h"
#include "foundation/thread.h"
#include "hot_cues/hot_cues.h"

namespace torvex::midi_apply {

namespace {

using audio_engine::EngineDeck;
using midi_mapping::ActionType;
constexpr double kFrameRate = 48000.0;

// The mere presence of the variable counts, so even an empty value yields no engine. The shared
// pointer keeps the engine alive while the caller works with it.
std::shared_ptr<audio_engine::RealtimeEngine> engine_or_none() {
  if (std::getenv("TORVEX_HEADLESS") != nullptr) return nullptr;
  return audio_engine::running_engine();
}

EngineDeck engine_deck(std::size_t deck) { return deck == 1 ? EngineDeck::B : EngineDeck::A; }

float to_float(double v) { return static_cast<float>(v); }

// A frame target: negative targets go to 0; the value is finite here.
std::uint64_t frame_of(double frames) {
  // The cap lies just below 2^64 (about 1.845e19), the first value that no longer fits; casting a
  // double beyond the target's range is undefined.
  return frames <= 0.0 ? 0 : static_cast<std::uint64_t>(std::min(frames, 1.8e19));
}

// The number the action works with: the mapped value when the binding has
// a value range, else the action's own.
double value_of(std::optional<double> mapped, const MidiAction& action) { return mapped.value_or(action.amount); }

// Decides which actions go through the finite check in apply. A type that reads the mapped value
// or action.amount but is not listed here would skip that check; the other types ignore both
// numbers.
bool uses_value(ActionType type) {
  switch (type) {
    case ActionType::SeekRelative:  // the action's field only, but it is a number too
    case ActionType::SeekAbsolute:
    case ActionType::SetVolume:
    case ActionType::SetCrossfader:
    case ActionType::SetEqLow:
    case ActionType::SetEqMid:
    case ActionType::SetEqHigh:
    case ActionType::SetReverb:
    case ActionType::SetDelay:
    case ActionType::SetRate:
    case ActionType::NudgeRate:
    case ActionType::SetGain:
    case ActionType::SetTrim:
    case ActionType::SetFilter:
    case ActionType::SetMasterVolume:
    case ActionType::ClipLaunch:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- the tempo worker ----------------------------------------------------------

foundation::Result<std::unique_ptr<RateWorker>> RateWorker::spawn(Apply apply) {
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<RateWorker> worker(new RateWorker());
  worker->apply_ = apply ? std::move(apply) : Apply(&apply_rate_to_engine);
  try {
    // The thread holds its own share of the mailbox and a copy of the step, so it never reaches
    // into the RateWorker object. If the start throws, thread_ stays unjoinable and the destructor
    // has nothing to join.
    worker->thread_ = foundation::start_thread(
        "torvex-midi-rate", [mailbox = worker->mailbox_, step = worker->apply_] { run(*mailbox, step); });
  } catch (...) {
    return foundation::Error("failed to spawn MIDI rate worker");
  }
  return worker;
}

// Rates still waiting are dropped, because run tests the stop flag before it looks at the slots. A
// step already under way is finished first, so destruction can wait for the engine.
RateWorker::~RateWorker() {
  {
    // The flag is set under the mutex so that it cannot slip in between the worker's test of it
    // and its wait, which would lose the wake-up and leave the join hanging.
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->stop = true;
  }
  mailbox_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RateWorker::dispatch(std::size_t deck, float rate) {
  {
    std::lock_guard lock(mailbox_->mutex);
    // The mask keeps the index within the two slots. If 1.01, 1.02 and 1.03 arrive for one deck
    // while the worker is busy, only 1.03 is applied.
    mailbox_->pending[deck & 1] = rate;
  }
  mailbox_->wake.notify_all();
}

void RateWorker::run(Mailbox& mailbox, const Apply& apply) {
  std::unique_lock lock(mailbox.mutex);
  while (!mailbox.stop) {
    // With both slots full the deck not served last goes first, so a deck
    // whose changes keep coming cannot hold the other back.
    std::size_t deck = 2;
    // After deck 0 was served this is 1 - 0 = 1, so deck 1 wins when both slots are full; with
    // only deck 0 waiting, the second test still finds it.
    const std::size_t preferred = 1 - mailbox.last_served;
    if (mailbox.pending[preferred]) {
      deck = preferred;
    } else if (mailbox.pending[1 - preferred]) {
      deck = 1 - preferred;
    }
    if (deck == 2) {
      // The wait needs no predicate: after a wake-up, a spurious one included, the loop tests the
      // stop flag and both slots again.
      mailbox.wake.wait(lock);
      continue;
    }
    const float rate = *mailbox.pending[deck];
    // The slot is emptied before the lock is released, so a rate dispatched during the step is
    // kept for a later round. Running the step under the lock would make dispatch wait for the
    // engine.
    mailbox.pending[deck].reset();
    mailbox.last_served = deck;
    lock.unlock();
    apply(deck, rate);
    lock.lock();
  }
}

void apply_rate_to_engine(std::size_t deck, float rate) {
  auto engine = engine_or_none();
  if (!engine) return;
  const auto d = engine_deck(deck);
  audio_engine::AtomicParams params = engine->params();
  const float range = params.load().decks[d.index()].tempo_range.range();
  // With a range of 0.08 the limits are 0.92 and 1.08, so a requested 1.2 becomes 1.08.
  params.set_deck_rate(d, std::clamp(rate, 1.0f - range, 1.0f + range));
  // The parameters are read again after the change, so the refresh gets the rate they hold now and
  // not the unclamped request.
  const auto frame = params.load().decks[d.index()];
  if (frame.keylock && !frame.sync_enabled) engine->request_keylocked_audio_refresh(d, frame.rate);
}

// ---- the applier -------------------------------------------------------------------

std::shared_ptr<MidiApplier> MidiApplier::with_data_dir(const std::filesystem::path& data_dir) {
  std::shared_ptr<MidiApplier> applier(new MidiApplier());
  auto db = database::Database::open(data_dir / "music_library.db");
  if (db) {
    applier->db_.emplace(std::move(*db));
  } else {
    foundation::log_tagged("midi", "settings DB unavailable at " + data_dir.string() + " (" + db.error().to_string() +
                                       "); hot cues stay deferred");
  }
  return applier;
}

void MidiApplier::set_focus(std::size_t deck) noexcept { focus_ = deck == 1 ? 1 : 0; }

// Four targets fold onto two engine decks. The focus is read at the moment of the call, so a
// binding for the focused deck follows the latest set_focus.
std::size_t MidiApplier::resolve_deck(DeckTarget target) const noexcept {
  switch (target) {
    case DeckTarget::A:
    case DeckTarget::C:
      return 0;
    case DeckTarget::B:
    case DeckTarget::D:
      return 1;
    case DeckTarget::Focused:
      break;
  }
  return focus_;
}

void MidiApplier::dispatch_rate(std::size_t deck, float rate) {
  // The step is taken from rate_step_ once, at the first tempo change. A failed start counts as
  // the one call too: it is logged, not tried again, and later rates are dropped without a
  // message.
  std::call_once(worker_once_, [this] {
    auto worker = RateWorker::spawn(rate_step_);
    if (worker) {
      rate_worker_ = std::move(*worker);
    } else {
      foundation::log_tagged("midi", worker.error().message());
    }
  });
  if (rate_worker_) rate_worker_->dispatch(deck, rate);
}

// Ends a nudge: nudges do not change rates_, so after SetRate 1.02 and a nudge to 1.03 this
// dispatches 1.02 again. The engine test keeps the worker from being started when there is nothing
// to apply a rate to.
void MidiApplier::restore_rate(std::size_t deck) {
  if (!engine_or_none()) return;
  dispatch_rate(deck, rates_[deck & 1]);
}

// Handles the three cue actions; whatever is neither trigger nor set is taken as delete. Database
// failures are gathered in one string, logged with the slot number and reported as not applicable,
// so they never leave this method as an error.
int MidiApplier::hot_cue(std::size_t deck, const MidiAction& action) {
  const auto n = action.number;
  if (!db_) {
    foundation::log_tagged("midi", "hot cue slot " + std::to_string(n) + ": settings DB unavailable; action deferred");
    return kNotApplicable;
  }
  if (!hot_cues::slot_valid(n)) {
    foundation::log_tagged("midi", "hot cue slot " + std::to_string(n) + " out of range (1-8); ignored");
    return kNotApplicable;
  }
  auto engine = engine_or_none();
  if (!engine) return kNoEngine;
  const auto d = engine_deck(deck);
  std::optional<std::string> error;
  if (action.type == ActionType::TriggerCue) {
    auto done = hot_cues::jump(*engine, *db_, d, n);
    if (!done) error = done.error().to_string();
  } else if (action.type == ActionType::SetCue) {
    // Two results need telling apart: a failed call, and a successful one that returns false
    // because the deck has no track.
    auto done = hot_cues::set(*engine, *db_, d, n);
    if (!done) {
      error = done.error().to_string();
    } else if (!*done) {
      error = "deck has no track loaded";
    }
  } else {
    auto done = hot_cues::clear(*db_, d, n);
    if (!done) error = done.error().to_string();
  }
  if (error) {
    foundation::log_tagged("midi", "hot cue slot " + std::to_string(n) + " db error: " + *error);
    return kNotApplicable;
  }
  return kDone;
}

// The engine test comes before any state changes, so without an engine a SetRate is not remembered
// in rates_ either. kDone means that the action was handed on, not that the engine has already
// carried it out.
int MidiApplier::apply(std::optional<double> mapped, const MidiAction& action, DeckTarget target) {
  const std::size_t deck = resolve_deck(target);
  auto engine = engine_or_none();
  if (!engine) return kNoEngine;
  const auto d = engine_deck(deck);
  const double v = value_of(mapped, action);
  // A value that is not a number (an infinite output range, say) would be
  // kept by the clamps below and cast undefined for seeks and rates.
  if (uses_value(action.type) &&
      !std::isfinite(action.type == ActionType::SeekRelative || action.type == ActionType::NudgeRate ? action.amount
                                                                                                     : v))
    return kNotApplicable;
  audio_engine::AtomicParams params = engine->params();
  audio_engine::AtomicEffectsParams effects = engine->effects();
  // An explicit on or off in the binding wins; without one the current state is inverted.
  auto flip = [](std::optional<bool> wanted, bool current) { return wanted.value_or(!current); };

  switch (action.type) {
    case ActionType::PlayPause:
      if (engine->deck_snapshot(d).playing) {
        engine->command(audio_engine::Pause{d});
      } else {
        engine->command(audio_engine::Play{d});
      }
      return kDone;
    case ActionType::Play:
      engine->command(audio_engine::Play{d});
      return kDone;
    case ActionType::Pause:
      engine->command(audio_engine::Pause{d});
      return kDone;
    case ActionType::Stop:
      engine->command(audio_engine::Stop{d});
      return kDone;
    case ActionType::TriggerCue:
    case ActionType::SetCue:
    case ActionType::DeleteCue:
      return hot_cue(deck, action);
    case ActionType::SeekRelative: {
      const double position = engine->deck_snapshot(d).position_frames;
      // The amount is in seconds. From frame 96000, which is 2 s, an amount of 1.5 gives 3.5 s or
      // frame 168000, and an amount of -5 stops at the start of the track.
      const double target_frames = std::max(position / kFrameRate + action.amount, 0.0) * kFrameRate;
      engine->command(audio_engine::Seek{d, frame_of(std::trunc(target_frames))});
      return kDone;
    }
    case ActionType::SeekAbsolute: {
      // The value is a fraction of the track: 0.25 of 9600000 frames seeks to 2400000. Without a
      // known length no command is sent, yet the action counts as done.
      const auto length = engine->deck_snapshot(d).track_length_frames;
      if (length && std::isfinite(*length))
        engine->command(audio_engine::Seek{d, frame_of(std::clamp(v, 0.0, 1.0) * *length)});
      return kDone;
    }
    case ActionType::SetVolume:
      params.set_deck_volume(d, to_float(std::clamp(v, 0.0, 1.0)));
      return kDone;
    case ActionType::SetCrossfader:
      params.set_crossfader_position(to_float(std::clamp(v, -1.0, 1.0)));
      return kDone;
    case ActionType::SetEqLow:
      params.set_deck_eq_band(d, "low", to_float(std::clamp(v, 0.0, 1.0)));
      return kDone;
    case ActionType::SetEqMid:
      params.set_deck_eq_band(d, "mid", to_float(std::clamp(v, 0.0, 1.0)));
      return kDone;
    case ActionType::SetEqHigh:
      params.set_deck_eq_band(d, "high", to_float(std::clamp(v, 0.0, 1.0)));
      return kDone;
    case ActionType::SetReverb: {
      // The value doubles as the switch: exactly 0 passes false, anything above it passes true
      // together with the amount. SetDelay works the same way.
      const double x = std::clamp(v, 0.0, 1.0);
      effects.set_reverb(x > 0.0, to_float(x), std::nullopt, std::nullopt);
      return kDone;
    }
    case ActionType::SetDelay: {
      const double x = std::clamp(v, 0.0, 1.0);
      effects.set_delay(x > 0.0, std::nullopt, std::nullopt, to_float(x));
      return kDone;
    }
    case ActionType::Sync:
      params.set_sync_enabled(d, flip(action.enabled, engine->deck_snapshot(d).sync_enabled));
      return kDone;
    case ActionType::Keylock:
      engine->set_keylock(d, flip(action.enabled, engine->deck_snapshot(d).keylock_enabled));
      return kDone;
    case ActionType::SetRate:
      // The request is kept unclamped, since the range is applied only in the worker's default
      // step. It is the base for later nudges and for restore_rate.
      rates_[deck] = to_float(v);
      dispatch_rate(deck, rates_[deck]);
      return kDone;
    case ActionType::BpmNudgeUp:
      // The offset is taken from the stored rate, which stays as it is, so pressing twice at 1.0
      // dispatches 1.01 both times and does not add up.
      dispatch_rate(deck, rates_[deck] + 0.01f);
      return kDone;
    case ActionType::BpmNudgeDown:
      dispatch_rate(deck, rates_[deck] - 0.01f);
      return kDone;
    case ActionType::NudgeRate: {
      const float nudged = rates_[deck] + to_float(action.amount);
      // A finite double can stop being finite once it is a float, so the sum is checked again
      // before it is dispatched.
      if (!std::isfinite(nudged)) return kNotApplicable;
      dispatch_rate(deck, nudged);
      return kDone;
    }
    case ActionType::Loop: {
      bool enabled = true;
      if (action.enabled) {
        enabled = *action.enabled;
      } else {
        // The engine keeps a loop record only while the loop is on.
        enabled = !engine->deck_loop_state(d).has_value();
      }
      return engine->set_deck_loop(d, action.beats, enabled) ? kDone : kNotApplicable;
    }
    case ActionType::SetGain:
      params.set_deck_gain(d, to_float(std::clamp(v, -96.0, 12.0)));
      return kDone;
    case ActionType::SetTrim:
      params.set_deck_trim(d, to_float(std::clamp(v, -12.0, 12.0)));
      return kDone;
    case ActionType::SetFilter: {
      // No setting for a position means that the filter is switched off there.
      const auto setting = dj_filter::setting(std::clamp(v, -1.0, 1.0));
      if (!setting) {
        effects.set_filter(false, std::nullopt, std::nullopt, std::nullopt);
      } else {
        effects.set_filter(true, setting->filter_type, to_float(std::clamp(setting->cutoff_hz, 20.0, 20000.0)),
                           std::nullopt);
      }
      return kDone;
    }
    case ActionType::EqKill: {
      const auto frame = params.load().decks[d.index()];
      const bool current = action.band == "low"    ? frame.low_kill
                           : action.band == "mid"  ? frame.mid_kill
                           : action.band == "high" ? frame.high_kill
                                                   : false;
      params.set_deck_eq_kill(d, action.band, flip(action.enabled, current));
      return kDone;
    }
    case ActionType::Cue:
      // Goes back to frame 0 and pauses, without consulting any stored cue point.
      engine->command(audio_engine::Seek{d, 0});
      engine->command(audio_engine::Pause{d});
      return kDone;
    case ActionType::HeadphoneCue:
      params.set_deck_cue(d, flip(action.enabled, params.load().decks[d.index()].cue_enabled));
      return kDone;
    case ActionType::SetMasterVolume:
      params.set_master_volume(to_float(std::clamp(v, 0.0, 1.0)));
      return kDone;
    case ActionType::ClipLaunch:
      // Without a mapped value the clip launches at 1.0 and not at the action's amount. The floor
      // turns a mapped 0 into 0.05.
      engine->clip_launch(action.slot, to_float(std::clamp(mapped.value_or(1.0), 0.05, 1.0)));
      return kDone;
    case ActionType::ClipRelease:
      if (action.slot <= 15) engine->command(audio_engine::ClipRelease{action.slot});
      return kDone;
    case ActionType::BeatJump: {
      const auto snapshot = engine->deck_snapshot(d);
      // At 120 BPM a beat is 60 / 120 * 48000 = 24000 frames, so four steps move 96000 frames. A
      // missing, zero, negative or non-finite tempo takes the fallback, which also avoids dividing
      // by zero.
      const double frames_per_beat = snapshot.bpm && std::isfinite(*snapshot.bpm) && *snapshot.bpm > 0.0
                                         ? 60.0 / *snapshot.bpm * kFrameRate
                                         : kFallbackFramesPerBeat;
      const double target_frames = snapshot.position_frames + frames_per_beat * action.steps;
      engine->command(audio_engine::Seek{d, frame_of(std::trunc(target_frames))});
      return kDone;
    }
    default:
      return kNotApplicable;
  }
}

}  // namespace torvex::midi_apply
