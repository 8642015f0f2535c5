// The web-view shell's MCP server against its anchors, on a headless shell
// handle with a cpp-httplib client on keep-alive connections (one session
// each):
// - BM_CamelotStreamed: tools/call camelot_for_key answered as an event
//   stream (Accept lists text/event-stream), against BM_CamelotJson: the
//   same call answered as plain JSON. Target: at most 1.3x.
// - BM_SixteenStreamed: 16 clients at once, 200 streamed camelot_for_key
//   calls each, against BM_OneStreamed: one client's 200. Target: the
//   sixteen's throughput at least 0.5 x min(processors, 16) x the one's,
//   that is a time ratio of at most 32 / min(processors, 16) (printed as
//   "target"); no call may fail.
// The server is the controller's (its options, bearer check and handler),
// started here on a port the system picks with a token of the benchmark's
// own, so that no keychain is needed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mixer_commands/mixer_commands.h"
#include "ratio_report.h"
#include "shell_mcp/shell_mcp.h"
#include "support/mcp_client.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

constexpr int kCalls = 200;
constexpr int kClients = 16;
const std::string kToken = "bench-token-0123456789abcdef0123";

struct Rig {
  torvex::test::TempDir dir;
  std::optional<torvex::webshell::ShellHandle> shell;
  std::unique_ptr<torvex::mcp_protocol::Server> server;
};

Rig& rig() {
  static Rig* made = [] {
    ::setenv("TORVEX_HEADLESS", "1", 1);
    auto* r = new Rig;  // kept for the process
    r->shell.emplace(std::filesystem::path(r->dir.path() / "framework.app"),
                     [](const std::string&, const std::string&) -> torvex::foundation::Result<void, std::string> {
                       return {};
                     });
    r->shell->states().put(torvex::mixer_commands::init_mixer());
    auto started = torvex::mcp_protocol::Server::start(
        torvex::mcp::shell_server_options(0, kToken), [app = *r->shell, registry = torvex::mcp::McpRegistry()] {
          return std::make_shared<const torvex::mcp::McpServer>(app, registry);
        });
    if (!started) {
      std::fprintf(stderr, "the server did not start: %s\n", started.error().text.c_str());
      std::exit(1);
    }
    r->server = std::move(*started);
    std::atexit([] { torvex::mcp_protocol::stop_all_servers(std::chrono::seconds(2)); });
    return r;
  }();
  return *made;
}

torvex::test::McpClient session() {
  torvex::test::McpClient client(rig().server->port(), kToken);
  if (client.initialize().status != 200) {
    std::fprintf(stderr, "no session\n");
    std::exit(1);
  }
  return client;
}

const std::string& camelot_body() {
  static const std::string body = json{{"jsonrpc", "2.0"},
                                       {"id", 7},
                                       {"method", "tools/call"},
                                       {"params", {{"name", "camelot_for_key"}, {"arguments", {{"key", "A Minor"}}}}}}
                                      .dump();
  return body;
}

// One call's answer, read from a stream or from plain JSON.
bool camelot_ok(const torvex::test::McpReply& reply, bool streamed) {
  if (reply.status != 200) return false;
  json answer;
  if (streamed) {
    const auto at = reply.body.rfind("data: ");
    if (at == std::string::npos) return false;
    answer = json::parse(reply.body.substr(at + 6), nullptr, false);
  } else {
    answer = reply.json();
  }
  return answer.contains("result") && answer["result"]["isError"] == false &&
         answer["result"]["structuredContent"]["camelot"] == "8A";
}

const httplib::Headers& stream_accept() {
  static const httplib::Headers headers{{"Accept", "application/json, text/event-stream"}};
  return headers;
}

void calls(benchmark::State& state, bool streamed) {
  auto client = session();
  for (auto _ : state) {
    auto reply = client.send("POST", "/mcp", camelot_body(), streamed ? stream_accept() : httplib::Headers{});
    if (!camelot_ok(reply, streamed)) {
      torvex::bench::mark_failed();
      state.SkipWithError("camelot_for_key failed");
    }
  }
}

void BM_CamelotJson(benchmark::State& state) { calls(state, false); }
BENCHMARK(BM_CamelotJson)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CamelotStreamed(benchmark::State& state) { calls(state, true); }
BENCHMARK(BM_CamelotStreamed)->Unit(benchmark::kMicrosecond)->UseRealTime();

// `clients` at once, each with its session, kCalls streamed calls each, its
// connection closed at the end; false when any call failed.
bool run_clients(int clients) {
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int s = 0; s < clients; ++s) {
    threads.emplace_back([&failed] {
      auto client = session();
      for (int i = 0; i < kCalls; ++i) {
        if (!camelot_ok(client.send("POST", "/mcp", camelot_body(), stream_accept()), true)) ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  return failed == 0;
}

void BM_OneStreamed(benchmark::State& state) {
  (void)rig();
  for (auto _ : state) {
    if (!run_clients(1)) {
      torvex::bench::mark_failed();
      state.SkipWithError("a call failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_OneStreamed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_SixteenStreamed(benchmark::State& state) {
  (void)rig();
  for (auto _ : state) {
    if (!run_clients(kClients)) {
      torvex::bench::mark_failed();
      state.SkipWithError("a call failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls * kClients);
  const auto processors = torvex::bench::usable_processors();
  state.counters["target"] = 32.0 / std::min(processors, 16u);
}
BENCHMARK(BM_SixteenStreamed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

TORVEX_BENCH_RATIO(BM_CamelotStreamed, BM_CamelotJson);
TORVEX_BENCH_RATIO(BM_SixteenStreamed, BM_OneStreamed);

}  // namespace
