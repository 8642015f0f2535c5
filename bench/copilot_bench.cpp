// The copilot's stream reading and polling against their anchors:
// - BM_StreamLines: 20 000 streamed deltas, cut into lines from 4 KiB pieces
//   of the body and read by the turn's stream reader, against
//   BM_ParsePayloads: nlohmann's parse of the same 20 000 payloads alone.
//   Target: at most 1.3x.
// - BM_Poll: ffi_copilot_poll of a turn of 10 000 events (the front end
//   polls eight times a second on its GUI thread), against BM_DumpEvents:
//   dump_json of those events as one array. Target: at most 1.2x.
// - BM_TurnText / BM_TurnToolCall: a turn as the user waits for it, from
//   send to done, answered by a stand-in with a short stream (and, for the
//   second, first a call of camelot_for_key), against BM_ExchangeText /
//   BM_ExchangeToolCall: the stand-in's own time for the same exchange, the
//   turn's own request bodies posted by the same client and their replies
//   read to the end. Target: at most 1.5x.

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
#include "http_client/http_client.h"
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

void ready_core() {
  static const bool ready = [] {
    ::setenv("TORVEX_HEADLESS", "1", 1);
    static torvex::test::TempDir dir;
    return torvex::ffi::initialize(dir.path().string()).has_value();
  }();
  if (!ready) std::exit(1);
}

// Waits for the turn to end, spinning, so that the wait adds no sleep's
// wake-up to the turn's time; false unless it ended done.
bool finish(std::uint64_t id) {
  for (;;) {
    auto answer = torvex::agent_loop::poll(id);
    if (!answer) return false;
    if (answer->at("state") != "running") return answer->at("state") == "done";
    std::this_thread::yield();
  }
}

// A finished turn of kEvents text deltas, run once against a stand-in.
std::uint64_t long_turn() {
  static const std::uint64_t id = [] {
    ready_core();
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

// The stand-in model: a short reply, or a call of camelot_for_key when the
// user asks for one and no tool has answered yet.
torvex::test::StandInAnswer model_reply(const torvex::test::RecordedRequest& request) {
  torvex::test::StandInAnswer a;
  a.content_type = "text/event-stream";
  const bool call = request.body.find("use a tool") != std::string::npos &&
                    request.body.find(R"("role":"tool")") == std::string::npos;
  const json delta = call ? json{{"tool_calls",
                                  {{{"index", 0},
                                    {"id", "call_1"},
                                    {"type", "function"},
                                    {"function", {{"name", "camelot_for_key"}, {"arguments", R"({"key":"Am"})"}}}}}}}
                          : json{{"content", "Am is 8A on the Camelot wheel."}};
  a.body = "data: " + json{{"choices", {{{"delta", delta}, {"index", 0}}}}}.dump() + "\n\ndata: [DONE]\n\n";
  return a;
}

torvex::test::HttpStandIn& model() {
  static torvex::test::HttpStandIn stand_in(model_reply);
  return stand_in;
}

void run_turn_bench(benchmark::State& state, const char* text) {
  ready_core();
  for (auto _ : state) {
    if (!torvex::agent_loop::reset_history()) state.SkipWithError("the history stays");
    auto sent = torvex::agent_loop::send({model().url(), "m", std::nullopt}, text);
    if (!sent || !finish(*sent)) {
      state.SkipWithError("the turn failed");
      break;
    }
  }
}

// The bodies of one turn's requests, as the stand-in received them.
std::vector<std::string> bodies_of_a_turn(const char* text) {
  ready_core();
  if (!torvex::agent_loop::reset_history()) return {};
  const auto before = model().request_count();
  auto sent = torvex::agent_loop::send({model().url(), "m", std::nullopt}, text);
  if (!sent || !finish(*sent)) return {};
  std::vector<std::string> bodies;
  const auto requests = model().requests();
  for (auto i = before; i < requests.size(); ++i) bodies.push_back(requests[i].body);
  return bodies;
}

void run_exchange_bench(benchmark::State& state, const char* text, std::size_t expected) {
  const auto bodies = bodies_of_a_turn(text);
  if (bodies.size() != expected) {
    state.SkipWithError("the turn did not make its requests");
    return;
  }
  torvex::http_client::StreamRequest request;
  request.url = model().url() + "/chat/completions";
  request.headers.emplace_back("Content-Type", "application/json");
  request.allow_http = true;
  for (auto _ : state) {
    for (const auto& body : bodies) {
      request.body = body;
      std::size_t read = 0;
      auto done = torvex::http_client::perform_stream(
          request, [](const torvex::http_client::StreamHead&) {},
          [&read](std::string_view chunk) {
            read += chunk.size();
            return true;
          });
      if (!done || read == 0) state.SkipWithError("the exchange failed");
    }
  }
}

constexpr const char* kAskText = "which Camelot key is A minor?";
constexpr const char* kAskTool = "which Camelot key is A minor? use a tool";

void BM_TurnText(benchmark::State& state) { run_turn_bench(state, kAskText); }
BENCHMARK(BM_TurnText)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_ExchangeText(benchmark::State& state) { run_exchange_bench(state, kAskText, 1); }
BENCHMARK(BM_ExchangeText)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_TurnToolCall(benchmark::State& state) { run_turn_bench(state, kAskTool); }
BENCHMARK(BM_TurnToolCall)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_ExchangeToolCall(benchmark::State& state) { run_exchange_bench(state, kAskTool, 2); }
BENCHMARK(BM_ExchangeToolCall)->Unit(benchmark::kMillisecond)->UseRealTime();

TORVEX_BENCH_RATIO(BM_StreamLines, BM_ParsePayloads);
TORVEX_BENCH_RATIO(BM_Poll, BM_DumpEvents);
TORVEX_BENCH_RATIO(BM_TurnText, BM_ExchangeText);
TORVEX_BENCH_RATIO(BM_TurnToolCall, BM_ExchangeToolCall);

}  // namespace
