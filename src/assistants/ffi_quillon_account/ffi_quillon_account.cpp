/*
 * Turns the account library's results into JSON text or an FFI error for the front end. A sign-in
 * runs from start through repeated polls with one handle until an end state or a cancel, and the
 * poll that finds it granted also applies the new key before it answers. Sign-out and status work
 * from the copilot's stored key, read afresh on each call. No state is kept here between calls.
 */
#include "ffi_quillon_account/ffi_quillon_account.h"

#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "ffi_common/core_state.h"
#include "ffi_common/json_text.h"
#include "quillon_account/quillon_account.h"
#include "secret_store/secret_store.h"

namespace torvex::ffi_quillon_account {

using nlohmann::json;

namespace {

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// JSON has no NaN or infinity, so such a number becomes null just as a missing one does.
json number_or_null(const std::optional<double>& number) {
  return number && std::isfinite(*number) ? json(*number) : json(nullptr);
}

// The copilot's stored key; a read error counts as none.
std::optional<std::string> stored_key() {
  // The result wraps an optional: both layers are tested before the double dereference.
  auto key = secret_store::get_copilot_api_key();
  return key && *key ? std::optional<std::string>(std::move(**key)) : std::nullopt;
}

// The poll's document; a signed-in one leaves out the key and its id.
json poll_document(const quillon_account::PollOutcome& outcome) {
  using State = quillon_account::PollOutcome::State;
  switch (outcome.state) {
    case State::Pending:
      return {{"state", "pending"}, {"slow_down", outcome.slow_down}, {"interval", outcome.interval}};
    case State::SignedIn:
      return {{"state", "signed_in"},
              {"email", text_or_null(outcome.key.email)},
              {"credits_remaining", number_or_null(outcome.key.credits_remaining)},
              {"tier", text_or_null(outcome.key.tier)},
              {"key_expires_at", text_or_null(outcome.key.expires_at)}};
    case State::Denied:
      return {{"state", "denied"}};
    case State::Expired:
      // Expired shares its answer with the fallback after the switch, which also covers a value
      // outside the listed states.
      break;
  }
  return {{"state", "expired"}};
}

}  // namespace

ffi::FfiError state_error(const foundation::Error& error) {
  return ffi::FfiError(ffi::FfiErrorKind::StateUnavailable, error.message());
}

ffi::FfiResult<std::string> ffi_quillon_signin_start() {
  auto document = quillon_account::begin(quillon_account::QuillonEndpoints::defaults());
  if (!document) return state_error(document.error());
  return ffi::to_json_string(*document);
}

ffi::FfiResult<std::string> ffi_quillon_signin_poll(std::uint64_t handle) {
  auto outcome = quillon_account::poll(handle);
  if (!outcome) return state_error(outcome.error());
  if (outcome->state == quillon_account::PollOutcome::State::SignedIn) {
    // The key is applied before the answer goes out. The document leaves the key out, so the front
    // end could not store it itself, and a failure here must come back as an error and not as
    // "signed_in".
    auto db = ffi::database();
    if (!db) return db.error();
    if (auto applied = quillon_account::apply_sign_in(*db, outcome->key); !applied) return state_error(applied.error());
  }
  return ffi::to_json_string(poll_document(*outcome));
}

void ffi_quillon_signin_cancel(std::uint64_t handle) { quillon_account::cancel(handle); }

ffi::FfiResult<std::string> ffi_quillon_signout() {
  bool revoked = false;
  // A key without the gateway's prefix is not sent out for revocation, and "revoked" then stays
  // false.
  if (const auto key = stored_key(); key && quillon_account::is_gateway_key(*key)) {
    // Best effort: the local sign-out goes on whatever the gateway says.
    revoked = static_cast<bool>(quillon_account::revoke_key(quillon_account::QuillonEndpoints::defaults(), *key));
  }
  auto db = ffi::database();
  if (!db) return db.error();
  // Clearing comes after the revocation, which needs the key that is deleted here.
  if (auto cleared = quillon_account::clear_sign_in(*db); !cleared) return state_error(cleared.error());
  return ffi::to_json_string(json{{"signed_out", true}, {"revoked", revoked}});
}

std::string ffi_quillon_account_status() {
  std::string endpoint;
  std::string email;
  if (auto db = ffi::database()) {
    endpoint = quillon_account::setting_or_empty(*db, quillon_account::kEndpointSetting);
    email = quillon_account::setting_or_empty(*db, quillon_account::kEmailSetting);
  }
  const auto key = stored_key();
  const bool quillon_mode = quillon_account::is_quillon_endpoint(endpoint);
  // A key alone is not enough: the copilot may point at another service with that service's key.
  // The endpoint must be the gateway's too before the key is sent there for the credits.
  const bool signed_in = key.has_value() && quillon_mode;
  json status = {{"signed_in", signed_in},
                 {"key_present", key.has_value()},
                 {"quillon_mode", quillon_mode},
                 {"email", email},
                 {"endpoint", endpoint}};
  if (signed_in) {
    auto credits = quillon_account::fetch_credits(quillon_account::QuillonEndpoints::defaults(), *key);
    if (credits) {
      status["credits_remaining"] = number_or_null(credits->credits_remaining);
      status["tier"] = text_or_null(credits->tier);
    } else {
      // fetch_credits answers a 401 with the word searched for below, so the two texts must change
      // together. Other failures, a timeout for one, leave "signed_in" true and only add
      // "credits_error".
      const std::string& message = credits.error().message();
      // The gateway no longer takes the stored key: signed in no more.
      if (message.find("unauthorized") != std::string::npos) {
        status["signed_in"] = false;
        status["stale_key"] = true;
      }
      status["credits_error"] = message;
    }
  }
  return ffi::to_json_string(status);
}

}  // namespace torvex::ffi_quillon_account
