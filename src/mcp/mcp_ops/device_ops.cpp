/*
 * Reports, stores and switches the output devices for the master and cue outputs. The stored
 * setting and the running engine are separate: persisting a name does not switch the engine, and
 * switching it does not write the setting, so a caller wanting both makes both calls. Failures
 * come back as text in the answer or result.
 */
#include <memory>
#include <string>

#include "audio_engine/output_stream.h"
#include "audio_engine/realtime_engine.h"
#include "foundation/unicode.h"
#include "mcp_ops/mcp_ops.h"

namespace torvex::mcp_ops {
namespace {

using nlohmann::json;

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

std::string_view key_of(OutputTarget target) {
  return target == OutputTarget::Cue ? kCueOutputDeviceKey : kMasterOutputDeviceKey;
}

}  // namespace

json output_devices_json(const std::optional<std::string>& persisted_master,
                         const std::optional<std::string>& persisted_cue) {
  json out = json::object();
  json devices = json::array();
  // A failed listing does not end the report: the error is added, devices stays an empty array,
  // and the live and persisted parts still follow.
  if (auto listed = audio_engine::list_output_devices()) {
    for (const auto& d : *listed) devices.push_back(json{{"is_default", d.is_default}, {"name", d.name}});
  } else {
    out["error"] = listed.error().to_string();
  }
  out["devices"] = std::move(devices);
  // Both members exist even without an engine, so null can mean either no engine or no name
  // reported by it.
  json live{{"cue", nullptr}, {"master", nullptr}};
  if (const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine()) {
    const audio_engine::RealtimeEngineStats stats = engine->stats();
    live = json{{"cue", text_or_null(stats.cue_device)}, {"master", text_or_null(stats.main_device)}};
  }
  out["live"] = std::move(live);
  out["persisted"] = json{{"cue", text_or_null(persisted_cue)}, {"master", text_or_null(persisted_master)}};
  return out;
}

// Absent, empty and all-blank names become nullopt, which persist_output_device takes as a request
// to delete the setting.
std::optional<std::string> normalize_device_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string trimmed(foundation::trim_unicode_space(*name));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

OpResult<void> persist_output_device(const database::Database& db, OutputTarget target,
                                     const std::optional<std::string>& name) {
  // A given name is stored untouched, so blank text that skipped normalize_device_name would be
  // saved as a name.
  const auto stored = name ? db.set_setting(key_of(target), *name) : db.delete_setting(key_of(target));
  if (!stored) return stored.error().to_string();
  return {};
}

std::pair<bool, std::optional<std::string>> apply_output_device_live(OutputTarget target,
                                                                     const std::optional<std::string>& name) {
  // The shared pointer keeps the engine alive until the switch has returned.
  const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine();
  if (!engine) return {false, std::string("realtime engine unavailable")};
  auto switched = target == OutputTarget::Cue ? engine->set_cue_output_device_name(name)
                                              : engine->set_master_output_device_name(name);
  if (!switched) return {false, switched.error().to_string()};
  return {true, std::nullopt};
}

}  // namespace torvex::mcp_ops
