#pragma once

// The argument records of the effect tools (fx_set and fx_trigger) and their
// enumerations, read from the tools' JSON arguments and written back.
//
// Reading is strict: keys are compared byte for byte and visited in byte
// order, a key the record does not declare is refused with the list of the
// declared ones, a required key that is missing is named, an optional key
// may be absent or null. Enumerations are read from their exact wire string
// (or a map with that single key and a null value). Numbers are taken as
// given: the effect suite clamps them on their way into the engine. A record
// may also be given as an array of its values in declaration order.
// Failures carry one message, the same for every caller. Pure functions: any
// thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/result.h"

namespace torvex::mcp_params {

// A deck letter "a" .. "d" (exact, lower case); 0 .. 3 in that order.
enum class DeckId : std::uint8_t { A, B, C, D };
// An effect unit; "echo" and "delay" both address the delay effect.
enum class FxUnitParam : std::uint8_t { Echo, Delay, Reverb, Filter, Flanger, Phaser, Roll, Gater };
// A performance macro.
enum class FxTriggerParam : std::uint8_t { EchoOut, FilterSweepIn, PunchOut, RollFill, GateChop };
// A note length against a four-beat bar: "1/16" .. "4".
enum class FxBeatDiv : std::uint8_t { Sixteenth, Eighth, Quarter, Half, One, Two, Four };
// The tools' filter type; codes 0, 1, 2 as the engine's lowpass, highpass, bandpass.
enum class FilterTypeParam : std::uint8_t { Lpf, Hpf, Bpf };

std::string_view wire_name(DeckId v) noexcept;
std::string_view wire_name(FxUnitParam v) noexcept;
std::string_view wire_name(FxTriggerParam v) noexcept;
std::string_view wire_name(FxBeatDiv v) noexcept;
std::string_view wire_name(FilterTypeParam v) noexcept;

// The division as a number of beats: 1/4, 1/2, 1, 2, 4, 8, 16.
double beats_of(FxBeatDiv div) noexcept;
// The engine's filter type code.
std::uint8_t filter_code(FilterTypeParam type) noexcept;

// The fx_set tool's record.
struct FxSetParams {
  DeckId deck = DeckId::A;
  FxUnitParam effect = FxUnitParam::Echo;
  std::optional<bool> enabled;
  std::optional<bool> beat_sync;
  std::optional<FxBeatDiv> beats;
  std::optional<double> time_ms;
  std::optional<double> feedback;
  std::optional<double> mix;
  std::optional<FilterTypeParam> filter_type;
  std::optional<double> cutoff_hz;
  std::optional<double> resonance;
  std::optional<double> rate_hz;
  std::optional<double> depth_ms;
  std::optional<double> depth;
  std::optional<double> room_size;
  std::optional<double> damping;
  std::optional<double> duty_cycle;

  bool operator==(const FxSetParams&) const = default;
};

// The fx_trigger tool's record; an absent `enabled` counts as true.
struct FxTriggerParams {
  DeckId deck = DeckId::A;
  FxTriggerParam trigger = FxTriggerParam::EchoOut;
  std::optional<FxBeatDiv> beats;
  std::optional<bool> enabled;

  bool operator==(const FxTriggerParams&) const = default;
};

// Readers; the error is the reading's one message.
foundation::Result<FxSetParams> read_fx_set_params(const nlohmann::json& args);
foundation::Result<FxTriggerParams> read_fx_trigger_params(const nlohmann::json& args);
foundation::Result<DeckId> read_deck_id(const nlohmann::json& value);
foundation::Result<FxUnitParam> read_fx_unit(const nlohmann::json& value);
foundation::Result<FxTriggerParam> read_fx_trigger(const nlohmann::json& value);
foundation::Result<FxBeatDiv> read_fx_beat_div(const nlohmann::json& value);
foundation::Result<FilterTypeParam> read_filter_type(const nlohmann::json& value);

// Writers: an enumeration as its wire string; a record as an object with its
// camelCase keys, absent values as null.
nlohmann::json to_json(DeckId v);
nlohmann::json to_json(FxUnitParam v);
nlohmann::json to_json(FxTriggerParam v);
nlohmann::json to_json(FxBeatDiv v);
nlohmann::json to_json(FilterTypeParam v);
nlohmann::json to_json(const FxSetParams& p);
nlohmann::json to_json(const FxTriggerParams& p);

}  // namespace torvex::mcp_params
