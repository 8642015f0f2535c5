// The tool executor's own cost. Anchors:
// - dispatch_tool("camelot_for_key") against the core's Camelot lookup with
//   its answer read by parse_json (what the branch does): at most 1.1x;
// - the executor's name match over all 106 catalog names against a lookup
//   in a std::unordered_map<std::string_view, ...> of the wired names: at
//   most 1.0x.

#include <benchmark/benchmark.h>

#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "agent_loop/agent_loop.h"
#include "ffi_deck_extras/ffi_deck_extras.h"
#include "mcp/registry.h"
#include "ratio_report.h"

namespace {

using namespace torvex;

const nlohmann::json& camelot_args() {
  static const nlohmann::json args{{"key", "A Minor"}};
  return args;
}

void BM_DispatchCamelot(benchmark::State& state) {
  for (auto _ : state) {
    auto answer = agent_loop::dispatch_tool("camelot_for_key", camelot_args());
    if (!answer) {
      state.SkipWithError(answer.error().text.c_str());
      bench::mark_failed();
      return;
    }
    benchmark::DoNotOptimize(answer);
  }
}

void BM_DirectCamelot(benchmark::State& state) {
  for (auto _ : state) {
    auto value = agent_loop::parse_json(ffi_deck_extras::ffi_camelot_for_key(camelot_args()["key"].get<std::string>()));
    value["key"] = "A Minor";
    benchmark::DoNotOptimize(value);
  }
}

void BM_NameMatchAllTools(benchmark::State& state) {
  std::size_t wired = 0;
  for (auto _ : state) {
    for (const auto& entry : mcp::McpToolCatalog) wired += agent_loop::is_wired(entry.name) ? 1U : 0U;
  }
  benchmark::DoNotOptimize(wired);
}

void BM_UnorderedMapAllTools(benchmark::State& state) {
  std::unordered_map<std::string_view, int> map;
  for (auto name : agent_loop::wired_tool_names()) map.emplace(name, 0);
  std::size_t wired = 0;
  for (auto _ : state) {
    for (const auto& entry : mcp::McpToolCatalog) wired += map.find(entry.name) != map.end() ? 1U : 0U;
  }
  benchmark::DoNotOptimize(wired);
}

}  // namespace

BENCHMARK(BM_DispatchCamelot);
BENCHMARK(BM_DirectCamelot);
BENCHMARK(BM_NameMatchAllTools);
BENCHMARK(BM_UnorderedMapAllTools);
TORVEX_BENCH_RATIO(BM_DispatchCamelot, BM_DirectCamelot);
TORVEX_BENCH_RATIO(BM_NameMatchAllTools, BM_UnorderedMapAllTools);
