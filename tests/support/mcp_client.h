#pragma once

// A bare MCP client over cpp-httplib for the tests and benchmarks of the
// local servers: one JSON-RPC message per POST, the session header kept
// after initialize, any header added or left out by hand.

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace torvex::test {

struct McpReply {
  int status = 0;  // 0: no answer (connection refused or dropped)
  std::string body;
  httplib::Headers headers;

  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class McpClient {
 public:
  explicit McpClient(std::uint16_t port, std::string token = {}) : http_("127.0.0.1", port), token_(std::move(token)) {
    http_.set_keep_alive(true);
    http_.set_tcp_nodelay(true);
    http_.set_read_timeout(60, 0);
  }

  // A raw request: the bearer (when given), the session (when one is open)
  // and `extra` are sent.
  McpReply send(const std::string& method, const std::string& path, const std::string& body = {},
                httplib::Headers extra = {}) {
    httplib::Headers headers = std::move(extra);
    if (!token_.empty() && headers.find("Authorization") == headers.end())
      headers.emplace("Authorization", "Bearer " + token_);
    if (!session_.empty() && headers.find("Mcp-Session-Id") == headers.end())
      headers.emplace("Mcp-Session-Id", session_);
    auto r = [&] {
      if (method == "GET") return http_.Get(path.c_str(), headers);
      if (method == "DELETE") return http_.Delete(path.c_str(), headers);
      if (method == "PUT") return http_.Put(path.c_str(), headers, body, "application/json");
      return http_.Post(path.c_str(), headers, body, "application/json");
    }();
    McpReply out;
    if (!r) return out;
    out.status = r->status;
    out.body = r->body;
    out.headers = r->headers;
    return out;
  }

  McpReply post(const nlohmann::json& message, httplib::Headers extra = {}) {
    return send("POST", "/mcp", message.dump(), std::move(extra));
  }

  // initialize; keeps the session it opens. Answers the reply.
  McpReply initialize(const std::string& version = "2025-11-25") {
    auto reply = post({{"jsonrpc", "2.0"},
                       {"id", next_id_++},
                       {"method", "initialize"},
                       {"params",
                        {{"protocolVersion", version},
                         {"capabilities", nlohmann::json::object()},
                         {"clientInfo", {{"name", "torvex-test"}, {"version", "1"}}}}}});
    if (reply.status == 200) session_ = reply.header("Mcp-Session-Id");
    (void)post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    return reply;
  }

  // A request's JSON answer (the whole JSON-RPC object); null on no answer.
  nlohmann::json request(const std::string& method, nlohmann::json params = nlohmann::json::object()) {
    auto reply = post({{"jsonrpc", "2.0"}, {"id", next_id_++}, {"method", method}, {"params", std::move(params)}});
    if (reply.status == 0) return nullptr;
    return reply.json();
  }

  nlohmann::json call(const std::string& tool, nlohmann::json arguments = nlohmann::json::object()) {
    return request("tools/call", {{"name", tool}, {"arguments", std::move(arguments)}});
  }

  // A tools/call that accepts an event stream: every message of the
  // stream in order (the notifications, then the answer); empty on no
  // answer.
  std::vector<nlohmann::json> stream_call(const std::string& tool, nlohmann::json arguments = nlohmann::json::object()) {
    auto reply = post({{"jsonrpc", "2.0"},
                       {"id", next_id_++},
                       {"method", "tools/call"},
                       {"params", {{"name", tool}, {"arguments", std::move(arguments)}}}},
                      {{"Accept", "application/json, text/event-stream"}});
    std::vector<nlohmann::json> messages;
    if (reply.status == 0) return messages;
    std::size_t at = 0;
    while (at < reply.body.size()) {
      auto end = reply.body.find('\n', at);
      if (end == std::string::npos) end = reply.body.size();
      const std::string line = reply.body.substr(at, end - at);
      if (line.rfind("data: ", 0) == 0) messages.push_back(nlohmann::json::parse(line.substr(6), nullptr, false));
      at = end + 1;
    }
    return messages;
  }

  const std::string& session() const { return session_; }
  void set_session(std::string id) { session_ = std::move(id); }

 private:
  httplib::Client http_;
  std::string token_;
  std::string session_;
  std::int64_t next_id_ = 1;
};

}  // namespace torvex::test
