// The two built-in controller presets, as mapping texts.

#include <string>

#include "midi_commands/midi_commands.h"

namespace torvex::midi_commands {
namespace {

// One binding on channel 0. `payload` is the action's members after its type.
std::string binding(std::string_view event, int number, std::string_view action, std::string_view payload = {},
                    std::string_view mapping = {}) {
  // The arguments go into the JSON as they stand, with nothing escaped, so event, action and
  // payload must already be valid JSON text without stray quotes.
  std::string out = R"({"event_type":")" + std::string(event) + R"(","channel":0,"note_or_cc":)" +
                    std::to_string(number) + R"(,"action":{"type":")" + std::string(action) + "\"";
  // The payload carries no leading comma of its own: `"number":3` for TriggerCue gives
  // `{"type":"TriggerCue","number":3}`, while an empty one leaves the type alone.
  if (!payload.empty()) out += "," + std::string(payload);
  out += "}";
  if (!mapping.empty()) out += R"(,"value_mapping":)" + std::string(mapping);
  out += R"(,"enabled":true})";
  return out;
}

// The inner lambda looks only at the sign of a bound and writes -1.0, 0.0 or 1.0, so those are the
// three ends a curve can have here; 0.5 would come out as 1.0.
std::string curve(double low, double high, std::string_view shape) {
  auto number = [](double v) { return v < 0 ? std::string("-1.0") : v == 0 ? std::string("0.0") : std::string("1.0"); };
  return R"({"input_min":0,"input_max":127,"output_min":)" + number(low) + R"(,"output_max":)" + number(high) +
         R"(,"curve":")" + std::string(shape) + R"("})";
}

std::string note(int n, std::string_view action, std::string_view payload = {}) {
  return binding("note_on", n, action, payload);
}
// The action's member is written as 0.0, and the range sits beside it in value_mapping:
// SetCrossfader has `"position":0.0` in its action and outputs from -1.0 to 1.0 for inputs 0 to
// 127.
std::string control(int n, std::string_view action, std::string_view member, double low, double high,
                    std::string_view shape) {
  return binding("control_change", n, action, "\"" + std::string(member) + "\":0.0", curve(low, high, shape));
}

std::string mapping_text(std::string_view device, const std::vector<std::string>& bindings) {
  std::string out = R"({"device_name":")" + std::string(device) + R"(","mappings":[)";
  // The comma goes before each binding but the first, so an empty list still gives a valid
  // `"mappings":[]`.
  for (std::size_t i = 0; i < bindings.size(); ++i) out += (i == 0 ? "" : ",") + bindings[i];
  return out + "]}";
}


std::string pioneer() {
  std::vector<std::string> b = {note(11, "PlayPause"), note(9, "Play"), note(10, "Stop")};
  // Notes 12 to 19 trigger cues 1 to 8. Note 13 is therefore cue 2 while controller 13 below is
  // the volume; the event type keeps the two apart.
  for (int i = 0; i < 8; ++i) b.push_back(binding("note_on", 12 + i, "TriggerCue", "\"number\":" + std::to_string(i + 1)));
  b.push_back(control(13, "SetVolume", "value", 0.0, 1.0, "linear"));
  b.push_back(control(8, "SetCrossfader", "position", -1.0, 1.0, "linear"));
  b.push_back(control(16, "SetEqHigh", "value", 0.0, 1.0, "linear"));
  b.push_back(control(17, "SetEqMid", "value", 0.0, 1.0, "linear"));
  b.push_back(control(18, "SetEqLow", "value", 0.0, 1.0, "linear"));
  b.push_back(control(34, "SeekAbsolute", "position", 0.0, 1.0, "linear"));
  b.push_back(note(24, "BpmNudgeUp"));
  b.push_back(note(25, "BpmNudgeDown"));
  return mapping_text("Pioneer DDJ-400", b);
}

std::string traktor() {
  std::vector<std::string> b = {note(32, "PlayPause"), note(33, "Stop")};
  for (int i = 0; i < 8; ++i) b.push_back(binding("note_on", 16 + i, "TriggerCue", "\"number\":" + std::to_string(i + 1)));
  // Follows directly on the trigger notes 16 to 23: notes 24 to 27 set cues 1 to 4, so cues 5 to 8
  // can be triggered but not set from this preset.
  for (int i = 0; i < 4; ++i) b.push_back(binding("note_on", 24 + i, "SetCue", "\"number\":" + std::to_string(i + 1)));
  b.push_back(control(8, "SetVolume", "value", 0.0, 1.0, "logarithmic"));
  b.push_back(control(9, "SetCrossfader", "position", -1.0, 1.0, "linear"));
  b.push_back(control(1, "SetEqHigh", "value", 0.0, 1.0, "linear"));
  b.push_back(control(2, "SetEqMid", "value", 0.0, 1.0, "linear"));
  b.push_back(control(3, "SetEqLow", "value", 0.0, 1.0, "linear"));
  b.push_back(control(11, "SetReverb", "value", 0.0, 1.0, "exponential"));
  b.push_back(control(12, "SetDelay", "value", 0.0, 1.0, "exponential"));
  b.push_back(note(48, "SelectNextTrack"));
  b.push_back(note(49, "SelectPreviousTrack"));
  b.push_back(note(50, "LoadSelectedTrack"));
  b.push_back(note(56, "TapTempo"));
  b.push_back(note(64, "BpmNudgeUp"));
  b.push_back(note(65, "BpmNudgeDown"));
  return mapping_text("Native Instruments Traktor Kontrol S2", b);
}

}  // namespace

// Each name listed here needs its own branch in preset_text, which otherwise answers nullopt for
// it.
const std::vector<std::string_view>& preset_names() {
  static const std::vector<std::string_view> names = {"pioneer-ddj-400", "traktor-s2"};
  return names;
}

std::optional<std::string_view> preset_text(std::string_view name) {
  // Both texts are built on the first call, whichever name is asked for. They must stay static
  // because the caller gets a view into them, which would dangle if they were locals.
  static const std::string pioneer_text = pioneer();
  static const std::string traktor_text = traktor();
  if (name == "pioneer-ddj-400") return pioneer_text;
  if (name == "traktor-s2") return traktor_text;
  return std::nullopt;
}

}  // namespace torvex::midi_commands
