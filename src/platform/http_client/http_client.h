#pragma once

// HTTP client: blocking requests through libcurl for the web-service clients
// (AcoustID, MusicBrainz, Cover Art Archive).
//
// TLS certificate and host checks stay on; only https is spoken unless a
// request allows plain http (a loopback base address, image downloads);
// redirects are followed only when asked for, to http/https only, and the
// answer's body is capped. Nothing is logged, never verbosely. Any thread;
// requests share nothing.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.h"

namespace torvex::http_client {

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent for POST
  // The whole exchange, reading the answer's body included.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  long max_redirects = 0;   // 0: redirects are not followed
  bool redirect_https_only = false;  // a followed redirect may lead to https only
  bool allow_http = false;  // plain http besides https
  std::size_t max_body = std::size_t{50} << 20;
};

struct Response {
  long status = 0;
  std::string body;
};

// Loads libcurl and its TLS library once per process (perform does it too).
// Clients that pace their requests call it before their gate, so that the
// first request leaves when the gate lets it.
void initialize();

// Fails with libcurl's text of the failure (connection, time-out, TLS, a
// refused protocol or redirect, a body past max_body).
foundation::Result<Response> perform(const Request& request);
// Tests of paced clients watch when each perform hands its request to
// libcurl (the pacing's own moment, apart from how long the request then
// takes to reach a server on a loaded machine). Empty: nothing is called.
namespace test_hooks {
void set_send_observer(std::function<void(const std::string& url)> observer);
}  // namespace test_hooks
// Whether perform failed because the body went past max_body.
bool is_too_large(const foundation::Error& error);
// Whether perform failed before sending anything because the request could
// not be set up (no libcurl handle, headers that could not be built).
bool is_setup_failure(const foundation::Error& error);

// ---- streamed requests -------------------------------------------------------

// What an answer's head says: its status and its Content-Type ("" when it
// has none, or one with a byte other than a tab or 0x20..0x7E).
struct StreamHead {
  long status = 0;
  std::string content_type;
};

// One request whose answer is handed over piece by piece as it arrives, on
// a handle of its own that no later request reuses. Redirects are never
// followed.
struct StreamRequest {
  std::string method = "POST";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent for POST
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // The whole exchange, from connecting until the answer's body has ended.
  std::chrono::milliseconds timeout{std::chrono::seconds(300)};
  bool allow_http = false;
  // The bytes of the body handed over at most.
  std::size_t max_body = std::size_t{50} << 20;
  // Asked while the exchange goes on, also while nothing arrives (about
  // once a second then); false stops it at once, as the chunk callback's
  // false does. Empty: never asked.
  std::function<bool()> keep_going;
};

// A failed streamed request: before the answer's head came ("request
// failed") or while its body was read ("stream read failed"), and the text.
struct StreamFailure {
  bool after_head = false;
  std::string text;
};

// Whether the request was cut short by the chunk callback or keep_going.
struct StreamEnd {
  bool aborted = false;
};

// `on_head` runs once, when the head has come and before the first chunk;
// `on_chunk` for each piece of the body; when it answers false the
// transfer stops at once and the result is aborted. Both run on the
// calling thread.
foundation::Result<StreamEnd, StreamFailure> perform_stream(const StreamRequest& request,
                                                            const std::function<void(const StreamHead&)>& on_head,
                                                            const std::function<bool(std::string_view)>& on_chunk);

// Whether a URL's host is a loopback host (127.0.0.0/8, ::1, localhost).
bool loopback_url(std::string_view url);

// "599 <unknown status code>" for a status the table does not know, else
// the status line ("404 Not Found").
std::string status_text(long status);

// The standard reason phrase of a status ("Not Found"); "" for one the table
// does not know.
std::string_view reason_phrase(long status);
// "404 Not Found" (just the number for an unknown status).
std::string status_line(long status);

// "TorvexDJ/1.0 (contact)" for the product token given.
std::string user_agent(std::string_view product);

// A service's base address: the explicit one, else the environment
// variable's value, else the default; a trailing "/" is dropped. It must be
// https, or http on a loopback host (127.0.0.0/8, ::1, localhost).
struct BaseUrl {
  std::string url;
  bool allow_http = false;  // a loopback http address
};
foundation::Result<BaseUrl> base_url(const std::optional<std::string>& explicit_url, const char* environment_variable,
                                     std::string_view default_url);

// Percent-encodes every byte except ASCII letters, digits and "-._~" (upper
// case hexadecimal).
std::string percent_encode(std::string_view text);
// An application/x-www-form-urlencoded body, fields in the order given, a
// blank written as "+".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace torvex::http_client
