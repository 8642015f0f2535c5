/*
 * Connects the outer interface to the copilot's turns, its stored settings and the keychain,
 * turning each module's errors into FfiError. A send reads endpoint and model from the database,
 * picks a key that fits that endpoint and hands all three to the agent loop, which answers with a
 * turn id. Poll and cancel then work with that id alone. The configuration is read afresh for each
 * send, so a change counts from the next send without a restart. No state is kept here between
 * calls.
 */
#include "ffi_agent/ffi_agent.h"

#include <optional>

#include "copilot_turns/copilot_turns.h"
#include "ffi_common/core_state.h"
#include "ffi_common/json_text.h"
#include "foundation/unicode.h"
#include "quillon_account/quillon_account.h"
#include "secret_store/secret_store.h"

namespace torvex::ffi_agent {

namespace {

// These names are the stored keys of existing libraries; changing one would make saved settings
// read as empty.
constexpr std::string_view kEndpointKey = "copilot.endpoint";
constexpr std::string_view kModelKey = "copilot.model";

// A setting's text; empty when missing or unreadable.
std::string setting(const database::Database& db, std::string_view key) {
  auto value = db.get_setting(key);
  // The first test is for a failed read, the second for a setting that doesn't exist.
  return value && *value ? **value : std::string();
}

// The stored key when it belongs to the endpoint's kind; none otherwise (a
// keychain that cannot be read counts as no key).
std::optional<std::string> key_for(std::string_view endpoint) {
  auto stored = secret_store::get_copilot_api_key();
  if (!stored || !*stored) return std::nullopt;
  const bool gateway_key = quillon_account::is_gateway_key(**stored);
  // Both answers must agree: a gateway key with the gateway, or another key with another endpoint.
  // In the two mixed cases the caller goes on without a key, so a key is never sent to a server it
  // wasn't meant for.
  if (gateway_key != quillon_account::is_quillon_endpoint(endpoint)) return std::nullopt;
  return std::move(**stored);
}

// Looks only at the scheme, in lower case; host and path are not examined.
bool http_url(std::string_view text) { return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0; }

ffi::FfiError unknown_turn(std::uint64_t id) {
  return ffi::invalid_argument("unknown copilot turn id " + std::to_string(id));
}

}  // namespace

ffi::FfiError state_error(std::string text) { return ffi::FfiError(ffi::FfiErrorKind::StateUnavailable, std::move(text)); }

ffi::FfiResult<std::uint64_t> ffi_copilot_send(std::string_view text) {
  agent_loop::CopilotConfig config;
  {
    auto db = ffi::database();
    if (!db) return db.error();
    config.endpoint = setting(*db, kEndpointKey);
    config.model = setting(*db, kModelKey);
  }
  // Needs the endpoint just read, and must come before config is moved into send.
  config.api_key = key_for(config.endpoint);
  auto id = agent_loop::send(std::move(config), text);
  if (!id) return state_error(id.error().message());
  return *id;
}

ffi::FfiResult<std::string> ffi_copilot_poll(std::uint64_t turn_id) {
  auto answer = agent_loop::poll_text(turn_id);
  // An id that isn't in the table is the caller's mistake, hence an argument error and not a state
  // error.
  if (!answer) return unknown_turn(turn_id);
  return std::move(*answer);
}

ffi::FfiResult<void> ffi_copilot_cancel(std::uint64_t turn_id) {
  if (!agent_loop::cancel(turn_id)) return unknown_turn(turn_id);
  return {};
}

ffi::FfiResult<void> ffi_copilot_clear_history() {
  if (auto cleared = agent_loop::reset_history(); !cleared) return state_error(cleared.error().message());
  return {};
}

ffi::FfiResult<void> ffi_copilot_set_config(std::string_view endpoint, std::string_view model) {
  auto db = ffi::database();
  if (!db) return db.error();
  const auto trimmed = foundation::trim_unicode_space(endpoint);
  // Checked before either write, so a bad URL leaves both settings as they were. An empty endpoint
  // is accepted and unsets the configuration: ffi_copilot_config_status then reports configured as
  // false.
  if (!trimmed.empty() && !http_url(trimmed)) return ffi::invalid_argument("endpoint must be an http(s) URL");
  if (auto written = db->set_setting(kEndpointKey, trimmed); !written) return ffi::db_error(written.error());
  if (auto written = db->set_setting(kModelKey, foundation::trim_unicode_space(model)); !written)
    return ffi::db_error(written.error());
  return {};
}

// An empty or blank key means "delete the stored one", so there is no separate operation for
// clearing it.
ffi::FfiResult<void> ffi_copilot_set_api_key(std::string_view key) {
  const auto trimmed = foundation::trim_unicode_space(key);
  foundation::Result<void> done = trimmed.empty() ? secret_store::delete_copilot_api_key()
                                                  : secret_store::set_copilot_api_key(trimmed);
  // Runs before the result is checked, so the remembered presence is dropped after a failure as
  // well and the next status doesn't rely on an old answer.
  secret_store::invalidate_presence(secret_store::kCopilotApiKey);
  if (!done)
    return state_error(std::string(trimmed.empty() ? "cannot clear copilot key: " : "cannot store copilot key in keychain: ") +
                       done.error().to_string());
  return {};
}

// Can't fail: without a database both texts stay empty and configured is false. The key doesn't
// count towards configured, since an endpoint may need none; key_present reports it separately.
std::string ffi_copilot_config_status() {
  std::string endpoint;
  std::string model;
  if (auto db = ffi::database()) {
    endpoint = setting(*db, kEndpointKey);
    model = setting(*db, kModelKey);
  }
  const bool configured =
      !foundation::trim_unicode_space(endpoint).empty() && !foundation::trim_unicode_space(model).empty();
  return ffi::to_json_string({{"configured", configured},
                              {"endpoint", endpoint},
                              {"key_present", secret_store::copilot_key_present()},
                              {"model", model}});
}

// Works on the endpoint passed in, not the stored one, so an address can be tried before it is
// saved. Unlike ffi_copilot_set_config it refuses an empty one, as there would be nothing to ask.
ffi::FfiResult<std::string> ffi_copilot_list_models(std::string_view endpoint) {
  const std::string trimmed(foundation::trim_unicode_space(endpoint));
  if (!http_url(trimmed)) return ffi::invalid_argument("endpoint must be an http(s) URL");
  // Chosen for this endpoint and not for the saved one. The view passed on below borrows from key,
  // which must outlive the request.
  const auto key = key_for(trimmed);
  auto rows = quillon_account::list_models(trimmed, key ? std::optional<std::string_view>(*key) : std::nullopt);
  if (!rows) return state_error(rows.error().message());
  nlohmann::json models = nlohmann::json::array();
  for (const auto& row : *rows) models.push_back(quillon_account::model_row_to_json(row));
  return ffi::to_json_string({{"models", std::move(models)}});
}

std::string ffi_copilot_tools() { return ffi::to_json_string(agent_loop::tool_manifest()); }

}  // namespace torvex::ffi_agent
