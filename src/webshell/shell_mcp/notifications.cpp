// The state-change notifications: their builders and the send.

#include <array>
#include <cmath>

#include "shell_mcp/shell_mcp.h"

namespace torvex::mcp {

namespace {

using nlohmann::json;

// Words for the wire, looked up by index, so their order is fixed by the numbers the callers use:
// deck 2 is "c", band 1 is "mid", stem 3 is "other".
constexpr std::array<std::string_view, 4> kDecks = {"a", "b", "c", "d"};
constexpr std::array<std::string_view, 3> kBands = {"low", "mid", "high"};
constexpr std::array<std::string_view, 4> kStems = {"vocals", "drums", "bass", "other"};

// An index past the end takes the last word instead of reading beyond the list: band 7 becomes
// "high". The list must not be empty, as size() - 1 would then wrap around.
std::string word(std::span<const std::string_view> words, std::size_t index) {
  return std::string(words[std::min(index, words.size() - 1)]);
}

// Adds the common prefix, so the builders below name the bare event.
std::string method(std::string_view event) { return std::string(kNotificationPrefix) + std::string(event); }

// A number as the notifications write it: null when not finite.
json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

}  // namespace

// The value goes through number() because JSON has no form for NaN or infinity.
Notification eq_notification(std::size_t deck, std::size_t band, double value) {
  return {method("eq_changed"), json{{"deck", word(kDecks, deck)}, {"band", word(kBands, band)}, {"value", number(value)}}};
}

Notification eq_kill_notification(std::size_t deck, std::size_t band, bool enabled) {
  return {method("eq_kill_changed"), json{{"deck", word(kDecks, deck)}, {"band", word(kBands, band)}, {"enabled", enabled}}};
}

// An absent gain or kill is left out of the parameters, not sent as null. A call with just a gain
// of 0.5 yields deck, stem and gain, so listeners can tell what was changed.
Notification stem_notification(std::size_t deck, std::size_t stem, std::optional<double> gain,
                               std::optional<bool> kill) {
  json params{{"deck", word(kDecks, deck)}, {"stem", word(kStems, stem)}};
  if (gain) params["gain"] = number(*gain);
  if (kill) params["kill"] = *kill;
  return {method("stem_changed"), std::move(params)};
}

Notification fx_notification(std::string_view unit, const json& state) {
  return {method("fx_changed"), json{{"unit", std::string(unit)}, {"shared_bus", true}, {"state", state}}};
}

Notification hot_cue_notification(HotCueAction action, std::size_t deck, std::uint8_t slot,
                                  std::optional<double> position_seconds) {
  // The words must follow the order of HotCueAction. One word feeds both the method name and the
  // action member: index 1 gives the event hot_cue_jump with the action "jump".
  static constexpr std::array<std::string_view, 3> kActions = {"set", "jump", "clear"};
  const std::string name = word(kActions, static_cast<std::size_t>(action));
  return {method("hot_cue_" + name), json{{"action", name},
                                          {"deck", word(kDecks, deck)},
                                          {"slot", slot},
                                          {"position_seconds", position_seconds ? number(*position_seconds) : json(nullptr)}}};
}

// Unlike the stem builder, this one keeps bpm in place as null when there is none.
Notification clip_loaded_notification(std::uint8_t slot, const json& name, std::uint64_t frames,
                                      std::optional<double> bpm) {
  return {method("clip_loaded"),
          json{{"slot", slot}, {"name", name}, {"frames", frames}, {"bpm", bpm ? number(*bpm) : json(nullptr)}}};
}

Notification clip_launched_notification(std::uint8_t slot, bool quantized) {
  return {method("clip_launched"), json{{"slot", slot}, {"quantized", quantized}}};
}

// A missing name is sent as null, and `applied` is passed through as the caller reports it.
Notification output_device_notification(bool cue, const std::optional<std::string>& name, bool applied) {
  return {method("output_device_changed"),
          json{{"target", cue ? "cue" : "master"}, {"name", name ? json(*name) : json(nullptr)}, {"applied", applied}}};
}

// The action word is the caller's choice; nothing here checks it against a list.
Notification playlist_changed_notification(std::int64_t playlist_id, std::string_view action) {
  return {method("playlist_changed"), json{{"playlist_id", playlist_id}, {"action", std::string(action)}}};
}

Notification prep_job_started_notification(std::uint64_t job_id, std::string_view kind) {
  return {method("prep_job_started"), json{{"job_id", job_id}, {"kind", std::string(kind)}}};
}

// Parameters that are not an object are replaced by an empty one, so the peer is handed an object
// in each case.
void emit_control_notification(mcp_protocol::Peer& peer, std::string_view name, const json& params) {
  // The answer does not depend on whether the client got it.
  (void)peer.notify(name, params.is_object() ? params : json::object());
}

void emit_hot_cue_notification(mcp_protocol::Peer& peer, HotCueAction action, std::size_t deck, std::uint8_t slot,
                               std::optional<double> position_seconds) {
  const auto [name, params] = hot_cue_notification(action, deck, slot, position_seconds);
  emit_control_notification(peer, name, params);
}

}  // namespace torvex::mcp
