#pragma once

// The Model Context Protocol's streamable HTTP transport over JSON-RPC 2.0,
// served on the IPv4 loopback interface by an event-driven HTTP/1.1 layer
// on Boost.Asio and Boost.Beast. The protocol layer owns the framing, the
// sessions and the protocol revision; what a server answers comes from its
// Handler, one per session.
//
// One endpoint (the MCP path and every path below it):
// - POST carries one JSON-RPC message. A request is answered with
//   application/json, but for a tools/call whose Accept header lists
//   text/event-stream on a server that streams tool calls
//   (ServerOptions::stream_tool_calls): that one is answered as an event stream, each
//   notification the call sends on its way as one "data:" event (compact
//   JSON), then the answer, then the end of the stream. A notification or a
//   client's response is accepted with 202 and no body. "initialize" opens a session
//   and names it in the Mcp-Session-Id header; every later message must
//   carry it (400 without, 404 for one unknown or ended). A body that is
//   not JSON within the limits (an out-of-range number such as 1e400
//   among them) is -32700; no answer is ever a 500 or carries an
//   exception's text.
// - DELETE ends the session it names. GET is 405: no server-sent stream.
// - Host must be localhost, 127.0.0.1 or ::1 (port aside) and a present
//   Origin an http(s) origin on one of them, else 403: a web page the user
//   visits cannot reach the server through DNS rebinding.
// - An unsupported MCP-Protocol-Version header is 400; an absent one counts
//   as "2025-03-26".
//
// Every request passes, in this order: a head that does not parse, two
// Host headers or a Host that does not read as one: 400 (and the
// connection closed); the endpoint's Host and Origin checks: 403; the
// guard (the bearer check): its answer; a Content-Length over the body
// limit: 413 at once, before any of the body is read.
//
// Slow or idle clients hold no thread: a head must arrive whole within
// ServerOptions::head_timeout of its first byte, a body within
// body_timeout, an idle kept connection ends after keep_alive. The guard
// runs as soon as the first Authorization header has come, so a wrong one
// is refused while the rest of the head is still on its way. At
// max_connections the connection that has waited longest for a head is
// closed to make room. The process's soft open-file limit is raised to
// its hard one at the first start.
//
// Threads: a few I/O threads ("<thread_name>-io") read and write every
// connection; a fixed pool of workers (thread_name) runs the handlers, one
// whole message each, several at once for different requests. A long
// tool call holds one worker; no client holds one by being slow.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/result.h"

namespace torvex::mcp_protocol {

// The revisions this layer speaks, newest first; the first is its own.
inline constexpr std::string_view kLatestVersion = "2025-11-25";
inline constexpr std::string_view kDefaultHeaderVersion = "2025-03-26";
bool is_supported_version(std::string_view version) noexcept;
// The client's revision when supported, else the latest.
std::string negotiate_version(std::string_view requested);

// Standard JSON-RPC codes.
inline constexpr std::int32_t kParseError = -32700;
inline constexpr std::int32_t kInvalidRequest = -32600;
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;

// The error member of a JSON-RPC answer.
struct RpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<nlohmann::json> data;

  bool operator==(const RpcError&) const = default;
};

template <class T>
using RpcResult = foundation::Result<T, RpcError>;

// The client a tool call came from, while the call runs: notify sends one
// JSON-RPC notification on the call's own stream and answers whether it was
// written. A call answered as plain JSON has no stream, and notify answers
// false. A client that stops reading makes the send fail once the server's
// write timeout has passed. Valid for the call only.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual bool notify(std::string_view method, const nlohmann::json& params) = 0;
};

// What a server answers, for one session. Called on the workers; a handler
// shared between sessions must be safe to call from several at once.
class Handler {
 public:
  virtual ~Handler() = default;

  // The initialize answer's "capabilities" and "serverInfo".
  virtual nlohmann::json capabilities() const = 0;
  virtual nlohmann::json server_info() const;

  // tools/list's "tools": the whole list (no pages).
  virtual nlohmann::json list_tools() const = 0;
  // Whether a tool of that name exists (for a call asking for a task).
  virtual bool has_tool(std::string_view name) const = 0;
  // tools/call: the CallToolResult object, or the refusal.
  virtual RpcResult<nlohmann::json> call_tool(std::string_view name, const nlohmann::json& arguments) const = 0;
  // The same with the calling client at hand; by default the call without it.
  virtual RpcResult<nlohmann::json> call_tool_from(std::string_view name, const nlohmann::json& arguments,
                                                   Peer& peer) const;

  // resources/list's "resources" and resources/templates/list's
  // "resourceTemplates".
  virtual nlohmann::json list_resources() const = 0;
  virtual nlohmann::json list_resource_templates() const = 0;
  // resources/read: the one contents item.
  virtual RpcResult<nlohmann::json> read_resource(std::string_view uri) const = 0;
};

// Makes the handler of a new session.
using HandlerFactory = std::function<std::shared_ptr<const Handler>()>;

// A request as the guard sees it, before its body is read.
struct RequestHead {
  std::string method;
  // The URI's path, without the query; "/" when empty.
  std::string path;
  // Every header in arrival order, the blanks around each value dropped;
  // a header with an empty value is left out.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (ASCII case-insensitive); none when absent.
  const std::string* header(std::string_view name) const;
};

// An answer made outside the endpoint (the guard's, a fixed route's).
struct HttpAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
};

// Runs before routing and before the body is read: an answer stops the
// request there. It runs once a request's first Authorization header has
// come, on the head as far as it has come (the method, the path and the
// headers up to that one), or on the whole head when it has none: it
// decides on those. Called on an I/O thread: it must not wait.
using Guard = std::function<std::optional<HttpAnswer>(const RequestHead&)>;

struct ServerOptions {
  // 0: a free port chosen by the system.
  std::uint16_t port = 0;
  std::size_t workers = 8;
  std::string thread_name = "torvex-mcp";
  std::size_t io_threads = 2;
  // How long a kept connection may idle before its next request begins.
  std::chrono::seconds keep_alive{1};
  // How long a head may take from its first byte to its end, and a body
  // from the end of its head to its own.
  std::chrono::seconds head_timeout{10};
  std::chrono::seconds body_timeout{10};
  // How long one write of an answer may wait for the client to read.
  std::chrono::seconds write_timeout{5};
  std::size_t max_body_bytes = std::size_t{4} << 20;
  // Open connections at most; beyond, the one that has waited longest for
  // a head is closed.
  std::size_t max_connections = 1024;
  std::size_t max_sessions = 64;
  std::chrono::seconds session_idle{30 * 60};
  // The endpoint's path; the paths below it are the endpoint too.
  std::string endpoint = "/mcp";
  // Fixed GET answers by exact path; their other methods get 405.
  std::map<std::string, HttpAnswer> get_routes;
  Guard guard;
  // Whether a tools/call that accepts text/event-stream is answered as one,
  // so that the notifications it sends on its way reach the client first.
  // Off, every answer is application/json.
  bool stream_tool_calls = false;
  // The clock sessions age by; steady_clock::now when empty.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// Why the listener could not be made: the system's error number (0 when
// there is none) and its text.
struct BindFailure {
  int os_error = 0;
  std::string text;
};

class Server {
 public:
  // Binds 127.0.0.1 (only SO_REUSEADDR set: a second listener on the port
  // fails instead of sharing it) and serves on threads of its own.
  static foundation::Result<std::unique_ptr<Server>, BindFailure> start(ServerOptions options, HandlerFactory factory);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const noexcept;
  // Closes the listener at once, and every connection waiting for a
  // request; the requests under way finish in the background, and one
  // whose head completes later gets 503 and the connection closed.
  // Sessions end with it. Idempotent.
  void stop();
  // Open sessions (expired ones are counted until the next request).
  std::size_t session_count() const;

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Stops every server of the process and waits up to `drain_limit` for their
// requests to finish and their threads to end: at the process's exit, so
// that no worker still runs while its static state is torn down.
void stop_all_servers(std::chrono::milliseconds drain_limit);

// ---- the message layer, without HTTP (tests and the endpoint) -------------

// The endpoint's answer to one POST body, given its session's state.
struct PostAnswer {
  int status = 200;
  // Empty for 202.
  std::string body;
  // Set when the message opened a session.
  std::optional<std::string> new_session;
  // Set for a tools/call answered as an event stream: runs the call,
  // sending its notifications through the peer, and gives the JSON-RPC
  // answer's text. The body is empty then.
  std::function<std::string(Peer&)> stream;
};

// Whether the Host header's host (port aside, "[::1]:p" read as ::1) is a
// loopback name, and a present Origin an http(s) origin on one.
bool loopback_host(std::string_view host_header);
bool loopback_origin(std::string_view origin);
// Whether a Host header reads as RFC 3986's authority without user: a
// name, an IPv4 address or a bracketed IPv6 one, then an optional ":" and
// digits (a bare "::1" reads as loopback_host reads it). A request whose
// Host does not read so is 400.
bool host_header_parses(std::string_view host);

// The deepest nesting a message may have.
inline constexpr int kMaxDepth = 128;

// Reads one message: none with the error for text that is not JSON, holds
// a number a double cannot (1e400), or nests deeper than kMaxDepth. The
// error is this layer's own text ("invalid JSON at byte 7"), never the
// parser's.
foundation::Result<nlohmann::json, std::string> parse_message(std::string_view text);

// 32 lowercase hexadecimal digits from the system's random source (128
// bits).
std::string new_session_id();

// ---- what both MCP servers of the program share ---------------------------

// A bearer token: a random version-4 UUID as 32 lowercase hexadecimal digits.
std::string new_bearer_token();

// The check of a request's first Authorization header against "Bearer "
// and the token: the header present, every byte a tab or visible ASCII or
// space, then lengths and bytes compared in constant time.
enum class BearerCheck : std::uint8_t { Accepted, Missing, InvalidHeader, Rejected };
BearerCheck check_bearer(const RequestHead& head, std::string_view token);

// A stored port text: an optional "+" and decimal digits only (nothing
// trimmed), at most 65535; none for anything else.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

// The refusal of a bind whose port another listener holds (EADDRINUSE).
inline constexpr std::string_view kAddressInUse = "address in use - another Torvex DJ instance?";

}  // namespace torvex::mcp_protocol
