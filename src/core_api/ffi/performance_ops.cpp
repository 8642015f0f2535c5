/*
 * Drives a deck's loops, hot cues, platter and scratch patterns, and reports its loop and motion
 * as JSON. Loop, motion, platter and scratch calls work with the engine alone, the hot cue list
 * reads the database alone, and a hot cue action asks for both. Each step that can fail returns
 * its error at once, so a later step may rely on the deck, engine or database before it. No state
 * is kept here between calls.
 */
#include "ffi/performance_ops.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "audio_engine/realtime_engine.h"
#include "ffi/op_errors.h"
#include "ffi_common/core_state.h"
#include "ffi_common/json_text.h"
#include "ffi_common/numbers.h"
#include "foundation/ascii.h"
#include "hot_cues/hot_cues.h"
#include "loop_math/loop_math.h"
#include "scratch/scratch.h"

namespace torvex::ffi {
namespace {

using audio_engine::EngineDeck;
using audio_engine::RealtimeEngine;

FfiError state_unavailable(std::string message) { return FfiError(FfiErrorKind::StateUnavailable, std::move(message)); }

}  // namespace

FfiResult<void> ffi_deck_loop(std::string_view deck_text, std::uint32_t beats, bool enabled) {
  auto deck = parse_deck(deck_text);
  if (!deck) return deck.error();
  // The beat count is checked only when switching on, so switching off with 0 beats passes this
  // step; set_deck_loop receives the number either way.
  if (enabled) {
    if (auto valid = loop_math::validate_loop_beats(beats); !valid) {
      return FfiError(FfiErrorKind::InvalidArgument, valid.error().message());
    }
  }
  auto live = running_engine_or_error();
  if (!live) return live.error();
  auto loop = (*live)->set_deck_loop(*deck, beats, enabled);
  if (!loop) return state_unavailable(loop.error().message());
  return {};
}

FfiResult<std::string> ffi_deck_loop_state(std::string_view deck_text) {
  auto deck = parse_deck(deck_text);
  if (!deck) return deck.error();
  auto live = running_engine_or_error();
  if (!live) return live.error();
  // Starts as the answer for a deck without a loop; the block below overwrites all four keys
  // together, so a live loop never mixes with these defaults.
  nlohmann::json answer{{"beats", nullptr}, {"enabled", false}, {"end_s", nullptr}, {"start_s", nullptr}};
  if (const auto loop = (*live)->deck_loop_state(*deck)) {
    const double rate = audio_engine::kEngineSampleRate;
    answer["beats"] = loop->beats;
    answer["enabled"] = true;
    // Frames become seconds by dividing as doubles: at a rate of 48000, frame 72000 would be 1.5.
    answer["end_s"] = static_cast<double>(loop->end_frame) / rate;
    answer["start_s"] = static_cast<double>(loop->start_frame) / rate;
  }
  return to_json_string(answer);
}

FfiResult<std::string> ffi_deck_hot_cue(std::string_view deck_text, std::uint8_t slot, std::string_view action_text) {
  auto deck = parse_deck(deck_text);
  if (!deck) return deck.error();
  if (!hot_cues::slot_valid(slot)) {
    return FfiError(FfiErrorKind::InvalidArgument, "slot must be 1-8 (got " + std::to_string(slot) + ")");
  }
  const std::string action = foundation::ascii_lower(action_text);
  if (action != "set" && action != "jump" && action != "clear") {
    return FfiError(FfiErrorKind::InvalidArgument, "action must be 'set', 'jump', or 'clear'");
  }
  auto live = running_engine_or_error();
  if (!live) return live.error();
  auto db = database();
  if (!db) return db.error();

  if (action == "clear") {
    if (auto cleared = hot_cues::clear(*db, *deck, slot); !cleared) return db_error(cleared.error());
    return to_json_string(nlohmann::json{{"cleared", true}, {"ok", true}, {"slot", slot}});
  }
  if (action == "set") {
    // The result has two layers: an error is passed on as a database error, while a success
    // holding no value means that the deck has no track. Hence the double dereference below.
    auto seconds = hot_cues::set(**live, *db, *deck, slot);
    if (!seconds) return db_error(seconds.error());
    if (!*seconds) return state_unavailable("deck has no track loaded");
    return to_json_string(nlohmann::json{{"ok", true}, {"position_seconds", **seconds}, {"slot", slot}});
  }
  auto seconds = hot_cues::jump(**live, *db, *deck, slot);
  if (!seconds) return db_error(seconds.error());
  // Here the empty inner value means an unfilled slot, not an unloaded deck as for "set".
  if (!*seconds) {
    return state_unavailable("hot cue slot " + std::to_string(slot) + " on deck " + std::string(deck->letter()) +
                             " is empty");
  }
  return to_json_string(nlohmann::json{{"ok", true}, {"position_seconds", **seconds}, {"slot", slot}});
}

FfiResult<std::string> ffi_deck_hot_cues(std::string_view deck_text) {
  auto deck = parse_deck(deck_text);
  if (!deck) return deck.error();
  auto db = database();
  if (!db) return db.error();
  auto all = hot_cues::all_stored(*db, *deck);
  if (!all) return db_error(all.error());
  // Starting from an array makes a deck without cues answer [] rather than null.
  nlohmann::json answer = nlohmann::json::array();
  for (const auto& [slot, seconds] : *all) answer.push_back({{"position_seconds", seconds}, {"slot", slot}});
  return to_json_string(answer);
}

FfiResult<std::string> ffi_deck_motion(std::string_view deck_text) {
  auto deck = parse_deck(deck_text);
  if (!deck) return deck.error();
  auto live = running_engine_or_error();
  if (!live) return live.error();
  // One load gives one copy of the parameters, so all the values below come from it and the engine
  // is not read again halfway.
  const audio_engine::DeckParamFrame p = (*live)->params().load().decks[deck->index()];
  // The speed law of the render core, without the platter's glide.
  const float effective = p.sync_enabled ? p.sync_rate : p.rate;
  // The floor keeps the division below away from zero.
  const float stretch = std::max(p.stretch_ratio, 0.01f);
  // With keylock the step makes up only what the stretch leaves over, within 6 percent: rate 1.10
  // at stretch 1.08 gives a step near 1.019 and an audible rate of 1.10, but at stretch 1.0 the
  // step stops at 1.06. Without keylock the step is the rate itself, at least 0.01.
  const float step = p.keylock ? std::clamp(effective / stretch, 0.94f, 1.06f) : std::max(effective, 0.01f);
  return to_json_string(nlohmann::json{{"audible_rate", static_cast<double>(stretch * step)},
                                       {"effective_rate", static_cast<double>(effective)},
                                       {"keylock", p.keylock},
                                       {"step", static_cast<double>(step)},
                                       {"stretch_ratio", static_cast<double>(stretch)},
                                       {"sync_enabled", p.sync_enabled}});
}

FfiResult<void> ffi_platter_touch(std::string_view deck_text, bool touched, double hand_rate) {
  auto deck = parse_deck(deck_text);
  if (!deck) return deck.error();
  auto live = running_engine_or_error();
  if (!live) return live.error();
  // Clamped to -4..4 (an infinite speed to the nearer end); NaN is no speed.
  const float rate = std::isnan(hand_rate) ? 0.0f : clamped_f32(hand_rate, -4.0f, 4.0f);
  (*live)->params().platter(*deck).set_touch(touched, rate);
  return {};
}

FfiResult<void> ffi_platter_settings(std::string_view deck_text, std::string_view feel_text, bool noise_enabled) {
  auto deck = parse_deck(deck_text);
  if (!deck) return deck.error();
  const auto feel = scratch::parse_platter_feel(feel_text);
  if (!feel) return FfiError(FfiErrorKind::InvalidArgument, "feel must be tight, loose, or motorized");
  auto live = running_engine_or_error();
  if (!live) return live.error();
  scratch::AtomicPlatterParams& platter = (*live)->params().platter(*deck);
  // Feel and noise are two separate stores, so a reader on another thread may see the new feel
  // with the old noise setting.
  platter.set_feel(*feel);
  platter.set_noise(noise_enabled);
  return {};
}

// Success says that the arguments parsed and an engine was there; what trigger_scratch answers is
// not reported, and bars reaches it as given.
FfiResult<void> ffi_deck_scratch_pattern(std::string_view deck_text, std::string_view pattern_text, std::uint32_t bars,
                                         bool quantize) {
  auto deck = parse_deck(deck_text);
  if (!deck) return deck.error();
  const auto pattern = scratch::parse_scratch_pattern(pattern_text);
  if (!pattern) return FfiError(FfiErrorKind::InvalidArgument, "pattern must be baby, transformer, chirp, or crab");
  auto live = running_engine_or_error();
  if (!live) return live.error();
  (void)(*live)->trigger_scratch(*deck, *pattern, bars, quantize);
  return {};
}

}  // namespace torvex::ffi
