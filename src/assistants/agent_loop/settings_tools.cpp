// The tools of the audio outputs and the settings table: the device list
// with the saved master and cue choices, the two device setters (save the
// choice, then switch the running engine), and the reader and writer of
// the library's settings rows. Settings an assistant may not touch are
// refused here for every caller; secret-like keys never read back.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "agent_loop/branches.h"
#include "ffi_common/core_state.h"
#include "foundation/ascii.h"
#include "mcp_ops/mcp_ops.h"

namespace torvex::agent_loop {
namespace {

using nlohmann::json;

// Whether a key, in ASCII lower case, may name a credential.
bool settings_secret_like(std::string_view lower) {
  for (std::string_view word : {"api_key", "apikey", "token", "secret", "password", "bearer"})
    if (lower.find(word) != std::string_view::npos) return true;
  return false;
}

json settings_text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// A saved device choice; a read error or a missing row is no choice.
std::optional<std::string> settings_saved_device(const database::Database& db, std::string_view key) {
  auto row = db.get_setting(key);
  if (!row) return std::nullopt;
  return *row;
}

ToolAnswer settings_output_devices(const json&) {
  std::optional<std::string> master;
  std::optional<std::string> cue;
  if (auto db = ffi::database()) {
    master = settings_saved_device(*db, mcp_ops::kMasterOutputDeviceKey);
    cue = settings_saved_device(*db, mcp_ops::kCueOutputDeviceKey);
  }
  return mcp_ops::output_devices_json(master, cue);
}

ToolAnswer settings_choose_device(const json& args, mcp_ops::OutputTarget target) {
  const std::optional<std::string> name = mcp_ops::normalize_device_name(arg_text(args, "name"));
  auto db = ffi::database();
  if (!db) return ffi_err(db.error());
  if (auto stored = mcp_ops::persist_output_device(*db, target, name); !stored)
    return tool_error("db_error: " + stored.error());
  const auto [applied, live_error] = mcp_ops::apply_output_device_live(target, name);
  json out = ok_answer();
  out["applied"] = applied;
  out["live_error"] = settings_text_or_null(live_error);
  out["persisted"] = settings_text_or_null(name);
  out["target"] = target == mcp_ops::OutputTarget::Cue ? "cue" : "master";
  return out;
}

ToolAnswer settings_set_output_device(const json& args) {
  return settings_choose_device(args, mcp_ops::OutputTarget::Master);
}

ToolAnswer settings_set_cue_device(const json& args) {
  return settings_choose_device(args, mcp_ops::OutputTarget::Cue);
}

// A secret-like key reads as null whatever the table holds, without the
// database being opened: secrets live in the secret store, and a copy left
// in a settings row must not reach an assistant.
ToolAnswer settings_get(const json& args) {
  const std::string key = arg_str(args, "key");
  json out = json::object();
  out["key"] = key;
  out["value"] = nullptr;
  if (settings_secret_like(foundation::ascii_lower(key))) return out;
  auto db = shared_db();
  if (!db) return db.error();
  auto row = db->get_setting(key);
  if (!row) return tool_error("settings_error: " + row.error().to_string());
  out["value"] = settings_text_or_null(*row);
  return out;
}

ToolAnswer settings_set(const json& args) {
  const std::string key = arg_str(args, "key");
  const std::string value = arg_str(args, "value");
  if (auto refusal = blocked_settings_key(key)) return tool_error(std::move(*refusal));
  auto db = shared_db();
  if (!db) return db.error();
  if (auto stored = db->set_setting(key, value); !stored)
    return tool_error("settings_error: " + stored.error().to_string());
  json out = ok_answer();
  out["applied"] = key == "master_volume" ? "persisted_only — use mixer_master_volume to change the live level"
                                          : "persisted (takes effect where/when the app reads this setting)";
  return out;
}

constexpr std::array kSettingsBranches = {
    ToolBranch{"output_devices", &settings_output_devices},
    ToolBranch{"settings_get", &settings_get},
    ToolBranch{"set_output_device", &settings_set_output_device},
    ToolBranch{"set_cue_device", &settings_set_cue_device},
    ToolBranch{"settings_set", &settings_set},
};

}  // namespace

std::optional<std::string> blocked_settings_key(std::string_view key) {
  const std::string lower = foundation::ascii_lower(key);
  const std::string quoted = "blocked: settings key '" + std::string(key) + "'";
  if (settings_secret_like(lower)) return quoted + " looks secret-like; the copilot never reads or writes credentials";
  if (lower.starts_with("copilot.")) return quoted + " configures the copilot itself; change it in Settings > Copilot";
  if (lower == "voice.endpoint")
    return quoted + " decides where the stored voice key is sent; change it in Settings > Voice";
  if (lower == "stems.cli_path" || lower == "stt.cli_path")
    return quoted + " names a program the app runs; change it in the app's settings";
  return std::nullopt;
}

std::span<const ToolBranch> settings_branches() { return kSettingsBranches; }

}  // namespace torvex::agent_loop
