#include "ffi_chrome/ffi_chrome.h"

#include "foundation/ascii.h"
#include "foundation/quote.h"
#include "foundation/unicode.h"
#include "foundation/utf8.h"
#include "midi/midi.h"
#include "midi_config/midi_config.h"
#include "midi_learn/midi_learn.h"
#include "midi_runtime/midi_runtime.h"

namespace torvex::ffi_chrome {

namespace {

using Json = nlohmann::json;
using Failure = std::string;

std::string trimmed(std::string_view text) { return std::string(foundation::trim_unicode_space(text)); }

Json error_answer(const std::string& text) { return Json{{"error", text}}; }

std::string mappings_dir_text(const std::filesystem::path& data_dir) {
  return foundation::to_utf8_lossy(midi_config::mappings_dir(data_dir).string());
}

template <class T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json path_json(const std::optional<std::filesystem::path>& path) {
  return path ? Json(foundation::to_utf8_lossy(path->string())) : Json(nullptr);
}

// The map named by a key: a user map before a built-in one, the last of a kind.
const midi_config::LoadedMap* map_by_key(const std::vector<midi_config::LoadedMap>& maps, std::string_view key) {
  return midi_config::find_map(maps, key);
}

}  // namespace

std::string to_json_string(const Json& value) {
  try {
    return value.dump();
  } catch (...) {
    return "{}";
  }
}

// ---- helpers -------------------------------------------------------------------------

Json midi_maps_rows(const std::filesystem::path& data_dir) {
  Json rows = Json::array();
  for (const auto& m : midi_config::load_all(data_dir)) {
    rows.push_back(Json{{"author", optional_json(m.config.author)},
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

Json midi_device_rows(const std::filesystem::path& data_dir) {
  midi::MidiInputManager scanner;
  const auto listed = scanner.list_devices();
  const auto states = midi_runtime::global_device_states();
  Json rows = Json::array();
  for (const auto& port : listed) {
    Json row{{"connected", false},    {"id", port.id},     {"map", nullptr},    {"map_file", nullptr},
             {"map_source", nullptr}, {"name", port.name}, {"tested", nullptr}, {"unsupported_reason", nullptr}};
    for (const auto& [id, state, map] : states) {
      if (state.port_name != port.name) continue;
      row["connected"] = true;
      row["unsupported_reason"] = optional_json(state.unsupported_reason);
      if (map) {
        row["map"] = map->config.device_name;
        row["map_file"] = map->file;
        row["map_source"] = std::string(midi_config::name_of(map->source));
        row["tested"] = optional_json(map->config.tested);
      }
      break;
    }
    row["override"] = optional_json(midi_runtime::read_override(data_dir, port.name));
    rows.push_back(std::move(row));
  }
  return rows;
}

foundation::Result<Json, std::string> midi_learn_op(const std::filesystem::path& data_dir, std::string_view mode_text,
                                                    const Json& params) {
  const auto mode = trimmed(mode_text);
  auto param = [&](const char* key) {
    return params.is_object() && params.contains(key) ? params[key] : Json(nullptr);
  };
  if (mode == "start") {
    const auto device = param("device");
    return midi_learn::start(device.is_string() ? std::optional<std::string>(device.get<std::string>()) : std::nullopt);
  }
  if (mode == "next") {
    const auto wait = param("waitMs");
    return midi_learn::next(wait.is_number_unsigned() ? wait.get<std::uint64_t>() : 1500);
  }
  if (mode == "stop") return midi_learn::stop();
  if (mode == "status") return midi_learn::status();
  if (mode == "assign") {
    Json picked = Json::object();
    for (const char* key : {"action", "device", "deck", "valueMapping", "control", "label"})
      if (!param(key).is_null()) picked[key] = param(key);
    auto request = midi_learn::AssignRequest::read(picked);
    if (!request) return Failure("bad assign params: " + request.error().to_string());
    return midi_learn::assign(data_dir, *request);
  }
  return Failure("unknown mode " + foundation::debug_quoted(mode) + " (start | next | assign | stop | status)");
}

foundation::Result<Json, std::string> midi_load_map_op(const std::filesystem::path& data_dir, std::string_view map_text,
                                                       std::optional<std::string> device_text) {
  // 1. The map.
  std::string key = trimmed(map_text);
  if (key.empty()) return Failure("map must not be empty (a device_name/file name, a .toml path, auto, or none)");
  // 2. The port.
  std::string device;
  if (device_text) {
    device = trimmed(*device_text);
  } else {
    midi::MidiInputManager scanner;
    const auto listed = scanner.list_devices();
    if (listed.empty()) return Failure("no MIDI inputs present — pass device=<port name>");
    if (listed.size() > 1) {
      std::string names;
      for (const auto& d : listed) names += (names.empty() ? "" : " | ") + d.name;
      return Failure(std::to_string(listed.size()) + " MIDI inputs present — pass device as one of: " + names);
    }
    device = listed.front().name;
  }
  // 3. The key: an imported file's device name, auto/none, or a loaded map.
  Json imported = nullptr;
  const auto lowered = foundation::ascii_lower(key);
  if (key.find('/') != std::string::npos) {
    auto outcome = midi_config::import_map(data_dir, key, false);
    if (!outcome) return Failure(outcome.error().to_string());
    midi_runtime::global_reload();
    imported = Json::parse(outcome->to_json());
    key = outcome->device_name;
  } else if (lowered != "auto" && lowered != "none") {
    const auto maps = midi_config::load_all(data_dir);
    const auto* found = map_by_key(maps, key);
    if (found == nullptr)
      return Failure("no mapping named " + foundation::debug_quoted(key) + " — see midi_maps_list (or pass auto/none)");
    if (found->config.unsupported_reason)
      return Failure(found->config.device_name + " cannot be loaded: " + *found->config.unsupported_reason);
  }
  // 4. The pin.
  auto pinned = midi_runtime::global_set_override(device, key);
  if (!pinned) return Failure(pinned.error().to_string());
  return Json{
      {"device", device}, {"devices", midi_device_rows(data_dir)}, {"imported", imported}, {"map", key}, {"ok", true}};
}

// ---- the operations ----------------------------------------------------------------------

std::string ffi_midi_maps(const std::string& data_dir_text) {
  const std::filesystem::path data_dir = trimmed(data_dir_text);
  return to_json_string(Json{{"maps", midi_maps_rows(data_dir)}, {"mappings_dir", mappings_dir_text(data_dir)}});
}

std::string ffi_midi_learn(const std::string& data_dir_text, const std::string& mode, const std::string& params_json) {
  const std::filesystem::path data_dir = trimmed(data_dir_text);
  Json params = Json::object();
  const auto text = trimmed(params_json);
  if (!text.empty()) {
    try {
      params = Json::parse(text);
    } catch (const std::exception& e) {
      return to_json_string(error_answer(std::string("bad params JSON: ") + e.what()));
    }
  }
  auto reply = midi_learn_op(data_dir, mode, params);
  return to_json_string(reply ? *reply : error_answer(reply.error()));
}

std::string ffi_midi_events(std::uint64_t since) {
  auto [next, events] = midi_runtime::global_events_since(since);
  return to_json_string(Json{{"events", events}, {"next", next}});
}

std::string ffi_midi_status(const std::string& data_dir_text) {
  const std::filesystem::path data_dir = trimmed(data_dir_text);
  Json bundled = Json::array();
  for (const auto& b : midi_config::bundled_maps()) {
    auto config = midi_config::parse_config(b.text);
    bundled.push_back(Json{{"device_name", config ? config->device_name : std::string("(unparseable)")},
                           {"file", std::string(b.file)}});
  }
  const auto connected = midi_runtime::global_connected_devices();
  auto maps = midi_maps_rows(data_dir);
  Json available = Json::array();
  for (const auto& row : maps) available.push_back(row.contains("device_name") ? row["device_name"] : Json(nullptr));
  return to_json_string(Json{{"available", available},
                             {"bundled", bundled},
                             {"connected", connected},
                             {"devices", midi_device_rows(data_dir)},
                             {"learn", midi_learn::status()},
                             {"maps", maps},
                             {"mappings_dir", mappings_dir_text(data_dir)}});
}

std::string ffi_midi_load_map(const std::string& data_dir_text, const std::string& device_text,
                              const std::string& map) {
  const std::filesystem::path data_dir = trimmed(data_dir_text);
  const auto device = trimmed(device_text);
  if (device.empty()) return to_json_string(error_answer("device (port name) must not be empty"));
  const auto key = trimmed(map).empty() ? std::string("auto") : map;
  auto reply = midi_load_map_op(data_dir, key, device);
  return to_json_string(reply ? *reply : error_answer(reply.error()));
}

std::string ffi_midi_export_map(const std::string& data_dir_text, const std::string& map,
                                const std::string& dest_path) {
  const std::filesystem::path data_dir = trimmed(data_dir_text);
  const auto destination = trimmed(dest_path);
  auto name = midi_config::export_map(data_dir, trimmed(map), destination);
  if (!name) return to_json_string(error_answer(name.error().to_string()));
  return to_json_string(Json{{"device_name", *name}, {"ok", true}, {"path", destination}});
}

std::string ffi_midi_import_map(const std::string& data_dir_text, const std::string& src_path, bool overwrite) {
  const std::filesystem::path data_dir = trimmed(data_dir_text);
  auto outcome = midi_config::import_map(data_dir, trimmed(src_path), overwrite);
  if (!outcome) return to_json_string(error_answer(outcome.error().to_string()));
  midi_runtime::global_reload();
  Json answer = Json::parse(outcome->to_json());
  answer["ok"] = true;
  return to_json_string(answer);
}

}  // namespace torvex::ffi_chrome
