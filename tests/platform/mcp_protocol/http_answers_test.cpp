// The transport's answers byte for byte, over a bare socket: status line,
// headers in order, body and event stream, for every kind of request the
// servers answer. The session a server names is replaced by "<session>".

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <regex>
#include <sstream>

#include "mcp_protocol/mcp_protocol.h"
#include "support/raw_http.h"

namespace torvex::mcp_protocol {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The token the guard in start() compares with and bearer() sends; both take it from here, so the
// accepted cases hold whatever its value.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// A handler whose answers depend on the request alone, with no clock, counter or state, so that
// whole answers can be compared as fixed text. Its values appear literally in the expected bodies
// and their lengths: changing one here means changing the Content-Length there too.
class Notifying : public Handler {
 public:
  // Comes back inside the initialize answer, as its "capabilities" object.
  json capabilities() const override { return {{"tools", {{"listChanged", true}}}}; }
  json list_tools() const override { return json::array({{{"name", "echo"}}}); }
  bool has_tool(std::string_view name) const override { return name == "echo"; }
  // The tool's name is ignored, since "echo" is the one tool there is. The arguments come back
  // under "echoed", which shows what the server passed on: a call that names no arguments is
  // answered with an empty object there.
  RpcResult<json> call_tool(std::string_view, const json& arguments) const override {
    return json{{"content", json::array()}, {"echoed", arguments}};
  }
  // Notifies before it answers, so on a streaming server the notification is the first event and
  // the result the second. Without streaming the caller's answer holds the result alone. The
  // outcome of notify is dropped because a notification that cannot be delivered must not fail the
  // call.
  RpcResult<json> call_tool_from(std::string_view name, const json& arguments, Peer& peer) const override {
    (void)peer.notify("notifications/test/echoed", {{"name", name}});
    return call_tool(name, arguments);
  }
  json list_resources() const override { return json::array(); }
  json list_resource_templates() const override { return json::array(); }
  // An error of the handler, which the server sends as a JSON-RPC error with HTTP status 200, as
  // the "a read" case expects.
  RpcResult<json> read_resource(std::string_view uri) const override {
    return RpcError{-32002, "Unknown resource: " + std::string(uri), std::nullopt};
  }
};

// A server as the two programs start theirs: the bearer before every path
// but "/health", which is a fixed route.
std::unique_ptr<Server> start(bool streams) {
  // No port is named here, so the tests ask the running server for the one it uses.
  ServerOptions options;
  options.get_routes["/health"] = HttpAnswer{200, "text/plain; charset=utf-8", "ok"};
  options.stream_tool_calls = streams;
  // No answer lets the request through, and an answer ends it there. The path is compared exactly:
  // "/health/" needs the token and gets 401, while "/health?x=1" passes, the query being no part
  // of the path. A request without the token gets 401 before its method or session is looked at.
  options.guard = [](const RequestHead& head) -> std::optional<HttpAnswer> {
    if (head.path == "/health" || check_bearer(head, kToken) == BearerCheck::Accepted) return std::nullopt;
    return HttpAnswer{401, "text/plain; charset=utf-8", "bearer token required"};
  };
  // The factory gives out a new handler at each call. A server that does not start throws, since
  // this function has to return a value and so cannot use ASSERT; the test framework reports the
  // exception as the test's failure.
  auto started = Server::start(std::move(options), [] { return std::make_shared<Notifying>(); });
  if (!started) throw std::runtime_error(started.error().text);
  return std::move(*started);
}

// Ties a running server to a test's scope, so it is stopped also when an ASSERT leaves the test
// early.
struct Served {
  explicit Served(bool streams = false) : server(start(streams)) {}
  ~Served() {
    // Reset by hand, because a member is destroyed only after the destructor's body, which would
    // be after stop_all_servers had run.
    server.reset();
    stop_all_servers(10s);
  }
  std::unique_ptr<Server> server;
};

// Ends with its own line break, as every header text passed to post() must, so that such texts can
// be joined by plain concatenation.
std::string bearer() { return "Authorization: Bearer " + std::string(kToken) + "\r\n"; }

// `headers` is empty or whole lines, each ending in CRLF; a missing one would run into
// Content-Type. The blank line that ends the head is added here, so callers must not bring one.
// The length is taken from the body, which keeps the two in step for bodies built in place.
std::string post(const std::string& body, const std::string& headers, const std::string& host = "127.0.0.1") {
  return "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\n" + headers +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Opens a session; answers its id.
std::string open_session(std::uint16_t port) {
  // An empty id means failure, whether no answer came or the answer named no session. The tests
  // check for 32 characters before they go on, since each later request would otherwise be refused
  // for its session.
  test::RawHttp c(port);
  c.send(post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})", bearer()));
  const auto answer = c.answer().value_or("");
  std::smatch found;
  // The group holds the 32 hex digits without the header's name; that is the id the later requests
  // send back.
  if (!std::regex_search(answer, found, std::regex("Mcp-Session-Id: ([0-9a-f]{32})"))) return {};
  return found[1];
}

// One request on a connection of its own; the answer with the session
// replaced, or "<none>".
std::string exchange(std::uint16_t port, const std::string& request, const std::string& session) {
  // A new connection for each request keeps a case that closes its connection, such as "too big",
  // from affecting the next.
  test::RawHttp c(port);
  if (!c.send(request)) return "<unsent>";
  // The answer to HEAD names a Content-Length of 2 but has no body. The reader is told which kind
  // of request it was, so that it does not wait for two bytes that will not come.
  auto answer = c.answer(30s, request.rfind("HEAD ", 0) == 0 ? test::RawHttp::To::Head : test::RawHttp::To::Other);
  if (!answer) return "<none>";
  std::string text = *answer;
  // An interim answer is followed by the final one.
  if (test::RawHttp::status_of(answer) == 100) text += c.answer().value_or("<none>");
  // The empty id has to be kept out: an empty text is found at position 0 of any string, and the
  // loop would not end. With a real id it ends, because the replacement does not contain the id.
  if (!session.empty())
    for (auto at = text.find(session); at != std::string::npos; at = text.find(session))
      text.replace(at, session.size(), "<session>");
  // An initialize answer names a new session, not the one passed in, so it is matched by its
  // header and not by its value.
  return std::regex_replace(text, std::regex("Mcp-Session-Id: [0-9a-f]{32}"), "Mcp-Session-Id: <session>");
}

// The request is sent exactly as written, and the expected text is the whole answer after
// exchange() has put "<session>" in place of the id. The name serves only to tell cases apart in
// the output.
struct Case {
  const char* name;
  std::string request;
  std::string expected;
};

// The cases run in the order given and share one session, so what one does to the session is seen
// by those after it. A mismatch does not stop the rest.
void check(std::uint16_t port, const std::string& session, const std::vector<Case>& cases) {
  // With the variable set, each answer is also printed as one JSON string. Its line breaks show as
  // \r\n, much as the expected texts are written, which helps when these have to be renewed.
  const bool print = std::getenv("TORVEX_PRINT_ANSWERS") != nullptr;
  for (const auto& c : cases) {
    const auto got = exchange(port, c.request, session);
    if (print) std::cout << "---- " << c.name << "\n" << json(got).dump() << "\n";
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// The headers of an answer come sorted by name, so this line stands after Content-Type and before
// Mcp-Session-Id or Transfer-Encoding. An answer that closes the connection does not have it. The
// maximum is 2^64 - 1, the largest unsigned 64-bit number.
const std::string kKeep = "Keep-Alive: timeout=1, max=18446744073709551615\r\n";

// The order of the cases matters at the end of the list: "delete" ends the shared session and
// "delete again" relies on that to get 404. A new case that uses `with` belongs before them. The
// initialize case opens a further session and leaves the shared one as it is.
TEST(McpHttpAnswers, EveryKindOfRequestIsAnsweredByteForByteAsBefore) {
  Served served;
  const auto port = served.server->port();
  const auto session = open_session(port);
  ASSERT_EQ(session.size(), 32u);
  // Bearer and session as whole header lines. Requests written out by hand add one more CRLF after
  // it to end the head, or a Content-Length line first if they have a body; post() does both
  // itself.
  const std::string with = bearer() + "Mcp-Session-Id: " + session + "\r\n";
  // 40 bytes long, a number the chunked case depends on. Its answer is the same 36 bytes in each
  // case that accepts it, so those cases differ only in how the request was sent.
  const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  // A message refused as a whole gets a 4xx status, for example 400 with -32600 for a batch. A
  // well-formed request that fails gets 200 with the error in its body, such as -32601 for an
  // unknown method. Keys inside a body are sorted, as nlohmann's json keeps them, so "error" comes
  // before "id". In "too big", the shift binds before the or: 4 << 20 | 1 is 4194305, one byte
  // more than 4 MiB.
  const std::vector<Case> cases = {
      {"health", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain; charset=utf-8\r\n" + kKeep + "\r\nok"},
      {"health with a query", "GET /health?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain; charset=utf-8\r\n" + kKeep + "\r\nok"},
      {"health posted", "POST /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\nx",
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n" + kKeep + "\r\n"},
      {"health deleted", "DELETE /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n" + kKeep + "\r\n"},
      {"health's head", "HEAD /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 2\r\nContent-Type: text/plain; charset=utf-8\r\n" +
           kKeep + "\r\n"},
      {"health with a slash", "GET /health/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 401 Unauthorized\r\nContent-Length: 21\r\nContent-Type: text/plain; charset=utf-8\r\n" + kKeep +
           "\r\nbearer token required"},
      {"no token", "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 401 Unauthorized\r\nContent-Length: 21\r\nContent-Type: text/plain; charset=utf-8\r\n" + kKeep +
           "\r\nbearer token required"},
      {"wrong token", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer x\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 401 Unauthorized\r\nContent-Length: 21\r\nContent-Type: text/plain; charset=utf-8\r\n" + kKeep +
           "\r\nbearer token required"},
      {"get", "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + with + "\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST, DELETE\r\nContent-Length: 117\r\nContent-Type: "
       "application/json\r\n" +
           kKeep +
           "\r\n{\"error\":{\"code\":-32000,\"message\":\"Method Not Allowed: this server opens no event "
           "stream\"},\"id\":null,\"jsonrpc\":\"2.0\"}"},
      {"put", "PUT /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + with + "Content-Length: 2\r\n\r\n{}",
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n" + kKeep + "\r\n"},
      {"patch", "PATCH /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + with + "Content-Length: 2\r\n\r\n{}",
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n" + kKeep + "\r\n"},
      {"options", "OPTIONS /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + with + "\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" + kKeep + "\r\n"},
      {"elsewhere", "GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\n" + with + "\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" + kKeep + "\r\n"},
      {"initialize",
       post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})", bearer()),
       "HTTP/1.1 200 OK\r\nContent-Length: 164\r\nContent-Type: application/json\r\n" + kKeep +
           "Mcp-Session-Id: "
           "<session>\r\n\r\n{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{\"tools\":{\"listChanged\":"
           "true}},\"protocolVersion\":\"2025-03-26\",\"serverInfo\":{\"name\":\"torvex-dj\",\"version\":\"1.0.0\"}}}"},
      {"notification", post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", with),
       "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n" + kKeep + "\r\n"},
      {"response", post(R"({"jsonrpc":"2.0","id":5,"result":{}})", with),
       "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n" + kKeep + "\r\n"},
      {"ping", post(ping, with),
       "HTTP/1.1 200 OK\r\nContent-Length: 36\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}"},
      {"ping below the endpoint",
       "POST /mcp/x HTTP/1.1\r\nHost: 127.0.0.1\r\n" + with + "Content-Length: " + std::to_string(ping.size()) +
           "\r\n\r\n" + ping,
       "HTTP/1.1 200 OK\r\nContent-Length: 36\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}"},
      {"ping without a session", post(ping, bearer()),
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 110\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"error\":{\"code\":-32000,\"message\":\"Bad Request: Mcp-Session-Id header is "
           "required\"},\"id\":null,\"jsonrpc\":\"2.0\"}"},
      {"ping of an unknown session", post(ping, bearer() + "Mcp-Session-Id: " + std::string(32, '0') + "\r\n"),
       "HTTP/1.1 404 Not Found\r\nContent-Length: 81\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"error\":{\"code\":-32001,\"message\":\"Session not found\"},\"id\":null,\"jsonrpc\":\"2.0\"}"},
      {"ping closing", post(ping, with + "Connection: close\r\n"),
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 36\r\nContent-Type: "
       "application/json\r\n\r\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}"},
      {"ping over HTTP/1.0",
       "POST /mcp HTTP/1.0\r\nHost: 127.0.0.1\r\n" + with + "Content-Length: " + std::to_string(ping.size()) +
           "\r\n\r\n" + ping,
       "HTTP/1.1 200 OK\r\nContent-Length: 36\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}"},
      {"ping chunked",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + with + "Transfer-Encoding: chunked\r\n\r\n" + "5\r\n" +
           ping.substr(0, 5) + "\r\n" +
           [&] {
             // Chunk sizes are written in hex. The ping is cut in two to show that the server
             // joins the chunks before it parses: the first holds 5 bytes, which alone are no
             // valid JSON.
             std::ostringstream size;
             // The subtraction binds before the shift operator, so the rest's length is what gets
             // printed: 40 - 5 = 35, written as 23.
             size << std::hex << ping.size() - 5;
             return size.str();
           }() +
           "\r\n" + ping.substr(5) + "\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 36\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}"},
      {"a foreign host", post(ping, with, "evil.example.com"),
       "HTTP/1.1 403 Forbidden\r\nContent-Length: 94\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"error\":{\"code\":-32000,\"message\":\"Forbidden: invalid Host "
           "header\"},\"id\":null,\"jsonrpc\":\"2.0\"}"},
      {"no host", "POST /mcp HTTP/1.1\r\n" + with + "Content-Length: 2\r\n\r\n{}",
       "HTTP/1.1 403 Forbidden\r\nContent-Length: 94\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"error\":{\"code\":-32000,\"message\":\"Forbidden: invalid Host "
           "header\"},\"id\":null,\"jsonrpc\":\"2.0\"}"},
      {"a host with a port", post(ping, with, "localhost:8471"),
       "HTTP/1.1 200 OK\r\nContent-Length: 36\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}"},
      {"an IPv6 host", post(ping, with, "[::1]:8471"),
       "HTTP/1.1 200 OK\r\nContent-Length: 36\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}"},
      {"a foreign origin", post(ping, with + "Origin: http://evil.example.com\r\n"),
       "HTTP/1.1 403 Forbidden\r\nContent-Length: 96\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"error\":{\"code\":-32000,\"message\":\"Forbidden: invalid Origin "
           "header\"},\"id\":null,\"jsonrpc\":\"2.0\"}"},
      {"a loopback origin", post(ping, with + "Origin: http://localhost:5173\r\n"),
       "HTTP/1.1 200 OK\r\nContent-Length: 36\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}"},
      {"an old revision", post(ping, with + "MCP-Protocol-Version: 2024-11-05\r\n"),
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 117\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"error\":{\"code\":-32000,\"message\":\"Bad Request: Unsupported protocol version: "
           "2024-11-05\"},\"id\":null,\"jsonrpc\":\"2.0\"}"},
      {"a batch", post("[" + ping + "]", with),
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 105\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"error\":{\"code\":-32600,\"message\":\"Invalid Request: batches are not "
           "accepted\"},\"id\":null,\"jsonrpc\":\"2.0\"}"},
      {"not an object", post(R"("ping")", with),
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 79\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"error\":{\"code\":-32600,\"message\":\"Invalid Request\"},\"id\":null,\"jsonrpc\":\"2.0\"}"},
      {"a method that is a number", post(R"({"jsonrpc":"2.0","id":1,"method":7})", with),
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 76\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"error\":{\"code\":-32600,\"message\":\"Invalid Request\"},\"id\":1,\"jsonrpc\":\"2.0\"}"},
      {"too deep", post(std::string(129, '[') + std::string(129, ']'), with),
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 101\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"error\":{\"code\":-32700,\"message\":\"Parse error: recursion limit "
           "exceeded\"},\"id\":null,\"jsonrpc\":\"2.0\"}"},
      {"an unknown method", post(R"({"jsonrpc":"2.0","id":3,"method":"prompts/list"})", with),
       "HTTP/1.1 200 OK\r\nContent-Length: 91\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"error\":{\"code\":-32601,\"message\":\"Method not found: "
           "prompts/list\"},\"id\":3,\"jsonrpc\":\"2.0\"}"},
      {"tools/list", post(R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})", with),
       "HTTP/1.1 200 OK\r\nContent-Length: 61\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"id\":4,\"jsonrpc\":\"2.0\",\"result\":{\"tools\":[{\"name\":\"echo\"}]}}"},
      {"a call",
       post(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":{"a":1}}})", with),
       "HTTP/1.1 200 OK\r\nContent-Length: 65\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"id\":5,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[],\"echoed\":{\"a\":1}}}"},
      {"a call accepting a stream",
       post(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"echo"}})",
            with + "Accept: application/json, text/event-stream\r\n"),
       "HTTP/1.1 200 OK\r\nContent-Length: 60\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"id\":6,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[],\"echoed\":{}}}"},
      {"a call without its name", post(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{}})", with),
       "HTTP/1.1 200 OK\r\nContent-Length: 109\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"error\":{\"code\":-32602,\"message\":\"Invalid params: tools/call needs the tool's "
           "name\"},\"id\":7,\"jsonrpc\":\"2.0\"}"},
      {"a read", post(R"({"jsonrpc":"2.0","id":8,"method":"resources/read","params":{"uri":"x://y"}})", with),
       "HTTP/1.1 200 OK\r\nContent-Length: 84\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"error\":{\"code\":-32002,\"message\":\"Unknown resource: x://y\"},\"id\":8,\"jsonrpc\":\"2.0\"}"},
      {"a ping expecting to continue", post(ping, with + "Expect: 100-continue\r\n"),
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 36\r\nContent-Type: application/json\r\n" +
           kKeep + "\r\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}"},
      // The one change: refused on its length alone, and closed, since its
      // body is not read.
      {"too big", post(std::string(4 << 20 | 1, ' '), with),
       "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"delete without a session", "DELETE /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer() + "\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 110\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"error\":{\"code\":-32000,\"message\":\"Bad Request: Mcp-Session-Id header is "
           "required\"},\"id\":null,\"jsonrpc\":\"2.0\"}"},
      {"delete", "DELETE /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + with + "\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + kKeep + "\r\n"},
      {"delete again", "DELETE /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + with + "\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 81\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"error\":{\"code\":-32001,\"message\":\"Session not found\"},\"id\":null,\"jsonrpc\":\"2.0\"}"},
  };
  check(port, session, cases);
}

// The chunk sizes in the expected text are hex and count "data: ", the JSON and the two line feeds
// that end an event. The notification is 6 + 79 + 2 = 87 bytes, written 57, and the result 6 + 60
// + 2 = 68, written 44. Each event is a chunk of its own, and the chunk of size 0 ends the answer.
TEST(McpHttpAnswers, AStreamingServerAnswersACallThatAcceptsAStreamAsEvents) {
  // Only this flag differs from the other test's server, where the same call with the same Accept
  // header is answered as plain JSON.
  Served served(true);
  const auto port = served.server->port();
  const auto session = open_session(port);
  ASSERT_EQ(session.size(), 32u);
  const std::string with = bearer() + "Mcp-Session-Id: " + session + "\r\n";
  // Names no arguments, so "echoed" is an empty object in both forms of the answer.
  const std::string call = R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"echo"}})";
  // Events need a tool call and an Accept header that names text/event-stream, besides the
  // server's option. The second case lacks the header's stream type and the third is no tool call,
  // so both get a JSON body with a Content-Length.
  const std::vector<Case> cases = {
      {"a call accepting a stream", post(call, with + "Accept: application/json, text/event-stream\r\n"),
       "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-Type: text/event-stream\r\n" + kKeep +
           "Transfer-Encoding: chunked\r\n\r\n57\r\ndata: "
           "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/test/"
           "echoed\",\"params\":{\"name\":\"echo\"}}\n\n\r\n44\r\ndata: "
           "{\"id\":6,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[],\"echoed\":{}}}\n\n\r\n0\r\n\r\n"},
      {"a call accepting only JSON", post(call, with + "Accept: application/json\r\n"),
       "HTTP/1.1 200 OK\r\nContent-Length: 60\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"id\":6,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[],\"echoed\":{}}}"},
      {"a ping accepting a stream",
       post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", with + "Accept: application/json, text/event-stream\r\n"),
       "HTTP/1.1 200 OK\r\nContent-Length: 36\r\nContent-Type: application/json\r\n" + kKeep +
           "\r\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}"},
  };
  check(port, session, cases);
}

}  // namespace
}  // namespace torvex::mcp_protocol
