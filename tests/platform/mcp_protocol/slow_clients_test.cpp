// The HTTP layer against clients that are slow, idle, half-finished or
// malformed, over bare sockets: the order of its refusals, the numbers a
// double cannot hold, and a valid client answered at once while stalled
// ones hold connections. A stalled client is one that simply sends no
// more; every wait here is for an answer or a close.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mcp_protocol/mcp_protocol.h"
#include "support/raw_http.h"

namespace torvex::mcp_protocol::slow_clients {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::RawHttp;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

class Echo : public Handler {
 public:
  json capabilities() const override { return json::object(); }
  json list_tools() const override { return json::array(); }
  bool has_tool(std::string_view) const override { return true; }
  RpcResult<json> call_tool(std::string_view, const json& arguments) const override {
    return json{{"content", json::array()}, {"echoed", arguments}};
  }
  json list_resources() const override { return json::array(); }
  json list_resource_templates() const override { return json::array(); }
  RpcResult<json> read_resource(std::string_view) const override { return RpcError{-32002, "none", std::nullopt}; }
};

struct Served {
  explicit Served(ServerOptions options = {}) {
    options.get_routes["/health"] = HttpAnswer{200, "text/plain; charset=utf-8", "ok"};
    options.guard = [](const RequestHead& head) -> std::optional<HttpAnswer> {
      if (head.path == "/health" || check_bearer(head, kToken) == BearerCheck::Accepted) return std::nullopt;
      return HttpAnswer{401, "text/plain; charset=utf-8", "bearer token required"};
    };
    auto started = Server::start(std::move(options), [] { return std::make_shared<Echo>(); });
    if (!started) throw std::runtime_error(started.error().text);
    server = std::move(*started);
  }
  ~Served() {
    server.reset();
    stop_all_servers(10s);
  }
  std::uint16_t port() const { return server->port(); }
  std::unique_ptr<Server> server;
};

std::string bearer() { return "Authorization: Bearer " + std::string(kToken) + "\r\n"; }

std::string post(const std::string& body, const std::string& headers) {
  return "POST /mcp HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string open_session(std::uint16_t port) {
  RawHttp c(port);
  c.send(post(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", "Host: localhost\r\n" + bearer()));
  const auto answer = c.answer().value_or("");
  const auto at = answer.find("Mcp-Session-Id: ");
  return at == std::string::npos ? std::string() : answer.substr(at + 16, 32);
}

// One request on its own connection: the answer's status and body.
std::pair<int, std::string> ask(std::uint16_t port, const std::string& request) {
  RawHttp c(port);
  if (!c.send(request)) return {0, {}};
  const auto answer = c.answer();
  return {RawHttp::status_of(answer), answer ? RawHttp::body_of(*answer) : std::string()};
}

TEST(McpHttpOrder, HeadsAreRefusedInTheirOrderBeforeAnyBodyIsRead) {
  Served served;
  const auto port = served.port();
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string good_host = "Host: localhost\r\n";
  struct Refused {
    const char* name;
    std::string request;
    int status;
  };
  const std::vector<Refused> cases = {
      {"a request line that does not parse", "POST  /mcp HTTP/1.1\r\n\r\n", 400},
      {"an unknown version", "POST /mcp HTTP/2.5\r\n" + good_host + "\r\n", 400},
      {"a folded header", "POST /mcp HTTP/1.1\r\n" + good_host + bearer() + "X-A: 1\r\n  2\r\n\r\n", 400},
      {"a blank before the colon", "POST /mcp HTTP/1.1\r\nHost : localhost\r\n" + bearer() + "\r\n", 400},
      {"a length that is not a number", "POST /mcp HTTP/1.1\r\n" + good_host + bearer() + "Content-Length: 1x\r\n\r\n",
       400},
      {"two Host headers", post(ping, good_host + "Host: localhost\r\n" + bearer()), 400},
      {"two Host headers, the bearer missing", post(ping, good_host + "Host: localhost\r\n"), 400},
      {"a Host that does not parse", post(ping, "Host: local host\r\n"), 400},
      {"a Host with a bad port", post(ping, "Host: localhost:80x\r\n"), 400},
      {"a foreign Host and no bearer", post(ping, "Host: evil.example.com\r\n"), 403},
      {"a foreign Origin and no bearer", post(ping, good_host + "Origin: http://evil.example.com\r\n"), 403},
      {"the bearer before a foreign Host", post(ping, "Authorization: Bearer x\r\nHost: evil.example.com\r\n"), 403},
      {"no bearer and a length over the limit",
       "POST /mcp HTTP/1.1\r\n" + good_host + "Content-Length: 999999999\r\n\r\n", 401},
      {"a length over the limit", "POST /mcp HTTP/1.1\r\n" + good_host + bearer() + "Content-Length: 999999999\r\n\r\n",
       413},
      {"a length and chunks",
       "POST /mcp HTTP/1.1\r\n" + good_host + bearer() +
           "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(port, c.request).first, c.status) << c.name;
}

// The length alone refuses the request: the answer comes while the client
// has sent none of the body, and the connection closes.
TEST(McpHttpOrder, ALengthOverTheLimitIsRefusedAtOnce) {
  Served served;
  RawHttp c(served.port());
  ASSERT_TRUE(c.send("POST /mcp HTTP/1.1\r\nHost: localhost\r\n" + bearer() + "Content-Length: 4194305\r\n\r\n"));
  const auto answer = c.answer();
  EXPECT_EQ(RawHttp::status_of(answer), 413);
  EXPECT_TRUE(c.closed_within(10s));
}

// A wrong token is refused as soon as its header has come, with the rest
// of the head still to come.
TEST(McpHttpOrder, AWrongTokenIsRefusedBeforeTheHeadIsWhole) {
  Served served;
  RawHttp c(served.port());
  ASSERT_TRUE(c.send("POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer wrong\r\nX-Slow: "));
  const auto answer = c.answer();
  EXPECT_EQ(RawHttp::status_of(answer), 401);
  EXPECT_EQ(RawHttp::body_of(answer.value_or("")), "bearer token required");
  EXPECT_TRUE(c.closed_within(10s));
  // The right token waits for the rest.
  RawHttp right(served.port());
  ASSERT_TRUE(right.send("POST /mcp HTTP/1.1\r\nHost: localhost\r\n" + bearer() + "X-Slow: "));
  ASSERT_TRUE(right.send("1\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_EQ(RawHttp::status_of(right.answer()), 400) << "a message without its session";
}

TEST(McpHttpMessages, NumbersADoubleCannotHoldAreParseErrorsWithoutTheParsersText) {
  Served served;
  const auto port = served.port();
  const auto session = open_session(port);
  ASSERT_EQ(session.size(), 32u);
  const std::string with = "Host: localhost\r\n" + bearer() + "Mcp-Session-Id: " + session + "\r\n";
  const std::vector<std::string> bodies = {
      R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":-1e400,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"x":[1,2e999]}}})",
      R"({"jsonrpc":"2.0","id":1,"method":"ping",)",
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xff\"}",
  };
  for (const auto& body : bodies) {
    const auto [status, text] = ask(port, post(body, with));
    EXPECT_EQ(status, 400) << body;
    const auto answer = json::parse(text, nullptr, false);
    EXPECT_EQ(answer["error"]["code"], kParseError) << body;
    EXPECT_EQ(text.find("exception"), std::string::npos) << text;
  }
  EXPECT_EQ(json::parse(ask(port, post(bodies[0], with)).second)["error"]["message"],
            "Parse error: number out of range at byte 27");
  // A large number a double holds is a number.
  const auto [status, text] = ask(
      port,
      post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"x":1e300}}})", with));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(json::parse(text)["result"]["echoed"]["x"], 1e300);
}

// Stalled clients of every kind hold connections; a valid client is
// answered all the same, each time.
TEST(McpHttpStalls, AValidClientIsAnsweredWhileStalledClientsHoldConnections) {
  ServerOptions options;
  options.workers = 2;
  options.keep_alive = 30s;
  Served served(options);
  const auto port = served.port();
  const auto session = open_session(port);
  ASSERT_EQ(session.size(), 32u);
  std::vector<std::unique_ptr<RawHttp>> stalled;
  const std::string with = "Host: localhost\r\n" + bearer() + "Mcp-Session-Id: " + session + "\r\n";
  for (int i = 0; i < 16; ++i) {
    // A byte of the head, half a head with the token, a body begun, and
    // an idle kept connection.
    for (const std::string& begun : {std::string("P"), "POST /mcp HTTP/1.1\r\n" + with,
                                     "POST /mcp HTTP/1.1\r\n" + with + "Content-Length: 100\r\n\r\n{\"jsonrpc\""}) {
      stalled.push_back(std::make_unique<RawHttp>(port));
      ASSERT_TRUE(stalled.back()->send(begun));
    }
    stalled.push_back(std::make_unique<RawHttp>(port));
    ASSERT_TRUE(stalled.back()->send(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", with)));
    ASSERT_EQ(RawHttp::status_of(stalled.back()->answer()), 200);
  }
  RawHttp valid(port);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(valid.send(post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", with)));
    const auto answer = valid.answer(5s);
    ASSERT_EQ(RawHttp::status_of(answer), 200) << i;
    EXPECT_EQ(RawHttp::body_of(*answer), R"({"id":2,"jsonrpc":"2.0","result":{}})");
    // One more stalled byte on the slow ones.
    for (std::size_t s = 0; s < stalled.size(); s += 4) (void)stalled[s]->send("O");
  }
}

// At the cap, the connection that has waited longest for its head is
// closed to let a new one in.
TEST(McpHttpStalls, AtTheCapTheOldestHeadlessConnectionMakesRoom) {
  ServerOptions options;
  options.max_connections = 4;
  Served served(options);
  const auto port = served.port();
  std::vector<std::unique_ptr<RawHttp>> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(std::make_unique<RawHttp>(port));
    ASSERT_TRUE(stalled.back()->send("GET /health HTTP/1.1\r\n"));
  }
  RawHttp valid(port);
  ASSERT_TRUE(valid.send("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  EXPECT_EQ(RawHttp::status_of(valid.answer()), 200);
  EXPECT_TRUE(stalled.front()->closed_within(10s)) << "the oldest made room";
}

// A head that never ends is closed at its deadline, as is a body.
TEST(McpHttpStalls, AHeadOrABodyThatNeverEndsIsClosedAtItsDeadline) {
  ServerOptions options;
  options.head_timeout = 1s;
  options.body_timeout = 1s;
  Served served(options);
  RawHttp head(served.port());
  ASSERT_TRUE(head.send("POST /mcp HTTP/1.1\r\nHost: localhost\r\n"));
  RawHttp body(served.port());
  ASSERT_TRUE(body.send("POST /mcp HTTP/1.1\r\nHost: localhost\r\n" + bearer() + "Content-Length: 10\r\n\r\n{"));
  EXPECT_TRUE(head.closed_within(20s));
  EXPECT_TRUE(body.closed_within(20s));
}

TEST(McpHttpHosts, AHostReadsAsAnAuthority) {
  for (const char* host :
       {"localhost", "localhost:8471", "127.0.0.1", "[::1]", "[::1]:8471", "::1", "127.0.0.1:", "evil.example.com"})
    EXPECT_TRUE(host_header_parses(host)) << host;
  for (const char* host : {"", "local host", "localhost:80x", "[::1]x", "[::1", "[]", ":80", "a@b", "a/b", "\x01"})
    EXPECT_FALSE(host_header_parses(host)) << host;
}

}  // namespace
}  // namespace torvex::mcp_protocol::slow_clients
