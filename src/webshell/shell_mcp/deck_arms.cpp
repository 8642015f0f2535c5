// The arms of the deck, loop, hot-cue, EQ, stem, effect, sampler, mixer,
// output-device and lookup tools.

#include <array>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "audio_commands/audio_commands.h"
#include "beatgrid_commands/beatgrid_commands.h"
#include "clip_engine/clip_engine.h"
#include "deck_load/deck_load.h"
#include "ffi/clip_ops.h"
#include "ffi/clip_settings.h"
#include "ffi/performance_ops.h"
#include "ffi/session_snapshot.h"
#include "ffi_deck_extras/ffi_deck_extras.h"
#include "foundation/json.h"
#include "fx_suite/fx_suite.h"
#include "hot_cues/hot_cues.h"
#include "mcp_ops/mcp_ops.h"
#include "shell_mcp/dispatch_frame.h"

namespace torvex::mcp::frame {

namespace {

namespace mp = mcp_params;
using audio_engine::EngineDeck;

// A deck command's failure: audio_command_error with its own text.
ErrorObject audio_failure(const Call& c, std::string text) {
  // Goes through operation_error, which attaches the tool name as details here because
  // audio_command_error is not among the codes it leaves bare.
  return operation_error("audio_command_error", c.tool, std::move(text));
}

// The registry's snapshot index and the enum share one order, the one deck_letter uses too: 0 is
// deck a, 3 is deck d. Reordering DeckId would make an event name one deck and carry another's
// snapshot.
std::size_t deck_index(mp::DeckId deck) { return static_cast<std::size_t>(deck); }

// The four transport arms that go through a deck command and announce the
// deck with its snapshot.
template <class R>
Answer deck_command(const Call& c, audio_commands::CommandResult (*command)(std::string_view), std::string_view event,
                    bool playing) {
  // R needs only a deck member, since nothing else is read from it; the event name and the playing
  // flag come from the caller.
  auto p = c.read<R>();
  if (!p) return std::move(p).error();
  const std::string letter = deck_letter(p->deck);
  // The command runs before the snapshot is read, so the event shows the deck after the change. A
  // refused command returns here and nothing is announced.
  if (auto done = command(letter); !done) return audio_failure(c, std::move(done).error());
  c.emit(event, json{{"deck", letter}, {"playing", playing}, {"snapshot", c.registry.deck_snapshot(deck_index(p->deck))}});
  return ok_answer();
}

// The path goes to the loader unchecked by this arm, so a bad path comes back as the loader's own
// text under audio_command_error.
Answer deck_load(const Call& c) {
  auto p = c.read<DeckPathParams>();
  if (!p) return std::move(p).error();
  const std::string letter = deck_letter(p->deck);
  const auto& dir = c.app.data_dir();
  // A missing data directory does not refuse the load; the loader is handed an empty path in its
  // place.
  const std::filesystem::path host = dir ? *dir : std::filesystem::path();
  if (auto done = audio_commands::load_deck_audio(letter, p->path, p->autoplay, host); !done)
    return audio_failure(c, std::move(done).error());
  // Built after the load has succeeded, so the snapshot is read from the deck once the new track
  // has been accepted.
  c.emit("deck_loaded", json{{"deck", letter},
                             {"path", p->path},
                             {"autoplay", p->autoplay},
                             {"snapshot", c.registry.deck_snapshot(deck_index(p->deck))}});
  return ok_answer();
}

Answer deck_play(const Call& c) { return deck_command<DeckParams>(c, &audio_commands::play_deck, "deck_playing", true); }
Answer deck_pause(const Call& c) {
  return deck_command<DeckParams>(c, &audio_commands::pause_deck, "deck_paused", false);
}

// Sends Stop straight to the engine instead of using deck_command, so a missing engine is answered
// by engine() as state_unavailable, and the event carries no snapshot.
Answer deck_stop(const Call& c) {
  auto p = c.read<DeckParams>();
  if (!p) return std::move(p).error();
  auto e = engine();
  if (!e) return std::move(e).error();
  (void)(*e)->command(audio_engine::Stop{engine_deck(p->deck)});
  c.emit("deck_stopped", json{{"deck", deck_letter(p->deck)}, {"playing", false}});
  return ok_answer();
}

// Passes the position on in seconds exactly as asked and emits no event itself. The hot-cue jump
// uses the same seek_deck call, but divides by the stretch ratio first.
Answer deck_seek(const Call& c) {
  auto p = c.read<DeckSeekParams>();
  if (!p) return std::move(p).error();
  if (auto done = audio_commands::seek_deck(deck_letter(p->deck), p->position_seconds); !done)
    return audio_failure(c, std::move(done).error());
  return ok_answer();
}

// The rate is parsed as a double and narrowed to float for the command. The range is not limited
// here, so a refusal has to come from set_deck_rate.
Answer deck_rate(const Call& c) {
  auto p = c.read<DeckRateParams>();
  if (!p) return std::move(p).error();
  if (auto done = audio_commands::set_deck_rate(deck_letter(p->deck), static_cast<float>(p->rate)); !done)
    return audio_failure(c, std::move(done).error());
  return ok_answer();
}

// Needs a running engine, because the range is written on the engine itself and not through an
// audio command.
Answer deck_tempo_range(const Call& c) {
  auto p = c.read<mp::DeckTempoRangeParams>();
  if (!p) return std::move(p).error();
  auto e = engine();
  if (!e) return std::move(e).error();
  // Eight is the fallback of the chain: a value that is neither Fifty nor Sixteen selects it. A
  // new range has to be added here, or it would silently act as Eight.
  const audio_engine::TempoRange range = p->range == mp::TempoRangeParam::Fifty     ? audio_engine::TempoRange::Fifty
                                         : p->range == mp::TempoRangeParam::Sixteen ? audio_engine::TempoRange::Sixteen
                                                                                     : audio_engine::TempoRange::Eight;
  (*e)->set_tempo_range(engine_deck(p->deck), range);
  // From here on the range is already set, so the snapshot in the event is taken after the change.
  // The text in range_percent is the wire name of the requested value.
  const std::string letter = deck_letter(p->deck);
  const std::string percent(mp::wire_name(p->range));
  c.emit("tempo_range_changed", json{{"deck", letter},
                                     {"range_percent", percent},
                                     {"snapshot", c.registry.deck_snapshot(deck_index(p->deck))}});
  return ok_answer(json{{"deck", letter}, {"range_percent", percent}});
}

// Announces the flag as requested together with a snapshot read after the command; the answer
// itself carries no state.
Answer deck_keylock(const Call& c) {
  auto p = c.read<DeckEnabledParams>();
  if (!p) return std::move(p).error();
  const std::string letter = deck_letter(p->deck);
  if (auto done = audio_commands::set_keylock(letter, p->enabled); !done)
    return audio_failure(c, std::move(done).error());
  c.emit("keylock_changed", json{{"deck", letter},
                                 {"enabled", p->enabled},
                                 {"snapshot", c.registry.deck_snapshot(deck_index(p->deck))}});
  return ok_answer();
}

// Works like deck_keylock, except that the answer also repeats the flag, under the same
// sync_enabled key that the event uses.
Answer deck_sync(const Call& c) {
  auto p = c.read<DeckEnabledParams>();
  if (!p) return std::move(p).error();
  const std::string letter = deck_letter(p->deck);
  if (auto done = audio_commands::set_sync_deck(letter, p->enabled); !done)
    return audio_failure(c, std::move(done).error());
  c.emit("sync_changed", json{{"deck", letter},
                              {"sync_enabled", p->enabled},
                              {"snapshot", c.registry.deck_snapshot(deck_index(p->deck))}});
  return ok_answer(json{{"sync_enabled", p->enabled}});
}

// A pure read: the registry builds the whole answer, including its errors, and no event is sent.
Answer deck_state(const Call& c) {
  auto p = c.read<DeckParams>();
  if (!p) return std::move(p).error();
  return c.registry.read_deck_resource(c.shell, deck_index(p->deck));
}

// A core operation's JSON text, parsed, or its error by kind.
Answer core_json(const Call& c, const ffi::FfiResult<std::string>& text) {
  // Two steps can fail: the core call, reported by the kind of its error, and the parsing of its
  // text, reported by parse_ffi_json under the same tool name.
  if (!text) return ffi_call_error(c.tool, text.error());
  return parse_ffi_json(c.tool, *text);
}

Answer deck_loop_state(const Call& c) {
  auto p = c.read<DeckParams>();
  if (!p) return std::move(p).error();
  auto state = core_json(c, ffi::ffi_deck_loop_state(deck_letter(p->deck)));
  if (!state) return state;
  // The deck is added only to an object. In nlohmann json a string key on an array or a number
  // throws, and on null it would create an object, so other shapes pass through unchanged.
  if (state->is_object()) (*state)["deck"] = deck_letter(p->deck);
  return state;
}

// Reads the stored cues from the database and never asks for the engine, so cues can be listed
// while no audio is running.
Answer deck_hot_cues(const Call& c) {
  auto p = c.read<DeckParams>();
  if (!p) return std::move(p).error();
  auto db = c.registry.open_db(c.shell);
  if (!db) return std::move(db).error();
  auto cues = hot_cues::all_stored(*db, engine_deck(p->deck));
  if (!cues) return operation_error("db_error", c.tool, cues.error().to_string());
  return json{{"deck", deck_letter(p->deck)}, {"hot_cues", mcp_ops::hot_cues_json(*cues)}};
}

Answer deck_waveform(const Call& c) {
  auto p = c.read<mp::DeckWaveformParams>();
  if (!p) return std::move(p).error();
  // The requested bin count is clamped before it reaches the core, so an extreme request changes
  // the resolution of the answer instead of being refused here.
  return core_json(c, ffi::ffi_deck_waveform(deck_letter(p->deck), mcp_ops::clamp_waveform_bins(p->bins)));
}

// Takes the engine from running_engine directly, not from the shared engine() helper, so that a
// missing engine is answered with the code engine_unavailable instead of state_unavailable.
Answer scratch_pattern(const Call& c) {
  auto p = c.read<mp::ScratchPatternParams>();
  if (!p) return std::move(p).error();
  auto running = audio_engine::running_engine();
  if (!running) return internal_error("audio engine is not running", "engine_unavailable");
  // The engine returns where the pattern starts and how long it lasts, both in frames. The other
  // members of the answer repeat the request.
  const auto [start, length] = running->trigger_scratch(engine_deck(p->deck), p->pattern, p->bars, p->quantize);
  return ok_answer(json{{"deck", deck_letter(p->deck)},
                        {"pattern", std::string(scratch::to_string(p->pattern))},
                        {"bars", p->bars},
                        {"quantized", p->quantize},
                        {"start_frame", start},
                        {"schedule_frames", length}});
}

// Handles both directions of the loop: releasing returns early, while engaging has to tell three
// outcomes apart, namely an error, a success without a loop, and a loop with its frame bounds.
Answer deck_loop(const Call& c) {
  auto p = c.read<DeckLoopParams>();
  if (!p) return std::move(p).error();
  auto e = engine();
  if (!e) return std::move(e).error();
  const std::string letter = deck_letter(p->deck);
  // Releasing passes zero beats, as the length has no meaning then, and beats in the request is
  // ignored. Event and answer leave out the frame bounds, which exist only for an engaged loop.
  if (!p->enabled) {
    (void)(*e)->set_deck_loop(engine_deck(p->deck), 0, false);
    c.emit("loop_changed", json{{"deck", letter}, {"enabled", false}});
    return ok_answer(json{{"enabled", false}});
  }
  // Leaving out beats means four. The count is kept as a double for the event and converted to a
  // whole number for the engine.
  const double beats = count(p->beats.value_or(LoopBeats::Four));
  auto loop = (*e)->set_deck_loop(engine_deck(p->deck), static_cast<std::uint32_t>(beats), true);
  if (!loop) {
    std::string text = loop.error().to_string();
    // These two cases are recognised by their exact text, because they describe a deck that is not
    // ready and not a failed operation. If the engine's wording changes, this comparison must
    // change with it, or both turn into loop_error.
    if (text == "deck has no track loaded" || text == "track has no BPM analysis; loop cannot beat-align")
      return state_unavailable(std::move(text));
    return operation_error("loop_error", c.tool, std::move(text));
  }
  // The result wraps an optional, so a call without error may still hold no loop. This check must
  // come before the frame bounds are read below.
  if (!*loop) return operation_error("loop_error", c.tool, "the engine engaged no loop");
  c.emit("loop_changed", json{{"deck", letter},
                              {"enabled", true},
                              {"beats", beats},
                              {"start_frame", (*loop)->start_frame},
                              {"end_frame", (*loop)->end_frame}});
  return ok_answer(json{{"enabled", true}, {"start_frame", (*loop)->start_frame}, {"end_frame", (*loop)->end_frame}});
}

// A position as settings text: the shortest form that reads back the same.
std::string decimal_text(double value) { return json(value).dump(); }

// Keeps cues as settings rows, one per deck and slot, holding a position in seconds with the
// stretch ratio multiplied in. Set writes the row, Jump reads it and seeks, Clear deletes it; each
// sends its notification only after its own step has succeeded.
Answer deck_hot_cue(const Call& c) {
  auto p = c.read<DeckHotCueParams>();
  if (!p) return std::move(p).error();
  const std::string letter = deck_letter(p->deck);
  // Deck a with slot 3 gives "hot_cue.a.3". All three actions share this key, so changing its form
  // would orphan the cues already stored.
  const std::string key = "hot_cue." + letter + "." + std::to_string(p->slot);
  auto e = engine();
  if (!e) return std::move(e).error();
  // The snapshot is taken before the action is chosen, so even Clear, which touches only the
  // settings, needs a running engine.
  const audio_engine::DeckRuntimeSnapshot snap = (*e)->deck_snapshot(engine_deck(p->deck));
  // A deck without a stretch ratio counts as 1.0. The floor of 0.01 keeps Jump from dividing by
  // zero or by a negative number.
  const double ratio = snap.stretch_ratio ? std::max(0.01, static_cast<double>(*snap.stretch_ratio)) : 1.0;
  switch (p->action) {
    case HotCueAction::Set: {
      if (!snap.track_path) return state_unavailable("deck has no track loaded");
      // Frames become seconds at 48000 per second, then scale by the ratio. At frame 480000 with
      // ratio 1.25 this stores 12.5. Jump divides by the ratio of its own moment: still at 1.25 it
      // seeks to 10 seconds, at 1.0 to 12.5, so a cue survives a change of ratio.
      const double position = ratio * snap.position_frames / 48000.0;
      if (auto stored = webshell::set_setting(c.app, key, decimal_text(position)); !stored)
        return operation_error("settings_error", c.tool, std::move(stored).error());
      emit_hot_cue_notification(c.peer, HotCueAction::Set, deck_index(p->deck), p->slot, position);
      return ok_answer(json{{"slot", p->slot}, {"position_seconds", position}});
    }
    case HotCueAction::Jump: {
      // A failed read is a settings error, while a successful read without a row falls through to
      // the empty-slot answer below.
      auto stored = get_setting(c.app, key);
      if (!stored) return operation_error("settings_error", c.tool, std::move(stored).error());
      std::optional<double> position;
      if (*stored) {
        // Parsing with exceptions turned off yields a discarded value for bad text. That is not a
        // number, so such a row is treated like an empty slot: "12.5" gives a position, "abc"
        // gives none.
        auto parsed = json::parse(**stored, nullptr, false);
        if (parsed.is_number()) position = parsed.get<double>();
      }
      if (!position)
        return state_unavailable("hot cue slot " + std::to_string(p->slot) + " on deck " + letter + " is empty");
      if (auto done = audio_commands::seek_deck(letter, *position / ratio); !done)
        return audio_failure(c, std::move(done).error());
      // Reports the stored position and not the divided seek target, so Set and Jump announce the
      // same number for the same cue.
      emit_hot_cue_notification(c.peer, HotCueAction::Jump, deck_index(p->deck), p->slot, *position);
      return ok_answer(json{{"slot", p->slot}, {"position_seconds", *position}});
    }
    // Does not look whether the slot holds a cue first. The notification carries no position, as
    // there is none left to report.
    case HotCueAction::Clear:
      if (auto done = webshell::delete_setting(c.app, key); !done)
        return operation_error("settings_error", c.tool, std::move(done).error());
      emit_hot_cue_notification(c.peer, HotCueAction::Clear, deck_index(p->deck), p->slot, std::nullopt);
      return ok_answer(json{{"slot", p->slot}, {"cleared", true}});
  }
  // Each enumerator returns inside the switch, so this is reached only by an action value outside
  // the three.
  return state_unavailable("unknown hot cue action");
}

// The event and the answer repeat the requested value; nothing is read back from the engine. The
// band's enum value doubles as its index in the notification, so the two orders must agree.
Answer deck_eq(const Call& c) {
  auto p = c.read<mp::DeckEqParams>();
  if (!p) return std::move(p).error();
  auto e = engine();
  if (!e) return std::move(e).error();
  mcp_ops::apply_deck_eq(**e, engine_deck(p->deck), p->band, static_cast<float>(p->value));
  c.emit(eq_notification(deck_index(p->deck), static_cast<std::size_t>(p->band), p->value));
  return ok_answer(json{{"deck", deck_letter(p->deck)}, {"band", std::string(mp::wire_name(p->band))}, {"value", p->value}});
}

// Changes the kill switch of a band through a separate call from its level, and announces it with
// a separate notification, so a client has to follow both.
Answer deck_eq_kill(const Call& c) {
  auto p = c.read<mp::DeckEqKillParams>();
  if (!p) return std::move(p).error();
  auto e = engine();
  if (!e) return std::move(e).error();
  mcp_ops::apply_deck_eq_kill(**e, engine_deck(p->deck), p->band, p->enabled);
  c.emit(eq_kill_notification(deck_index(p->deck), static_cast<std::size_t>(p->band), p->enabled));
  return ok_answer(
      json{{"deck", deck_letter(p->deck)}, {"band", std::string(mp::wire_name(p->band))}, {"enabled", p->enabled}});
}

Answer stem_set_level(const Call& c) {
  auto p = c.read<mp::StemSetLevelParams>();
  if (!p) return std::move(p).error();
  auto e = engine();
  if (!e) return std::move(e).error();
  // The enum value is used directly as the lane index, by the engine call and by the notification
  // alike, so the order of the stem names must match the order of the lanes.
  const auto lane = static_cast<std::size_t>(p->stem);
  mcp_ops::apply_stem_level(**e, engine_deck(p->deck), lane, static_cast<float>(p->value));
  // One notification serves both stem writes: here the level is filled and the kill flag left
  // empty, so a client can tell which of them changed.
  c.emit(stem_notification(deck_index(p->deck), lane, p->value, std::nullopt));
  return ok_answer(
      json{{"deck", deck_letter(p->deck)}, {"stem", std::string(mp::wire_name(p->stem))}, {"value", p->value}});
}

Answer stem_kill(const Call& c) {
  auto p = c.read<mp::StemKillParams>();
  if (!p) return std::move(p).error();
  auto e = engine();
  if (!e) return std::move(e).error();
  const auto lane = static_cast<std::size_t>(p->stem);
  mcp_ops::apply_stem_kill(**e, engine_deck(p->deck), lane, p->enabled);
  // The mirror of the level write: only the kill flag is filled, and the missing level means
  // unchanged, not zero.
  c.emit(stem_notification(deck_index(p->deck), lane, std::nullopt, p->enabled));
  return ok_answer(
      json{{"deck", deck_letter(p->deck)}, {"stem", std::string(mp::wire_name(p->stem))}, {"enabled", p->enabled}});
}

// Reads from the live engine only, so without one the answer is an error and not a list of default
// levels.
Answer stem_status(const Call& c) {
  auto p = c.read<mp::StemStatusParams>();
  if (!p) return std::move(p).error();
  auto e = engine();
  if (!e) return std::move(e).error();
  return mcp_ops::read_stem_status(**e, engine_deck(p->deck));
}

// An effect write's answer and event.
Answer fx_answer(const Call& c, std::string_view unit, json state) {
  // The notification must be built before the state is moved into the answer; in the other order
  // the event would carry an emptied value.
  c.emit(fx_notification(unit, state));
  return ok_answer(json{{"shared_bus", true}, {"state", std::move(state)}});
}

// The parameter type and the apply function are fixed at compile time, so each effect arm is one
// line. This form suits writes that cannot fail, since apply returns plain json; those that can be
// refused use fx_suite_arm.
template <class R, json (*apply)(const audio_engine::RealtimeEngine&, const R&)>
Answer fx_bus(const Call& c, std::string_view unit) {
  auto p = c.read<R>();
  if (!p) return std::move(p).error();
  auto e = engine();
  if (!e) return std::move(e).error();
  return fx_answer(c, unit, apply(**e, *p));
}

Answer fx_filter(const Call& c) { return fx_bus<mp::FxFilterParams, &mcp_ops::apply_fx_filter>(c, "filter"); }
Answer fx_delay(const Call& c) { return fx_bus<mp::FxDelayParams, &mcp_ops::apply_fx_delay>(c, "delay"); }
Answer fx_reverb(const Call& c) { return fx_bus<mp::FxReverbParams, &mcp_ops::apply_fx_reverb>(c, "reverb"); }

// Differs from fx_bus in that apply may refuse. The refusal is answered as invalid parameters, and
// no event is sent for it.
template <class R, foundation::Result<json> (*apply)(audio_engine::RealtimeEngine&, const R&)>
Answer fx_suite_arm(const Call& c, std::string_view unit) {
  auto p = c.read<R>();
  if (!p) return std::move(p).error();
  auto e = engine();
  if (!e) return std::move(e).error();
  auto state = apply(**e, *p);
  if (!state) return invalid_params_error(c.tool, state.error().to_string());
  return fx_answer(c, unit, std::move(*state));
}

Answer fx_set(const Call& c) { return fx_suite_arm<mp::FxSetParams, &fx_suite::apply_fx_set>(c, "set"); }
Answer fx_trigger(const Call& c) { return fx_suite_arm<mp::FxTriggerParams, &fx_suite::apply_fx_trigger>(c, "trigger"); }

Answer effects_state(const Call& c) {
  auto p = c.read<ReadOptions>();
  if (!p) return std::move(p).error();
  // The frame stays empty when no engine runs, and effects_state_json is still called, so this
  // read answers where the effect writes would return an error.
  std::optional<audio_engine::EffectsFrame> frame;
  if (auto running = audio_engine::running_engine()) frame = running->effects().load();
  return mcp_ops::effects_state_json(frame);
}

// ---- the sampler -------------------------------------------------------------

Answer clip_load(const Call& c) {
  // The order matters: slot and file are checked before the engine is asked for, the slot is
  // marked, then loaded, and persisted only when the load worked.
  auto p = c.read<ClipLoadParams>();
  if (!p) return std::move(p).error();
  auto slot = validate_clip_slot_arg(c.tool, p->slot);
  if (!slot) return std::move(slot).error();
  std::error_code ec;
  // The error_code overload makes an unreadable path count as not a file instead of throwing.
  // Directories are refused here as well.
  if (!std::filesystem::is_regular_file(p->path, ec)) return invalid_params_error(c.tool, "audio file not found: " + p->path);
  auto e = engine();
  if (!e) return std::move(e).error();
  // Marked before the load is attempted, so the slot stays marked even when the load fails.
  ffi::mark_clip_slot_touched(p->slot);
  auto loaded = audio_engine::clip_load(**e, p->slot, p->path);
  if (!loaded) {
    return internal_error(loaded.error().to_string(), "clip_load_failed",
                          json{{"tool", std::string(c.tool)}, {"slot", p->slot}});
  }
  // Comes after the load because it takes the engine along with the slot; a failed load has
  // returned already and leaves the stored slot alone.
  persist_clip_slot(c.app, **e, *slot);
  json state = ffi::clip_slot_json(**e, p->slot);
  // The name falls back to null when the slot's state lacks one. The type is tested first, so the
  // key lookup runs only on an object.
  const json name = state.is_object() && state.contains("name") ? state["name"] : json(nullptr);
  c.emit(clip_loaded_notification(p->slot, name, loaded->frames, loaded->bpm));
  return state;
}

// The slot of a sampler arm: read and checked.
foundation::Result<std::uint8_t, ErrorObject> clip_slot(const Call& c) {
  // Launch, stop and clear share this, so a slot out of range is refused before any of them asks
  // for the engine.
  auto p = c.read<ClipSlotOnlyParams>();
  if (!p) return std::move(p).error();
  if (auto slot = validate_clip_slot_arg(c.tool, p->slot); !slot) return std::move(slot).error();
  return p->slot;
}

Answer clip_launch(const Call& c) {
  auto slot = clip_slot(c);
  if (!slot) return std::move(slot).error();
  auto e = engine();
  if (!e) return std::move(e).error();
  // Read before the launch, so the flag describes the mode in force when the clip was triggered.
  // It is one setting for all clips, not one per slot.
  const bool quantized = (*e)->params().clip_quantize() != clip_engine::ClipQuantize::Off;
  (*e)->clip_launch(*slot, 1.0f);
  c.emit(clip_launched_notification(*slot, quantized));
  return ok_answer(json{{"slot", *slot}, {"quantized", quantized}});
}

// Leaves the slot's content alone, so unlike clip_clear it neither marks nor persists the slot,
// and it sends no event.
Answer clip_stop(const Call& c) {
  auto slot = clip_slot(c);
  if (!slot) return std::move(slot).error();
  auto e = engine();
  if (!e) return std::move(e).error();
  (void)(*e)->command(audio_engine::ClipStop{*slot});
  return ok_answer(json{{"slot", *slot}});
}

// Keeps the same order as a load: mark, change the engine, persist, then answer with the slot as
// it now stands.
Answer clip_clear(const Call& c) {
  auto slot = clip_slot(c);
  if (!slot) return std::move(slot).error();
  auto e = engine();
  if (!e) return std::move(e).error();
  ffi::mark_clip_slot_touched(*slot);
  (*e)->clip_clear(*slot);
  persist_clip_slot(c.app, **e, *slot);
  c.emit("clip_cleared", json{{"slot", *slot}});
  return ffi::clip_slot_json(**e, *slot);
}

// The changes go to the engine first, and both the persisted slot and the answer follow from it,
// so they describe the settings as applied and not as requested.
Answer clips_set(const Call& c) {
  auto p = c.read<ClipsSetParams>();
  if (!p) return std::move(p).error();
  auto slot = validate_clip_slot_arg(c.tool, p->slot);
  if (!slot) return std::move(slot).error();
  auto e = engine();
  if (!e) return std::move(e).error();
  ffi::mark_clip_slot_touched(p->slot);
  apply_clips_set(**e, *slot, *p);
  persist_clip_slot(c.app, **e, *slot);
  return ffi::clip_slot_json(**e, p->slot);
}

Answer clips_quantize(const Call& c) {
  auto p = c.read<ClipsQuantizeParams>();
  if (!p) return std::move(p).error();
  auto e = engine();
  if (!e) return std::move(e).error();
  ffi::mark_clips_globals_touched();
  // The cast relies on the parameter's enum and the engine's enum having the same values in the
  // same order.
  const auto mode = static_cast<clip_engine::ClipQuantize>(p->mode);
  auto cells = (*e)->params();
  cells.set_clip_quantize(mode);
  // The stored setting and the answer use this same name, so its spelling is a storage format as
  // well as a display text.
  const std::string name(clip_engine::clip_quantize_name(mode));
  (void)webshell::set_setting(c.app, "clips.quantize", name);
  return ok_answer(json{{"quantize", name}});
}

Answer clips_bus_gain(const Call& c) {
  auto p = c.read<mp::ClipsBusGainParams>();
  if (!p) return std::move(p).error();
  auto e = engine();
  if (!e) return std::move(e).error();
  ffi::mark_clips_globals_touched();
  auto cells = (*e)->params();
  // A gain outside 0 to 1 is pulled to the nearer end and not refused: 1.7 is written as 1.0.
  cells.set_clip_bus_gain(static_cast<float>(std::clamp(p->gain, 0.0, 1.0)));
  // Read back from the engine after the write. The setting, the event and the answer all use this
  // value, so they agree with one another even after clamping and rounding to float.
  const float stored = (*e)->params().load().clips.bus_gain;
  (void)webshell::set_setting(c.app, "clips.bus_gain", ffi::format_clip_bus_gain(stored));
  const double gain = static_cast<double>(stored);
  c.emit("clips_bus_gain_changed", json{{"gain", gain}});
  return ok_answer(json{{"gain", gain}});
}

// ---- the mixer --------------------------------------------------------------------

Answer mixer_state(const Call& c) { return c.registry.read_mixer_state(c.shell); }

// A model change's refusal, as the mixer writes answer it.
std::optional<ErrorObject> mixer_refusal(ShellHandle::MixerAccess access) {
  // An empty result means the change went through. Callers must test this before they emit, or
  // they would announce a change the model never took.
  if (access == ShellHandle::MixerAccess::Missing) return state_unavailable("mixer state unavailable");
  if (access == ShellHandle::MixerAccess::Poisoned) return state_unavailable("mixer lock poisoned");
  return std::nullopt;
}

Answer mixer_crossfader(const Call& c) {
  auto p = c.read<MixerCrossfaderParams>();
  if (!p) return std::move(p).error();
  // Clients use 0 to 1, the mixer uses -1 to 1. After clamping, 0 becomes -1, 0.25 becomes -0.5
  // and 0.5 becomes 0, the centre.
  const double position = std::clamp(p->position, 0.0, 1.0);
  if (auto set = c.registry.set_mixer_value(c.shell, static_cast<float>(2.0 * position - 1.0)); !set)
    return std::move(set).error();
  return ok_answer(json{{"position", p->position}});
}

Answer mixer_crossfader_curve(const Call& c) {
  auto p = c.read<mp::MixerCrossfaderCurveParams>();
  if (!p) return std::move(p).error();
  // Model and engine are written in the same callback, so a refused access changes neither.
  // Without an engine the model alone takes the curve, and the call still succeeds.
  const auto access = c.shell.update_mixer([&](ShellMixerValues& values) {
    values.crossfader_curve = p->curve;
    if (auto running = audio_engine::running_engine()) {
      auto cells = running->params();
      cells.set_crossfader_curve(static_cast<std::uint8_t>(p->curve));
    }
  });
  if (auto refused = mixer_refusal(access)) return std::move(*refused);
  const std::string curve(mp::wire_name(p->curve));
  c.emit("crossfader_curve_changed", json{{"curve", curve}});
  return ok_answer(json{{"curve", curve}});
}

template <class R, double R::*field>
Answer deck_mixer(const Call& c, std::string_view name) {
  // The member pointer picks the value out of R, and name tells the registry which parameter it
  // is. The two are given separately by each caller and must belong together.
  auto p = c.read<R>();
  if (!p) return std::move(p).error();
  if (auto set = c.registry.set_deck_mixer_param(c.shell, p->deck, name, static_cast<float>((*p).*field)); !set)
    return std::move(set).error();
  return ok_answer();
}

Answer mixer_deck_volume(const Call& c) {
  return deck_mixer<MixerDeckVolumeParams, &MixerDeckVolumeParams::volume>(c, "volume");
}
// Gain and trim are handed on in decibels as received; no conversion to a linear factor takes
// place here.
Answer mixer_deck_gain(const Call& c) { return deck_mixer<MixerDeckGainParams, &MixerDeckGainParams::gain_db>(c, "gain_db"); }
Answer mixer_deck_trim(const Call& c) { return deck_mixer<MixerDeckTrimParams, &MixerDeckTrimParams::trim_db>(c, "trim_db"); }

// Takes its own registry call because the value is a flag, while deck_mixer handles only members
// of type double.
Answer mixer_headphone_cue(const Call& c) {
  auto p = c.read<MixerDeckCueParams>();
  if (!p) return std::move(p).error();
  if (auto set = c.registry.set_deck_mixer_cue(c.shell, p->deck, p->enabled); !set) return std::move(set).error();
  return ok_answer();
}

Answer mixer_cue_mix(const Call& c) {
  auto p = c.read<mp::MixerCueMixParams>();
  if (!p) return std::move(p).error();
  // Clamped once, outside the callback, so the model and the engine receive the identical float.
  const auto mix = static_cast<float>(std::clamp(p->mix, 0.0, 1.0));
  const auto access = c.shell.update_mixer([&](ShellMixerValues& values) {
    values.master_cue_mix = mix;
    if (auto running = audio_engine::running_engine()) {
      auto cells = running->params();
      cells.set_master_cue_mix(mix);
    }
  });
  if (auto refused = mixer_refusal(access)) return std::move(*refused);
  c.emit("cue_mix_changed", json{{"mix", p->mix}});
  return ok_answer(json{{"mix", p->mix}});
}

Answer mixer_master_volume(const Call& c) {
  auto p = c.read<MixerMasterVolumeParams>();
  if (!p) return std::move(p).error();
  const auto volume = static_cast<float>(std::clamp(p->volume, 0.0, 1.0));
  // Set inside the callback and read after it, because the access result tells only whether the
  // model was reachable, not whether an engine was there.
  bool engine_written = false;
  const auto access = c.shell.update_mixer([&](ShellMixerValues& values) {
    // The model keeps the level even when the engine is not there.
    values.master_volume = volume;
    if (auto running = audio_engine::running_engine()) {
      auto cells = running->params();
      cells.set_master_volume(volume);
      engine_written = true;
    }
  });
  if (auto refused = mixer_refusal(access)) return std::move(*refused);
  // Without an engine the level stays in the model, yet the call answers with an error and sends
  // no event. This differs from the cue mix and the curve, which succeed in that case.
  if (!engine_written) return state_unavailable("realtime engine not initialized");
  c.emit("master_volume_changed", json{{"volume", p->volume}});
  return ok_answer(json{{"volume", p->volume}});
}

// Takes two neighbouring values, so at may be 4 at most: pair(meters, 2) reads entries 2 and 3,
// the levels of deck b.
json pair(const std::array<float, 6>& v, std::size_t at) {
  return json::array({static_cast<double>(v[at]), static_cast<double>(v[at + 1])});
}

Answer vu_stats(const Call& c) {
  auto p = c.read<ReadOptions>();
  if (!p) return std::move(p).error();
  auto stats = audio_commands::get_realtime_audio_stats();
  if (!stats) return operation_error("audio_stats_error", c.tool, std::move(stats).error());
  // The stats pass through text to become a json value of the type used here, which the lookups
  // below and the answer need.
  const json stats_json = json::parse(stats->dump());
  // Starts as zeros, so without an engine the meters read as silence and the answer keeps its
  // shape.
  std::array<float, 6> meters{};
  if (auto running = audio_engine::running_engine()) meters = running->vu_levels();
  const double ceiling = stats_json.value("master_limiter_ceiling_dbfs", 0.0);
  // A missing member counts as 0.0. The limiter is reported as active from 0.1 dB of reduction
  // upwards, so 0.05 shows as inactive while the exact figure is still given.
  const double reduction = stats_json.value("master_limiter_gain_reduction_db", 0.0);
  return json{{"stats", stats_json},
              {"include_debug", p->include_debug},
              {"vu", {{"deck_a", pair(meters, 0)}, {"deck_b", pair(meters, 2)}, {"master", pair(meters, 4)}}},
              {"master_limiter",
               {{"ceiling_kind", "sample_peak"},
                {"ceiling_dbfs", ceiling},
                {"gain_reduction_db", reduction},
                {"active", reduction >= 0.1}}}};
}

Answer session_now(const Call& c) {
  auto p = c.read<ReadOptions>();
  if (!p) return std::move(p).error();
  json out = c.registry.read_session_now(c.shell);
  // The flag is only repeated in the answer; it is not passed to the registry and so does not
  // change what is read.
  if (out.is_object()) out["include_debug"] = p->include_debug;
  return out;
}

// ---- output devices and lookups ------------------------------------------------------

// The stored output-device choice; none without a database, a row or a read.
std::optional<std::string> stored_choice(const std::optional<database::Database>& db, mcp_ops::OutputTarget target) {
  if (!db) return std::nullopt;
  auto value = db->get_setting(target == mcp_ops::OutputTarget::Master ? mcp_ops::kMasterOutputDeviceKey
                                                                       : mcp_ops::kCueOutputDeviceKey);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Answer output_devices(const Call& c) {
  auto p = c.read<ReadOptions>();
  if (!p) return std::move(p).error();
  // A database that cannot be opened leaves this empty and the devices are still listed, just
  // without stored choices. Both lookups share the one connection.
  std::optional<database::Database> db;
  if (auto opened = c.registry.open_db(c.shell)) db.emplace(std::move(*opened));
  return mcp_ops::output_devices_json(stored_choice(db, mcp_ops::OutputTarget::Master),
                                      stored_choice(db, mcp_ops::OutputTarget::Cue));
}

Answer set_output_device(const Call& c) {
  auto p = c.read<mp::SetOutputDeviceParams>();
  if (!p) return std::move(p).error();
  // Confirmation is demanded before the database is opened, so an unconfirmed call changes neither
  // the stored choice nor the live output.
  if (auto confirmed = ensure_confirm(p->confirm, c.tool); !confirmed) return std::move(confirmed).error();
  // Two tools run this arm, and the tool name alone decides between them: set_cue_device selects
  // the cue output, any other name the master.
  const bool cue = c.tool == "set_cue_device";
  const auto target = cue ? mcp_ops::OutputTarget::Cue : mcp_ops::OutputTarget::Master;
  // An empty result stands for no named device; it is stored as such and shown as null in the
  // answer.
  const std::optional<std::string> name = mcp_ops::normalize_device_name(p->name);
  auto db = c.registry.open_db(c.shell);
  if (!db) return std::move(db).error();
  // Stored before it is applied, so a choice that cannot take effect now is still kept. A failed
  // store returns without touching the live output.
  if (auto stored = mcp_ops::persist_output_device(*db, target, name); !stored)
    return operation_error("db_error", c.tool, std::move(stored).error());
  // A failure at this point does not fail the call: the answer is still ok, with applied and
  // live_error telling what happened.
  const auto [applied, live_error] = mcp_ops::apply_output_device_live(target, name);
  c.emit(output_device_notification(cue, name, applied));
  return ok_answer(json{{"target", cue ? "cue" : "master"},
                        {"persisted", name ? json(*name) : json(nullptr)},
                        {"applied", applied},
                        {"live_error", live_error ? json(*live_error) : json(nullptr)}});
}

Answer analysis_track(const Call& c) {
  auto p = c.read<AnalysisTrackParams>();
  if (!p) return std::move(p).error();
  auto db = webshell::open_library(c.app, webshell::kCreatingOpener);
  if (!db) return operation_error("db_error", c.tool, std::move(db).error());
  auto track = db->get_track(p->track_id);
  if (!track) {
    // A missing track is told from other failures by the words "not found" in the error text, so
    // this depends on the database's wording. Both cases keep the code db_error and differ only in
    // the message.
    const bool missing = track.error().to_string().find("not found") != std::string::npos;
    return operation_error("db_error", c.tool,
                           missing ? "Track with ID " + std::to_string(p->track_id) + " not found"
                                   : "Failed to retrieve track: " + track.error().to_string());
  }
  json grid = nullptr;
  // The beat grid is optional: if it cannot be read, the track is still answered with a null grid.
  if (auto stored = beatgrid_commands::get_beatgrid_cmd(c.app, p->track_id)) grid = json::parse(stored->dump());
  return json{{"track", foundation::to_json_value(*track)}, {"beatgrid", std::move(grid)}};
}

Answer camelot_for_key(const Call& c) {
  auto p = c.read<mp::CamelotForKeyParams>();
  if (!p) return std::move(p).error();
  auto parsed = parse_ffi_json(c.tool, ffi_deck_extras::ffi_camelot_for_key(p->key));
  if (!parsed) return parsed;
  // Adds the key exactly as the caller wrote it, and only to an object, for the same reason as in
  // deck_loop_state.
  if (parsed->is_object()) (*parsed)["key"] = p->key;
  return parsed;
}

// Each row ties a tool's name to its arm; the array's size follows from the rows. The name must
// match the called tool byte for byte, and set_cue_device shares its function with
// set_output_device, which tells them apart by name.
constexpr std::array kDeckArms = {
    ArmRow{"deck_load", &deck_load},
    ArmRow{"deck_play", &deck_play},
    ArmRow{"deck_pause", &deck_pause},
    ArmRow{"deck_stop", &deck_stop},
    ArmRow{"deck_seek", &deck_seek},
    ArmRow{"deck_rate", &deck_rate},
    ArmRow{"deck_tempo_range", &deck_tempo_range},
    ArmRow{"deck_keylock", &deck_keylock},
    ArmRow{"deck_sync", &deck_sync},
    ArmRow{"deck_state", &deck_state},
    ArmRow{"deck_loop_state", &deck_loop_state},
    ArmRow{"deck_hot_cues", &deck_hot_cues},
    ArmRow{"deck_waveform", &deck_waveform},
    ArmRow{"scratch_pattern", &scratch_pattern},
    ArmRow{"deck_loop", &deck_loop},
    ArmRow{"deck_hot_cue", &deck_hot_cue},
    ArmRow{"deck_eq", &deck_eq},
    ArmRow{"deck_eq_kill", &deck_eq_kill},
    ArmRow{"stem_set_level", &stem_set_level},
    ArmRow{"stem_kill", &stem_kill},
    ArmRow{"stem_status", &stem_status},
    ArmRow{"fx_filter", &fx_filter},
    ArmRow{"fx_delay", &fx_delay},
    ArmRow{"fx_reverb", &fx_reverb},
    ArmRow{"fx_set", &fx_set},
    ArmRow{"fx_trigger", &fx_trigger},
    ArmRow{"effects_state", &effects_state},
    ArmRow{"clip_load", &clip_load},
    ArmRow{"clip_launch", &clip_launch},
    ArmRow{"clip_stop", &clip_stop},
    ArmRow{"clip_clear", &clip_clear},
    ArmRow{"clips_set", &clips_set},
    ArmRow{"clips_quantize", &clips_quantize},
    ArmRow{"clips_bus_gain", &clips_bus_gain},
    ArmRow{"mixer_state", &mixer_state},
    ArmRow{"mixer_crossfader", &mixer_crossfader},
    ArmRow{"mixer_crossfader_curve", &mixer_crossfader_curve},
    ArmRow{"mixer_deck_volume", &mixer_deck_volume},
    ArmRow{"mixer_deck_gain", &mixer_deck_gain},
    ArmRow{"mixer_deck_trim", &mixer_deck_trim},
    ArmRow{"mixer_headphone_cue", &mixer_headphone_cue},
    ArmRow{"mixer_cue_mix", &mixer_cue_mix},
    ArmRow{"mixer_master_volume", &mixer_master_volume},
    ArmRow{"vu_stats", &vu_stats},
    ArmRow{"session_now", &session_now},
    ArmRow{"output_devices", &output_devices},
    ArmRow{"set_output_device", &set_output_device},
    ArmRow{"set_cue_device", &set_output_device},
    ArmRow{"analysis_track", &analysis_track},
    ArmRow{"camelot_for_key", &camelot_for_key},
};

}  // namespace

// The span points at a constant with static lifetime, so callers may keep it without copying the
// rows.
std::span<const ArmRow> deck_arms() { return kDeckArms; }

}  // namespace torvex::mcp::frame
