#pragma once

// The FX suite: the assistants' and the autopilot's way to play the global
// effect rack musically. apply_fx_set sets one effect unit, optionally timed
// to a deck's beat; apply_fx_trigger fires a performance macro that sets
// several effects at once. The deck of a request only supplies the tempo:
// the effect settings are shared by all four decks.
//
// Macros are settings, not timelines: nothing is scheduled and nothing ends
// by itself; the same trigger with enabled false takes it back. The global
// effects switch is never touched.
//
// Threads: any control thread (a tool call, the autopilot). The writes are
// relaxed stores into the lock-free effect block, one field at a time; a
// render buffer may start between two of them.

#include <string_view>

#include <nlohmann/json.hpp>

#include "audio_engine/params.h"
#include "audio_engine/realtime_engine.h"
#include "engine_types/engine_types.h"
#include "foundation/result.h"
#include "mcp_params/mcp_params.h"

namespace torvex::fx_suite {

// A deck's tempo as the effects see it: one beat lasts 60 / bpm / ratio s.
struct DeckClock {
  double bpm = 0.0;
  double ratio = 1.0;
};

// The deck's clock, or "deck A has no beat clock" when its track has no
// positive finite tempo (or it has no track).
foundation::Result<DeckClock> deck_clock(const audio_engine::RealtimeEngine& engine, audio_engine::EngineDeck deck);

// {"beat_sync", "deck_clock" (the deck letter), "effect", "state"}, or the
// clock error with nothing changed.
foundation::Result<nlohmann::json> apply_fx_set(audio_engine::RealtimeEngine& engine,
                                                const mcp_params::FxSetParams& params);
// {"deck_clock", "enabled": true, "state", "trigger"}; with enabled false
// {"enabled": false, "state", "trigger"}; or the clock error.
foundation::Result<nlohmann::json> apply_fx_trigger(audio_engine::RealtimeEngine& engine,
                                                    const mcp_params::FxTriggerParams& params);
// Echo out timed to one beat of the deck.
foundation::Result<nlohmann::json> trigger_echo_out(audio_engine::RealtimeEngine& engine, mcp_params::DeckId deck);

// The effect-state report: "enabled" and one object per effect (the EQ is
// not part of it).
nlohmann::json shared_state_json(const audio_engine::EffectsFrame& frame);

}  // namespace torvex::fx_suite
