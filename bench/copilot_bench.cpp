// The copilot's stream reading and polling against their anchors:
// - BM_StreamLines: 20 000 streamed deltas, cut into lines from 4 KiB pieces
//   of the body and read by the turn's stream reader, against
//   BM_ParsePayloads: nlohmann's parse of the same 20 000 payloads alone.
//   Target: at most 1.3x.
// - BM_Poll: ffi_copilot_poll of a turn of 10 000 events (the front end
//   polls eight times a second on its GUI thread), against BM_DumpEvents:
//   dump_json of those events as one array. Target: at most 1.2x.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "copilot_turns/copilot_turns.h"
#include "ffi_agent/ffi_agent.h"
#include "ffi_common/core_state.h"
#include "foundation/json.h"
#include "ratio_report.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

constexpr int kDeltas = 20'000;
constexpr int kEvents = 10'000;

std::string payload(int i) {
  return json{{"choices", {{{"delta", {{"content", "piece " + std::to_string(i) + " of the reply "}}}, {"index", 0}}}},
              {"id", "chatcmpl-1"},
              {"model", "m"}}
      .dump();
}

const std::string& stream_body() {
  static const std::string body = [] {
    std::string out;
    for (int i = 0; i < kDeltas; ++i) out += "data: " + payload(i) + "\n\n";
    return out;
  }();
  return body;
}

void BM_ParsePayloads(benchmark::State& state) {
  std::vector<std::string> payloads;
  for (int i = 0; i < kDeltas; ++i) payloads.push_back(payload(i));
  for (auto _ : state) {
    for (const auto& p : payloads) {
      auto value = json::parse(p);
      benchmark::DoNotOptimize(value);
    }
  }
}
BENCHMARK(BM_ParsePayloads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamLines(benchmark::State& state) {
  const auto& body = stream_body();
  for (auto _ : state) {
    torvex::agent_loop::LineSplitter lines;
    torvex::agent_loop::SseAccumulator acc;
    std::size_t pieces = 0;
    const torvex::agent_loop::LineSplitter::LineFn take = [&](const std::string& line) {
      if (acc.push_line(line)) ++pieces;
    };
    for (std::size_t at = 0; at < body.size(); at += 4096) lines.feed(std::string_view(body).substr(at, 4096), take);
    lines.finish(take);
    if (pieces != kDeltas) {
      torvex::bench::mark_failed();
      state.SkipWithError("a delta was lost");
    }
    benchmark::DoNotOptimize(acc.finish());
  }
}
BENCHMARK(BM_StreamLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// A finished turn of kEvents text deltas, run once against a stand-in.
std::uint64_t long_turn() {
  static const std::uint64_t id = [] {
    ::setenv("TORVEX_HEADLESS", "1", 1);
    static torvex::test::TempDir dir;
    if (!torvex::ffi::initialize(dir.path().string())) std::exit(1);
    static torvex::test::HttpStandIn chat([](const torvex::test::RecordedRequest&) {
      torvex::test::StandInAnswer a;
      a.content_type = "text/event-stream";
      for (int i = 0; i < kEvents; ++i) a.body += "data: " + payload(i) + "\n\n";
      return a;
    });
    auto sent = torvex::agent_loop::send({chat.url(), "m", std::nullopt}, "go");
    if (!sent) std::exit(1);
    for (;;) {
      auto answer = torvex::agent_loop::poll(*sent);
      if (answer && answer->at("state") != "running") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return *sent;
  }();
  return id;
}

void BM_DumpEvents(benchmark::State& state) {
  const auto events = torvex::agent_loop::poll(long_turn())->at("events");
  if (events.size() != kEvents) state.SkipWithError("the turn is short");
  for (auto _ : state) benchmark::DoNotOptimize(torvex::foundation::dump_json(events));
}
BENCHMARK(BM_DumpEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Poll(benchmark::State& state) {
  const auto id = long_turn();
  for (auto _ : state) {
    auto answer = torvex::ffi_agent::ffi_copilot_poll(id);
    if (!answer) state.SkipWithError("the poll failed");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_Poll)->Unit(benchmark::kMillisecond)->UseRealTime();

TORVEX_BENCH_RATIO(BM_StreamLines, BM_ParsePayloads);
TORVEX_BENCH_RATIO(BM_Poll, BM_DumpEvents);

}  // namespace
