#pragma once

// Internal: the one way this module sends a request, and the texts the
// request functions share.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.h"
#include "http_client/http_client.h"

namespace torvex::quillon_account::detail {

enum class Redirects {
  // For every request that carries a key or token: a redirect is an answer.
  Never,
  // For the sign-in server's requests, which carry neither.
  HttpsOnly,
};

struct Call {
  std::string method = "GET";
  std::string url;
  // Sent as "Authorization: Bearer <token>" when present.
  std::optional<std::string_view> bearer;
  std::string content_type;  // with the body; "" for none
  std::string body;
  std::chrono::seconds time_limit{15};
  Redirects redirects = Redirects::Never;
  // Plain http besides https; by default only to a loopback host.
  bool allow_http = false;
};

// Whether plain http may carry a secret to the URL: only to a loopback host.
bool http_allowed_for_secrets(std::string_view url);

// Sends the call. A request that cannot be set up fails "build http client";
// any other failure (connection, time-out, TLS, refused redirect) fails with
// `failed`. Either wraps the HTTP client's error as its cause.
foundation::Result<http_client::Response> send(const Call& call, std::string_view failed);

// Whether the status is 2xx.
inline bool success(long status) { return status >= 200 && status <= 299; }

// "<prefix><status text>", e.g. "revoke returned HTTP 404 Not Found".
std::string status_message(std::string_view prefix, long status);

// The text with every occurrence of the secret replaced by "•••": a server
// that echoes what it was sent never gets a secret into an error text.
std::string scrubbed(std::string text, std::string_view secret);

}  // namespace torvex::quillon_account::detail
