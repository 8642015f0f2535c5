#pragma once

// The web-view shell's settings commands: one setting read, written or
// deleted, and the record behind the settings screen. The AcoustID key is
// the one secret among them: it lives in the secret store (account
// "acoustid_api_key") and never in the settings table; a settings row under
// that key is an older place, read only to move the key into the store, and
// deleted whenever the key is stored, cleared or moved. No answer, text or
// log line ever carries the key.
//
// Each call opens the library for itself through create_database (the data
// folder is created when missing).
//
// Threads: any.

#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "foundation/json.h"
#include "shell_handle/shell_handle.h"

namespace torvex::settings_commands {

using webshell::CommandAnswer;

inline constexpr std::string_view kAcoustidKeySetting = "acoustid_api_key";
inline constexpr std::string_view kMetadataLookupSetting = "enable_metadata_lookup";
inline constexpr std::string_view kAcoustidVariable = "ACOUSTID_API_KEY";

// The settings screen's record.
struct UserSettings {
  static constexpr std::string_view json_record_name = "UserSettings";
  std::optional<std::string> acoustid_api_key;
  bool clear_acoustid_api_key = false;
  bool has_acoustid_api_key = false;
  bool enable_metadata_lookup = false;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("acoustid_api_key", s.acoustid_api_key);
    v("clear_acoustid_api_key", s.clear_acoustid_api_key);
    v("has_acoustid_api_key", s.has_acoustid_api_key);
    v("enable_metadata_lookup", s.enable_metadata_lookup);
  }
};

// Reads the "settings" argument: an object (unknown keys skipped; a key
// given twice, a value of the wrong type or no "enable_metadata_lookup"
// refused) or an array of the four values. The reader's text on refusal.
foundation::Result<UserSettings, std::string> read_user_settings(std::string_view json_text);

// The library in the shared data folder, made when missing, with the
// database commands' three texts.
foundation::Result<database::Database, std::string> create_database(const webshell::ShellHandle& shell);

// Whether a stored switch text counts as on: exactly "true".
bool is_switch_on(const std::optional<std::string>& stored);

// The value or null; the AcoustID key always reads null (nothing opened).
CommandAnswer get_setting(const webshell::ShellHandle& shell, std::string_view key);
// Writes the value verbatim; the AcoustID key goes (trimmed) into the secret
// store instead. Null.
CommandAnswer set_setting(const webshell::ShellHandle& shell, std::string_view key, std::string_view value);
// Null, also for a key without a row.
CommandAnswer delete_setting(const webshell::ShellHandle& shell, std::string_view key);
// The settings screen's record; the key itself is always null.
CommandAnswer get_all_settings(const webshell::ShellHandle& shell);
// Stores, clears or keeps the key, then writes the metadata switch. Null.
CommandAnswer save_user_settings(const webshell::ShellHandle& shell, const UserSettings& settings);

// A stored key and where it was found.
struct StoredAcoustidKey {
  std::string key;
  bool from_legacy_row = false;
  // Why a legacy row's key could not be moved into the secret store (the
  // row then stays); none when it was moved or came from the store.
  std::optional<std::string> move_failure;
};
// The key in the secret store (as stored), else a legacy row's trimmed key,
// moved into the store now (the row deleted once the store took it); none
// when neither holds one. Fails when the store or the row cannot be read.
foundation::Result<std::optional<StoredAcoustidKey>, std::string> find_stored_acoustid_api_key(
    const database::Database& db);
// The same, a key that could not be moved being a failure.
foundation::Result<std::optional<std::string>, std::string> stored_acoustid_api_key(const database::Database& db);
// ACOUSTID_API_KEY trimmed; none when unset, not UTF-8 or blank.
std::optional<std::string> env_acoustid_api_key();
// The store (with the legacy row), then the environment; "AcoustID API key
// not configured. Add it in Settings or set ACOUSTID_API_KEY." otherwise
// (the error's message is the whole text).
foundation::Result<std::string> resolve_acoustid_api_key(const webshell::ShellHandle& shell);

}  // namespace torvex::settings_commands
