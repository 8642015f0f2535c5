/*
 * Converts the effect tools' arguments between JSON and typed records in both directions. Name
 * tables indexed by enumerator serve both ways, so a string that is read maps back to the same
 * string when written. Each reader runs inside read_with, which wraps its plain return value in a
 * Result; record readers first list their keys with a handler for each, then let read_record fill
 * the record. The writers emit the same keys, with null for an empty optional. The tables are
 * constant and no state is shared between calls.
 */
#include "mcp_params/mcp_params.h"

#include <array>
#include <string>

#include "mcp_params/record_reader.h"

namespace torvex::mcp_params {

using detail::Field;
using nlohmann::json;

namespace {

// Position is the value: "c" is index 2 and so DeckId::C. The same rule holds for the other name
// tables below, and a declared length longer than the list would leave empty names at the end.
constexpr std::array<std::string_view, 4> kDecks{"a", "b", "c", "d"};
constexpr std::array<std::string_view, 8> kUnits{"echo",    "delay",  "reverb", "filter",
                                                 "flanger", "phaser", "roll",   "gater"};
constexpr std::array<std::string_view, 5> kTriggers{"echo_out", "filter_sweep_in", "punch_out", "roll_fill",
                                                    "gate_chop"};
constexpr std::array<std::string_view, 7> kDivisions{"1/16", "1/8", "1/4", "1/2", "1", "2", "4"};
// Parallel to kDivisions: index 5 is "2", two bars of four beats, hence 8.0. Both tables must
// change together.
constexpr std::array<double, 7> kDivisionBeats{0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0};
constexpr std::array<std::string_view, 3> kFilterTypes{"lpf", "hpf", "bpf"};

// An enum can hold a number without an enumerator, for instance after a cast, so the index is
// checked and such a value gives an empty name. FilterTypeParam 3 does so, as the table ends at 2.
template <class E, std::size_t N>
std::string_view name_in(const std::array<std::string_view, N>& names, E v) noexcept {
  const auto i = static_cast<std::size_t>(v);
  return i < N ? names[i] : std::string_view();
}

template <class E, std::size_t N>
void read_optional_enum(const json& j, std::optional<E>& out, const std::array<std::string_view, N>& names) {
  // Null means "no value" and must be caught before read_enum, which is given the list of names to
  // match. The reset also drops any value that `out` held before.
  if (j.is_null()) {
    out.reset();
    return;
  }
  out = detail::read_enum<E>(j, names);
}

template <class E>
json optional_json(const std::optional<E>& v) {
  // The call depends on E, so the enum overloads of to_json further down are found through E's
  // namespace when the template is instantiated.
  return v ? to_json(*v) : json(nullptr);
}

// For double and bool these plain overloads win over the template at an equal match, and the json
// constructor takes the value directly.
json optional_json(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }
json optional_json(const std::optional<bool>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

std::string_view wire_name(DeckId v) noexcept { return name_in(kDecks, v); }
std::string_view wire_name(FxUnitParam v) noexcept { return name_in(kUnits, v); }
std::string_view wire_name(FxTriggerParam v) noexcept { return name_in(kTriggers, v); }
std::string_view wire_name(FxBeatDiv v) noexcept { return name_in(kDivisions, v); }
std::string_view wire_name(FilterTypeParam v) noexcept { return name_in(kFilterTypes, v); }

double beats_of(FxBeatDiv div) noexcept {
  // The modulo keeps an out-of-range number inside the table: 8 wraps to 1 and gives 0.5.
  return kDivisionBeats[static_cast<std::size_t>(div) % kDivisionBeats.size()];
}

std::uint8_t filter_code(FilterTypeParam type) noexcept { return static_cast<std::uint8_t>(type); }

foundation::Result<DeckId> read_deck_id(const json& value) {
  // The lambda borrows `value` by reference, which is sound because read_with returns its result
  // before the argument can go away.
  return detail::read_with([&] { return detail::read_enum<DeckId>(value, kDecks); });
}
foundation::Result<FxUnitParam> read_fx_unit(const json& value) {
  return detail::read_with([&] { return detail::read_enum<FxUnitParam>(value, kUnits); });
}
foundation::Result<FxTriggerParam> read_fx_trigger(const json& value) {
  return detail::read_with([&] { return detail::read_enum<FxTriggerParam>(value, kTriggers); });
}
foundation::Result<FxBeatDiv> read_fx_beat_div(const json& value) {
  return detail::read_with([&] { return detail::read_enum<FxBeatDiv>(value, kDivisions); });
}
foundation::Result<FilterTypeParam> read_filter_type(const json& value) {
  return detail::read_with([&] { return detail::read_enum<FilterTypeParam>(value, kFilterTypes); });
}

foundation::Result<FxSetParams> read_fx_set_params(const json& args) {
  return detail::read_with([&] {
    FxSetParams p;
    // Makes a handler for one numeric member. The inner lambda outlives this call, yet its
    // captured reference stays valid, since `out` refers to a member of `p` and not to a local.
    auto number = [](std::optional<double>& out) { return [&out](const json& j) { detail::read_optional(j, out); }; };
    // The flag marks the required keys, deck and effect. The length is written out, so a new key
    // needs the 17 raised as well as a matching entry in to_json.
    const std::array<Field, 17> fields{{
        {"deck", true, [&](const json& j) { p.deck = detail::read_enum<DeckId>(j, kDecks); }},
        {"effect", true, [&](const json& j) { p.effect = detail::read_enum<FxUnitParam>(j, kUnits); }},
        {"enabled", false, [&](const json& j) { detail::read_optional(j, p.enabled); }},
        {"beatSync", false, [&](const json& j) { detail::read_optional(j, p.beat_sync); }},
        {"beats", false, [&](const json& j) { read_optional_enum(j, p.beats, kDivisions); }},
        {"timeMs", false, number(p.time_ms)},
        {"feedback", false, number(p.feedback)},
        {"mix", false, number(p.mix)},
        {"filterType", false, [&](const json& j) { read_optional_enum(j, p.filter_type, kFilterTypes); }},
        {"cutoffHz", false, number(p.cutoff_hz)},
        {"resonance", false, number(p.resonance)},
        {"rateHz", false, number(p.rate_hz)},
        {"depthMs", false, number(p.depth_ms)},
        {"depth", false, number(p.depth)},
        {"roomSize", false, number(p.room_size)},
        {"damping", false, number(p.damping)},
        {"dutyCycle", false, number(p.duty_cycle)},
    }};
    // Building the list reads nothing; the handlers write into `p` during this call, so it must
    // come before the return.
    detail::read_record(args, "FxSetParams", fields);
    return p;
  });
}

foundation::Result<FxTriggerParams> read_fx_trigger_params(const json& args) {
  return detail::read_with([&] {
    FxTriggerParams p;
    // The handlers hold references into `p`, so the list is built afresh for each call and cannot
    // be static.
    const std::array<Field, 4> fields{{
        {"deck", true, [&](const json& j) { p.deck = detail::read_enum<DeckId>(j, kDecks); }},
        {"trigger", true, [&](const json& j) { p.trigger = detail::read_enum<FxTriggerParam>(j, kTriggers); }},
        {"beats", false, [&](const json& j) { read_optional_enum(j, p.beats, kDivisions); }},
        {"enabled", false, [&](const json& j) { detail::read_optional(j, p.enabled); }},
    }};
    detail::read_record(args, "FxTriggerParams", fields);
    return p;
  });
}

// The name is copied into a string, so the JSON value owns its text; a number outside the enum
// becomes an empty string.
json to_json(DeckId v) { return std::string(wire_name(v)); }
json to_json(FxUnitParam v) { return std::string(wire_name(v)); }
json to_json(FxTriggerParam v) { return std::string(wire_name(v)); }
json to_json(FxBeatDiv v) { return std::string(wire_name(v)); }
json to_json(FilterTypeParam v) { return std::string(wire_name(v)); }

// Writes all 17 keys even when an optional is empty. A null for beats or filterType reads back as
// empty through read_optional_enum, so absence survives the round trip.
json to_json(const FxSetParams& p) {
  return json{{"deck", to_json(p.deck)},
              {"effect", to_json(p.effect)},
              {"enabled", optional_json(p.enabled)},
              {"beatSync", optional_json(p.beat_sync)},
              {"beats", optional_json(p.beats)},
              {"timeMs", optional_json(p.time_ms)},
              {"feedback", optional_json(p.feedback)},
              {"mix", optional_json(p.mix)},
              {"filterType", optional_json(p.filter_type)},
              {"cutoffHz", optional_json(p.cutoff_hz)},
              {"resonance", optional_json(p.resonance)},
              {"rateHz", optional_json(p.rate_hz)},
              {"depthMs", optional_json(p.depth_ms)},
              {"depth", optional_json(p.depth)},
              {"roomSize", optional_json(p.room_size)},
              {"damping", optional_json(p.damping)},
              {"dutyCycle", optional_json(p.duty_cycle)}};
}

// An absent `enabled` is written as null and not as true, so the default is left for the consumer
// to apply.
json to_json(const FxTriggerParams& p) {
  return json{{"deck", to_json(p.deck)},
              {"trigger", to_json(p.trigger)},
              {"beats", optional_json(p.beats)},
              {"enabled", optional_json(p.enabled)}};
}

}  // namespace torvex::mcp_params
