#pragma once

// The argument records of the effect tools (fx_filter, fx_delay, fx_reverb,
// fx_set, fx_trigger) and their enumerations. Numbers are taken as given:
// the effect suite clamps them on their way into the engine.

#include <cstdint>
#include <optional>
#include <string_view>

#include "mcp_params/deck_params.h"
#include "mcp_params/record_reader.h"

namespace torvex::mcp_params {

// An effect unit; "echo" and "delay" both address the delay effect.
enum class FxUnitParam : std::uint8_t { Echo, Delay, Reverb, Filter, Flanger, Phaser, Roll, Gater };
// A performance macro.
enum class FxTriggerParam : std::uint8_t { EchoOut, FilterSweepIn, PunchOut, RollFill, GateChop };
// A note length against a four-beat bar: "1/16" .. "4".
enum class FxBeatDiv : std::uint8_t { Sixteenth, Eighth, Quarter, Half, One, Two, Four };
// The tools' filter type; codes 0, 1, 2 as the engine's lowpass, highpass, bandpass.
enum class FilterTypeParam : std::uint8_t { Lpf, Hpf, Bpf };

template <>
struct kit::EnumTraits<FxUnitParam> {
  static const EnumInfo& info();
};
template <>
struct kit::EnumTraits<FxTriggerParam> {
  static const EnumInfo& info();
};
template <>
struct kit::EnumTraits<FxBeatDiv> {
  static const EnumInfo& info();
};
template <>
struct kit::EnumTraits<FilterTypeParam> {
  static const EnumInfo& info();
};

// The division as a number of beats: 1/4, 1/2, 1, 2, 4, 8, 16.
double beats_of(FxBeatDiv div) noexcept;
// The engine's filter type code.
std::uint8_t filter_code(FilterTypeParam type) noexcept;

// fx_filter: a partial update of the shared filter; the validator wants at
// least one key.
struct FxFilterParams {
  std::optional<bool> enabled;
  std::optional<FilterTypeParam> filter_type;
  std::optional<double> cutoff_hz;
  std::optional<double> resonance;

  bool operator==(const FxFilterParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// fx_delay: a partial update of the shared delay.
struct FxDelayParams {
  std::optional<bool> enabled;
  std::optional<double> time_ms;
  std::optional<double> feedback;
  std::optional<double> mix;

  bool operator==(const FxDelayParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// fx_reverb: a partial update of the shared reverb.
struct FxReverbParams {
  std::optional<bool> enabled;
  std::optional<double> mix;
  std::optional<double> room_size;
  std::optional<double> damping;

  bool operator==(const FxReverbParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// fx_set.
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
  static const kit::RecordInfo& record_info();
};

// fx_trigger; an absent `enabled` counts as true.
struct FxTriggerParams {
  DeckId deck = DeckId::A;
  FxTriggerParam trigger = FxTriggerParam::EchoOut;
  std::optional<FxBeatDiv> beats;
  std::optional<bool> enabled;

  bool operator==(const FxTriggerParams&) const = default;
  static const kit::RecordInfo& record_info();
};

}  // namespace torvex::mcp_params
