// The transport on a real loopback listener, spoken to by a bare HTTP
// client, with a handler of the test's own.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mcp_protocol/mcp_protocol.h"
#include "support/mcp_client.h"
#include "support/wait.h"

namespace torvex::mcp_protocol {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Checks version negotiation, Host and Origin matching and JSON parsing as plain functions, then
// the server end to end. Running starts a Server with a factory that builds one EchoHandler per
// opened session, and client() connects a test client to its port. A test calls initialize first,
// because the client then holds the session id that later messages must carry. What the handler
// returns is fixed or a copy of its input, so any difference in an answer comes from the
// transport.
class EchoHandler : public Handler {
 public:
  json capabilities() const override { return {{"tools", {{"listChanged", true}}}}; }
  json list_tools() const override { return json::array({{{"name", "echo"}}}); }
  bool has_tool(std::string_view name) const override { return name == "echo"; }
  RpcResult<json> call_tool(std::string_view name, const json& arguments) const override {
    if (name != "echo") return RpcError{kInvalidParams, "Unknown tool: " + std::string(name), json{{"tool", name}}};
    // The arguments go back under "echoed", so a test can compare what arrived with what it sent.
    return json{{"content", json::array()}, {"echoed", arguments}};
  }
  json list_resources() const override { return json::array({{{"uri", "a://b"}}}); }
  json list_resource_templates() const override { return json::array(); }
  RpcResult<json> read_resource(std::string_view uri) const override {
    // The nullopt leaves the error without a data member, unlike the unknown tool above, which
    // attaches one.
    if (uri != "a://b") return RpcError{-32002, "Unknown resource: " + std::string(uri), std::nullopt};
    return json{{"uri", uri}, {"text", "b"}};
  }
};

struct Running {
  // The /health route is added only when the test brings no GET routes of its own. A failed start
  // throws, since a constructor has no result to return, and the test then fails with the server's
  // own error text.
  explicit Running(ServerOptions options = {}) {
    if (options.get_routes.empty()) options.get_routes["/health"] = HttpAnswer{200, "text/plain; charset=utf-8", "ok"};
    // The lambda keeps this, so a Running must stay where it was built for as long as its server
    // can call the factory.
    auto started = Server::start(std::move(options), [this] {
      ++made;
      return std::make_shared<EchoHandler>();
    });
    if (!started) throw std::runtime_error(started.error().text);
    server = std::move(*started);
  }
  // The process ends right after a test: its servers are drained first.
  ~Running() {
    server.reset();
    stop_all_servers(10s);
  }
  test::McpClient client() const { return test::McpClient(server->port()); }

  // Atomic because the factory runs in the server while the test reads the count from its own
  // thread. Declared before server, so it is destroyed after it.
  std::atomic<int> made{0};
  std::unique_ptr<Server> server;
};

TEST(McpVersions, TheClientsRevisionIsEchoedWhenSpokenElseTheLatest) {
  // Only an exact match is echoed: "2024-11-05" is well formed but not spoken, and one trailing
  // blank is enough to make "2025-11-25 " unknown. Both fall back to the latest.
  const std::pair<const char*, const char*> cases[] = {{"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"},
                                                       {"2025-03-26", "2025-03-26"}, {"2024-11-05", "2025-11-25"},
                                                       {"", "2025-11-25"},           {"2025-11-25 ", "2025-11-25"}};
  for (const auto& [asked, answered] : cases) EXPECT_EQ(negotiate_version(asked), answered) << asked;
}

TEST(McpLoopback, HostAndOriginNameALoopbackHost) {
  const std::pair<const char*, bool> hosts[] = {
      {"localhost", true},       {"LocalHost:8471", true}, {"127.0.0.1:8471", true},  {"[::1]:8471", true},
      {"[::1]", true},           {"::1", true},            {"127.0.0.2", false},      {"evil.example.com", false},
      {"localhost.evil", false}, {"localhost:80x", false}, {"[::1]x", false},         {"", false},
      {"0.0.0.0:8471", false},   {"127.0.0.1:", false}};
  for (const auto& [host, ok] : hosts) EXPECT_EQ(loopback_host(host), ok) << host;
  // An origin is http or https, a loopback host and an optional port, nothing more: a path, a user
  // part or another scheme refuses it. "null" is what browsers send for an origin they will not
  // name.
  const std::pair<const char*, bool> origins[] = {
      {"http://localhost:3000", true},    {"https://127.0.0.1", true},   {"http://[::1]:9", true},
      {"http://evil.example.com", false}, {"null", false},               {"file://localhost", false},
      {"http://localhost/x", false},      {"http://a@localhost", false}, {"ws://localhost", false}};
  for (const auto& [origin, ok] : origins) EXPECT_EQ(loopback_origin(origin), ok) << origin;
}

TEST(McpMessages, TextThatIsNotJsonOrNestsTooDeepIsRefused) {
  EXPECT_FALSE(parse_message("{\"a\":"));
  EXPECT_FALSE(parse_message(""));
  // The two sides of the limit: 128 nested arrays parse, 129 do not.
  EXPECT_TRUE(parse_message(std::string(128, '[') + std::string(128, ']')));
  auto deep = parse_message(std::string(129, '[') + std::string(129, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "recursion limit exceeded");
  // Brackets inside strings are not nesting.
  EXPECT_TRUE(parse_message("[\"" + std::string(200, '[') + "\\\"[\"]"));
  const auto id = new_session_id();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(id, new_session_id());
}

TEST(McpServer, InitializeOpensASessionThatLaterMessagesMustName) {
  Running running;
  auto c = running.client();
  auto first = c.initialize("2025-06-18");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.header("Content-Type"), "application/json");
  EXPECT_EQ(first.json()["result"]["protocolVersion"], "2025-06-18");
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas inside would split the macro's arguments.
  EXPECT_EQ(first.json()["result"]["capabilities"], (json{{"tools", {{"listChanged", true}}}}));
  EXPECT_EQ(first.json()["result"]["serverInfo"]["name"], "torvex-dj");
  ASSERT_EQ(c.session().size(), 32u);
  EXPECT_TRUE(first.header("Access-Control-Allow-Origin").empty());

  // The id in the answer is the request's own: initialize was this client's first request, ping is
  // its second.
  EXPECT_EQ(c.request("ping"), (json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", json::object()}}));
  EXPECT_EQ(c.request("tools/list")["result"]["tools"][0]["name"], "echo");
  EXPECT_EQ(c.request("resources/list")["result"]["resources"][0]["uri"], "a://b");
  EXPECT_EQ(c.request("resources/templates/list")["result"]["resourceTemplates"], json::array());
  EXPECT_EQ(c.request("resources/read", {{"uri", "a://b"}})["result"]["contents"][0]["text"], "b");
  // The handler's own error code reaches the client unchanged.
  EXPECT_EQ(c.request("resources/read", {{"uri", "a://c"}})["error"]["code"], -32002);
  for (const char* method : {"server/discover", "prompts/list", "logging/setLevel", "tasks/list"})
    EXPECT_EQ(c.request(method)["error"]["code"], kMethodNotFound) << method;

  // Two sessions, two handlers.
  auto other = running.client();
  ASSERT_EQ(other.initialize().status, 200);
  EXPECT_NE(other.session(), c.session());
  // The count follows sessions, not requests: the first client has sent many messages by now and
  // still accounts for one handler.
  EXPECT_EQ(running.made, 2);
  EXPECT_EQ(running.server->session_count(), 2u);

  // Without the header 400, with an unknown one 404.
  test::McpClient stranger(running.server->port());
  EXPECT_EQ(stranger.post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}).status, 400);
  stranger.set_session(std::string(32, '0'));
  auto unknown = stranger.post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json()["error"]["message"], "Session not found");

  // DELETE ends it; the id is then unknown.
  EXPECT_EQ(c.send("DELETE", "/mcp").status, 200);
  // The client still sends its old id, so this is 404 for an unknown session and not the 400 for a
  // missing header.
  EXPECT_EQ(c.post({{"jsonrpc", "2.0"}, {"id", 9}, {"method", "ping"}}).status, 404);
  EXPECT_EQ(c.send("DELETE", "/mcp").status, 404);
  // Two sessions less the deleted one: the other client's is untouched.
  EXPECT_EQ(running.server->session_count(), 1u);
}

TEST(McpServer, ToolCallsReachTheHandlerWithTheirArguments) {
  Running running;
  auto c = running.client();
  ASSERT_EQ(c.initialize().status, 200);
  EXPECT_EQ(c.call("echo", {{"x", 1}})["result"]["echoed"], (json{{"x", 1}}));
  // No arguments: an empty object.
  EXPECT_EQ(c.request("tools/call", {{"name", "echo"}})["result"]["echoed"], json::object());
  auto refused = c.call("nope");
  EXPECT_EQ(refused["error"]["code"], kInvalidParams);
  EXPECT_EQ(refused["error"]["data"], (json{{"tool", "nope"}}));
  // The tool exists and would answer, so it is the task member alone that causes the refusal.
  auto task = c.request("tools/call", {{"name", "echo"}, {"task", {{"ttl", 1000}}}});
  EXPECT_EQ(task["error"], (json{{"code", -32602}, {"message", "Tool does not support task-based invocation"}}));
  // A call without a name, then one whose arguments are an array: left out, arguments become an
  // empty object, but when present they must be an object.
  EXPECT_EQ(c.request("tools/call", {{"arguments", json::object()}})["error"]["code"], kInvalidParams);
  EXPECT_EQ(c.request("tools/call", {{"name", "echo"}, {"arguments", json::array()}})["error"]["code"], kInvalidParams);
}

TEST(McpServer, MessagesThatAreNotOneRequestAreAnsweredByKind) {
  Running running;
  auto c = running.client();
  ASSERT_EQ(c.initialize().status, 200);
  struct Case {
    std::string body;
    int status;
    // Empty means the answer must have no body at all, as for notifications and for responses sent
    // by the client.
    std::optional<int> code;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, std::nullopt},
      {R"({"jsonrpc":"2.0","id":5,"result":{}})", 202, std::nullopt},
      {R"({"jsonrpc":"2.0","id":5,"error":{"code":1,"message":"x"}})", 202, std::nullopt},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 400, kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":1,"method":)", 400, kParseError},
      {std::string(129, '[') + std::string(129, ']'), 400, kParseError},
      {R"("ping")", 400, kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", 400, kInvalidRequest},
  };
  for (const auto& kase : cases) {
    // The body goes out as raw text, because a json value could not express the malformed cases.
    auto reply = c.send("POST", "/mcp", kase.body);
    EXPECT_EQ(reply.status, kase.status) << kase.body;
    if (kase.code) {
      EXPECT_EQ(reply.json()["error"]["code"], *kase.code) << kase.body;
    } else {
      EXPECT_TRUE(reply.body.empty()) << kase.body;
    }
  }
  // A notification also needs its session.
  test::McpClient stranger(running.server->port());
  EXPECT_EQ(stranger.post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}).status, 400);
}

TEST(McpServer, MethodsHostsOriginsAndRevisionHeadersAreCheckedAtTheDoor) {
  Running running;
  auto c = running.client();
  ASSERT_EQ(c.initialize().status, 200);
  auto get = c.send("GET", "/mcp");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.header("Allow"), "POST, DELETE");
  EXPECT_EQ(c.send("PUT", "/mcp", "{}").status, 405);
  const json ping = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}};
  EXPECT_EQ(c.post(ping, {{"Host", "evil.example.com"}}).status, 403);
  // Only the form of the port counts: 1 is not the port the server listens on, and the request is
  // still served.
  EXPECT_EQ(c.post(ping, {{"Host", "localhost:1"}}).status, 200);
  EXPECT_EQ(c.post(ping, {{"Origin", "http://evil.example.com"}}).status, 403);
  EXPECT_EQ(c.post(ping, {{"Origin", "http://localhost:5173"}}).status, 200);
  // A rebinding page cannot open a session either.
  test::McpClient page(running.server->port());
  EXPECT_EQ(page.post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}}, {{"Host", "evil.example.com:80"}}).status,
            403);
  // Still the one handler from the first initialize: the refused one was turned away before the
  // factory ran.
  EXPECT_EQ(running.made, 1);
  // In initialize an unknown revision is answered with the latest; in this header it is an error.
  auto unsupported = c.post(ping, {{"MCP-Protocol-Version", "2024-11-05"}});
  EXPECT_EQ(unsupported.status, 400);
  EXPECT_EQ(unsupported.json()["error"]["message"], "Bad Request: Unsupported protocol version: 2024-11-05");
  EXPECT_EQ(c.post(ping, {{"MCP-Protocol-Version", "2025-03-26"}}).status, 200);
  // The endpoint's paths below it are the endpoint; others are not.
  EXPECT_EQ(c.send("POST", "/mcp/x", ping.dump()).status, 200);
  // The prefix has to end at a slash or at the end of the path, so /mcpx is another path.
  EXPECT_EQ(c.send("POST", "/mcpx", ping.dump()).status, 404);
  // A fixed route answers GET only.
  auto health = c.send("GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
  EXPECT_EQ(health.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(c.send("POST", "/health", "x").status, 405);
  EXPECT_EQ(c.send("DELETE", "/health").status, 405);
  // A fixed route matches exactly, with nothing allowed below it, unlike /mcp.
  EXPECT_EQ(c.send("GET", "/health/").status, 404);
}

TEST(McpServer, SessionsBeyondTheCapDropTheLeastRecentlyUsedAndIdleOnesExpire) {
  // Time stands still unless the test adds seconds. The clock shares ownership of the counter, so
  // every copy of it reads the same value, and it is atomic because the server reads it from other
  // threads.
  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  ServerOptions options;
  options.max_sessions = 3;
  options.session_idle = 60s;
  options.clock = [now] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now->load())); };
  Running running(options);
  std::vector<test::McpClient> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(running.client());
    *now += 1;
    ASSERT_EQ(clients.back().initialize().status, 200);
  }
  // The first is used again: the second is now the least recent.
  *now += 1;
  // The sessions opened at seconds 1, 2 and 3. This ping at 4 moves the first one up, leaving the
  // second, last used at 2, as the one to drop.
  EXPECT_EQ(clients[0].request("ping")["result"], json::object());
  clients.push_back(running.client());
  ASSERT_EQ(clients.back().initialize().status, 200);
  EXPECT_EQ(running.server->session_count(), 3u);
  EXPECT_TRUE(clients[0].request("ping").contains("result"));
  EXPECT_EQ(clients[1].post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}).status, 404);
  EXPECT_TRUE(clients[2].request("ping").contains("result"));
  // A session idle for a whole minute is gone; one used within it stays.
  *now += 59;
  // Now 63: this session was last used at 4, so it has been idle for 59 seconds and stays. The
  // ping renews it.
  EXPECT_TRUE(clients[3].request("ping").contains("result"));
  *now += 1;
  // Now 64: the first session was last used at 4, and exactly 60 idle seconds are enough to end
  // it. The fourth was used one second ago.
  EXPECT_EQ(clients[0].post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}).status, 404);
  EXPECT_TRUE(clients[3].request("ping").contains("result"));
}

TEST(McpServer, TheGuardRunsBeforeTheBodyIsReadWhichTheLimitBounds) {
  // The guard holds this by reference, so it is declared before the server and outlives it.
  std::atomic<int> guarded{0};
  ServerOptions options;
  options.max_body_bytes = 1 << 10;
  options.guard = [&](const RequestHead& head) -> std::optional<HttpAnswer> {
    ++guarded;
    if (head.path == "/health") return std::nullopt;
    // The name is looked up in lower case while the client sends "X-Key": header names match
    // regardless of case.
    const auto* key = head.header("x-key");
    if (key != nullptr && *key == "k") return std::nullopt;
    return HttpAnswer{401, "text/plain; charset=utf-8", "no"};
  };
  Running running(options);
  auto c = running.client();
  const std::string big(4 << 10, ' ');
  // The body is 4096 bytes against a limit of 1024, yet the answer is 401 and not 413, which shows
  // that the guard decides first.
  auto refused = c.send("POST", "/mcp", big);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, "no");
  EXPECT_EQ(c.send("POST", "/mcp", big, {{"X-Key", "k"}}).status, 413);
  EXPECT_EQ(c.send("GET", "/health").status, 200);
  EXPECT_EQ(c.send("GET", "/elsewhere", {}, {{"X-Key", "k"}}).status, 404);
  // The same path gave 404 with the key: without it, the guard answers before the path is looked
  // up.
  EXPECT_EQ(c.send("GET", "/elsewhere").status, 401);
  // Five requests, five calls: the guard runs once for each, fixed routes included.
  EXPECT_EQ(guarded, 5);
}

TEST(McpServer, ASecondListenerOnThePortFailsAndAStoppedOneFreesItAtOnce) {
  Running first;
  ServerOptions same;
  // The port the first server really holds, so the second start has to collide with it.
  same.port = first.server->port();
  auto second = Server::start(same, [] { return std::make_shared<EchoHandler>(); });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().os_error, EADDRINUSE);
  EXPECT_EQ(second.error().text, "Address already in use (os error 98)");

  // An open keep-alive connection does not hold the port.
  auto c = first.client();
  ASSERT_EQ(c.initialize().status, 200);
  first.server->stop();
  // stop() ends the sessions but leaves the object usable, so it can still be asked.
  EXPECT_EQ(first.server->session_count(), 0u);
  // The kept connection (unless it idled out already) is refused, not served.
  const auto stale = c.send("GET", "/health");
  EXPECT_TRUE(stale.status == 503 || stale.status == 0) << stale.status;
  // Status 0 means no HTTP answer came: nothing listens on the port for a new connection.
  EXPECT_EQ(test::McpClient(same.port).send("GET", "/health").status, 0);
  auto again = Server::start(same, [] { return std::make_shared<EchoHandler>(); });
  ASSERT_TRUE(again) << again.error().text;
  // These options have no routes, as Running adds /health only to its own copy. A 404 therefore
  // proves that the new server is the one answering.
  EXPECT_EQ(test::McpClient(same.port).send("GET", "/health").status, 404);
}

// The names of this process's threads.
std::vector<std::string> thread_names() {
  // Linux lists one directory per thread here, with the thread's name in comm. A thread that ends
  // between the listing and the open adds an empty name, which matches nothing counted below.
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    out.push_back(name);
  }
  return out;
}

TEST(McpServer, TheWorkersAreNamedAndEndWithTheServer) {
  auto count = [] {
    auto names = thread_names();
    return std::count(names.begin(), names.end(), "torvex-mcp");
  };
  // Taken as a baseline, so workers that other servers in this process may still have do not
  // disturb the comparison.
  const auto before = count();
  {
    ServerOptions options;
    options.workers = 3;
    Running running(options);
    // Polled rather than read once, since a new thread may not have its name yet when start
    // returns.
    EXPECT_TRUE(test::wait_until([&] { return count() == before + 3; }, 5s));
  }
  // The block's end has destroyed Running, so its three workers must disappear from the count.
  EXPECT_TRUE(test::wait_until([&] { return count() == before; }, 10s));
}

}  // namespace
}  // namespace torvex::mcp_protocol
