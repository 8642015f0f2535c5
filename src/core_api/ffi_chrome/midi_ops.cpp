/*
 * Turns MIDI requests from the front end into calls on the mapping, learn and runtime modules and
 * packs what they return as JSON text. Text arguments are mostly trimmed first, and a module's
 * error value becomes an {"error": text} object instead of an answer. Nothing is kept here between
 * calls: mapping files are found through the data folder passed in each time, while events,
 * connected devices and learn status are read from process-wide state.
 */
#include "ffi_chrome/ffi_chrome.h"

#include "foundation/unicode.h"
#include "foundation/utf8.h"
#include "mcp_ops/mcp_ops.h"
#include "midi_config/midi_config.h"
#include "midi_learn/midi_learn.h"
#include "midi_runtime/midi_runtime.h"

namespace torvex::ffi_chrome {

namespace {

using Json = nlohmann::json;

std::string unicode_trimmed(std::string_view text) { return std::string(foundation::trim_unicode_space(text)); }

Json error_answer(const std::string& text) { return Json{{"error", text}}; }

std::string mappings_dir_text(const std::filesystem::path& data_dir) {
  return foundation::to_utf8_lossy(midi_config::mappings_dir(data_dir).string());
}

}  // namespace

// A strict dump: nlohmann throws on a string that is not valid UTF-8, and the whole answer then
// becomes "{}".
std::string to_json_string(const Json& value) {
  try {
    return value.dump();
  } catch (...) {
    return "{}";
  }
}

// ---- the operations ----------------------------------------------------------------------

std::string ffi_midi_maps(const std::string& data_dir_text) {
  const std::filesystem::path data_dir = unicode_trimmed(data_dir_text);
  return to_json_string(mcp_ops::midi_maps_list_json(data_dir));
}

std::string ffi_midi_learn(const std::string& data_dir_text, const std::string& mode, const std::string& params_json) {
  const std::filesystem::path data_dir = unicode_trimmed(data_dir_text);
  // Blank params stay an empty object, so an operation without parameters can be sent as "" or
  // spaces.
  Json params = Json::object();
  const auto text = unicode_trimmed(params_json);
  if (!text.empty()) {
    try {
      params = Json::parse(text);
    } catch (const std::exception& e) {
      // Malformed JSON is answered before midi_learn_op is called, so it cannot change the learn
      // state.
      return to_json_string(error_answer(std::string("bad params JSON: ") + e.what()));
    }
  }
  auto reply = mcp_ops::midi_learn_op(data_dir, mode, params);
  return to_json_string(reply ? *reply : error_answer(reply.error()));
}

std::string ffi_midi_events(std::uint64_t since) {
  auto [next, events] = midi_runtime::global_events_since(since);
  // next goes out beside the events so that the caller can hand it back as since.
  return to_json_string(Json{{"events", events}, {"next", next}});
}

std::string ffi_midi_status(const std::string& data_dir_text) {
  const std::filesystem::path data_dir = unicode_trimmed(data_dir_text);
  Json bundled = Json::array();
  for (const auto& b : midi_config::bundled_maps()) {
    auto config = midi_config::parse_config(b.text);
    // A bundled map that does not parse keeps its row, with a placeholder name, so its file still
    // shows in the list.
    bundled.push_back(Json{{"device_name", config ? config->device_name : std::string("(unparseable)")},
                           {"file", std::string(b.file)}});
  }
  const auto connected = midi_runtime::global_connected_devices();
  auto maps = mcp_ops::midi_maps_rows(data_dir);
  Json available = Json::array();
  // A row without a device_name adds null rather than being skipped, which keeps available the
  // same length and order as maps: entry 2 here describes row 2 there.
  for (const auto& row : maps) available.push_back(row.contains("device_name") ? row["device_name"] : Json(nullptr));
  return to_json_string(Json{{"available", available},
                             {"bundled", bundled},
                             {"connected", connected},
                             {"devices", mcp_ops::midi_device_rows(data_dir)},
                             {"learn", midi_learn::status()},
                             {"maps", maps},
                             {"mappings_dir", mappings_dir_text(data_dir)}});
}

std::string ffi_midi_load_map(const std::string& data_dir_text, const std::string& device_text,
                              const std::string& map) {
  const std::filesystem::path data_dir = unicode_trimmed(data_dir_text);
  const auto device = unicode_trimmed(device_text);
  if (device.empty()) return to_json_string(error_answer("device (port name) must not be empty"));
  // Only a blank map selects "auto"; the trimmed copy serves this test alone, and other text is
  // passed on exactly as given.
  const auto key = unicode_trimmed(map).empty() ? std::string("auto") : map;
  auto reply = mcp_ops::midi_load_map_op(data_dir, key, device);
  return to_json_string(reply ? *reply : error_answer(reply.error()));
}

std::string ffi_midi_export_map(const std::string& data_dir_text, const std::string& map,
                                const std::string& dest_path) {
  const std::filesystem::path data_dir = unicode_trimmed(data_dir_text);
  const auto destination = unicode_trimmed(dest_path);
  auto name = midi_config::export_map(data_dir, unicode_trimmed(map), destination);
  if (!name) return to_json_string(error_answer(name.error().to_string()));
  // The path is reported as it was used, after trimming: " /tmp/a.json " comes back as
  // "/tmp/a.json".
  return to_json_string(Json{{"device_name", *name}, {"ok", true}, {"path", destination}});
}

std::string ffi_midi_import_map(const std::string& data_dir_text, const std::string& src_path, bool overwrite) {
  const std::filesystem::path data_dir = unicode_trimmed(data_dir_text);
  auto outcome = midi_config::import_map(data_dir, unicode_trimmed(src_path), overwrite);
  if (!outcome) return to_json_string(error_answer(outcome.error().to_string()));
  // Reached only after a successful import, so a refused file causes no reload.
  midi_runtime::global_reload();
  // The outcome is already JSON text; it is parsed back into an object so that "ok" can be added
  // beside its own fields.
  Json answer = Json::parse(outcome->to_json());
  answer["ok"] = true;
  return to_json_string(answer);
}

}  // namespace torvex::ffi_chrome
