// The gateway's addresses, the one request path of the module, and the
// sign-in server, mint, revocation and credit requests.

#include <algorithm>
#include <atomic>
#include <initializer_list>

#include "gateway_config/gateway_config.h"
#include "quillon_account/quillon_account.h"
#include "quillon_account/request.h"
#include "strict_json/record_reader.h"

namespace torvex::quillon_account {

using foundation::Error;
using foundation::Result;

namespace {

// The time limit every request is held to at most, in milliseconds; 0: none
// beyond the listed ones.
std::atomic<std::int64_t> g_time_limit_cap_ms{0};

// A base from its environment variable where the build reads one and it is
// usable, else the compiled one.
std::string base_in_use(const char* variable, std::string_view compiled) {
  // The choice is made at compile time: with the constant false, the environment is not consulted
  // at all.
  if constexpr (gateway_config::kBasesFromEnvironment) {
    if (auto base = http_client::base_url(std::nullopt, variable, compiled)) return std::move(base->url);
  } else {
    (void)variable;
  }
  // Trailing slashes go because callers append paths that begin with one; "host//" becomes "host",
  // and "/api/v1" then joins with a single slash.
  std::string base(compiled);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// defaults(), gateway_llm_endpoint() and is_quillon_endpoint() all take the base from here, so the
// address requests go to and the address recognised as the gateway's cannot drift apart.
std::string api_base_in_use() { return base_in_use(gateway_config::kApiBaseVariable, gateway_config::kApiBase); }

// The device-authorization reply as its text reads. The two codes are
// required; an optional here only lets the reader take the other members'
// defaults, and a missing code is refused after reading.
struct DeviceAuthReply {
  static constexpr bool json_record_defaults = true;
  std::optional<std::string> device_code;
  std::optional<std::string> user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  // Five seconds is the device flow standard's own default for a reply without an interval. The
  // standard requires expires_in, so the 600 below is this code's fallback: ten minutes.
  std::uint64_t interval = 5;
  std::uint64_t expires_in = 600;

  // Ties each JSON name to its member. Self is deduced, so the one list serves const and mutable
  // records alike; a new member needs its line here to be filled from the reply.
  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("device_code", s.device_code);
    v("user_code", s.user_code);
    v("verification_uri", s.verification_uri);
    v("verification_uri_complete", s.verification_uri_complete);
    v("interval", s.interval);
    v("expires_in", s.expires_in);
  }
};

// The mint reply likewise: "api_key" is required.
struct MintedKeyReply {
  static constexpr bool json_record_defaults = true;
  std::optional<std::string> api_key;
  // A reply without a key id leaves this empty, while the optional members below keep "absent"
  // distinct from an empty text or a zero.
  std::string key_id;
  std::optional<std::string> email;
  std::optional<double> credits_remaining;
  std::optional<std::string> tier;
  std::optional<std::string> expires_at;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("api_key", s.api_key);
    v("key_id", s.key_id);
    v("email", s.email);
    v("credits_remaining", s.credits_remaining);
    v("tier", s.tier);
    v("expires_at", s.expires_at);
  }
};

// Reads the record, refusing it (the message as the cause) when a required
// member is missing.
template <class R>
Result<R> read_reply(std::string_view text, std::string_view not_json,
                     std::initializer_list<std::pair<std::string_view, std::optional<std::string> R::*>> required) {
  // Unreadable text and a missing member share the outer message not_json; only the cause beneath
  // tells them apart.
  auto read = strict_json::read_record_text<R>(text);
  if (!read) return read.error().context(std::string(not_json));
  // Members are checked in the order of the list, so the first missing one is named. A device
  // reply without its code fails with the cause "missing field `device_code`". Only presence is
  // tested here: an empty string passes.
  for (const auto& [name, member] : required) {
    if (!((*read).*member)) return Error(std::string(not_json), Error("missing field `" + std::string(name) + "`"));
  }
  return read;
}

// The reply's JSON value, or the parser's text.
Result<nlohmann::json> parse_value(std::string_view text) {
  // The parser throws on bad text; the catch turns that into an Error so callers have one failure
  // path.
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
}

constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

}  // namespace

// ---- addresses -------------------------------------------------------------------

QuillonEndpoints QuillonEndpoints::defaults() {
  // Worked out afresh on each call; nothing is cached here.
  return QuillonEndpoints{base_in_use(gateway_config::kAuthBaseVariable, gateway_config::kAuthBase),
                          api_base_in_use()};
}

std::string gateway_llm_endpoint() { return api_base_in_use() + std::string(gateway_config::kLlmPath); }

bool is_quillon_endpoint(std::string_view endpoint) {
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
  const std::string base = api_base_in_use();
  if (endpoint == base + std::string(gateway_config::kLlmPath)) return true;
  // The slash at the end of the prefix keeps longer host names out: with base B, "B/v2" matches
  // and "B.other/v2" does not. The bare base is shorter than the prefix and fails this test.
  const std::string prefix = base + "/";
  return endpoint.size() >= prefix.size() && endpoint.substr(0, prefix.size()) == prefix;
}

bool is_gateway_key(std::string_view key) {
  const std::string_view prefix = gateway_config::kKeyPrefix;
  // substr stops at the end of the key, so one shorter than the prefix compares unequal. Only the
  // form is judged, not whether the gateway still accepts the key.
  return key.size() > 2 && key.substr(0, prefix.size()) == prefix;
}

// ---- the request path ------------------------------------------------------------

namespace detail {

// Plain http is allowed only where the traffic stays on this machine; both call builders below
// take their allow_http from here.
bool http_allowed_for_secrets(std::string_view url) { return http_client::loopback_url(url); }

// Runs a call and reports only transport failures as errors. The HTTP status is left to the
// callers, because they differ: the token poll needs the body of a refusal, and the credit request
// singles out 401.
Result<http_client::Response> send(const Call& call, std::string_view failed) {
  http_client::Request request;
  request.method = call.method;
  request.url = call.url;
  request.headers.emplace_back("User-Agent", std::string(gateway_config::kUserAgent));
  if (call.bearer) request.headers.emplace_back("Authorization", "Bearer " + std::string(*call.bearer));
  if (!call.content_type.empty()) {
    request.headers.emplace_back("Content-Type", call.content_type);
  } else if (call.method == "POST") {
    // A POST without a body: libcurl would call it a form; an empty header
    // keeps libcurl's own off.
    request.headers.emplace_back("Content-Type", "");
  }
  request.body = call.body;
  std::chrono::milliseconds limit = call.time_limit;
  // The cap can only shorten a limit: a cap of 200 ms turns 15 s into 200 ms, while a cap of 60 s
  // leaves 15 s alone. Relaxed order is enough, as the number guards no other data.
  if (const auto cap = g_time_limit_cap_ms.load(std::memory_order_relaxed); cap > 0) {
    limit = std::min(limit, std::chrono::milliseconds(cap));
  }
  request.timeout = limit;
  // Redirects::Never sets nothing here, so it rests on the defaults of http_client::Request; a
  // change to those would reach the calls that carry a bearer.
  if (call.redirects == Redirects::HttpsOnly) {
    request.max_redirects = 10;
    request.redirect_https_only = true;
  }
  request.allow_http = call.allow_http;
  auto response = http_client::perform(request);
  // A failure to set the client up gets its own fixed text, so it is not mistaken for the caller's
  // request failing on the network. The cause is kept beneath either text.
  if (!response) {
    const Error& cause = response.error();
    return cause.context(http_client::is_setup_failure(cause) ? "build http client" : std::string(failed));
  }
  return response;
}

std::string status_message(std::string_view prefix, long status) {
  return std::string(prefix) + http_client::status_text(status);
}

std::string scrubbed(std::string text, std::string_view secret) {
  // An empty secret would be found at every position, and the loop below would insert masks
  // without end.
  if (secret.empty()) return text;
  static constexpr std::string_view kMask = "\u2022\u2022\u2022";
  // The search resumes after the mask, so inserted text is not scanned again. With secret "abc",
  // "code=abc" matches at 5, the three bytes become the mask's nine in UTF-8, and the search goes
  // on from 14. The mask's fixed length also hides how long the secret was.
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size())) {
    text.replace(at, secret.size(), kMask);
  }
  return text;
}

}  // namespace detail

namespace test_hooks {

void cap_time_limits(std::chrono::milliseconds cap) {
  // A zero or negative cap is stored as 0, which send() reads as no cap. The setting holds for the
  // whole process until the next call.
  g_time_limit_cap_ms.store(cap.count() > 0 ? cap.count() : 0, std::memory_order_relaxed);
}

}  // namespace test_hooks

// ---- the sign-in server ------------------------------------------------------------

namespace {

// A POST of a form to the sign-in server, which carries no secret of the
// user's but a device code: https redirects only, plain http only to a
// loopback host.
detail::Call sign_in_call(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
  detail::Call call;
  call.method = "POST";
  call.url = url;
  call.content_type = std::string(kFormType);
  call.body = http_client::form_encode(fields);
  // This limit covers one request, not the whole sign-in, which takes many polls.
  call.time_limit = std::chrono::seconds(15);
  call.redirects = detail::Redirects::HttpsOnly;
  call.allow_http = detail::http_allowed_for_secrets(url);
  return call;
}

// A request to the gateway's API with a key or token as bearer: no
// redirects, plain http only to a loopback host.
detail::Call api_call(std::string method, const std::string& url, std::string_view bearer,
                      std::chrono::seconds time_limit) {
  detail::Call call;
  call.method = std::move(method);
  call.url = url;
  call.bearer = bearer;
  call.time_limit = time_limit;
  // A redirect could carry the bearer to another host, so none is followed, unlike in
  // sign_in_call, where no bearer is set.
  call.redirects = detail::Redirects::Never;
  call.allow_http = detail::http_allowed_for_secrets(url);
  return call;
}

}  // namespace

Result<DeviceAuth> start_device_flow(const QuillonEndpoints& endpoints) {
  auto call = sign_in_call(endpoints.auth_base + "/protocol/openid-connect/auth/device",
                           {{"client_id", std::string(gateway_config::kClientId)},
                            {"scope", std::string(gateway_config::kScope)}});
  auto response = detail::send(call, "device authorization request failed");
  if (!response) return response.error();
  // The status is judged before the body is read, so an error page is reported by its HTTP status
  // and not as bad JSON.
  if (!detail::success(response->status)) {
    return Error(detail::status_message("device authorization returned HTTP ", response->status));
  }
  auto reply = read_reply<DeviceAuthReply>(response->body, "device authorization response not JSON",
                                           {{"device_code", &DeviceAuthReply::device_code},
                                            {"user_code", &DeviceAuthReply::user_code}});
  if (!reply) return reply.error();
  // read_reply has already checked both codes, so they can be dereferenced. The values are matched
  // by position: a change in the order of DeviceAuth's members must be made here too, since
  // swapped strings would still compile.
  DeviceAuth auth{std::move(*reply->device_code), std::move(*reply->user_code), std::move(reply->verification_uri),
                  std::move(reply->verification_uri_complete), reply->interval, reply->expires_in};
  // Codes that are present but empty got past read_reply and are refused here.
  if (auth.device_code.empty() || auth.user_code.empty()) {
    return Error("device authorization response missing codes");
  }
  return auth;
}

Result<TokenPoll> poll_device_token(const QuillonEndpoints& endpoints, std::string_view device_code) {
  auto call = sign_in_call(endpoints.auth_base + "/protocol/openid-connect/token",
                           {{"client_id", std::string(gateway_config::kClientId)},
                            {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                            {"device_code", std::string(device_code)}});
  auto response = detail::send(call, "token poll request failed");
  if (!response) return response.error();
  // The body is parsed before the status is looked at, because the device flow answers a sign-in
  // that is merely pending with an error status and puts the reason in the body. A refusal whose
  // body is not JSON therefore fails here, whatever its status.
  auto value = parse_value(response->body);
  if (!value) return value.error().context("token poll response not JSON");
  const nlohmann::json& reply = *value;
  if (!detail::success(response->status)) {
    std::string code;
    if (reply.is_object()) {
      // The type is tested first, since get would throw on anything but a string. A missing or
      // oddly typed "error" leaves the code empty, and it is reported as "unknown" below.
      if (auto it = reply.find("error"); it != reply.end() && it->is_string()) code = it->get<std::string>();
    }
    // These four codes are the device flow's ordinary answers, so they come back as states and not
    // as errors; a caller can then tell "ask again" and "refused" from a real failure.
    if (code == "authorization_pending") return TokenPoll{TokenPoll::State::Pending, {}};
    if (code == "slow_down") return TokenPoll{TokenPoll::State::SlowDown, {}};
    if (code == "access_denied") return TokenPoll{TokenPoll::State::Denied, {}};
    if (code == "expired_token") return TokenPoll{TokenPoll::State::Expired, {}};
    if (code.empty()) code = "unknown";
    // The code is the server's own text and might repeat what was sent, so the device code is
    // masked before it enters a message.
    return Error("token endpoint error: " + detail::scrubbed(std::move(code), device_code) + " (HTTP " +
                 http_client::status_text(response->status) + ")");
  }
  // A success status without a string token is an error and not Pending, so a malformed grant is
  // not taken for a sign-in still waiting.
  if (reply.is_object()) {
    if (auto it = reply.find("access_token"); it != reply.end() && it->is_string()) {
      return TokenPoll{TokenPoll::State::Granted, it->get<std::string>()};
    }
  }
  return Error("token response missing access_token");
}

// ---- the gateway's account API -------------------------------------------------------

Result<MintedKey> mint_api_key(const QuillonEndpoints& endpoints, std::string_view access_token) {
  auto call = api_call("POST", endpoints.api_base + "/api/v1/account/quillon-api-keys/mint-via-token", access_token,
                       std::chrono::seconds(30));
  // The body is an empty JSON object, and naming its type keeps send() from treating this as a
  // POST without a body.
  call.content_type = "application/json";
  call.body = "{}";
  auto response = detail::send(call, "key mint request failed");
  if (!response) return response.error();
  if (!detail::success(response->status)) {
    std::string detail_text;
    if (auto value = parse_value(response->body); value && value->is_object()) {
      if (auto it = value->find("detail"); it != value->end()) {
        // The detail may be any JSON value, so it is dumped and not read as a string; a plain text
        // keeps its quotes. The replace handler keeps invalid UTF-8 from making dump throw while
        // an error is being reported.
        detail_text = it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      }
    }
    // The gateway's detail might echo the access token, which is masked for that reason.
    return Error(detail::status_message("key mint returned HTTP ", response->status) + " " +
                 detail::scrubbed(std::move(detail_text), access_token));
  }
  auto reply = read_reply<MintedKeyReply>(response->body, "key mint response not JSON",
                                          {{"api_key", &MintedKeyReply::api_key}});
  if (!reply) return reply.error();
  // A key of another form would fail the same test at sign-out and never be revoked, so it is
  // refused before it can be stored. The message leaves the key itself out.
  if (!is_gateway_key(*reply->api_key)) return Error("key mint returned an unexpected key format");
  // Matched by position, as with DeviceAuth: several neighbours share a type, so a wrong order
  // would go unnoticed by the compiler.
  return MintedKey{std::move(*reply->api_key), std::move(reply->key_id),  std::move(reply->email),
                   reply->credits_remaining,   std::move(reply->tier),    std::move(reply->expires_at)};
}

Result<void> revoke_key(const QuillonEndpoints& endpoints, std::string_view api_key) {
  // The key authorises its own revocation: it travels as the bearer and nothing else names it. No
  // body or content type is set, so send() adds its empty Content-Type header.
  auto call = api_call("POST", endpoints.api_base + "/api/v1/account/quillon-api-keys/revoke-self", api_key,
                       std::chrono::seconds(10));
  auto response = detail::send(call, "revoke request failed");
  if (!response) return response.error();
  if (!detail::success(response->status)) return Error(detail::status_message("revoke returned HTTP ", response->status));
  return {};
}

Result<CreditsMe> fetch_credits(const QuillonEndpoints& endpoints, std::string_view api_key) {
  auto call = api_call("GET", endpoints.api_base + "/api/v1/llm/credits/me", api_key, std::chrono::seconds(15));
  auto response = detail::send(call, "credits request failed");
  if (!response) return response.error();
  // Must stay ahead of the general status test, which would give a 401 the wording of any other
  // failure; the account status relies on this exact word to mark a stored key as stale.
  if (response->status == 401) return Error("unauthorized");
  if (!detail::success(response->status)) {
    return Error(detail::status_message("credits endpoint returned HTTP ", response->status));
  }
  // Read straight into the public type, without read_reply: no member is checked for presence
  // here.
  auto reply = strict_json::read_record_text<CreditsMe>(response->body);
  if (!reply) return reply.error().context("credits response not JSON");
  return reply;
}

}  // namespace torvex::quillon_account
