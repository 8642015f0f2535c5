// The local MCP server against its anchors, with a core on a library of
// 20 000 generated tracks and a cpp-httplib client on keep-alive
// connections (one session each):
// - BM_SearchOverServer: tools/call library_search, the answer read back,
//   against BM_SearchDirect: ffi_library_search and a parse of its text.
//   Target: at most 1.5x.
// - BM_CamelotOverServer: tools/call camelot_for_key, against BM_EchoPost:
//   a bare cpp-httplib server answering the same request's bytes. Target: at
//   most 1.5x.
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
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ffi/library.h"
#include "ffi_common/core_state.h"
#include "ffi_mcp/ffi_mcp.h"
#include "filled_library.h"
#include "ratio_report.h"
#include "support/mcp_client.h"

namespace {

using nlohmann::json;

constexpr int kTracks = 20'000;
constexpr int kCalls = 500;
constexpr int kSessions = 16;
const std::string kToken = "bench-token-0123456789abcdef0123";
const std::string kQuery = "Title 1234";

struct Rig {
  std::unique_ptr<torvex::mcp_protocol::Server> server;
  httplib::Server echo;
  std::thread echo_thread;
  int echo_port = 0;
  int echo_socket = -1;
};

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
    auto started = torvex::mcp_protocol::Server::start(torvex::ffi_mcp::server_options(0, kToken), [registry] {
      return std::make_shared<const torvex::ffi_mcp::LocalMcpServer>(registry);
    });
    if (!started) {
      std::fprintf(stderr, "the server did not start: %s\n", started.error().text.c_str());
      std::exit(1);
    }
    r->server = std::move(*started);
    // Stopped and drained before the process's static state goes.
    std::atexit([] { torvex::mcp_protocol::stop_all_servers(std::chrono::seconds(2)); });
    // The anchor answers as the server does: without waiting for the
    // client's acknowledgement of the headers.
    r->echo.set_tcp_nodelay(true);
    r->echo.Post("/mcp", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "application/json");
    });
    // Listening with the server's backlog, so that the anchor's clients
    // meet the same queue as the server's.
    r->echo.set_socket_options([r](int sock) {
      int yes = 1;
      (void)setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      r->echo_socket = sock;
    });
    r->echo_port = r->echo.bind_to_any_port("127.0.0.1");
    if (r->echo_socket >= 0) (void)::listen(r->echo_socket, SOMAXCONN);
    r->echo_thread = std::thread([r] { r->echo.listen_after_bind(); });
    while (!r->echo.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return r;
  }();
  return *made;
}

torvex::test::McpClient session() {
  torvex::test::McpClient client(rig().server->port(), kToken);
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
    if (!result.is_object() || result["isError"] != false || result["structuredContent"]["count"] != expected["count"]) {
      torvex::bench::mark_failed();
      state.SkipWithError("the search over the server answered wrong");
    }
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_SearchOverServer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EchoPost(benchmark::State& state) {
  torvex::test::McpClient client(static_cast<std::uint16_t>(rig().echo_port));
  const auto body = camelot_request().dump();
  for (auto _ : state) {
    auto reply = client.send("POST", "/mcp", body);
    if (reply.status != 200) state.SkipWithError("the echo failed");
    auto value = reply.json();
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_EchoPost)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CamelotOverServer(benchmark::State& state) {
  auto client = session();
  const auto body = camelot_request().dump();
  for (auto _ : state) {
    auto reply = client.send("POST", "/mcp", body);
    if (!camelot_ok(reply)) {
      torvex::bench::mark_failed();
      state.SkipWithError("camelot_for_key failed over the server");
    }
  }
}
BENCHMARK(BM_CamelotOverServer)->Unit(benchmark::kMicrosecond)->UseRealTime();

// `sessions` clients at once, each opening its session (none on the bare
// echo), making kCalls calls and closing its connection (an idle kept
// connection would hold a worker for the keep-alive second); false when any
// call failed.
bool run_sessions(int sessions, bool echo = false) {
  std::atomic<int> failed{0};
  const auto body = camelot_request().dump();
  std::vector<std::thread> threads;
  for (int s = 0; s < sessions; ++s) {
    threads.emplace_back([&failed, &body, echo] {
      auto client = echo ? torvex::test::McpClient(static_cast<std::uint16_t>(rig().echo_port)) : session();
      for (int i = 0; i < kCalls; ++i) {
        auto reply = client.send("POST", "/mcp", body);
        if (echo ? reply.status != 200 : !camelot_ok(reply)) ++failed;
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
  const auto processors = std::max(1u, std::thread::hardware_concurrency());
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
TORVEX_BENCH_RATIO(BM_CamelotOverServer, BM_EchoPost);
TORVEX_BENCH_RATIO(BM_SixteenSessions, BM_OneSession);
TORVEX_BENCH_RATIO(BM_SixteenEchoSessions, BM_OneEchoSession);

}  // namespace
