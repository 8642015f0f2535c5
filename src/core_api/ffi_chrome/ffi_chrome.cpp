/*
 * Reads the output devices stored in the library's settings and hands them to the running engine.
 * Both calls open the library anew from a data directory and answer in JSON even when it does not
 * open: the first only reports what is stored, the second also switches master and cue and reports
 * on each separately.
 */
#include "ffi_chrome/ffi_chrome.h"

#include <filesystem>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "audio_engine/realtime_engine.h"
#include "database/database.h"
#include "ffi_common/json_text.h"
#include "foundation/result.h"

namespace torvex::ffi_chrome {
namespace {

using nlohmann::json;

constexpr std::string_view kMasterKey = "master_output_device";
constexpr std::string_view kCueKey = "cue_output_device";
constexpr std::string_view kSpaces = " \t\n\r\f\v";

std::string_view ascii_trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  // For two blanks, "USB" and one blank, first is 2 and the last kept position is 4, so 3
  // characters remain.
  return text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
}

database::DbResult<database::Database> open_library(std::string_view data_dir) {
  return database::Database::open(std::filesystem::path(std::string(ascii_trimmed(data_dir))) / "music_library.db");
}

// A failed read and an unset key both come back empty, so callers cannot tell them apart.
std::optional<std::string> stored(const database::Database& db, std::string_view key) {
  auto value = db.get_setting(key);
  return value ? *value : std::nullopt;
}

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json report(const std::optional<std::string>& persisted, bool applied, const std::optional<std::string>& error) {
  return json{{"applied", applied}, {"error", text_or_null(error)}, {"persisted", text_or_null(persisted)}};
}

}  // namespace

std::string ffi_chrome_persisted_devices(std::string_view data_dir) {
  std::optional<std::string> master;
  std::optional<std::string> cue;
  // Without a library both names stay null; this answer has no "error" key.
  if (auto db = open_library(data_dir)) {
    master = stored(*db, kMasterKey);
    cue = stored(*db, kCueKey);
  }
  return ffi::to_json_string(json{{"cue", text_or_null(cue)}, {"master", text_or_null(master)}});
}

std::string ffi_chrome_apply_boot_devices(std::string_view data_dir) {
  auto db = open_library(data_dir);
  if (!db) {
    const std::string error = "settings db: " + db.error().to_string();
    return ffi::to_json_string(
        json{{"cue", report(std::nullopt, false, error)}, {"master", report(std::nullopt, false, error)}});
  }
  const std::optional<std::string> master = stored(*db, kMasterKey);
  const std::optional<std::string> cue = stored(*db, kCueKey);
  const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine();
  using Switch = foundation::Result<void> (audio_engine::RealtimeEngine::*)(std::optional<std::string>);
  auto apply = [&](const std::optional<std::string>& persisted, Switch switch_to) {
    // An unset or blank name is no failure: "applied" is false but "error" stays null.
    if (!persisted || ascii_trimmed(*persisted).empty()) return report(persisted, false, std::nullopt);
    if (!engine) return report(persisted, false, std::string("realtime engine unavailable"));
    // The engine gets the trimmed name, while the report shows the stored text as it was.
    auto switched = ((*engine).*switch_to)(std::string(ascii_trimmed(*persisted)));
    if (!switched) return report(persisted, false, switched.error().to_string());
    return report(persisted, true, std::nullopt);
  };
  json answer;
  // The two switches are independent: an error reported for the master does not keep the cue from
  // being tried.
  answer["master"] = apply(master, &audio_engine::RealtimeEngine::set_master_output_device_name);
  answer["cue"] = apply(cue, &audio_engine::RealtimeEngine::set_cue_output_device_name);
  return ffi::to_json_string(answer);
}

}  // namespace torvex::ffi_chrome
