// The stored sign-in: the copilot's key in the secret store, its endpoint
// and model and the account's e-mail in the settings.

#include "foundation/unicode.h"
#include "gateway_config/gateway_config.h"
#include "quillon_account/quillon_account.h"
#include "secret_store/secret_store.h"

namespace torvex::quillon_account {

using foundation::Error;
using foundation::Result;

namespace {

Result<void> write_setting(const database::Database& db, std::string_view key, std::string_view value,
                           std::string_view failed) {
  auto written = db.set_setting(key, value);
  if (!written) return written.error().as_error().context(std::string(failed));
  return {};
}

}  // namespace

std::string setting_or_empty(const database::Database& db, std::string_view key) {
  auto value = db.get_setting(key);
  return value && *value ? std::move(**value) : std::string();
}

Result<void> apply_sign_in(const database::Database& db, const MintedKey& key) {
  // The store trims the key and refuses a blank one ("Copilot API key
  // cannot be empty") before it reaches the keychain.
  auto stored = secret_store::set_copilot_api_key(key.api_key);
  secret_store::invalidate_presence(secret_store::kCopilotApiKey);
  if (!stored) return stored.error().context("store minted key in keychain");

  const std::string endpoint_before = setting_or_empty(db, kEndpointSetting);
  const std::string model_before = setting_or_empty(db, kModelSetting);
  const std::string endpoint = gateway_llm_endpoint();
  if (auto written = write_setting(db, kEndpointSetting, endpoint, "set copilot endpoint"); !written) return written;

  // A model the user chose on the gateway stays; one chosen for another
  // endpoint, none, and the gateway model of earlier builds do not.
  const std::string_view model = foundation::trim_unicode_space(model_before);
  if (endpoint_before != endpoint || model.empty() || model == gateway_config::kLegacyModel) {
    if (auto written = write_setting(db, kModelSetting, gateway_config::kDefaultModel, "set copilot model"); !written) {
      return written;
    }
  }
  return write_setting(db, kEmailSetting, key.email.value_or(std::string()), "set account email");
}

Result<void> clear_sign_in(const database::Database& db) {
  auto deleted = secret_store::delete_copilot_api_key();
  secret_store::invalidate_presence(secret_store::kCopilotApiKey);
  if (!deleted) return deleted.error().context("delete keychain key");
  // The row stays, empty; the endpoint and the model stay as they are.
  return write_setting(db, kEmailSetting, "", "clear account email");
}

}  // namespace torvex::quillon_account
