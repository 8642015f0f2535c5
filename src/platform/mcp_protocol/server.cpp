// The endpoint on Boost.Asio and Boost.Beast: the listener, the
// connections read and written by a few I/O threads, the handler pool, the
// routes, the sessions and the JSON-RPC methods.
//
// A connection costs no thread while it waits: a client that sends its head
// a byte at a time, stops halfway, idles on keep-alive or never finishes
// its body holds a socket and a deadline, nothing more. Only a request whose
// head and body have arrived whole reaches the handler pool.

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/ascii.h"
#include "foundation/json.h"
#include "foundation/os_error.h"
#include "foundation/thread.h"
#include "foundation/uri.h"
#include "mcp_protocol/mcp_protocol.h"

namespace torvex::mcp_protocol {

namespace detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kJson = "application/json";
// The longest head read, and the longest request target (longer: 414).
constexpr std::size_t kHeadLimit = 64 << 10;
constexpr std::size_t kTargetLimit = 8192;
// How long a connection that is closed with a request unread is read on
// (and discarded), so that the client reads the answer before the close
// (a close with unread bytes resets the connection, answer and all).
constexpr auto kLinger = std::chrono::seconds(2);

// A fixed pool of named threads running jobs in order of arrival.
class HandlerPool {
 public:
  HandlerPool(std::size_t count, const std::string& name) {
    for (std::size_t i = 0; i < count; ++i) threads_.push_back(foundation::start_thread(name, [this] { work(); }));
  }
  ~HandlerPool() { shutdown(); }
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  void enqueue(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(fn));
    }
    ready_.notify_one();
  }

  // Runs the queued jobs, then ends the threads.
  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

json rpc_error(const json& id, std::int32_t code, std::string message, const std::optional<json>& data = {}) {
  json error = {{"code", code}, {"message", std::move(message)}};
  if (data) error["data"] = *data;
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}};
}

json rpc_result(const json& id, json result) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; }

PostAnswer answer(int status, const json& body) {
  return PostAnswer{status, foundation::dump_json(body), std::nullopt, {}};
}

// A transport refusal, in the JSON-RPC error shape the clients read.
PostAnswer refusal(int status, std::string message, std::int32_t code = -32000) {
  return answer(status, rpc_error(nullptr, code, std::move(message)));
}

// A call without a stream of its own: nothing can be sent.
class NoPeer : public Peer {
 public:
  bool notify(std::string_view, const json&) override { return false; }
};

// One event of a stream: "data: " and the compact message.
std::string event_of(const std::string& message) {
  std::string event;
  event.reserve(message.size() + 8);
  event += "data: ";
  event += message;
  event += "\n\n";
  return event;
}

// Whether the Accept header lists the event stream.
bool accepts_stream(const RequestHead& head) {
  const auto* accept = head.header("Accept");
  return accept != nullptr && foundation::ascii_lower(*accept).find("text/event-stream") != std::string::npos;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (foundation::ascii_lower(a[i]) != foundation::ascii_lower(b[i])) return false;
  return true;
}

// ---- answers on the wire ---------------------------------------------------

struct Caseless {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return foundation::ascii_lower(x) < foundation::ascii_lower(y);
    });
  }
};

std::string_view reason_of(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 503:
      return "Service Unavailable";
    default:
      break;
  }
  const auto known = beast::http::obsolete_reason(static_cast<beast::http::status>(status));
  if (known == "<unknown-status>") return "Internal Server Error";
  return {known.data(), known.size()};
}

// An answer before it is written: the headers are written in the order of
// their names, caseless, then the body.
struct Reply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // The connection closes after it ("Connection: close").
  bool close = false;
  // The answer to a HEAD request: the headers of the GET answer alone.
  bool head_only = false;
  // An event stream: the body follows in chunks.
  bool chunked = false;
};

std::string serialize(const Reply& r, std::chrono::seconds keep_alive) {
  std::multimap<std::string, std::string, Caseless> headers(r.headers.begin(), r.headers.end());
  if (r.close) {
    headers.emplace("Connection", "close");
  } else {
    headers.emplace("Keep-Alive", "timeout=" + std::to_string(keep_alive.count()) + ", max=18446744073709551615");
  }
  if (!r.content_type.empty()) headers.emplace("Content-Type", r.content_type);
  if (r.chunked) {
    headers.emplace("Transfer-Encoding", "chunked");
  } else {
    headers.emplace("Content-Length", std::to_string(r.body.size()));
  }
  if (r.head_only) headers.emplace("Accept-Ranges", "bytes");
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason_of(r.status)) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  if (!r.head_only && !r.chunked) out += r.body;
  return out;
}

std::string chunk_of(std::string_view data) {
  char size[20];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out(size, static_cast<std::size_t>(n));
  out += data;
  out += "\r\n";
  return out;
}

// ---- the head, read as its lines arrive -------------------------------------

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The request head, parsed line by line while it arrives, so that the
// bearer check can run as soon as its header has come and a client that
// sends the rest slowly (or never) is refused at once. The values keep
// every byte but the blanks around them (a control byte is the bearer
// check's to refuse); an empty value counts as no header, as the guards
// expect.
struct HeadReader {
  enum class State : std::uint8_t { Reading, Done, Bad };
  State state = State::Reading;
  std::size_t offset = 0;
  bool request_line = false;
  RequestHead head;
  std::string target;
  bool http10 = false;
  int hosts = 0;
  bool authorization = false;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  int status = 400;  // of a bad head

  // Reads the complete lines in `text` (the unconsumed bytes, the head from
  // their start); answers whether a first Authorization header came in them.
  bool read(std::string_view text) {
    bool authorized_now = false;
    while (state == State::Reading) {
      const auto end = text.find("\r\n", offset);
      if (end == std::string_view::npos) {
        if (text.size() > kHeadLimit) state = State::Bad;
        break;
      }
      if (end + 2 > kHeadLimit) {
        state = State::Bad;
        break;
      }
      const auto line = text.substr(offset, end - offset);
      offset = end + 2;
      if (line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos) {
        state = State::Bad;
      } else if (!request_line) {
        request_line = true;
        read_request_line(line);
      } else if (line.empty()) {
        finish();
      } else if (read_field(line)) {
        authorized_now = true;
      }
    }
    return authorized_now;
  }

  void read_request_line(std::string_view line) {
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
      state = State::Bad;
      return;
    }
    const auto method = line.substr(0, first);
    target = std::string(line.substr(first + 1, second - first - 1));
    const auto version = line.substr(second + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), token_char) || target.empty() ||
        (version != "HTTP/1.1" && version != "HTTP/1.0")) {
      state = State::Bad;
      return;
    }
    if (target.size() > kTargetLimit) {
      state = State::Bad;
      status = 414;
      return;
    }
    http10 = version == "HTTP/1.0";
    head.method = std::string(method);
    const auto path = std::string_view(target).substr(0, target.find('?'));
    head.path = path.empty() ? "/" : foundation::percent_decode(path);
  }

  // Answers whether this was the first Authorization header.
  bool read_field(std::string_view line) {
    const auto colon = line.find(':');
    // No folded lines, no blank before the colon (RFC 9112 5.1 and 5.2).
    if (colon == 0 || colon == std::string_view::npos ||
        !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), token_char)) {
      state = State::Bad;
      return false;
    }
    const auto name = line.substr(0, colon);
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (iequals(name, "Host")) ++hosts;
    if (iequals(name, "Content-Length")) {
      std::uint64_t length = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
          (content_length && *content_length != length)) {
        state = State::Bad;
        return false;
      }
      content_length = length;
    }
    if (iequals(name, "Transfer-Encoding")) {
      if (!iequals(value, "chunked") || chunked) {
        state = State::Bad;
        return false;
      }
      chunked = true;
    }
    if (value.empty()) return false;
    head.headers.emplace_back(std::string(name), std::string(value));
    if (!authorization && iequals(name, "Authorization")) {
      authorization = true;
      return true;
    }
    return false;
  }

  void finish() {
    // A length and chunks both: which one ends the body is ambiguous.
    if (chunked && content_length) {
      state = State::Bad;
      return;
    }
    state = State::Done;
  }
};

}  // namespace detail

namespace detail {

// Every server of the process that serves or drains, and how many are
// alive. Never destroyed: the exit's stop uses it while static state goes.
struct Live {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::weak_ptr<Server::Impl>> servers;
  int listeners = 0;
};

Live& live() {
  static auto* state = new Live;  // NOLINT(cppcoreguidelines-owning-memory)
  return *state;
}

class Connection;

}  // namespace detail

using namespace detail;  // NOLINT(google-build-using-namespace): this file's own pieces

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  struct Session {
    std::shared_ptr<const Handler> handler;
    std::string version;
    Clock::time_point last_used;
  };

  ServerOptions options;
  HandlerFactory factory;
  asio::io_context io;
  asio::strand<asio::io_context::executor_type> accept_strand{asio::make_strand(io)};
  tcp::acceptor acceptor{accept_strand};
  std::vector<std::thread> io_threads;
  std::unique_ptr<HandlerPool> pool;
  std::uint16_t port = 0;
  std::once_flag stopped;
  // Set by stop(): a request that arrives afterwards on a connection kept
  // open is refused rather than served with the stopped server's state
  // (its token among it).
  std::atomic<bool> stopping{false};

  // The open connections, and those waiting for a head, oldest first: at
  // the cap, the first of these is closed to make room.
  std::mutex connections_mutex;
  std::size_t open_connections = 0;
  std::size_t closing_connections = 0;
  std::list<std::weak_ptr<Connection>> waiting;

  void stop();
  void accept();
  void admit(tcp::socket socket);

  mutable std::mutex sessions_mutex;
  std::map<std::string, std::shared_ptr<Session>> sessions;

  Clock::time_point now() const { return options.clock ? options.clock() : Clock::now(); }

  // Under sessions_mutex.
  void expire(Clock::time_point at) {
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (at - it->second->last_used >= options.session_idle) {
        it = sessions.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::string open_session(std::shared_ptr<const Handler> handler, std::string version) {
    auto id = new_session_id();
    std::lock_guard lock(sessions_mutex);
    const auto at = now();
    expire(at);
    while (!sessions.empty() && sessions.size() >= options.max_sessions) {
      auto oldest = std::min_element(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
        return a.second->last_used < b.second->last_used;
      });
      sessions.erase(oldest);
    }
    sessions[id] = std::make_shared<Session>(Session{std::move(handler), std::move(version), at});
    return id;
  }

  std::shared_ptr<Session> find_session(const std::string& id) {
    std::lock_guard lock(sessions_mutex);
    const auto at = now();
    expire(at);
    auto it = sessions.find(id);
    if (it == sessions.end()) return nullptr;
    it->second->last_used = at;
    return it->second;
  }

  bool end_session(const std::string& id) {
    std::lock_guard lock(sessions_mutex);
    return sessions.erase(id) != 0;
  }

  bool is_endpoint(const std::string& path) const {
    const auto& e = options.endpoint;
    return path.compare(0, e.size(), e) == 0 && (path.size() == e.size() || path[e.size()] == '/');
  }

  // The Host and Origin checks of the endpoint's methods: none, or the
  // refusal. `whole`: the head has arrived whole, so a missing Host is
  // missing (before, it may still come).
  std::optional<PostAnswer> check_transport(const RequestHead& head, bool whole = true) const {
    const auto* host = head.header("Host");
    if ((host == nullptr && whole) || (host != nullptr && !loopback_host(*host)))
      return refusal(403, "Forbidden: invalid Host header");
    if (const auto* origin = head.header("Origin"); origin != nullptr && !loopback_origin(*origin))
      return refusal(403, "Forbidden: invalid Origin header");
    return std::nullopt;
  }

  std::optional<PostAnswer> check_version_header(const RequestHead& head) const {
    const auto* version = head.header("MCP-Protocol-Version");
    if (version != nullptr && !is_supported_version(*version))
      return refusal(400, "Bad Request: Unsupported protocol version: " + *version);
    return std::nullopt;
  }

  // A request's answer from its session's handler.
  json dispatch(const Handler& handler, const std::string& method, const json& id, const json& params,
                Peer& peer) const {
    auto param = [&](const char* key) -> const json* {
      if (!params.is_object()) return nullptr;
      auto it = params.find(key);
      return it == params.end() ? nullptr : &*it;
    };
    auto from = [&](RpcResult<json>&& result, const char* wrap) {
      if (!result) {
        const auto& e = result.error();
        return rpc_error(id, e.code, e.message, e.data);
      }
      if (wrap == nullptr) return rpc_result(id, std::move(result).value());
      return rpc_result(id, json{{wrap, json::array({std::move(result).value()})}});
    };
    if (method == "ping") return rpc_result(id, json::object());
    if (method == "tools/list") return rpc_result(id, {{"tools", handler.list_tools()}});
    if (method == "tools/call") {
      const auto* name = param("name");
      if (name == nullptr || !name->is_string())
        return rpc_error(id, kInvalidParams, "Invalid params: tools/call needs the tool's name");
      const auto* arguments = param("arguments");
      if (arguments != nullptr && !arguments->is_object() && !arguments->is_null())
        return rpc_error(id, kInvalidParams, "Invalid params: a tool's arguments are an object");
      const auto tool = name->get<std::string>();
      if (const auto* task = param("task"); task != nullptr && !task->is_null() && handler.has_tool(tool))
        return rpc_error(id, kInvalidParams, "Tool does not support task-based invocation");
      const json args = arguments == nullptr || arguments->is_null() ? json::object() : *arguments;
      return from(handler.call_tool_from(tool, args, peer), nullptr);
    }
    if (method == "resources/list") return rpc_result(id, {{"resources", handler.list_resources()}});
    if (method == "resources/templates/list")
      return rpc_result(id, {{"resourceTemplates", handler.list_resource_templates()}});
    if (method == "resources/read") {
      const auto* uri = param("uri");
      if (uri == nullptr || !uri->is_string())
        return rpc_error(id, kInvalidParams, "Invalid params: resources/read needs a uri");
      return from(handler.read_resource(uri->get<std::string>()), "contents");
    }
    return rpc_error(id, kMethodNotFound, "Method not found: " + method);
  }

  // A handler's failure is the request's internal error, with no text of
  // its own: what it threw may name anything.
  json dispatch_guarded(const Handler& handler, const std::string& method, const json& id, const json& params,
                        Peer& peer) const {
    try {
      return dispatch(handler, method, id, params, peer);
    } catch (...) {
      return rpc_error(id, kInternalError, "Internal error");
    }
  }

  // Called on the handler pool, the Host and Origin checks passed.
  PostAnswer post(const RequestHead& head, std::string_view body) {
    auto parsed = parse_message(body);
    if (!parsed) return answer(400, rpc_error(nullptr, kParseError, "Parse error: " + parsed.error()));
    const json& message = *parsed;
    if (message.is_array())
      return answer(400, rpc_error(nullptr, kInvalidRequest, "Invalid Request: batches are not accepted"));
    if (!message.is_object()) return answer(400, rpc_error(nullptr, kInvalidRequest, "Invalid Request"));
    const auto method_it = message.find("method");
    const bool has_id = message.contains("id");
    const json id = has_id ? message["id"] : json(nullptr);
    if (method_it == message.end()) {
      // A client's response to a request of ours.
      if (has_id && (message.contains("result") || message.contains("error"))) {
        if (auto refused = session_of(head).second) return *refused;
        return PostAnswer{202, {}, std::nullopt, {}};
      }
      return answer(400, rpc_error(id, kInvalidRequest, "Invalid Request"));
    }
    if (!method_it->is_string()) return answer(400, rpc_error(id, kInvalidRequest, "Invalid Request"));
    const auto method = method_it->get<std::string>();
    const json params = message.value("params", json::object());

    if (method == "initialize" && has_id) {
      std::string requested;
      if (params.is_object() && params.contains("protocolVersion") && params["protocolVersion"].is_string())
        requested = params["protocolVersion"].get<std::string>();
      auto handler = factory();
      auto version = negotiate_version(requested);
      json result = {{"protocolVersion", version},
                     {"capabilities", handler->capabilities()},
                     {"serverInfo", handler->server_info()}};
      auto session = open_session(std::move(handler), version);
      auto out = answer(200, rpc_result(id, std::move(result)));
      out.new_session = std::move(session);
      return out;
    }

    if (auto refused = check_version_header(head)) return *refused;
    auto [session, refused] = session_of(head);
    if (refused) return *refused;
    // Notifications are taken and not answered.
    if (!has_id) return PostAnswer{202, {}, std::nullopt, {}};
    if (method == "tools/call" && options.stream_tool_calls && accepts_stream(head)) {
      PostAnswer streamed{200, {}, std::nullopt, {}};
      streamed.stream = [this, handler = session->handler, method, id, params](Peer& peer) {
        return foundation::dump_json(dispatch_guarded(*handler, method, id, params, peer));
      };
      return streamed;
    }
    NoPeer none;
    return answer(200, dispatch_guarded(*session->handler, method, id, params, none));
  }

  // The session a message names, or the refusal.
  std::pair<std::shared_ptr<Session>, std::optional<PostAnswer>> session_of(const RequestHead& head) {
    const auto* id = head.header("Mcp-Session-Id");
    if (id == nullptr || id->empty()) return {nullptr, refusal(400, "Bad Request: Mcp-Session-Id header is required")};
    auto session = find_session(*id);
    if (!session) return {nullptr, refusal(404, "Session not found", -32001)};
    return {session, std::nullopt};
  }

  PostAnswer remove(const RequestHead& head) {
    if (auto refused = check_version_header(head)) return *refused;
    const auto* id = head.header("Mcp-Session-Id");
    if (id == nullptr || id->empty()) return refusal(400, "Bad Request: Mcp-Session-Id header is required");
    if (!end_session(*id)) return refusal(404, "Session not found", -32001);
    return PostAnswer{200, {}, std::nullopt, {}};
  }
};

namespace detail {

Reply reply_of(PostAnswer&& a) {
  Reply r;
  r.status = a.status;
  if (a.new_session) r.headers.emplace_back("Mcp-Session-Id", *a.new_session);
  if (!a.body.empty()) {
    r.content_type = kJson;
    r.body = std::move(a.body);
  }
  return r;
}

Reply plain(int status, std::string content_type = {}, std::string body = {}) {
  Reply r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

// One client connection, on a strand of its own: its head, its body, its
// answer, and again while the client keeps it open.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<Server::Impl> server, tcp::socket socket)
      : server_(std::move(server)), stream_(std::move(socket)) {}

  ~Connection() {
    std::lock_guard lock(server_->connections_mutex);
    if (waiting_) server_->waiting.erase(*waiting_);
    --server_->open_connections;
    if (closing_) --server_->closing_connections;
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->await_request(); });
  }

  // Closes the connection from any thread. Under connections_mutex, by the
  // one who took it off the waiting list.
  void evict_locked() {
    closing_ = true;
    waiting_.reset();
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->shut(); });
  }

  // Its place on the waiting list; set under connections_mutex.
  std::optional<std::list<std::weak_ptr<Connection>>::iterator> waiting_;
  bool closing_ = false;

 private:
  const ServerOptions& options() const { return server_->options; }

  void enter_waiting() {
    std::lock_guard lock(server_->connections_mutex);
    if (closing_ || waiting_) return;
    waiting_ = server_->waiting.insert(server_->waiting.end(), weak_from_this());
  }

  void leave_waiting() {
    std::lock_guard lock(server_->connections_mutex);
    if (!waiting_) return;
    server_->waiting.erase(*waiting_);
    waiting_.reset();
  }

  void shut() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  // ---- the head

  void await_request() {
    if (server_->stopping) return shut();
    reader_ = HeadReader{};
    guarded_.reset();
    guard_ran_ = false;
    enter_waiting();
    if (buffer_.size() > 0) {
      // The next request came with the last one.
      stream_.expires_after(options().head_timeout);
      return on_head_bytes();
    }
    // An idle connection is kept for the keep-alive time; once the head
    // begins, the whole of it must arrive within the head's deadline.
    stream_.expires_after(options().keep_alive);
    read_head();
  }

  void read_head() {
    stream_.async_read_some(buffer_.prepare(16384), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (ec) return self->shut();
      const bool first = self->buffer_.size() == 0;
      self->buffer_.commit(n);
      if (first) self->stream_.expires_after(self->options().head_timeout);
      self->on_head_bytes();
    });
  }

  std::string_view pending() const {
    const auto data = buffer_.data();
    return {static_cast<const char*>(data.data()), data.size()};
  }

  void on_head_bytes() {
    const bool authorized_now = reader_.read(pending());
    if (reader_.state == HeadReader::State::Bad) {
      leave_waiting();
      return refuse_and_close(plain(reader_.status));
    }
    if (reader_.state == HeadReader::State::Done) {
      leave_waiting();
      buffer_.consume(reader_.offset);
      return on_head();
    }
    if (authorized_now) {
      // The head is not whole yet, but the Authorization header has
      // come: a wrong one is refused now, not when (or if) the rest comes.
      run_guard();
      if (guarded_) {
        leave_waiting();
        return refuse_and_close(early_refusal());
      }
    }
    read_head();
  }

  void run_guard() {
    guard_ran_ = true;
    if (server_->options.guard) guarded_ = server_->options.guard(reader_.head);
  }

  bool endpoint_method() const {
    const auto& m = reader_.head.method;
    return server_->is_endpoint(reader_.head.path) && (m == "POST" || m == "GET" || m == "DELETE" || m == "HEAD");
  }

  // The refusal of a head whose guard refused before the head was whole:
  // the checks that go first, on what has come.
  Reply early_refusal() {
    const auto& head = reader_.head;
    if (reader_.hosts > 1) return plain(400);
    if (const auto* host = head.header("Host"); host != nullptr && !host_header_parses(*host)) return plain(400);
    if (endpoint_method())
      if (auto refused = server_->check_transport(head, /*whole=*/false)) return reply_of(std::move(*refused));
    return guard_reply();
  }

  Reply guard_reply() {
    auto& g = *guarded_;
    return plain(g.status, g.content_type, g.body);
  }

  // The head is whole: the checks in their order, then the body.
  void on_head() {
    const auto& head = reader_.head;
    if (server_->stopping) {
      auto r = plain(503, "text/plain; charset=utf-8", "server stopped");
      return refuse_and_close(std::move(r));
    }
    // Two Host headers, or one that does not read as a host: the request
    // names no single server.
    if (reader_.hosts > 1) return refuse_and_close(plain(400));
    if (const auto* host = head.header("Host"); host != nullptr && !host_header_parses(*host))
      return refuse_and_close(plain(400));
    std::optional<Reply> refused;
    if (endpoint_method())
      if (auto transport = server_->check_transport(head)) refused = reply_of(std::move(*transport));
    if (!refused) {
      if (!guard_ran_) run_guard();
      if (guarded_) refused = guard_reply();
    }
    const auto length = reader_.content_length.value_or(0);
    if (!refused && length > options().max_body_bytes) {
      // Refused on its length, before any of the body is read.
      return refuse_and_close(plain(413));
    }
    const bool body = reader_.chunked || length > 0;
    // The client waits for the go-ahead before it sends the body.
    if (const auto* expect = head.header("Expect");
        expect != nullptr && *expect == "100-continue" && (!refused || length <= options().max_body_bytes))
      interim_ = "HTTP/1.1 100 Continue\r\n\r\n";
    if (refused && length > options().max_body_bytes) return refuse_and_close(std::move(*refused));
    if (refused) {
      // Answered now; a body within the limit is read and dropped after,
      // so that the connection serves the client's next request.
      discard_ = true;
      return write(std::move(*refused), body ? After::DrainBody : After::Next);
    }
    discard_ = false;
    if (!body) return route();
    if (!interim_.empty()) {
      auto text = std::make_shared<std::string>(std::move(interim_));
      interim_.clear();
      stream_.expires_after(options().write_timeout);
      return asio::async_write(stream_, asio::buffer(*text),
                               [self = shared_from_this(), text](error_code ec, std::size_t) {
                                 if (ec) return self->shut();
                                 self->read_body();
                               });
    }
    read_body();
  }

  // ---- the body, through Beast's parser (chunks, limits) behind a head of
  // its own: the request's head was read above.

  void read_body() {
    body_.emplace();
    body_->body_limit(options().max_body_bytes);
    body_->eager(true);
    const std::string framing =
        reader_.chunked ? "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                        : "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(*reader_.content_length) + "\r\n\r\n";
    error_code ec;
    body_->put(asio::buffer(framing), ec);
    stream_.expires_after(options().body_timeout);
    continue_body();
  }

  void continue_body() {
    for (;;) {
      if (body_->is_done()) return body_done();
      if (buffer_.size() == 0) break;
      error_code ec;
      const auto used = body_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == beast::http::error::need_more) break;
      if (ec == beast::http::error::body_limit) return refuse_and_close(plain(413));
      if (ec) return refuse_and_close(plain(400));
    }
    stream_.async_read_some(buffer_.prepare(65536), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (ec) return self->shut();
      self->buffer_.commit(n);
      self->continue_body();
    });
  }

  void body_done() {
    if (discard_) {
      body_.reset();
      return await_request();
    }
    route();
  }

  std::string take_body() {
    if (!body_) return {};
    std::string body = std::move(body_->get().body());
    body_.reset();
    return body;
  }

  // ---- the routes

  void route() {
    const auto& head = reader_.head;
    const auto& m = head.method;
    const bool head_request = m == "HEAD";
    static constexpr std::array<std::string_view, 9> kMethods = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                                 "CONNECT", "OPTIONS", "TRACE", "PATCH"};
    if (std::find(kMethods.begin(), kMethods.end(), m) == kMethods.end()) return refuse_and_close(plain(400));
    if (server_->is_endpoint(head.path)) {
      if (m == "POST") return handle_post();
      if (m == "DELETE") return write(reply_of(server_->remove(head)), After::Next);
      if (m == "GET" || head_request) {
        auto r = reply_of(refusal(405, "Method Not Allowed: this server opens no event stream"));
        r.headers.emplace_back("Allow", "POST, DELETE");
        r.head_only = head_request;
        return write(std::move(r), After::Next);
      }
      if (m == "PUT" || m == "PATCH") return write(plain(405), After::Next);
      return write(plain(404), After::Next);
    }
    if (auto fixed = options().get_routes.find(head.path); fixed != options().get_routes.end()) {
      if (m == "GET" || head_request) {
        auto r = plain(fixed->second.status, fixed->second.content_type, fixed->second.body);
        r.head_only = head_request;
        return write(std::move(r), After::Next);
      }
      if (m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE" || m == "OPTIONS")
        return write(plain(405), After::Next);
    }
    write(plain(404), After::Next);
  }

  // The message goes to the handler pool; its answer comes back here.
  void handle_post() {
    auto work = asio::make_work_guard(server_->io);
    server_->pool->enqueue([self = shared_from_this(), head = reader_.head, body = take_body(), work]() mutable {
      PostAnswer a;
      try {
        a = self->server_->post(head, body);
      } catch (...) {
        a = answer(200, rpc_error(nullptr, kInternalError, "Internal error"));
      }
      if (a.stream) return self->stream_answer(std::move(a));
      asio::post(self->stream_.get_executor(),
                 [self, a = std::move(a)]() mutable { self->write(reply_of(std::move(a)), After::Next); });
    });
  }

  // ---- writing

  enum class After : std::uint8_t { Next, DrainBody, Close };

  void write(Reply r, After after) {
    auto text = std::make_shared<std::string>(std::move(interim_));
    interim_.clear();
    // A client that asks for the close gets it after this answer.
    if (const auto* connection = reader_.head.header("Connection"); connection != nullptr && *connection == "close")
      r.close = true;
    *text += serialize(r, options().keep_alive);
    if (r.close) after = After::Close;
    stream_.expires_after(options().write_timeout);
    asio::async_write(stream_, asio::buffer(*text),
                      [self = shared_from_this(), text, after](error_code ec, std::size_t) {
                        if (ec) return self->shut();
                        switch (after) {
                          case After::Next:
                            return self->await_request();
                          case After::DrainBody:
                            return self->read_body();
                          case After::Close:
                            return self->linger();
                        }
                      });
  }

  // The answer, then the close: the rest of the request is not read.
  void refuse_and_close(Reply r) {
    r.close = true;
    write(std::move(r), After::Close);
  }

  // Reads and drops what the client still sends until it closes or the
  // linger ends, its own half closed first.
  void linger() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLinger);
    buffer_.consume(buffer_.size());
    drop();
  }

  void drop() {
    stream_.async_read_some(buffer_.prepare(65536), [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->shut();
      self->drop();
    });
  }

  // ---- an answer as an event stream, run on the handler pool

  // Writes `text` from a handler's thread and waits for the write: the
  // handler learns whether it was written, and a client that does not
  // read holds the handler only as long as the write deadline.
  bool write_from_pool(std::string text) {
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    asio::post(stream_.get_executor(), [self = shared_from_this(), text = std::move(text), done]() mutable {
      if (self->broken_) return done->set_value(false);
      auto owned = std::make_shared<std::string>(std::move(text));
      self->stream_.expires_after(self->options().write_timeout);
      asio::async_write(self->stream_, asio::buffer(*owned), [self, owned, done](error_code ec, std::size_t) {
        if (ec) self->broken_ = true;
        done->set_value(!ec);
      });
    });
    return result.get();
  }

  class StreamPeer : public Peer {
   public:
    explicit StreamPeer(Connection& c) : c_(c) {}
    bool notify(std::string_view method, const json& params) override {
      if (broken_) return false;
      json message = {{"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", params}};
      if (!c_.write_stream_part(event_of(foundation::dump_json(message)))) broken_ = true;
      return !broken_;
    }
    bool broken() const noexcept { return broken_; }

   private:
    Connection& c_;
    bool broken_ = false;
  };

  // Each part of the stream as one chunk; the head goes with the first.
  bool write_stream_part(const std::string& event, bool last = false) {
    std::string text;
    if (!stream_head_sent_) {
      Reply r;
      r.status = 200;
      r.content_type = "text/event-stream";
      r.chunked = true;
      r.headers.emplace_back("Cache-Control", "no-cache");
      text = serialize(r, options().keep_alive);
      stream_head_sent_ = true;
    }
    text += chunk_of(event);
    if (last) text += "0\r\n\r\n";
    return write_from_pool(std::move(text));
  }

  void stream_answer(PostAnswer a) {
    stream_head_sent_ = false;
    broken_ = false;
    StreamPeer peer(*this);
    std::string last;
    try {
      last = a.stream(peer);
    } catch (...) {
      last = foundation::dump_json(rpc_error(nullptr, kInternalError, "Internal error"));
    }
    const bool written = !peer.broken() && write_stream_part(event_of(last), /*last=*/true);
    // A failed write ends the connection; the call is over either way.
    asio::post(stream_.get_executor(), [self = shared_from_this(), written] {
      if (!written) return self->shut();
      self->await_request();
    });
  }

  std::shared_ptr<Server::Impl> server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  HeadReader reader_;
  std::optional<HttpAnswer> guarded_;
  bool guard_ran_ = false;
  bool discard_ = false;
  std::string interim_;
  std::optional<beast::http::request_parser<beast::http::string_body>> body_;
  // The stream's state: touched by the handler's thread while the call
  // runs, and on the strand by its writes, one at a time.
  bool stream_head_sent_ = false;
  bool broken_ = false;
};

}  // namespace detail

void Server::Impl::accept() {
  acceptor.async_accept(asio::make_strand(io), [self = shared_from_this()](error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
    if (!ec) {
      self->admit(std::move(socket));
      return self->accept();
    }
    // Out of descriptors or another passing failure: try again shortly
    // rather than spin.
    auto timer = std::make_shared<asio::steady_timer>(self->accept_strand, std::chrono::milliseconds(10));
    timer->async_wait([self, timer](error_code) {
      if (self->acceptor.is_open()) self->accept();
    });
  });
}

void Server::Impl::admit(tcp::socket socket) {
  error_code ignored;
  // An answer goes out as its headers and then its body: without this the
  // body waits for the client's delayed acknowledgement of the headers.
  socket.set_option(tcp::no_delay(true), ignored);
  std::shared_ptr<Connection> connection;
  // Released after the lock: the last reference's destructor takes it.
  std::shared_ptr<Connection> oldest;
  {
    std::lock_guard lock(connections_mutex);
    if (open_connections - closing_connections >= options.max_connections) {
      // At the cap: the oldest connection still waiting for a head makes
      // room; with none, the new one is not served.
      // An entry whose connection is going is left to its destructor,
      // which takes it off.
      for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        oldest = it->lock();
        if (!oldest) continue;
        waiting.erase(it);  // the iterator is gone: leave the loop at once
        ++closing_connections;
        oldest->evict_locked();
        break;
      }
      if (!oldest) {
        socket.close(ignored);
        return;
      }
    }
    ++open_connections;
    connection = std::make_shared<Connection>(shared_from_this(), std::move(socket));
  }
  connection->start();
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

void Server::Impl::stop() {
  std::call_once(stopped, [&] {
    stopping = true;
    // The listener is closed before this returns, so that the port is free
    // at once; on its strand, which its accept runs on.
    if (accept_strand.running_in_this_thread()) {
      error_code ignored;
      acceptor.close(ignored);
    } else {
      auto closed = std::make_shared<std::promise<void>>();
      auto done = closed->get_future();
      asio::post(accept_strand, [this, closed] {
        error_code ignored;
        acceptor.close(ignored);
        closed->set_value();
      });
      done.wait();
    }
    // Connections waiting for a request end now; those under way answer
    // and then end.
    std::vector<std::shared_ptr<Connection>> closed_ones;  // released after the lock
    {
      std::lock_guard lock(connections_mutex);
      for (auto it = waiting.begin(); it != waiting.end();) {
        auto c = it->lock();
        if (!c) {
          ++it;
          continue;
        }
        it = waiting.erase(it);
        ++closing_connections;
        c->evict_locked();
        closed_ones.push_back(std::move(c));
      }
    }
    closed_ones.clear();
    std::lock_guard lock(sessions_mutex);
    sessions.clear();
  });
}

Server::~Server() { stop(); }

std::uint16_t Server::port() const noexcept { return impl_->port; }

std::size_t Server::session_count() const {
  std::lock_guard lock(impl_->sessions_mutex);
  return impl_->sessions.size();
}

void Server::stop() { impl_->stop(); }

void stop_all_servers(std::chrono::milliseconds drain_limit) {
  auto& state = live();
  std::vector<std::shared_ptr<Server::Impl>> servers;
  {
    std::lock_guard lock(state.mutex);
    for (auto& weak : state.servers)
      if (auto server = weak.lock()) servers.push_back(std::move(server));
  }
  for (auto& server : servers) server->stop();
  servers.clear();
  std::unique_lock lock(state.mutex);
  state.changed.wait_for(lock, drain_limit, [&] { return state.listeners == 0; });
}

namespace detail {

// Each connection is a descriptor: the soft limit (often 1 024, as many as
// the connection cap) is raised to the hard one, once.
void raise_open_file_limit() {
  static std::once_flag raised;
  std::call_once(raised, [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  });
}

}  // namespace detail

foundation::Result<std::unique_ptr<Server>, BindFailure> Server::start(ServerOptions options, HandlerFactory factory) {
  raise_open_file_limit();
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  impl->factory = std::move(factory);
  error_code ec;
  const tcp::endpoint at(asio::ip::address_v4::loopback(), impl->options.port);
  impl->acceptor.open(at.protocol(), ec);
  // Only SO_REUSEADDR: with SO_REUSEPORT a second instance would bind the
  // same port silently and take half the connections.
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(at, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    const int err = ec.category() == boost::system::system_category() ? ec.value() : 0;
    return BindFailure{err, err != 0 ? foundation::os_error_text(err) : std::string("the listener could not be made")};
  }
  impl->port = impl->acceptor.local_endpoint(ec).port();
  const auto workers = std::max<std::size_t>(1, impl->options.workers);
  const auto io_threads = std::max<std::size_t>(1, impl->options.io_threads);
  try {
    impl->pool = std::make_unique<HandlerPool>(workers, impl->options.thread_name);
  } catch (const std::exception& e) {
    return BindFailure{0, std::string("the server's threads could not start: ") + e.what()};
  }
  impl->accept();
  {
    std::lock_guard lock(live().mutex);
    auto& servers = live().servers;
    servers.erase(std::remove_if(servers.begin(), servers.end(), [](const auto& w) { return w.expired(); }),
                  servers.end());
    servers.push_back(impl);
    ++live().listeners;
  }
  // The first I/O thread keeps the state alive until the others, the
  // handlers and every connection are done, then counts the server gone.
  try {
    for (std::size_t i = 1; i < io_threads; ++i)
      impl->io_threads.push_back(
          foundation::start_thread(impl->options.thread_name + "-io", [io = &impl->io] { io->run(); }));
    std::thread first = foundation::start_thread(impl->options.thread_name + "-io", [impl]() mutable {
      impl->io.run();
      for (auto& t : impl->io_threads)
        if (t.joinable()) t.join();
      impl->pool->shutdown();
      impl.reset();
      {
        std::lock_guard lock(live().mutex);
        --live().listeners;
      }
      live().changed.notify_all();
    });
    // Safe to outlive main: it owns the server's state through `impl`, and
    // the one shared thing it touches, live(), is never destroyed; the
    // exit's stop_all_servers ends it and waits for its count.
    first.detach();
  } catch (const std::exception& e) {
    impl->stopping = true;
    impl->io.stop();
    for (auto& t : impl->io_threads)
      if (t.joinable()) t.join();
    error_code ignored;
    impl->acceptor.close(ignored);
    {
      std::lock_guard lock(live().mutex);
      --live().listeners;
    }
    return BindFailure{0, std::string("the server's threads could not start: ") + e.what()};
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

}  // namespace torvex::mcp_protocol
