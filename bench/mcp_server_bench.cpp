// The local MCP server against its anchors, with a core on a library of
// 20 000 generated tracks and a cpp-httplib client on keep-alive
// connections (one session each):
// - BM_SearchOverServer: tools/call library_search, the answer read back,
//   against BM_SearchDirect: ffi_library_search and a parse of its text.
//   Target: at most 1.5x.
// - BM_CamelotOverServer: tools/call camelot_for_key, against BM_EchoCall:
//   tools/call on a bare echo handler served by the same HTTP layer with
//   the same options. Target: at most 1.5x (medians; p50_us and p99_us
//   of each call are counters, and p99_ratio the camelot call's p99 over
//   the echo's).
// - BM_PingWithStalledClients: ping on a kept connection while 256
//   stalled clients hold connections (heads begun that gain a byte every
//   two seconds, heads with the token and no end, bodies begun, idle
//   keep-alives), against BM_PingIdle: the same with none; 10 000 pings
//   each, every one followed by a ping to a twin server no stalled client
//   reaches. Target: p99 at most 1.5x (the p99_ratio counter: the p99
//   over the twin's, taken in the same time; twin_p99_us is the twin's).
// - BM_SixteenSessions: 16 sessions at once, 500 camelot_for_key calls each,
//   against BM_OneSession: one session's 500. Target: the sixteen's
//   throughput at least 0.5 x min(processors, 8) x the one's, that is a time
//   ratio of at most 32 / min(processors, 8) (printed as "target"); no call
//   may fail. BM_SixteenEchoSessions against BM_OneEchoSession is the same
//   on the bare echo: the ceiling the machine itself sets.
// The server is the one the settings panel starts (its options, its bearer
// check, its handler), started here with a token of the benchmark's own so
// that no keychain is needed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ffi/library.h"
#include "ffi_common/core_state.h"
#include "ffi_mcp/ffi_mcp.h"
#include "filled_library.h"
#include "latency_counters.h"
#include "ratio_report.h"
#include "support/mcp_client.h"
#include "support/raw_http.h"

namespace {

using nlohmann::json;

constexpr int kTracks = 20'000;
constexpr int kCalls = 500;
constexpr int kSessions = 16;
const std::string kToken = "bench-token-0123456789abcdef0123";
const std::string kQuery = "Title 1234";

// The anchor's handler: a tool call answered with its arguments.
class EchoHandler : public torvex::mcp_protocol::Handler {
 public:
  json capabilities() const override { return {{"tools", {{"listChanged", true}}}}; }
  json list_tools() const override { return json::array(); }
  bool has_tool(std::string_view) const override { return true; }
  torvex::mcp_protocol::RpcResult<json> call_tool(std::string_view, const json& arguments) const override {
    return json{{"content", json::array()}, {"structuredContent", arguments}, {"isError", false}};
  }
  json list_resources() const override { return json::array(); }
  json list_resource_templates() const override { return json::array(); }
  torvex::mcp_protocol::RpcResult<json> read_resource(std::string_view) const override {
    return torvex::mcp_protocol::RpcError{-32002, "none", std::nullopt};
  }
};

struct Rig {
  std::unique_ptr<torvex::mcp_protocol::Server> server;
  std::unique_ptr<torvex::mcp_protocol::Server> echo;
  // A second server like the first (options, bearer check, handler), that
  // no stalled client reaches: the stalled pings' anchor in the same time.
  std::unique_ptr<torvex::mcp_protocol::Server> twin;
};

std::unique_ptr<torvex::mcp_protocol::Server> start_or_exit(torvex::mcp_protocol::HandlerFactory factory,
                                                            const char* what) {
  auto started = torvex::mcp_protocol::Server::start(torvex::ffi_mcp::server_options(0, kToken), std::move(factory));
  if (!started) {
    std::fprintf(stderr, "the %s did not start: %s\n", what, started.error().text.c_str());
    std::exit(1);
  }
  return std::move(*started);
}

Rig& rig() {
  static Rig* made = [] {
    ::setenv("TORVEX_HEADLESS", "1", 1);
    const auto& dir = torvex::bench::filled_library(kTracks);
    if (!torvex::ffi::initialize(dir.path().string())) {
      std::fprintf(stderr, "the core did not start on the library\n");
      std::exit(1);
    }
    auto* r = new Rig;  // kept for the process
    torvex::mcp::McpRegistry registry;
    const auto local = [registry] { return std::make_shared<const torvex::ffi_mcp::LocalMcpServer>(registry); };
    r->server = start_or_exit(local, "server");
    r->twin = start_or_exit(local, "second server");
    // The anchor: the same layer, options and bearer check, a bare handler.
    r->echo = start_or_exit([] { return std::make_shared<const EchoHandler>(); }, "echo server");
    // Stopped and drained before the process's static state goes.
    std::atexit([] { torvex::mcp_protocol::stop_all_servers(std::chrono::seconds(2)); });
    return r;
  }();
  return *made;
}

enum class To : std::uint8_t { Server, Echo, Twin };

torvex::test::McpClient session(To to = To::Server) {
  const auto& r = rig();
  torvex::test::McpClient client((to == To::Echo ? r.echo : to == To::Twin ? r.twin : r.server)->port(), kToken);
  const auto reply = client.initialize();
  if (reply.status != 200) {
    std::fprintf(stderr, "no session: %d %s\n", reply.status, reply.body.c_str());
    std::exit(1);
  }
  return client;
}

const json& camelot_request() {
  static const json request = {{"jsonrpc", "2.0"},
                               {"id", 7},
                               {"method", "tools/call"},
                               {"params", {{"name", "camelot_for_key"}, {"arguments", {{"key", "A Minor"}}}}}};
  return request;
}

bool camelot_ok(const torvex::test::McpReply& reply) {
  if (reply.status != 200) return false;
  const auto answer = reply.json();
  return answer.contains("result") && answer["result"]["isError"] == false;
}

void BM_SearchDirect(benchmark::State& state) {
  (void)rig();
  for (auto _ : state) {
    auto text = torvex::ffi::ffi_library_search(kQuery);
    if (!text) state.SkipWithError("the search failed");
    auto value = json::parse(*text);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_SearchDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchOverServer(benchmark::State& state) {
  auto client = session();
  const auto expected = json::parse(*torvex::ffi::ffi_library_search(kQuery));
  for (auto _ : state) {
    auto answer = client.call("library_search", {{"query", kQuery}});
    const auto& result = answer["result"];
    if (!result.is_object() || result["isError"] != false ||
        result["structuredContent"]["count"] != expected["count"]) {
      torvex::bench::mark_failed();
      state.SkipWithError("the search over the server answered wrong");
    }
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_SearchOverServer)->Unit(benchmark::kMillisecond)->UseRealTime();

using Clock = std::chrono::steady_clock;

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Each benchmark's p99 (microseconds), one per repetition, for the ratios
// of the later ones: a subject's p99 is set against the median of its
// anchor's, not against whichever repetition of the anchor ran last.
std::map<std::string, std::vector<double>>& p99s() {
  static std::map<std::string, std::vector<double>> kept;
  return kept;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double p99_of(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void report(benchmark::State& state, const std::string& name, std::vector<double>& us, const std::string& anchor = {}) {
  torvex::bench::report_latency(state, us);
  if (us.empty()) return;
  const double p99 = p99_of(us);
  p99s()[name].push_back(p99);
  if (!anchor.empty() && p99s().count(anchor) != 0) {
    state.counters["p99_ratio"] = p99 / median(p99s()[anchor]);
    state.counters["target"] = 1.5;
  }
}

void BM_EchoCall(benchmark::State& state) {
  auto client = session(To::Echo);
  const auto body = camelot_request().dump();
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto reply = client.send("POST", "/mcp", body);
    us.push_back(micros_since(start));
    if (!camelot_ok(reply)) state.SkipWithError("the echo failed");
  }
  report(state, "echo", us);
}
BENCHMARK(BM_EchoCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CamelotOverServer(benchmark::State& state) {
  auto client = session();
  const auto body = camelot_request().dump();
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto reply = client.send("POST", "/mcp", body);
    us.push_back(micros_since(start));
    if (!camelot_ok(reply)) {
      torvex::bench::mark_failed();
      state.SkipWithError("camelot_for_key failed over the server");
    }
  }
  report(state, "camelot", us, "echo");
}
BENCHMARK(BM_CamelotOverServer)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr int kStalled = 256;
constexpr int kPings = 2000;
constexpr int kPingRuns = 5;
// How often each trickling connection sends one byte more. Their bytes are
// spread evenly over that time, as from clients that stall on their own:
// sent all at once, every trickling connection's byte just before the same
// ping, they made that ping wait behind a burst of reads, and with one such
// ping in a hundred the p99 fell on the edge of them.
constexpr auto kTrickleEvery = std::chrono::seconds(2);

// Connections that stall as outside programs can: a head begun (one byte
// more every kTrickleEvery), a head with the token that never ends, a body
// begun, half a request line, and a connection idle on keep-alive after an
// answer.
std::vector<std::unique_ptr<torvex::test::RawHttp>> stall(std::uint16_t port) {
  std::vector<std::unique_ptr<torvex::test::RawHttp>> out;
  const std::string bearer = "Authorization: Bearer " + kToken + "\r\n";
  for (int i = 0; i < kStalled; ++i) {
    auto c = std::make_unique<torvex::test::RawHttp>(port);
    switch (i % 5) {
      case 0:
        (void)c->send("P");
        break;
      case 1:
        (void)c->send("POST /mcp HTTP/1.1\r\nHost: localhost\r\n" + bearer);
        break;
      case 2:
        (void)c->send("POST /mcp HTTP/1.1\r\nHost: localhost\r\n" + bearer + "Content-Length: 1000\r\n\r\n{");
        break;
      case 3:
        (void)c->send("POST /mcp HTTP/1.1\r\nHost: local");
        break;
      default:
        if (!c->send("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n") ||
            torvex::test::RawHttp::status_of(c->answer()) != 200) {
          std::fprintf(stderr, "a keep-alive connection was not answered\n");
          std::exit(1);
        }
        break;
    }
    out.push_back(std::move(c));
  }
  return out;
}

// One ping on `client`, timed; false when it failed.
bool timed_ping(torvex::test::McpClient& client, const std::string& body, std::vector<double>& us) {
  const auto start = Clock::now();
  const auto reply = client.send("POST", "/mcp", body);
  us.push_back(micros_since(start));
  return reply.status == 200;
}

// The pings go to the server and to its twin in turn, so that both see the
// machine as it is at that moment: run one after the other, a machine that
// grew busier or quieter in between moved one p99 and not the other. Only
// the server's pings are the benchmark's time and latencies.
void run_pings(benchmark::State& state, bool stalled, const char* name) {
  auto client = session();
  auto twin = session(To::Twin);
  const json ping = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}};
  const auto body = ping.dump();
  std::vector<double> us;
  std::vector<double> twin_us;
  us.reserve(static_cast<std::size_t>(kPings) * kPingRuns);
  twin_us.reserve(us.capacity());
  for (auto _ : state) {
    // Opened anew for each run: the keep-alive (1 s) and the head and body
    // deadlines (10 s) would close them in a long one.
    auto held = stalled ? stall(rig().server->port()) : std::vector<std::unique_ptr<torvex::test::RawHttp>>{};
    std::vector<torvex::test::RawHttp*> trickling;
    for (std::size_t s = 0; s < held.size(); s += 5) trickling.push_back(held[s].get());
    const auto spacing = trickling.empty() ? Clock::duration::max()
                                           : Clock::duration(kTrickleEvery) / static_cast<Clock::rep>(trickling.size());
    auto next_byte = Clock::now();
    std::size_t next_client = 0;
    const auto first = us.size();
    for (int i = 0; i < kPings; ++i) {
      if (!trickling.empty() && Clock::now() >= next_byte) {
        (void)trickling[next_client++ % trickling.size()]->send("O");
        next_byte += spacing;
      }
      // Each goes first every other time: the second of a pair meets the
      // client's caches and the loopback warmer.
      const bool ok = i % 2 == 0 ? timed_ping(client, body, us) && timed_ping(twin, body, twin_us)
                                 : timed_ping(twin, body, twin_us) && timed_ping(client, body, us);
      if (!ok) {
        torvex::bench::mark_failed();
        state.SkipWithError("a ping failed");
        return;
      }
    }
    double seconds = 0;
    for (auto i = first; i < us.size(); ++i) seconds += us[i] / 1e6;
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * kPings);
  if (us.empty()) return;
  const double twin_p99 = p99_of(twin_us);
  state.counters["twin_p99_us"] = twin_p99;
  if (stalled) {
    state.counters["p99_ratio"] = p99_of(us) / twin_p99;
    state.counters["target"] = 1.5;
  }
  report(state, name, us);
}

void BM_PingIdle(benchmark::State& state) { run_pings(state, false, "ping"); }
BENCHMARK(BM_PingIdle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kPingRuns);

void BM_PingWithStalledClients(benchmark::State& state) { run_pings(state, true, "stalled"); }
BENCHMARK(BM_PingWithStalledClients)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kPingRuns);

// `sessions` clients at once, each opening its session, making kCalls calls and closing its connection (an idle kept
// connection would hold a worker for the keep-alive second); false when any
// call failed.
bool run_sessions(int sessions, bool echo = false) {
  std::atomic<int> failed{0};
  const auto body = camelot_request().dump();
  std::vector<std::thread> threads;
  for (int s = 0; s < sessions; ++s) {
    threads.emplace_back([&failed, &body, echo] {
      auto client = session(echo ? To::Echo : To::Server);
      for (int i = 0; i < kCalls; ++i) {
        auto reply = client.send("POST", "/mcp", body);
        if (!camelot_ok(reply)) ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  return failed == 0;
}

void BM_OneSession(benchmark::State& state) {
  (void)rig();
  for (auto _ : state) {
    if (!run_sessions(1)) {
      torvex::bench::mark_failed();
      state.SkipWithError("a call failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_OneSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_SixteenSessions(benchmark::State& state) {
  (void)rig();
  for (auto _ : state) {
    if (!run_sessions(kSessions)) {
      torvex::bench::mark_failed();
      state.SkipWithError("a call failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls * kSessions);
  const auto processors = torvex::bench::usable_processors();
  state.counters["target"] = 32.0 / std::min(processors, 8u);
}
BENCHMARK(BM_SixteenSessions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The same on the bare echo: what this machine's loopback and scheduler
// allow sixteen clients at once, whatever the server.
void BM_OneEchoSession(benchmark::State& state) {
  (void)rig();
  for (auto _ : state)
    if (!run_sessions(1, true)) state.SkipWithError("an echo failed");
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_OneEchoSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_SixteenEchoSessions(benchmark::State& state) {
  (void)rig();
  for (auto _ : state)
    if (!run_sessions(kSessions, true)) state.SkipWithError("an echo failed");
  state.SetItemsProcessed(state.iterations() * kCalls * kSessions);
}
BENCHMARK(BM_SixteenEchoSessions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

TORVEX_BENCH_RATIO(BM_SearchOverServer, BM_SearchDirect);
TORVEX_BENCH_RATIO(BM_CamelotOverServer, BM_EchoCall);
TORVEX_BENCH_RATIO(BM_PingWithStalledClients, BM_PingIdle);
TORVEX_BENCH_RATIO(BM_SixteenSessions, BM_OneSession);
TORVEX_BENCH_RATIO(BM_SixteenEchoSessions, BM_OneEchoSession);

}  // namespace
