#pragma once

// Quillon_account: the client of the maker's metered AI gateway. The
// copilot gets a gateway key through the device-authorization sign-in
// (RFC 8628) on the gateway's OpenID Connect server: a flow is started,
// its token endpoint polled until the user has approved, and the access
// token exchanged for a gateway API key (the mint), which is stored as the
// copilot's key with the gateway as its endpoint. Also here: the key's
// revocation and credit balance, the model list of any chat-completion
// endpoint and the row the front end shows per model, the test whether an
// endpoint is the gateway's, and the process-wide table of pending
// sign-ins, where each flow's device code stays (callers see a handle).
//
// Every request function is synchronous: it builds a client of its own,
// sends one request and returns on the caller's thread once the answer has
// been read or its time limit has passed. Any thread; they share nothing
// but the flow table, whose lock is never held during a request.
//
// Safe forms: no key, access token or device code ever goes into an error
// text, a document or a log line (this module writes none). Requests that
// carry a key or token follow no redirect and go over plain http only to a
// loopback host; the two sign-in server requests follow https redirects
// only. Every request sends the build's User-Agent.
//
// Errors are foundation::Error chains: the outer message names the failed
// step ("key mint request failed"), the cause is the HTTP client's, the
// JSON reader's or the store's error. Callers show the outer message only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/database.h"
#include "foundation/result.h"

namespace torvex::quillon_account {

// ---- the gateway ---------------------------------------------------------------

// The two base addresses, without a trailing "/".
struct QuillonEndpoints {
  // The sign-in server's realm; the OpenID Connect paths are appended.
  std::string auth_base;
  // The gateway API: scheme and host, no path.
  std::string api_base;

  // The build's addresses. Builds with tests take each from its environment
  // variable (gateway_config) when that holds an https address or an http
  // one on a loopback host; otherwise, and in every other build, the
  // compiled ones.
  static QuillonEndpoints defaults();
};

// The chat-completion endpoint sign-in stores: the API base in use and
// "/api/v1/llm".
std::string gateway_llm_endpoint();

// Whether the endpoint is the gateway's: with every trailing "/" removed
// (nothing else trimmed, compared case-sensitively) it is
// gateway_llm_endpoint() or begins with the API base in use and "/". The
// bare gateway address is not.
bool is_quillon_endpoint(std::string_view endpoint);

// Whether the key is a gateway key: longer than two bytes and beginning
// with the gateway's key prefix. Tested as given, untrimmed.
bool is_gateway_key(std::string_view key);

// ---- replies -------------------------------------------------------------------

// The device-authorization reply.
struct DeviceAuth {
  std::string device_code;  // never leaves the core
  std::string user_code;
  std::string verification_uri;           // "" when missing
  std::string verification_uri_complete;  // "" when missing
  std::uint64_t interval = 5;             // seconds between polls
  std::uint64_t expires_in = 600;         // seconds the flow lives
};

// One answer of the token endpoint.
struct TokenPoll {
  enum class State { Pending, SlowDown, Granted, Denied, Expired };
  State state = State::Pending;
  std::string access_token;  // Granted only
};

// The key-mint reply.
struct MintedKey {
  std::string api_key;
  std::string key_id;  // read, not used
  std::optional<std::string> email;
  std::optional<double> credits_remaining;
  std::optional<std::string> tier;
  std::optional<std::string> expires_at;  // passed on as given
};

// The credit balance of a key.
struct CreditsMe {
  std::optional<double> credits_remaining;
  std::optional<std::string> tier;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("credits_remaining", s.credits_remaining);
    v("tier", s.tier);
  }
};

// Prices of a model as the endpoint gives them (no scaling).
struct ModelPricing {
  std::optional<double> input;
  std::optional<double> output;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("input", s.input);
    v("output", s.output);
  }
};

// One entry of a model list.
struct ModelRow {
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::string> name;
  std::optional<std::string> provider;
  std::optional<ModelPricing> pricing;
  std::optional<std::uint64_t> context_length;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("id", s.id);
    v("display_name", s.display_name);
    v("name", s.name);
    v("provider", s.provider);
    v("pricing", s.pricing);
    v("context_length", s.context_length);
  }
};

// ---- requests ------------------------------------------------------------------
// The replies of the device authorization, the mint and the credits are read
// strictly from their text: a member given twice, a required member missing
// or of another type, an unsigned member that is a fraction or negative make
// the reply unreadable.

// POST auth_base + "/protocol/openid-connect/auth/device" with the client
// id and scope; 15 s. Errors: "build http client", "device authorization
// request failed", "device authorization returned HTTP <status>", "device
// authorization response not JSON", "device authorization response missing
// codes".
foundation::Result<DeviceAuth> start_device_flow(const QuillonEndpoints& endpoints);

// POST auth_base + "/protocol/openid-connect/token" with the device code;
// 15 s. Errors: "token poll request failed", "token poll response not
// JSON", "token endpoint error: <code> (HTTP <status>)" (the code "unknown"
// when the reply names none), "token response missing access_token".
foundation::Result<TokenPoll> poll_device_token(const QuillonEndpoints& endpoints, std::string_view device_code);

// POST api_base + "/api/v1/account/quillon-api-keys/mint-via-token" with the
// access token as bearer and the body "{}"; 30 s. Errors: "key mint request
// failed", "key mint returned HTTP <status> <detail>" (the reply's "detail"
// as compact JSON, else empty), "key mint response not JSON", "key mint
// returned an unexpected key format" (a key without the gateway prefix,
// which is dropped).
foundation::Result<MintedKey> mint_api_key(const QuillonEndpoints& endpoints, std::string_view access_token);

// POST api_base + "/api/v1/account/quillon-api-keys/revoke-self" with the
// key as bearer and no body; 10 s. Errors: "revoke request failed",
// "revoke returned HTTP <status>".
foundation::Result<void> revoke_key(const QuillonEndpoints& endpoints, std::string_view api_key);

// GET api_base + "/api/v1/llm/credits/me" with the key as bearer; 15 s.
// Errors: "credits request failed", "unauthorized" (status 401, the whole
// text), "credits endpoint returned HTTP <status>", "credits response not
// JSON".
foundation::Result<CreditsMe> fetch_credits(const QuillonEndpoints& endpoints, std::string_view api_key);

// GET the endpoint (trimmed, every trailing "/" removed) + "/models"; 15 s.
// The key goes along as bearer only when given and only to an https
// endpoint or an http one on a loopback host; a redirect counts as a status
// outside 2xx. The rows come from the reply's "data" array, else from the
// reply when it is an array; rows that cannot be read or whose id is blank
// are skipped, the rest keep their order. Errors: "no endpoint configured"
// (nothing sent), "models request failed", "models endpoint returned HTTP
// <status>", "models response not JSON", "models endpoint returned no
// models".
foundation::Result<std::vector<ModelRow>> list_models(std::string_view endpoint, std::optional<std::string_view> key);

// The row the front end shows: {"id", "display_name" (display_name, else
// name, else id), "provider", "context_length", "price_input_per_m",
// "price_output_per_m" (null when absent or not finite), "free" (the id
// ends with ":free", or both prices are 0)}.
nlohmann::json model_row_to_json(const ModelRow& row);

// ---- the stored sign-in --------------------------------------------------------

// The settings rows of the copilot's configuration that sign-in writes.
inline constexpr std::string_view kEndpointSetting = "copilot.endpoint";
inline constexpr std::string_view kModelSetting = "copilot.model";
inline constexpr std::string_view kEmailSetting = "quillon.account_email";

// A setting's text as stored; a missing row and an unreadable one are both "".
std::string setting_or_empty(const database::Database& db, std::string_view key);

// Stores a minted key: the trimmed key as the copilot's key in the secret
// store, "copilot.endpoint" = gateway_llm_endpoint(), "copilot.model" = the
// gateway's default model unless the copilot already pointed exactly at the
// gateway with a model chosen there (a blank or the legacy gateway model is
// replaced), and "quillon.account_email" = the key's e-mail or "". Stops at
// the first failure, keeping the steps before it: "store minted key in
// keychain", "set copilot endpoint", "set copilot model", "set account
// email".
foundation::Result<void> apply_sign_in(const database::Database& db, const MintedKey& key);

// Deletes the copilot's key and empties "quillon.account_email"; the
// endpoint and model stay. Errors: "delete keychain key", "clear account
// email".
foundation::Result<void> clear_sign_in(const database::Database& db);

// ---- pending sign-ins ----------------------------------------------------------

// The result of one poll of a pending sign-in.
struct PollOutcome {
  enum class State { Pending, SignedIn, Denied, Expired };
  State state = State::Pending;
  std::uint64_t interval = 0;  // Pending: the flow's interval, unchanged
  bool slow_down = false;      // Pending: the server asked for slower polls
  MintedKey key;               // SignedIn: the minted key, not yet stored
};

// Starts a device-authorization flow and keeps it under a new handle (the
// first of a run is 1; a failed start takes none). Answers the start
// document {"handle", "user_code", "verification_uri",
// "verification_uri_complete", "interval", "expires_in"}. The flow's
// deadline is now plus expires_in seconds, saturated where that cannot be
// represented; flows already past their deadline are dropped here.
foundation::Result<nlohmann::json> begin(const QuillonEndpoints& endpoints);

// Polls the flow's token endpoint and mints the key once the user approved.
// A flow past its deadline answers Expired without a request. Denied,
// Expired and a successful mint end the flow; a failed request or mint
// keeps it for the next poll. Error for a handle not in the table: "unknown
// sign-in handle <handle>".
foundation::Result<PollOutcome> poll(std::uint64_t handle);

// Drops the flow; a handle not in the table is no error.
void cancel(std::uint64_t handle);

// For tests.
namespace test_hooks {

// Every request's time limit is at most `cap` from now on; zero restores
// the limits listed above.
void cap_time_limits(std::chrono::milliseconds cap);

}  // namespace test_hooks

}  // namespace torvex::quillon_account
