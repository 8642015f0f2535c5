/*
 * Routes each setting to one of two places: the AcoustID key to the secret store, other keys to
 * the library's settings table. Reads of the key go through find_stored_acoustid_api_key, which
 * can also write, since it moves a legacy row into the store. stored_acoustid_api_key turns a
 * failed move into an error, and resolve_acoustid_api_key adds the environment as the last source.
 * Code that changes the key deals with the store first and drops the legacy row after it. No state
 * is kept between calls.
 */
#include "settings_commands/settings_commands.h"

#include <cstdlib>
#include <utility>

#include "command_frame/command_frame.h"
#include "foundation/unicode.h"
#include "foundation/utf8.h"
#include "secret_store/secret_store.h"

namespace torvex::settings_commands {
namespace {

using nlohmann::ordered_json;

// The argument as read: the two flags may be left out, the switch not.
struct UserSettingsArgument {
  static constexpr std::string_view json_record_name = "UserSettings";
  std::optional<std::string> acoustid_api_key;
  std::optional<bool> clear_acoustid_api_key;
  std::optional<bool> has_acoustid_api_key;
  bool enable_metadata_lookup = false;

  // An argument given as an array carries no names, so this order assigns its values: [null, true,
  // null, false] asks to clear the key and turns the lookup off.
  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("acoustid_api_key", s.acoustid_api_key);
    v("clear_acoustid_api_key", s.clear_acoustid_api_key);
    v("has_acoustid_api_key", s.has_acoustid_api_key);
    v("enable_metadata_lookup", s.enable_metadata_lookup);
  }
};

// Returns an owned copy, so the result does not depend on how long the text lives.
std::string trimmed(std::string_view text) { return std::string(foundation::trim_unicode_space(text)); }

// The legacy row goes whenever the store took or dropped the key; a failed
// delete is left for the next read to find.
void drop_legacy_row(const database::Database& db) { (void)db.delete_setting(kAcoustidKeySetting); }

// Stores the key exactly as given; both callers trim it and rule out an empty one first.
foundation::Result<void, std::string> store_key(std::string_view key) {
  if (auto stored = secret_store::set_password(secret_store::kAcoustidApiKey, key); !stored) {
    return "Failed to save AcoustID API key to keychain: " + stored.error().to_string();
  }
  return {};
}

// Touches only the secret store; callers drop the legacy row themselves once this has succeeded.
foundation::Result<void, std::string> delete_key() {
  if (auto deleted = secret_store::delete_password(secret_store::kAcoustidApiKey); !deleted) {
    return "Failed to delete AcoustID API key from keychain: " + deleted.error().to_string();
  }
  return {};
}

}  // namespace

// Reads into the looser argument record first, then fills in the flags: {"enable_metadata_lookup":
// true} gives no key, both key flags false and the lookup on.
foundation::Result<UserSettings, std::string> read_user_settings(std::string_view json_text) {
  auto read = command_frame::read_argument<UserSettingsArgument>(json_text);
  if (!read) return read.error();
  UserSettings out;
  out.acoustid_api_key = std::move(read->acoustid_api_key);
  out.clear_acoustid_api_key = read->clear_acoustid_api_key.value_or(false);
  out.has_acoustid_api_key = read->has_acoustid_api_key.value_or(false);
  out.enable_metadata_lookup = read->enable_metadata_lookup;
  return out;
}

foundation::Result<database::Database, std::string> create_database(const webshell::ShellHandle& shell) {
  return webshell::open_library(shell, webshell::kCreatingOpener);
}

// Must agree with the "true" and "false" that save_user_settings writes; "True", "1" and a missing
// row all count as off.
bool is_switch_on(const std::optional<std::string>& stored) { return stored && *stored == "true"; }

CommandAnswer get_setting(const webshell::ShellHandle& shell, std::string_view key) {
  // Null here does not mean that no key is stored; has_acoustid_api_key from get_all_settings
  // tells that.
  if (key == kAcoustidKeySetting) return ordered_json(nullptr);
  auto db = create_database(shell);
  if (!db) return db.error();
  auto value = db->get_setting(key);
  if (!value) return "Failed to get setting: " + value.error().to_string();
  // The outer layer is a failed read, the inner one a missing row, hence the double dereference
  // below.
  if (!*value) return ordered_json(nullptr);
  return ordered_json(**value);
}

CommandAnswer set_setting(const webshell::ShellHandle& shell, std::string_view key, std::string_view value) {
  if (key != kAcoustidKeySetting) {
    if (auto written = webshell::set_setting(shell, key, value); !written) return written.error();
    return ordered_json(nullptr);
  }
  const std::string key_text = trimmed(value);
  // A blank key is refused here and does not clear the stored one, unlike save_user_settings,
  // where a blank key falls through to the clear flag.
  if (key_text.empty()) {
    return std::string("Failed to save AcoustID API key to keychain: AcoustID API key cannot be empty");
  }
  if (auto stored = store_key(key_text); !stored) return stored.error();
  // The library is needed only to drop the legacy row. The key is already stored by now, so an
  // error from here on does not mean it was not saved.
  auto db = create_database(shell);
  if (!db) return db.error();
  drop_legacy_row(*db);
  return ordered_json(nullptr);
}

CommandAnswer delete_setting(const webshell::ShellHandle& shell, std::string_view key) {
  if (key != kAcoustidKeySetting) {
    if (auto deleted = webshell::delete_setting(shell, key); !deleted) return deleted.error();
    return ordered_json(nullptr);
  }
  if (auto deleted = delete_key(); !deleted) return deleted.error();
  auto db = create_database(shell);
  if (!db) return db.error();
  // A row left behind would be moved back into the store by the next find_stored_acoustid_api_key,
  // undoing the delete.
  drop_legacy_row(*db);
  return ordered_json(nullptr);
}

CommandAnswer get_all_settings(const webshell::ShellHandle& shell) {
  auto db = create_database(shell);
  if (!db) return db.error();
  auto all = db->get_all_settings();
  if (!all) return "Failed to get settings: " + all.error().to_string();
  // This read may move a legacy key into the store, and a failed move fails the whole command.
  auto stored = stored_acoustid_api_key(*db);
  if (!stored) return stored.error();
  // Only the presence of a key leaves this function. The environment is asked only when the store
  // and the legacy row gave none.
  const bool has_key = stored->has_value() || env_acoustid_api_key().has_value();
  std::optional<std::string> lookup;
  if (const auto it = all->find(std::string(kMetadataLookupSetting)); it != all->end()) lookup = it->second;
  UserSettings out;
  out.has_acoustid_api_key = has_key;
  out.enable_metadata_lookup = is_switch_on(lookup);
  return webshell::to_ordered_json(out);
}

CommandAnswer save_user_settings(const webshell::ShellHandle& shell, const UserSettings& settings) {
  auto db = create_database(shell);
  if (!db) return db.error();
  // A non-blank key is stored even if the clear flag is set too; a missing or blank key with the
  // flag deletes the stored one; without the flag the stored key stays as it is.
  const std::string key_text = settings.acoustid_api_key ? trimmed(*settings.acoustid_api_key) : std::string();
  if (!key_text.empty()) {
    if (auto stored = store_key(key_text); !stored) return stored.error();
    drop_legacy_row(*db);
  } else if (settings.clear_acoustid_api_key) {
    if (auto deleted = delete_key(); !deleted) return deleted.error();
    drop_legacy_row(*db);
  }
  // Written last, so a secret store failure returns with the switch unchanged, while a failure
  // here leaves the key change in place.
  if (auto written = db->set_setting(kMetadataLookupSetting, settings.enable_metadata_lookup ? "true" : "false");
      !written) {
    return "Failed to save metadata lookup setting: " + written.error().to_string();
  }
  return ordered_json(nullptr);
}

foundation::Result<std::optional<StoredAcoustidKey>, std::string> find_stored_acoustid_api_key(
    const database::Database& db) {
  using Found = std::optional<StoredAcoustidKey>;
  auto in_store = secret_store::get_password(secret_store::kAcoustidApiKey);
  if (!in_store) return "Failed to read AcoustID API key from keychain: " + in_store.error().to_string();
  // The store wins: while it holds a key, a legacy row is neither read nor deleted.
  if (*in_store) return Found(StoredAcoustidKey{std::move(**in_store), false, std::nullopt});
  auto legacy = db.get_setting(kAcoustidKeySetting);
  if (!legacy) return "Failed to read legacy AcoustID API key setting: " + legacy.error().to_string();
  if (!*legacy) return Found();
  std::string key = trimmed(**legacy);
  // A row of nothing but spaces counts as no key and is left where it is.
  if (key.empty()) return Found();
  // The row is the key's only copy until the store holds it.
  if (auto moved = secret_store::set_acoustid_api_key(key); !moved) {
    // The key is still returned along with the reason, so a caller can choose to use it although
    // the move failed.
    return Found(StoredAcoustidKey{std::move(key), true, moved.error().to_string()});
  }
  drop_legacy_row(db);
  return Found(StoredAcoustidKey{std::move(key), true, std::nullopt});
}

foundation::Result<std::optional<std::string>, std::string> stored_acoustid_api_key(const database::Database& db) {
  auto found = find_stored_acoustid_api_key(db);
  if (!found) return found.error();
  if (!*found) return std::optional<std::string>();
  // Here the key is withheld although it was found, so callers see an unfinished move as an error.
  if ((*found)->move_failure) return "Failed to migrate AcoustID API key to keychain: " + *(*found)->move_failure;
  return std::optional<std::string>(std::move((*found)->key));
}

std::optional<std::string> env_acoustid_api_key() {
  // getenv needs a null-terminated string, which a string_view does not promise, hence the
  // temporary std::string.
  const char* value = std::getenv(std::string(kAcoustidVariable).c_str());
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  // validate_utf8 yields something only when the text is invalid, so a true result means the value
  // is dropped.
  if (foundation::validate_utf8(text)) return std::nullopt;
  std::string key = trimmed(text);
  if (key.empty()) return std::nullopt;
  return key;
}

foundation::Result<std::string> resolve_acoustid_api_key(const webshell::ShellHandle& shell) {
  auto db = create_database(shell);
  if (!db) return foundation::Error(db.error());
  auto stored = stored_acoustid_api_key(*db);
  // A failing store ends the search here; the environment is a fallback for a missing key, not for
  // an unreadable one.
  if (!stored) return foundation::Error(stored.error());
  if (*stored) return std::move(**stored);
  if (auto from_env = env_acoustid_api_key()) return std::move(*from_env);
  return foundation::Error("AcoustID API key not configured. Add it in Settings or set ACOUSTID_API_KEY.");
}

}  // namespace torvex::settings_commands
