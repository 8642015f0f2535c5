/*
 * Describes the MIDI-learn, map, announce and autopilot arguments as constant tables, and turns
 * one filled record into the announcer's options. Each info() lists the wire names of an
 * enumeration with their descriptions; each record_info() ties JSON keys to struct members, marks
 * them required or optional and gives bounds for some numbers. The tables are function-local
 * constants, so the references handed out stay good after the call and there is no state to guard.
 * Only into_announce_opts works on values: it expects a record already filled and applies defaults
 * and limits there.
 */
#include "mcp_params/assistant_params.h"

#include <array>

#include "foundation/unicode.h"

namespace torvex::mcp_params {

const kit::EnumInfo& kit::EnumTraits<MidiLearnMode>::info() {
  // The rows stand in the order of the MidiLearnMode enumerators, Start to Status. The count is
  // written out: a surplus row does not compile, but a count larger than the rows would leave
  // empty entries at the end, so change both together.
  static constexpr std::array<EnumValue, 5> values{{
      {"start", "Arm capture (optionally scoped to one device)."},
      {"next", "Wait for / read the captured control descriptor."},
      {"assign", "Bind an action to the captured (or an explicit) control."},
      {"stop", "End the session."},
      {"status", "Report the session state."},
  }};
  static constexpr EnumInfo info{"MidiLearnMode", "MIDI-learn session verbs.", values};
  return info;
}

const kit::EnumInfo& kit::EnumTraits<EnergyArcParam>::info() {
  // Same order as EnergyArcParam (Warmup, Peak, Cruise), which in turn follows the autopilot's own
  // order; a new arc has to be placed alike in all of them.
  static constexpr std::array<EnumValue, 3> values{{
      {"warmup", "Rising energy — opening the night."},
      {"peak", "Hold the energy high."},
      {"cruise", "Flat energy — steady rolling."},
  }};
  static constexpr EnumInfo info{"EnergyArcParam", "Energy arc for the autopilot set (mirrors `autopilot::EnergyArc`).",
                                 values};
  return info;
}

const kit::EnumInfo& kit::EnumTraits<AnnounceStyleParam>::info() {
  // The wire name may differ from the enumerator: Every3rd travels as "every_3rd". The rows keep
  // the enumerators' order.
  static constexpr std::array<EnumValue, 3> values{{
      {"every", "Speak at every transition."},
      {"every_3rd", "Speak at every third transition."},
      {"hourly", "Station-ID style: at most once an hour."},
  }};
  static constexpr EnumInfo info{"AnnounceStyleParam", "Announcement cadence (mirrors `autopilot::AnnounceStyle`).",
                                 values};
  return info;
}

// Only the verb is required, because each other key serves just some verbs. The table does not tie
// a key to its verb, so an "assign" without an "action" still has to be dealt with by the code
// that carries out the verb.
const kit::RecordInfo& MidiLearnParams::record_info() {
  // The array's size and element type are deduced, so a key can be added without touching a count.
  // The JSON key and the member may be spelled differently: "waitMs" fills wait_ms. The default of
  // 1500 ms stands only in the description; the member itself stays empty when the key is left
  // out. The inner shapes of action, valueMapping and control are likewise given in words only,
  // since those members hold raw JSON.
  static constexpr std::array fields{
      kit::required_key<&MidiLearnParams::mode>("mode",
                                                "Session verb: start (arm capture), next (read the captured control),\n"
                                                "assign (bind an action to it), stop, or status."),
      kit::optional_key<&MidiLearnParams::device>("device",
                                                  "start: scope capture to this port name; assign: write the overlay\n"
                                                  "for this port (default: the captured control's port)."),
      kit::optional_key<&MidiLearnParams::wait_ms>("waitMs",
                                                   "next: how long to wait for a control, milliseconds (0-5000,\n"
                                                   "default 1500).",
                                                   {0, 5000}),
      kit::optional_key<&MidiLearnParams::action>(
          "action",
          "assign: the action to bind, in map-TOML shape — e.g.\n"
          "{\"type\": \"PlayPause\"} or {\"type\": \"TriggerCue\", \"number\": 3}."),
      kit::optional_key<&MidiLearnParams::deck>("deck",
                                                "assign: target deck a | b | c | d | focused (default focused)."),
      kit::optional_key<&MidiLearnParams::value_mapping>(
          "valueMapping",
          "assign: value-range override {inputMin, inputMax, outputMin,\n"
          "outputMax, curve: linear|exponential|logarithmic}. CC captures get a\n"
          "linear 0..1 mapping even without this."),
      kit::optional_key<&MidiLearnParams::control>(
          "control",
          "assign: bind explicit coordinates {eventType: note_on|note_off|\n"
          "control_change|pitch_bend, channel: 0-15, number: 0-127} instead of\n"
          "the captured control."),
      kit::optional_key<&MidiLearnParams::label>("label", "assign: human-readable label stored on the binding."),
  };
  static constexpr auto info = kit::record<MidiLearnParams>("MidiLearnParams", fields);
  return info;
}

const kit::RecordInfo& MidiLoadMapParams::record_info() {
  // One string carries four kinds of request: a map key, an absolute path, "none" or "auto". They
  // are not told apart here, so the member holds the text and the tool has to distinguish them.
  static constexpr std::array fields{
      kit::required_key<&MidiLoadMapParams::map>(
          "map",
          "What to load: a map key from midi_maps_list (device_name or file\n"
          "name), an absolute .toml path (validated + imported first, never\n"
          "overwriting), \"none\" to leave the port unmapped, or \"auto\" to return\n"
          "to pattern auto-detect."),
      kit::optional_key<&MidiLoadMapParams::device>("device",
                                                    "Port name to pin (from midi_devices). Omit when exactly one MIDI\n"
                                                    "input is present."),
  };
  static constexpr auto info = kit::record<MidiLoadMapParams>("MidiLoadMapParams", fields);
  return info;
}

// Resolves the optional keys into definite options. A record with only a text gives no voice, duck
// true and gain 1.0.
AnnounceOpts AnnounceParams::into_announce_opts() const {
  AnnounceOpts opts;
  if (voice) {
    // The trimmed view points into this record's voice, so it is copied into a string of its own
    // before it is stored. "  Nova " becomes "Nova", while a voice of blanks only leaves the
    // option empty and so means the configured voice.
    const std::string_view trimmed = foundation::trim_unicode_space(*voice);
    if (!trimmed.empty()) opts.voice = std::string(trimmed);
  }
  opts.duck = duck.value_or(true);
  const double g = gain.value_or(1.0);
  // The limits are applied in double, before narrowing to float: 1.7 becomes 1.0, -0.2 becomes 0.0
  // and 0.5 stays as it is.
  opts.gain = static_cast<float>(g < 0.0 ? 0.0 : (g > 1.0 ? 1.0 : g));
  return opts;
}

const kit::RecordInfo& AnnounceParams::record_info() {
  // The gain's limits appear in its description, in the range beside it and in into_announce_opts;
  // they have to change together. The text's length limit is in its description only.
  static constexpr std::array fields{
      kit::required_key<&AnnounceParams::text>("text",
                                               "The line to speak (1-500 chars). Keep it short and hype — one or two\n"
                                               "sentences, like a radio DJ drop."),
      kit::optional_key<&AnnounceParams::voice>("voice",
                                                "Provider-domain voice override (a macOS voice name, an\n"
                                                "OpenAI-compatible voice, or an ElevenLabs voice id). Omit to use the\n"
                                                "configured Settings ▸ Voice choice."),
      kit::optional_key<&AnnounceParams::duck>("duck",
                                               "Duck both decks to the configured `announce.duck_level` (default 20%)\n"
                                               "while the line plays (default true). false =\n"
                                               "speak over the mix at full level."),
      kit::optional_key<&AnnounceParams::gain>("gain", "Voice level 0.0-1.0 on top of the announce pad (default 1.0).",
                                               {0.0, 1.0}),
  };
  static constexpr auto info = kit::record<AnnounceParams>("AnnounceParams", fields);
  return info;
}

const kit::RecordInfo& VoiceStatusParams::record_info() {
  // The single key is optional, so an empty argument object is a valid request.
  static constexpr std::array fields{
      kit::optional_key<&VoiceStatusParams::job_id>("jobId",
                                                    "Announce job id from the announce tool. Omit to report the most\n"
                                                    "recent announce job (if any)."),
  };
  static constexpr auto info = kit::record<VoiceStatusParams>("VoiceStatusParams", fields);
  return info;
}

const kit::RecordInfo& AutopilotStartParams::record_info() {
  // With every key optional, an absent key differs from a given one: an empty announce leaves the
  // choice to the settings, whereas false is an explicit choice. The order of queueTrackIds
  // matters, as the queue is consumed from the front.
  static constexpr std::array fields{
      kit::optional_key<&AutopilotStartParams::energy_arc>(
          "energyArc",
          "Energy arc for track selection: warmup (rising), peak (hold it\n"
          "high), or cruise (flat). Omitted = the persisted setting."),
      kit::optional_key<&AutopilotStartParams::announce>(
          "announce", "Speak transitions (\"that was… up next…\") through the announcer."),
      kit::optional_key<&AutopilotStartParams::announce_style>("announceStyle",
                                                               "Announcement cadence: every, every_3rd, or hourly."),
      kit::optional_key<&AutopilotStartParams::queue_track_ids>(
          "queueTrackIds",
          "Explicit queue of library track ids, consumed front-first before\n"
          "harmonic/BPM scoring resumes."),
  };
  static constexpr auto info = kit::record<AutopilotStartParams>("AutopilotStartParams", fields);
  return info;
}

}  // namespace torvex::mcp_params
