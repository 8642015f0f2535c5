#pragma once

// The argument records of the deck EQ, stem, tempo-range, waveform,
// scratch, mixer, sampler-bus and output-device tools, with their
// enumerations. Plain data: the engine clamps the numbers on their way in.

#include <cstdint>
#include <optional>
#include <string>

#include "mcp_params/record_reader.h"
#include "scratch/scratch.h"

namespace torvex::mcp_params {

// A deck letter "a" .. "d" (exact, lower case); 0 .. 3 in that order.
enum class DeckId : std::uint8_t { A, B, C, D };
// The three bands of a deck's EQ.
enum class EqBand : std::uint8_t { Low, Mid, High };
// The stem lanes in the engine's order (lane index 0 .. 3).
enum class StemName : std::uint8_t { Vocals, Drums, Bass, Other };
// A deck's tempo range: 8, 16 or 50 percent.
enum class TempoRangeParam : std::uint8_t { Eight, Sixteen, Fifty };
// The crossfader curves: linear, smooth (constant power), sharp.
enum class CrossfaderCurveParam : std::uint8_t { Linear, Smooth, Sharp };

template <>
struct kit::EnumTraits<DeckId> {
  static const EnumInfo& info();
};
template <>
struct kit::EnumTraits<EqBand> {
  static const EnumInfo& info();
};
template <>
struct kit::EnumTraits<StemName> {
  static const EnumInfo& info();
};
template <>
struct kit::EnumTraits<TempoRangeParam> {
  static const EnumInfo& info();
};
template <>
struct kit::EnumTraits<CrossfaderCurveParam> {
  static const EnumInfo& info();
};
template <>
struct kit::EnumTraits<scratch::ScratchPattern> {
  static const EnumInfo& info();
};

// deck_eq.
struct DeckEqParams {
  DeckId deck = DeckId::A;
  EqBand band = EqBand::Low;
  double value = 0.0;

  bool operator==(const DeckEqParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// deck_eq_kill.
struct DeckEqKillParams {
  DeckId deck = DeckId::A;
  EqBand band = EqBand::Low;
  bool enabled = false;

  bool operator==(const DeckEqKillParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// stem_set_level.
struct StemSetLevelParams {
  DeckId deck = DeckId::A;
  StemName stem = StemName::Vocals;
  double value = 0.0;

  bool operator==(const StemSetLevelParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// stem_kill.
struct StemKillParams {
  DeckId deck = DeckId::A;
  StemName stem = StemName::Vocals;
  bool enabled = false;

  bool operator==(const StemKillParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// stem_status.
struct StemStatusParams {
  DeckId deck = DeckId::A;

  bool operator==(const StemStatusParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// deck_tempo_range.
struct DeckTempoRangeParams {
  DeckId deck = DeckId::A;
  TempoRangeParam range = TempoRangeParam::Eight;

  bool operator==(const DeckTempoRangeParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// deck_waveform; no bin count means the consumer's 400.
struct DeckWaveformParams {
  DeckId deck = DeckId::A;
  std::optional<std::uint32_t> bins;

  bool operator==(const DeckWaveformParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// scratch_pattern.
struct ScratchPatternParams {
  DeckId deck = DeckId::A;
  scratch::ScratchPattern pattern = scratch::ScratchPattern::Baby;
  std::uint32_t bars = 0;
  bool quantize = true;

  bool operator==(const ScratchPatternParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// mixer_crossfader_curve.
struct MixerCrossfaderCurveParams {
  CrossfaderCurveParam curve = CrossfaderCurveParam::Linear;

  bool operator==(const MixerCrossfaderCurveParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// mixer_cue_mix.
struct MixerCueMixParams {
  double mix = 0.0;

  bool operator==(const MixerCueMixParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// clips_bus_gain.
struct ClipsBusGainParams {
  double gain = 0.0;

  bool operator==(const ClipsBusGainParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// set_output_device and set_cue_device; no name clears the persisted choice.
struct SetOutputDeviceParams : ConfirmRequired {
  std::optional<std::string> name;

  bool operator==(const SetOutputDeviceParams&) const = default;
  static const kit::RecordInfo& record_info();
};

}  // namespace torvex::mcp_params
