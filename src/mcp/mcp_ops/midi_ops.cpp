/*
 * Answers MIDI requests by joining a fresh scan of the input ports, the runtime's states for the
 * ports it holds, and the maps load_all gives for the data directory. The learn operation picks a
 * step by its mode text and hands it to midi_learn. Loading a map follows a fixed order: settle
 * the port, import the file if the key is a path, check the key against the loaded maps, set the
 * override, then answer with new device rows. The tool form puts a path check in front of that.
 */
#include <string>
#include <utility>

#include "foundation/ascii.h"
#include "foundation/quote.h"
#include "foundation/unicode.h"
#include "foundation/utf8.h"
#include "mcp_ops/mcp_ops.h"
#include "midi/midi.h"
#include "midi_config/midi_config.h"
#include "midi_learn/midi_learn.h"
#include "midi_runtime/midi_runtime.h"

namespace torvex::mcp_ops {
namespace {

using nlohmann::json;

constexpr std::uint64_t kDefaultLearnWaitMs = 1500;

// Returns an owning copy, so the result does not depend on the storage behind the view.
std::string trimmed(std::string_view text) { return std::string(foundation::trim_unicode_space(text)); }

template <class T>
json optional_json(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// A path may hold bytes that are not valid UTF-8, which json refuses when it is written out as
// text, hence the lossy conversion.
json path_json(const std::optional<std::filesystem::path>& path) {
  return path ? json(foundation::to_utf8_lossy(path->string())) : json(nullptr);
}

std::string failure_text(const foundation::Error& error, FailureDetail detail) {
  return detail == FailureDetail::WithCauses ? error.to_string() : error.message();
}

// The learn step's wait: a non-negative whole number of milliseconds, else
// the default (midi_learn caps it).
std::uint64_t wait_ms_of(const json& value) {
  // Unsigned is tested first so that values above the signed 64-bit range are read without a
  // signed conversion. 250 gives 250, while -5, 2.5, "250" and null give 1500.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return kDefaultLearnWaitMs;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test must come first: for a text shorter than the suffix the subtraction would wrap
  // and substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

OpResult<json> midi_learn_op(const std::filesystem::path& data_dir, std::string_view mode_text, const json& args) {
  const std::string mode = trimmed(mode_text);
  // Reads a missing key, or any key when args is not an object, as null. The contains test is
  // needed because operator[] on a const json is undefined for an absent key.
  auto arg = [&](const char* key) { return args.is_object() && args.contains(key) ? args[key] : json(nullptr); };
  if (mode == "start") {
    const json device = arg("device");
    // A device that is not a string counts as not given rather than as an error.
    return midi_learn::start(device.is_string() ? std::optional<std::string>(device.get<std::string>()) : std::nullopt);
  }
  if (mode == "next") return midi_learn::next(wait_ms_of(arg("waitMs")));
  if (mode == "assign") {
    // Only these six keys reach the reader, so others such as waitMs are dropped. Nulls are left
    // out too, which makes an explicit null the same as an absent key.
    json picked = json::object();
    for (const char* key : {"action", "device", "deck", "valueMapping", "control", "label"})
      if (!arg(key).is_null()) picked[key] = arg(key);
    auto request = midi_learn::AssignRequest::read(picked);
    if (!request) return "bad assign params: " + request.error().to_string();
    return midi_learn::assign(data_dir, *request);
  }
  if (mode == "stop") return midi_learn::stop();
  if (mode == "status") return midi_learn::status();
  return "unknown mode " + foundation::debug_quoted(mode) + " (start | next | assign | stop | status)";
}

json midi_device_rows(const std::filesystem::path& data_dir) {
  const auto states = midi_runtime::global_device_states();
  midi::MidiInputManager scanner;
  const auto listed = scanner.list_devices();
  json rows = json::array();
  for (const midi::MidiDevice& port : listed) {
    // Each row starts with the full set of keys at their unconnected values, so callers find the
    // same keys whether or not the runtime holds the port.
    json row{{"connected", false},  {"id", port.id},         {"map", nullptr},
             {"map_file", nullptr}, {"map_source", nullptr}, {"name", port.name},
             {"override", nullptr}, {"tested", nullptr},     {"unsupported_reason", nullptr}};
    // A held port is found by its name: the runtime keys its states by the id
    // the port had when it was adopted, and ids are scan positions that shift
    // when a port before it goes.
    const auto held = std::find_if(states.begin(), states.end(),
                                   [&](const auto& entry) { return std::get<1>(entry).port_name == port.name; });
    if (held != states.end()) {
      const auto& [id, state, map] = *held;
      row["connected"] = true;
      row["override"] = optional_json(state.map_override);
      row["unsupported_reason"] = optional_json(state.unsupported_reason);
      // A port can be held without a map; it then shows as connected with its map fields still
      // null.
      if (map) {
        row["map"] = map->config.device_name;
        row["map_file"] = map->file;
        row["map_source"] = std::string(midi_config::name_of(map->source));
        row["tested"] = optional_json(map->config.tested);
      }
    } else {
      row["override"] = optional_json(midi_runtime::read_override(data_dir, port.name));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

json midi_devices_json(const std::filesystem::path& data_dir) {
  return json{{"devices", midi_device_rows(data_dir)}, {"learn", midi_learn::status()}};
}

json midi_maps_rows(const std::filesystem::path& data_dir) {
  json rows = json::array();
  for (const midi_config::LoadedMap& m : midi_config::load_all(data_dir)) {
    rows.push_back(json{{"author", optional_json(m.config.author)},
                        {"device_name", m.config.device_name},
                        {"file", m.file},
                        {"mappings", m.config.mappings.size()},
                        {"path", path_json(m.path)},
                        {"source", std::string(midi_config::name_of(m.source))},
                        {"tested", optional_json(m.config.tested)},
                        {"unsupported_reason", optional_json(m.config.unsupported_reason)},
                        {"version", m.config.version}});
  }
  return rows;
}

json midi_maps_list_json(const std::filesystem::path& data_dir) {
  return json{{"maps", midi_maps_rows(data_dir)},
              {"mappings_dir", foundation::to_utf8_lossy(midi_config::mappings_dir(data_dir).string())}};
}

// Nothing is pinned until the port and the key have been settled; each failure on the way returns
// at once.
OpResult<json> midi_load_map_op(const std::filesystem::path& data_dir, std::string_view map_text,
                                std::optional<std::string> device_text, FailureDetail detail) {
  std::string key = trimmed(map_text);
  if (key.empty()) return std::string("map must not be empty (a device_name/file name, a .toml path, auto, or none)");

  // The port: the one named, else the only one there is. A blank name names
  // none; pinning to the port "" would store an override no port can use.
  std::string device = device_text ? trimmed(*device_text) : std::string();
  // A named port is not looked up in a scan, so the scan only runs when a port must be chosen. Two
  // inputs A and B give "2 MIDI inputs present" and the choice "A | B", because picking one would
  // be a guess.
  if (device.empty()) {
    midi::MidiInputManager scanner;
    const auto listed = scanner.list_devices();
    if (listed.empty()) return std::string("no MIDI inputs present \u2014 pass device=<port name>");
    if (listed.size() > 1) {
      std::string names;
      for (const auto& d : listed) names += (names.empty() ? "" : " | ") + d.name;
      return std::to_string(listed.size()) + " MIDI inputs present \u2014 pass device as one of: " + names;
    }
    device = listed.front().name;
  }

  json imported = nullptr;
  // A slash is what marks a path; "deck.toml" without one is looked up as the name of a loaded
  // map. The import precedes the checks below, so a map refused there has already been imported.
  if (key.find('/') != std::string::npos) {
    auto outcome = midi_config::import_map(data_dir, key, false);
    if (!outcome) return failure_text(outcome.error(), detail);
    // The runtime reloads before the override is set, so that the override does not name a map
    // imported after its last load.
    midi_runtime::global_reload();
    // The outcome gives its JSON as text; parsing it nests an object in the answer instead of a
    // quoted string.
    imported = json::parse(outcome->to_json());
    // From here on the imported map is handled by its device name, just like a key that was typed
    // as a name.
    key = outcome->device_name;
  }
  // The lowered copy serves this test only, so "AUTO" skips the map lookup, but the override and
  // the answer get the key with its letter case kept.
  const std::string lowered = foundation::ascii_lower(key);
  if (lowered != "auto" && lowered != "none") {
    const auto maps = midi_config::load_all(data_dir);
    const midi_config::LoadedMap* found = midi_config::find_map(maps, key);
    if (found == nullptr)
      return "no mapping named " + foundation::debug_quoted(key) + " \u2014 see midi_maps_list (or pass auto/none)";
    // An unsupported map still appears in midi_maps_rows, reason included, but is refused here
    // before an override can point to it.
    if (found->config.unsupported_reason)
      return found->config.device_name + " cannot be loaded: " + *found->config.unsupported_reason;
  }

  if (auto pinned = midi_runtime::global_set_override(device, key); !pinned)
    return failure_text(pinned.error(), detail);
  // The device rows are built after the override is set, so they are read from the state that
  // follows it.
  return json{
      {"device", device}, {"devices", midi_device_rows(data_dir)}, {"imported", imported}, {"map", key}, {"ok", true}};
}

OpResult<json> midi_load_map_tool(const std::filesystem::path& data_dir, std::string_view map,
                                  std::optional<std::string> device) {
  // An assistant may name any file; only a mapping file may be read as one.
  const std::string path = trimmed(map);
  // The test uses the same trimmed text and the same slash rule as midi_load_map_op, so what it
  // checks is what would be imported. "maps/a.toml" fails as relative and "/x/a.txt" by its
  // ending; "a.toml" passes as a name. The slash found first also means front() has a character to
  // read.
  if (path.find('/') != std::string::npos && (path.front() != '/' || !ends_with(path, ".toml")))
    return "map path must be an absolute .toml file: " + path;
  return midi_load_map_op(data_dir, map, std::move(device), FailureDetail::MessageOnly);
}

}  // namespace torvex::mcp_ops
