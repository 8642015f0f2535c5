/*
 * Describes the deck, stem, mixer and output arguments as constant tables for the record kit. The
 * info() functions list the wire names of each enumeration, and the record_info() functions tie
 * JSON keys to struct members with a description and, for several numbers, a range. The
 * descriptions of the deck, band and stem keys are shared constants, so the same argument reads
 * alike in each record using it. No audio work happens here: clamping, muting and scheduling are
 * only described to the caller.
 */
#include "mcp_params/deck_params.h"

#include <array>

namespace torvex::mcp_params {

namespace {

// Used for the deck key of every record below that has one. It speaks of two decks, while the
// DeckId table lists four names: the narrowing is in the wording, not in the table.
constexpr std::string_view kDeckAOrB = "Deck identifier. Use `a` or `b`.";
// Names the same three words as the EqBand table; a change to one needs a change to the other.
constexpr std::string_view kBand = "EQ band: low, mid, or high.";
// Lists the lanes in the order of the StemName table, and has to follow it.
constexpr std::string_view kStem = "Stem lane: vocals, drums, bass, or other.";

}  // namespace

const kit::EnumInfo& kit::EnumTraits<DeckId>::info() {
  // Each inner pair of braces is one entry with a name and no description; the enumeration's own
  // description is empty too, as the letters explain themselves.
  static constexpr std::array<EnumValue, 4> values{{{"a"}, {"b"}, {"c"}, {"d"}}};
  static constexpr EnumInfo info{"DeckId", "", values};
  return info;
}

const kit::EnumInfo& kit::EnumTraits<EqBand>::info() {
  // Lowercase names from the lowest band to the highest; the keys using this enumeration repeat
  // them through kBand.
  static constexpr std::array<EnumValue, 3> values{{{"low"}, {"mid"}, {"high"}}};
  static constexpr EnumInfo info{"EqBand", "EQ band selector (the engine's per-deck 3-band EQ).", values};
  return info;
}

const kit::EnumInfo& kit::EnumTraits<StemName>::info() {
  // The order carries meaning, as the engine works with lane indexes: counted from zero, vocals is
  // 0, drums 1, bass 2 and other 3. Sorting the rows by name would break the match with the
  // engine's order.
  static constexpr std::array<EnumValue, 4> values{{{"vocals"}, {"drums"}, {"bass"}, {"other"}}};
  static constexpr EnumInfo info{"StemName",
                                 "Stem lane selector — the engine's canonical `audio_engine::STEM_NAMES`\n"
                                 "order (vocals/drums/bass/other). Every surface uses these names; the\n"
                                 "engine choke points (`set_deck_stem_gain`/`set_deck_stem_kill`) take the\n"
                                 "lane index.",
                                 values};
  return info;
}

const kit::EnumInfo& kit::EnumTraits<TempoRangeParam>::info() {
  // The names are strings made of digits, so a caller sends "16" in quotes. The argument coercion
  // turns strings into numbers but not numbers into strings, so a bare 16 is not rewritten to fit.
  static constexpr std::array<EnumValue, 3> values{{
      {"8", "±8% (default; club standard)."},
      {"16", "±16%."},
      {"50", "±50%."},
  }};
  static constexpr EnumInfo info{"TempoRangeParam", "Deck tempo (varispeed) range as a percentage.", values};
  return info;
}

const kit::EnumInfo& kit::EnumTraits<CrossfaderCurveParam>::info() {
  // The default named for "smooth" describes the mixer, not the argument:
  // MixerCrossfaderCurveParams requires its curve key, so a call has to name one.
  static constexpr std::array<EnumValue, 3> values{{
      {"linear", "Linear fade across the whole range."},
      {"smooth", "Constant-power curve (default; maintains perceived loudness)."},
      {"sharp", "Sharp scratch-cut curve."},
  }};
  static constexpr EnumInfo info{"CrossfaderCurveParam",
                                 "Crossfader curve (the engine's `CrossfaderCurve` variants; names match the\n"
                                 "web-view shell's command layer and the native front end).",
                                 values};
  return info;
}

// The engine's own names, in its order (scratch::to_string).
const kit::EnumInfo& kit::EnumTraits<scratch::ScratchPattern>::info() {
  // These names are typed out a second time here, so a pattern added or renamed in the engine has
  // to be repeated in this list and in the description of the pattern key.
  static constexpr std::array<EnumValue, 4> values{{{"baby"}, {"transformer"}, {"chirp"}, {"crab"}}};
  // The schema name comes from the engine's constant, unlike the literal names of the other
  // enumerations, so it cannot drift from the one used there.
  static constexpr EnumInfo info{scratch::kScratchPatternSchemaName, "", values};
  return info;
}

const kit::RecordInfo& DeckEqParams::record_info() {
  // The limits stand twice, in the description and as the range {0.0, 1.0}; change them together.
  // The neutral setting is 0.5 here, so a value of 1.0 is a boost and not the plain level.
  static constexpr std::array fields{
      kit::required_key<&DeckEqParams::deck>("deck", kDeckAOrB),
      kit::required_key<&DeckEqParams::band>("band", kBand),
      kit::required_key<&DeckEqParams::value>("value",
                                              "Band gain 0.0-1.0 where 0.5 is flat (engine clamps). A kill switch on\n"
                                              "the same band mutes it regardless of this value.",
                                              {0.0, 1.0}),
  };
  static constexpr auto info = kit::record<DeckEqParams>("DeckEqParams", fields);
  return info;
}

const kit::RecordInfo& DeckEqKillParams::record_info() {
  // The key carries the wanted state rather than a toggle, so repeating a call with the same value
  // asks for nothing new. The band's gain is a separate argument of DeckEqParams, which is why
  // false can bring it back.
  static constexpr std::array fields{
      kit::required_key<&DeckEqKillParams::deck>("deck", kDeckAOrB),
      kit::required_key<&DeckEqKillParams::band>("band", kBand),
      kit::required_key<&DeckEqKillParams::enabled>(
          "enabled",
          "true mutes the band completely (classic kill switch); false restores\n"
          "the band's gain value."),
  };
  static constexpr auto info = kit::record<DeckEqKillParams>("DeckEqKillParams", fields);
  return info;
}

const kit::RecordInfo& StemSetLevelParams::record_info() {
  // Shares the 0.0-1.0 range with the EQ gain but not its meaning: full level is 1.0 here, and 0.5
  // is a lowered lane rather than a flat one.
  static constexpr std::array fields{
      kit::required_key<&StemSetLevelParams::deck>("deck", kDeckAOrB),
      kit::required_key<&StemSetLevelParams::stem>("stem", kStem),
      kit::required_key<&StemSetLevelParams::value>(
          "value",
          "Lane level 0.0-1.0 where 1.0 is full (engine clamps). A kill switch on\n"
          "the same lane mutes it regardless of this value.",
          {0.0, 1.0}),
  };
  static constexpr auto info = kit::record<StemSetLevelParams>("StemSetLevelParams", fields);
  return info;
}

const kit::RecordInfo& StemKillParams::record_info() {
  // Pairs with StemSetLevelParams as the EQ kill does with the EQ gain: the level is not part of
  // this record, so muting a lane does not require the caller to know or resend it.
  static constexpr std::array fields{
      kit::required_key<&StemKillParams::deck>("deck", kDeckAOrB),
      kit::required_key<&StemKillParams::stem>("stem", kStem),
      kit::required_key<&StemKillParams::enabled>("enabled",
                                                  "true fully mutes the lane regardless of its level (classic kill);\n"
                                                  "false restores the lane's level."),
  };
  static constexpr auto info = kit::record<StemKillParams>("StemKillParams", fields);
  return info;
}

const kit::RecordInfo& StemStatusParams::record_info() {
  // A record with a single key still uses the deduced array, so it takes the same form as the
  // larger ones and can grow without other changes.
  static constexpr std::array fields{
      kit::required_key<&StemStatusParams::deck>("deck", kDeckAOrB),
  };
  static constexpr auto info = kit::record<StemStatusParams>("StemStatusParams", fields);
  return info;
}

const kit::RecordInfo& DeckTempoRangeParams::record_info() {
  // The range is one of the TempoRangeParam names, not a free percentage. Narrowing it can change
  // the playing speed: a deck at +12% under "16" has to come back to at most +8% under "8".
  static constexpr std::array fields{
      kit::required_key<&DeckTempoRangeParams::deck>("deck", kDeckAOrB),
      kit::required_key<&DeckTempoRangeParams::range>(
          "range",
          "Tempo range in percent: \"8\", \"16\", or \"50\". Changing the range\n"
          "re-clamps the deck's current rate into the new window."),
  };
  static constexpr auto info = kit::record<DeckTempoRangeParams>("DeckTempoRangeParams", fields);
  return info;
}

const kit::RecordInfo& DeckWaveformParams::record_info() {
  // The default of 400 bins is given in words only; the table supplies no value for a missing key.
  // The range {16, 2000} repeats the limits in the description, so both have to move together.
  static constexpr std::array fields{
      kit::required_key<&DeckWaveformParams::deck>("deck", kDeckAOrB),
      kit::optional_key<&DeckWaveformParams::bins>(
          "bins",
          "Number of peak bins to compute (default 400). Values outside 16-2000\n"
          "are clamped — 2000 is the MCP payload cap; the in-app faces may render\n"
          "finer.",
          {16, 2000}),
  };
  static constexpr auto info = kit::record<DeckWaveformParams>("DeckWaveformParams", fields);
  return info;
}

const kit::RecordInfo& ScratchPatternParams::record_info() {
  // Three of the keys are required, while quantize goes through defaulted_key, the only such key
  // in this file. Its description explains both settings but not which one applies when the key is
  // left out, so a caller who cares should send it.
  static constexpr std::array fields{
      kit::required_key<&ScratchPatternParams::deck>("deck", kDeckAOrB),
      kit::required_key<&ScratchPatternParams::pattern>(
          "pattern", "Engine-performed technique: baby, transformer, chirp, or crab."),
      kit::required_key<&ScratchPatternParams::bars>(
          "bars", "Duration in bars (1-16). The schedule is built before render.", {1, 16}),
      kit::defaulted_key<&ScratchPatternParams::quantize>(
          "quantize", "true snaps to the next beat-grid line; false starts at current sample."),
  };
  static constexpr auto info = kit::record<ScratchPatternParams>("ScratchPatternParams", fields);
  return info;
}

const kit::RecordInfo& MixerCrossfaderCurveParams::record_info() {
  // Needs no deck, since the crossfader curve belongs to the mixer as a whole.
  static constexpr std::array fields{
      kit::required_key<&MixerCrossfaderCurveParams::curve>(
          "curve", "Crossfader curve: linear, smooth (constant-power), or sharp (scratch)."),
  };
  static constexpr auto info = kit::record<MixerCrossfaderCurveParams>("MixerCrossfaderCurveParams", fields);
  return info;
}

const kit::RecordInfo& MixerCueMixParams::record_info() {
  // The two ends are easily swapped: 0.0 is the cue alone and 1.0 the master alone, so raising the
  // value brings in more of the master. It concerns the headphone output, not the main mix.
  static constexpr std::array fields{
      kit::required_key<&MixerCueMixParams::mix>("mix",
                                                 "Headphone cue/master blend for the cue output: 0.0 = cue only,\n"
                                                 "1.0 = master only (engine clamps).",
                                                 {0.0, 1.0}),
  };
  static constexpr auto info = kit::record<MixerCueMixParams>("MixerCueMixParams", fields);
  return info;
}

const kit::RecordInfo& ClipsBusGainParams::record_info() {
  // The gain acts after the crossfader, so moving the crossfader does not change the level of the
  // sampler clips.
  static constexpr std::array fields{
      kit::required_key<&ClipsBusGainParams::gain>(
          "gain", "Sampler clip bus gain 0.0-1.0, applied post-crossfader (engine clamps).", {0.0, 1.0}),
  };
  static constexpr auto info = kit::record<ClipsBusGainParams>("ClipsBusGainParams", fields);
  return info;
}

const kit::RecordInfo& SetOutputDeviceParams::record_info() {
  // Leaving the key out is a request in itself: like null, it clears the stored choice. An empty
  // argument object is therefore not a harmless query, although the sound keeps coming from the
  // current device for the time being.
  static constexpr std::array fields{
      kit::optional_key<&SetOutputDeviceParams::name>(
          "name",
          "Output device name from output_devices. null/omitted clears the\n"
          "persisted choice (the live stream keeps playing on its current device\n"
          "until a named device is chosen; the next app boot uses the system\n"
          "default)."),
  };
  static constexpr auto info = kit::record<SetOutputDeviceParams>("SetOutputDeviceParams", fields);
  return info;
}

}  // namespace torvex::mcp_params
