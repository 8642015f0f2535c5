// The endpoint on cpp-httplib: the listener, the worker pool, the routes,
// the sessions and the JSON-RPC methods.

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include "foundation/ascii.h"
#include "foundation/json.h"
#include "foundation/os_error.h"
#include "foundation/thread.h"
#include "mcp_protocol/mcp_protocol.h"

namespace torvex::mcp_protocol {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kJson = "application/json";

// httplib's task queue with named threads. Each task is one connection,
// served to its end (keep-alive included) by the worker that took it.
class NamedPool : public httplib::TaskQueue {
 public:
  NamedPool(std::size_t count, const std::string& name) {
    for (std::size_t i = 0; i < count; ++i) threads_.push_back(foundation::start_thread(name, [this] { work(); }));
  }
  ~NamedPool() override { shutdown(); }
  NamedPool(const NamedPool&) = delete;
  NamedPool& operator=(const NamedPool&) = delete;

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(fn));
    }
    ready_.notify_one();
  }

  void shutdown() override {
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
        // The queued connections are served before the pool ends.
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

PostAnswer answer(int status, const json& body) { return PostAnswer{status, foundation::dump_json(body), std::nullopt, {}}; }

// A transport refusal, in the JSON-RPC error shape the clients read.
PostAnswer refusal(int status, std::string message, std::int32_t code = -32000) {
  return answer(status, rpc_error(nullptr, code, std::move(message)));
}

RequestHead head_of(const httplib::Request& req) {
  RequestHead head;
  head.method = req.method;
  head.path = req.path.empty() ? "/" : req.path;
  // httplib's headers are a multimap ordered by name: equal names keep
  // their order of arrival, which is what "the first" means.
  for (const auto& [key, value] : req.headers) head.headers.emplace_back(key, value);
  return head;
}

void send(httplib::Response& res, int status, std::string_view content_type, std::string body) {
  res.status = status;
  res.set_content(std::move(body), std::string(content_type));
}

// A call without a stream of its own: nothing can be sent.
class NoPeer : public Peer {
 public:
  bool notify(std::string_view, const json&) override { return false; }
};

// One event of a stream: "data: " and the compact message.
bool write_event(httplib::DataSink& sink, const std::string& message) {
  std::string event;
  event.reserve(message.size() + 8);
  event += "data: ";
  event += message;
  event += "\n\n";
  return sink.write(event.data(), event.size());
}

// The call's stream: each notification an event, written at once. Once a
// write failed (the client gone, or not reading within the write timeout)
// every later one fails without trying.
class StreamPeer : public Peer {
 public:
  explicit StreamPeer(httplib::DataSink& sink) : sink_(sink) {}
  bool notify(std::string_view method, const json& params) override {
    if (broken_) return false;
    json message = {{"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", params}};
    if (!write_event(sink_, foundation::dump_json(message))) broken_ = true;
    return !broken_;
  }
  bool broken() const noexcept { return broken_; }

 private:
  httplib::DataSink& sink_;
  bool broken_ = false;
};

// Whether the Accept header lists the event stream.
bool accepts_stream(const RequestHead& head) {
  const auto* accept = head.header("Accept");
  return accept != nullptr &&
         foundation::ascii_lower(*accept).find("text/event-stream") != std::string::npos;
}

}  // namespace

namespace {

// Every server of the process that serves or drains, and how many listener
// threads are alive. Never destroyed: the exit's stop uses it while static
// state goes.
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

}  // namespace

struct Server::Impl {
  struct Session {
    std::shared_ptr<const Handler> handler;
    std::string version;
    Clock::time_point last_used;
  };

  ServerOptions options;
  HandlerFactory factory;
  httplib::Server http;
  std::uint16_t port = 0;
  int listening_socket = -1;
  std::once_flag stopped;
  // Set by stop(): a request that arrives afterwards on a connection kept
  // open is refused rather than served with the stopped server's state
  // (its token among it).
  std::atomic<bool> stopping{false};
  std::atomic<bool> listener_ended{false};

  void stop();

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

  // The checks every endpoint request passes first: none, or the refusal.
  std::optional<PostAnswer> check_transport(const RequestHead& head) const {
    const auto* host = head.header("Host");
    if (host == nullptr || !loopback_host(*host)) return refusal(403, "Forbidden: invalid Host header");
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

  PostAnswer post(const RequestHead& head, std::string_view body) {
    if (auto refused = check_transport(head)) return *refused;
    auto parsed = parse_message(body);
    if (!parsed) return answer(400, rpc_error(nullptr, kParseError, "Parse error: " + parsed.error()));
    const json& message = *parsed;
    if (message.is_array()) return answer(400, rpc_error(nullptr, kInvalidRequest, "Invalid Request: batches are not accepted"));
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
        return foundation::dump_json(dispatch(*handler, method, id, params, peer));
      };
      return streamed;
    }
    NoPeer none;
    return answer(200, dispatch(*session->handler, method, id, params, none));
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
    if (auto refused = check_transport(head)) return *refused;
    if (auto refused = check_version_header(head)) return *refused;
    const auto* id = head.header("Mcp-Session-Id");
    if (id == nullptr || id->empty()) return refusal(400, "Bad Request: Mcp-Session-Id header is required");
    if (!end_session(*id)) return refusal(404, "Session not found", -32001);
    return PostAnswer{200, {}, std::nullopt, {}};
  }

  void routes() {
    const auto endpoint_pattern = [&] {
      // The endpoint and every path below it; the pattern is a regular
      // expression, so the path's own characters are escaped.
      std::string escaped;
      for (char c : options.endpoint) {
        if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
      }
      return escaped + "(/.*)?";
    }();
    auto reply = [](httplib::Response& res, PostAnswer&& a) {
      if (a.new_session) res.set_header("Mcp-Session-Id", *a.new_session);
      if (a.stream) {
        res.status = a.status;
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream", [stream = std::move(a.stream)](std::size_t, httplib::DataSink& sink) {
              StreamPeer peer(sink);
              const std::string last = stream(peer);
              // A failed write ends the connection; the call is over either way.
              const bool written = !peer.broken() && write_event(sink, last);
              if (written) sink.done();
              return written;
            });
        return;
      }
      if (a.body.empty()) {
        res.status = a.status;
      } else {
        send(res, a.status, kJson, std::move(a.body));
      }
    };
    http.Post(endpoint_pattern, [this, reply](const httplib::Request& req, httplib::Response& res) {
      reply(res, post(head_of(req), req.body));
    });
    http.Delete(endpoint_pattern, [this, reply](const httplib::Request& req, httplib::Response& res) {
      reply(res, remove(head_of(req)));
    });
    http.Get(endpoint_pattern, [this, reply](const httplib::Request& req, httplib::Response& res) {
      if (auto refused = check_transport(head_of(req))) return reply(res, std::move(*refused));
      res.set_header("Allow", "POST, DELETE");
      reply(res, refusal(405, "Method Not Allowed: this server opens no event stream"));
    });
    auto not_allowed = [](const httplib::Request&, httplib::Response& res) { res.status = 405; };
    http.Put(endpoint_pattern, not_allowed);
    http.Patch(endpoint_pattern, not_allowed);
    for (const auto& [path, fixed] : options.get_routes) {
      std::string escaped;
      for (char c : path) {
        if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
      }
      http.Get(escaped, [fixed](const httplib::Request&, httplib::Response& res) {
        send(res, fixed.status, fixed.content_type, fixed.body);
      });
      http.Post(escaped, not_allowed);
      http.Put(escaped, not_allowed);
      http.Patch(escaped, not_allowed);
      http.Delete(escaped, not_allowed);
      http.Options(escaped, not_allowed);
    }
    http.set_pre_routing_handler([this, guard = options.guard](const httplib::Request& req, httplib::Response& res) {
      if (stopping) {
        res.set_header("Connection", "close");
        send(res, 503, "text/plain; charset=utf-8", "server stopped");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (!guard) return httplib::Server::HandlerResponse::Unhandled;
      auto refused = guard(head_of(req));
      if (!refused) return httplib::Server::HandlerResponse::Unhandled;
      send(res, refused->status, refused->content_type, std::move(refused->body));
      return httplib::Server::HandlerResponse::Handled;
    });
  }
};

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

void Server::Impl::stop() {
  std::call_once(stopped, [&] {
    stopping = true;
    // Closes the listening socket before it returns; the listener's thread
    // then lets the workers finish their requests and ends.
    http.stop();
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

foundation::Result<std::unique_ptr<Server>, BindFailure> Server::start(ServerOptions options, HandlerFactory factory) {
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  impl->factory = std::move(factory);
  auto& http = impl->http;
  // Only SO_REUSEADDR: httplib's default also sets SO_REUSEPORT, with which
  // a second instance would bind the same port silently and take half the
  // connections.
  // The listening socket is remembered for its backlog below.
  http.set_socket_options([state = impl.get()](int sock) {
    int yes = 1;
    (void)setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    state->listening_socket = sock;
  });
  // An answer goes out as its headers and then its body: without this the
  // body waits for the client's delayed acknowledgement of the headers
  // (about 40 ms a request).
  http.set_tcp_nodelay(true);
  const auto workers = std::max<std::size_t>(1, impl->options.workers);
  http.new_task_queue = [workers, name = impl->options.thread_name] { return new NamedPool(workers, name); };
  http.set_keep_alive_timeout(static_cast<time_t>(impl->options.keep_alive.count()));
  // A kept connection serves its client's requests until it idles for the
  // keep-alive time: httplib's default closes it after five, and a client
  // calling steadily then reconnects every fifth call.
  http.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  http.set_write_timeout(static_cast<time_t>(impl->options.write_timeout.count()), 0);
  http.set_payload_max_length(impl->options.max_body_bytes);
  impl->routes();

  errno = 0;
  int bound = -1;
  if (impl->options.port == 0) {
    bound = http.bind_to_any_port("127.0.0.1");
  } else if (http.bind_to_port("127.0.0.1", impl->options.port)) {
    bound = impl->options.port;
  }
  if (bound <= 0) {
    const int err = errno;
    return BindFailure{err, err != 0 ? foundation::os_error_text(err) : std::string("the listener could not be made")};
  }
  impl->port = static_cast<std::uint16_t>(bound);
  // httplib listens with a backlog of 5: a burst of clients connecting while
  // the listener's thread waits for a processor overflowed it, and their
  // connections failed. Listening again on the bound socket raises it to
  // the system's limit.
  if (impl->listening_socket >= 0) (void)::listen(impl->listening_socket, SOMAXCONN);
  // The listener's thread keeps the state alive until its workers are done.
  std::thread listener;
  {
    std::lock_guard lock(live().mutex);
    auto& servers = live().servers;
    servers.erase(std::remove_if(servers.begin(), servers.end(), [](const auto& w) { return w.expired(); }),
                  servers.end());
    servers.push_back(impl);
    ++live().listeners;
  }
  try {
    listener = foundation::start_thread(impl->options.thread_name + "-listen", [impl]() mutable {
      (void)impl->http.listen_after_bind();
      impl->listener_ended = true;
      // The workers are joined: the state goes before the count does.
      impl.reset();
      {
        std::lock_guard lock(live().mutex);
        --live().listeners;
      }
      live().changed.notify_all();
    });
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(live().mutex);
      --live().listeners;
    }
    impl->http.stop();
    return BindFailure{0, std::string("the listener's thread could not start: ") + e.what()};
  }
  listener.detach();
  // httplib marks the server running only once its thread is in, and a
  // stop before that would be lost.
  while (!impl->http.is_running() && !impl->listener_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

}  // namespace torvex::mcp_protocol
