/*
 * Builds the static tables that describe the effect tools' arguments: the wire strings of the
 * enumerations, and for each record the keys tied to its struct members. Every info() and
 * record_info() returns a reference to a table built at compile time, so calls share no mutable
 * state and need no order. Bounds and descriptions are only recorded here; no value is clamped.
 * Two small converters turn a beat division into beats and a filter type into the engine's code.
 */
#include "mcp_params/fx_params.h"

#include <array>

namespace torvex::mcp_params {

namespace {

// Indexed by FxBeatDiv, so the order must follow the enumerators. A name is a fraction of a
// four-beat bar: "1/16" gives 4 / 16 = 0.25 beats, "1/4" gives one beat and "1" the whole bar,
// 4.0.
constexpr std::array<double, 7> kDivisionBeats{0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0};

}  // namespace

const kit::EnumInfo& kit::EnumTraits<FxUnitParam>::info() {
  // An entry holds a string and no number, so position alone ties it to an enumerator: "reverb"
  // sits at index 2, as FxUnitParam::Reverb does. A unit inserted in the middle needs the same
  // place in the enum.
  static constexpr std::array<EnumValue, 8> values{
      {{"echo"}, {"delay"}, {"reverb"}, {"filter"}, {"flanger"}, {"phaser"}, {"roll"}, {"gater"}}};
  static constexpr EnumInfo info{"FxUnitParam", "", values};
  return info;
}

const kit::EnumInfo& kit::EnumTraits<FxTriggerParam>::info() {
  static constexpr std::array<EnumValue, 5> values{
      {{"echo_out"}, {"filter_sweep_in"}, {"punch_out"}, {"roll_fill"}, {"gate_chop"}}};
  static constexpr EnumInfo info{"FxTriggerParam", "", values};
  return info;
}

const kit::EnumInfo& kit::EnumTraits<FxBeatDiv>::info() {
  // Keeps the order of the beats table above: "1/2" is index 3 here and 2.0 there. Moving one
  // without the other gives a division the wrong length.
  static constexpr std::array<EnumValue, 7> values{{{"1/16"}, {"1/8"}, {"1/4"}, {"1/2"}, {"1"}, {"2"}, {"4"}}};
  static constexpr EnumInfo info{"FxBeatDiv", "", values};
  return info;
}

const kit::EnumInfo& kit::EnumTraits<FilterTypeParam>::info() {
  static constexpr std::array<EnumValue, 3> values{{
      {"lpf", "Low-pass filter."},
      {"hpf", "High-pass filter."},
      {"bpf", "Band-pass filter."},
  }};
  static constexpr EnumInfo info{"FilterTypeParam",
                                 "FX filter type (engine truth serializes as lowpass/highpass/bandpass; the\n"
                                 "DJ-style short names are this tool's wire values).",
                                 values};
  return info;
}

double beats_of(FxBeatDiv div) noexcept {
  // The modulo keeps the index inside the table even for a number cast from outside the enum: 7
  // wraps to 0 and yields 0.25.
  return kDivisionBeats[static_cast<std::size_t>(div) % kDivisionBeats.size()];
}

// Passes the enumerator's number on unchanged, so Lpf, Hpf and Bpf must stay 0, 1 and 2;
// reordering them would select another filter in the engine.
std::uint8_t filter_code(FilterTypeParam type) noexcept { return static_cast<std::uint8_t>(type); }

const kit::RecordInfo& FxFilterParams::record_info() {
  // The array deduces its length from the entries, so a new key needs no count. The member pointer
  // and the wire key are independent: renaming the member leaves "filterType" as clients know it.
  static constexpr std::array fields{
      kit::optional_key<&FxFilterParams::enabled>("enabled", "Enable/disable the filter unit."),
      kit::optional_key<&FxFilterParams::filter_type>("filterType", "Filter type: lpf, hpf, or bpf."),
      kit::optional_key<&FxFilterParams::cutoff_hz>("cutoffHz", "Cutoff frequency in Hz, 20-20000 (engine clamps).",
                                                    {20.0, 20000.0}),
      kit::optional_key<&FxFilterParams::resonance>("resonance", "Resonance 0.0-1.0 (engine clamps).", {0.0, 1.0}),
  };
  static constexpr auto info = kit::record<FxFilterParams>("FxFilterParams", fields);
  return info;
}

const kit::RecordInfo& FxDelayParams::record_info() {
  static constexpr std::array fields{
      kit::optional_key<&FxDelayParams::enabled>("enabled", "Enable/disable the delay unit."),
      kit::optional_key<&FxDelayParams::time_ms>("timeMs", "Delay time in milliseconds, 1-2000 (engine clamps).",
                                                 {1.0, 2000.0}),
      kit::optional_key<&FxDelayParams::feedback>("feedback", "Feedback 0.0-0.95 (engine clamps).", {0.0, 0.95}),
      kit::optional_key<&FxDelayParams::mix>("mix", "Wet/dry mix 0.0-1.0 (engine clamps).", {0.0, 1.0}),
  };
  static constexpr auto info = kit::record<FxDelayParams>("FxDelayParams", fields);
  return info;
}

const kit::RecordInfo& FxReverbParams::record_info() {
  static constexpr std::array fields{
      kit::optional_key<&FxReverbParams::enabled>("enabled", "Enable/disable the reverb unit."),
      kit::optional_key<&FxReverbParams::mix>("mix", "Wet/dry mix 0.0-1.0 (engine clamps).", {0.0, 1.0}),
      kit::optional_key<&FxReverbParams::room_size>("roomSize", "Room size 0.0-1.0 (engine clamps).", {0.0, 1.0}),
      kit::optional_key<&FxReverbParams::damping>("damping", "Damping 0.0-1.0 (engine clamps).", {0.0, 1.0}),
  };
  static constexpr auto info = kit::record<FxReverbParams>("FxReverbParams", fields);
  return info;
}

const kit::RecordInfo& FxSetParams::record_info() {
  // Deck and effect are the required keys; the other fifteen serve different units, so a caller
  // can leave out those that do not apply. An empty {} fills the description's place where bounds
  // follow.
  static constexpr std::array fields{
      kit::required_key<&FxSetParams::deck>("deck",
                                            "Deck identifier. Used for beat-synced timing derivation; the current\n"
                                            "FX bus remains shared."),
      kit::required_key<&FxSetParams::effect>("effect"),
      kit::optional_key<&FxSetParams::enabled>("enabled"),
      kit::optional_key<&FxSetParams::beat_sync>("beatSync"),
      kit::optional_key<&FxSetParams::beats>("beats"),
      kit::optional_key<&FxSetParams::time_ms>("timeMs", {}, {1.0, 2000.0}),
      kit::optional_key<&FxSetParams::feedback>("feedback", {}, {0.0, 0.95}),
      kit::optional_key<&FxSetParams::mix>("mix", {}, {0.0, 1.0}),
      kit::optional_key<&FxSetParams::filter_type>("filterType"),
      kit::optional_key<&FxSetParams::cutoff_hz>("cutoffHz", {}, {20.0, 20000.0}),
      kit::optional_key<&FxSetParams::resonance>("resonance", {}, {0.0, 1.0}),
      kit::optional_key<&FxSetParams::rate_hz>("rateHz", {}, {0.02, 32.0}),
      kit::optional_key<&FxSetParams::depth_ms>("depthMs", {}, {0.0, 8.0}),
      kit::optional_key<&FxSetParams::depth>("depth", {}, {0.0, 1.0}),
      kit::optional_key<&FxSetParams::room_size>("roomSize", {}, {0.0, 1.0}),
      kit::optional_key<&FxSetParams::damping>("damping", {}, {0.0, 1.0}),
      kit::optional_key<&FxSetParams::duty_cycle>("dutyCycle", {}, {0.05, 0.95}),
  };
  static constexpr auto info = kit::record<FxSetParams>("FxSetParams", fields);
  return info;
}

const kit::RecordInfo& FxTriggerParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&FxTriggerParams::deck>(
          "deck", "Deck identifier. Used for beat-clock derivation and transition intent."),
      kit::required_key<&FxTriggerParams::trigger>("trigger"),
      kit::optional_key<&FxTriggerParams::beats>("beats"),
      kit::optional_key<&FxTriggerParams::enabled>("enabled"),
  };
  static constexpr auto info = kit::record<FxTriggerParams>("FxTriggerParams", fields);
  return info;
}

}  // namespace torvex::mcp_params
