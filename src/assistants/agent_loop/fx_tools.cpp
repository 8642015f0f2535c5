// Stems, EQ and the shared effect bus.
//
// The stem and EQ setters are the front end's own operations, which check
// the deck letter, the lane or band name and the engine and clamp the value;
// the answer echoes the arguments as they were read. The effect tools read a
// whole record first, so that arguments which do not read leave the bus as
// it was, and only then take the engine. One chain of effect units serves
// every deck, which every effect answer says with "shared_bus".

#include <optional>
#include <string>

#include "agent_loop/branches.h"
#include "audio_engine/params.h"
#include "audio_engine/realtime_engine.h"
#include "ffi/effect_ops.h"
#include "fx_suite/fx_suite.h"
#include "mcp_ops/mcp_ops.h"
#include "mcp_params/mcp_params.h"

namespace torvex::agent_loop {

namespace {

using nlohmann::json;

// Wraps the state an effect operation returned; callers reach this only after the change has gone
// through.
json fx_bus_answer(json state) { return json{{"ok", true}, {"shared_bus", true}, {"state", std::move(state)}}; }

// The letter is parsed before the engine is asked for, so a wrong letter is reported as such even
// when no engine runs.
ToolAnswer fx_stem_status(const json& args) {
  auto deck = parse_engine_deck(arg_str(args, "deck"));
  if (!deck) return deck.error();
  auto engine = engine_handle();
  if (!engine) return engine.error();
  return mcp_ops::read_stem_status(**engine, *deck);
}

// Has no error path of its own: without an engine the frame stays empty, and effects_state_json is
// left to describe that case.
ToolAnswer fx_effects_state(const json&) {
  std::optional<audio_engine::EffectsFrame> frame;
  if (auto engine = engine_handle()) frame = (*engine)->effects().load();
  return mcp_ops::effects_state_json(frame);
}

// All three arguments are read before the operation is called, so one that throws while being read
// leaves the stem's level untouched.
ToolAnswer fx_stem_set_level(const json& args) {
  const std::string deck = arg_str(args, "deck");
  const std::string stem = arg_str(args, "stem");
  const double value = arg_f64(args, "value");
  if (auto done = ffi::ffi_deck_stem_level(deck, stem, value); !done) return ffi_err(done.error());
  json answer = ok_answer();
  answer["deck"] = deck;
  answer["stem"] = stem;
  answer["value"] = value;
  return answer;
}

// Sets the kill to the given state and does not toggle it; without "enabled" the stem's kill is
// released.
ToolAnswer fx_stem_kill(const json& args) {
  const std::string deck = arg_str(args, "deck");
  const std::string stem = arg_str(args, "stem");
  const bool enabled = arg_bool(args, "enabled", false);
  if (auto done = ffi::ffi_deck_stem_kill(deck, stem, enabled); !done) return ffi_err(done.error());
  json answer = ok_answer();
  answer["deck"] = deck;
  answer["stem"] = stem;
  answer["enabled"] = enabled;
  return answer;
}

// The value is handed over as read, and a refused letter or band returns the operation's error
// before an answer is built.
ToolAnswer fx_deck_eq(const json& args) {
  const std::string deck = arg_str(args, "deck");
  const std::string band = arg_str(args, "band");
  const double value = arg_f64(args, "value");
  if (auto done = ffi::ffi_deck_eq(deck, band, value); !done) return ffi_err(done.error());
  json answer = ok_answer();
  answer["deck"] = deck;
  answer["band"] = band;
  answer["value"] = value;
  return answer;
}

// As with the stem kill, a missing "enabled" means release, so a caller that wants the band cut
// must send true.
ToolAnswer fx_deck_eq_kill(const json& args) {
  const std::string deck = arg_str(args, "deck");
  const std::string band = arg_str(args, "band");
  const bool enabled = arg_bool(args, "enabled", false);
  if (auto done = ffi::ffi_deck_eq_kill(deck, band, enabled); !done) return ffi_err(done.error());
  json answer = ok_answer();
  answer["deck"] = deck;
  answer["band"] = band;
  answer["enabled"] = enabled;
  return answer;
}

// The pattern for the single-effect setters: parse the record, take the engine, apply, answer with
// the state that comes back. Applying has no failure to check here, unlike in fx_set and
// fx_trigger.
ToolAnswer fx_filter(const json& args) {
  auto params = parse_tool_args<mcp_params::FxFilterParams>(args);
  if (!params) return invalid_args("fx_filter", params.error().text);
  auto engine = engine_handle();
  if (!engine) return engine.error();
  return fx_bus_answer(mcp_ops::apply_fx_filter(**engine, *params));
}

// Unreadable arguments are reported ahead of a missing engine, so the caller learns of its own
// mistake first.
ToolAnswer fx_delay(const json& args) {
  auto params = parse_tool_args<mcp_params::FxDelayParams>(args);
  if (!params) return invalid_args("fx_delay", params.error().text);
  auto engine = engine_handle();
  if (!engine) return engine.error();
  return fx_bus_answer(mcp_ops::apply_fx_delay(**engine, *params));
}

ToolAnswer fx_reverb(const json& args) {
  auto params = parse_tool_args<mcp_params::FxReverbParams>(args);
  if (!params) return invalid_args("fx_reverb", params.error().text);
  auto engine = engine_handle();
  if (!engine) return engine.error();
  return fx_bus_answer(mcp_ops::apply_fx_reverb(**engine, *params));
}

// Can fail in two ways after which the caller should act differently: arguments that do not form a
// record answer through invalid_args, while a record that reads well but is refused on applying
// answers "fx_set error: ".
ToolAnswer fx_set(const json& args) {
  // Coercion has to come first: it fits the raw arguments to the record's schema, and deserialize
  // then reads the coerced copy. The caller's own arguments are not changed.
  auto params = mcp_params::deserialize<mcp_params::FxSetParams>(
      mcp_params::coerce_args_to_schema(args, mcp_params::root_schema<mcp_params::FxSetParams>()));
  if (!params) return invalid_args("fx_set", params.error().message());
  auto engine = engine_handle();
  if (!engine) return engine.error();
  auto state = fx_suite::apply_fx_set(**engine, *params);
  if (!state) return tool_error("fx_set error: " + state.error().to_string());
  // The error check above must stay ahead of this line, since value() is moved out of the result
  // here.
  return fx_bus_answer(std::move(state).value());
}

// Parsed like the setters, but applied like fx_set: the trigger itself may be refused, and that
// error is worded apart from bad arguments.
ToolAnswer fx_trigger(const json& args) {
  auto params = parse_tool_args<mcp_params::FxTriggerParams>(args);
  if (!params) return invalid_args("fx_trigger", params.error().text);
  auto engine = engine_handle();
  if (!engine) return engine.error();
  auto state = fx_suite::apply_fx_trigger(**engine, *params);
  if (!state) return tool_error("fx_trigger error: " + state.error().to_string());
  return fx_bus_answer(std::move(state).value());
}

// The names are what the dispatcher matches, byte for byte and with case, so renaming one changes
// the tool's public name.
constexpr ToolBranch kFxBranches[] = {
    {"stem_status", &fx_stem_status},
    {"effects_state", &fx_effects_state},
    {"stem_set_level", &fx_stem_set_level},
    {"stem_kill", &fx_stem_kill},
    {"deck_eq", &fx_deck_eq},
    {"deck_eq_kill", &fx_deck_eq_kill},
    {"fx_filter", &fx_filter},
    {"fx_delay", &fx_delay},
    {"fx_reverb", &fx_reverb},
    {"fx_set", &fx_set},
    {"fx_trigger", &fx_trigger},
};

}  // namespace

// The array converts to a span that carries its length, so added rows are picked up without a
// change here.
std::span<const ToolBranch> fx_branches() { return kFxBranches; }

}  // namespace torvex::agent_loop
