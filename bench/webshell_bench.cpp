// The web-view shell's invoke handler against its anchors:
// - BM_FindCommand: the name match of the handler's table, over the 193
//   names of the catalog (each a string of its own, as a call's name is),
//   against BM_UnorderedMapFind: the same names looked up in a
//   std::unordered_map of the names. Target: at most 1.0x.
// - BM_GetSettingThroughHandler: `get_setting` invoked through the handler
//   (its name match, the argument reader on the JSON text, the body and the
//   answer handed to the resolver), against BM_GetSettingBody: the settings
//   command's body alone with the key. Target: at most 1.1x.
// The shell is headless, its library a private folder's with one settings
// row; the body opens the library for each call, as it does in the shell.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ratio_report.h"
#include "settings_commands/settings_commands.h"
#include "support/temp_dir.h"
#include "webshell/executor.h"
#include "webshell/invocation.h"
#include "webshell/legacy_invoke.h"

namespace {

using torvex::webshell::CommandAnswer;

const std::vector<std::string>& called_names() {
  static const auto names = [] {
    std::vector<std::string> out;
    for (const auto& entry : torvex::webshell::command_catalog()) out.emplace_back(entry.name);
    return out;
  }();
  return names;
}

void BM_FindCommand(benchmark::State& state) {
  const auto& names = called_names();
  for (auto _ : state) {
    for (const std::string& name : names) {
      const auto* entry = torvex::webshell::find_command(name);
      benchmark::DoNotOptimize(entry);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_FindCommand)->UseRealTime();

void BM_UnorderedMapFind(benchmark::State& state) {
  std::unordered_map<std::string_view, const torvex::webshell::CatalogEntry*> map;
  for (const auto& entry : torvex::webshell::command_catalog()) map.emplace(entry.name, &entry);
  const auto& names = called_names();
  for (auto _ : state) {
    for (const std::string& name : names) {
      const auto found = map.find(name);
      const auto* entry = found == map.end() ? nullptr : found->second;
      benchmark::DoNotOptimize(entry);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_UnorderedMapFind)->UseRealTime();

TORVEX_BENCH_RATIO(BM_FindCommand, BM_UnorderedMapFind);

struct Rig {
  torvex::test::TempDir dir;
  std::optional<torvex::webshell::ShellHandle> shell;
  std::shared_ptr<torvex::webshell::Executor> executor = std::make_shared<torvex::webshell::Executor>();
  std::optional<torvex::webshell::LegacyInvokeHandler> handler;
};

Rig& rig() {
  static Rig* made = [] {
    ::setenv("TORVEX_HEADLESS", "1", 1);
    auto* r = new Rig;  // kept for the process
    r->shell.emplace(std::filesystem::path(r->dir.path() / "framework.app"),
                     [](const std::string&, const std::string&) -> torvex::foundation::Result<void, std::string> {
                       return {};
                     });
    r->handler.emplace(*r->shell, r->executor);
    if (auto stored = torvex::settings_commands::set_setting(*r->shell, "theme", "dark"); !stored) {
      std::fprintf(stderr, "the setting was not stored: %s\n", stored.error().c_str());
      std::exit(1);
    }
    return r;
  }();
  return *made;
}

bool is_dark(const CommandAnswer& answer) { return answer && answer.value() == "dark"; }

void BM_GetSettingBody(benchmark::State& state) {
  auto& r = rig();
  for (auto _ : state) {
    auto answer = torvex::settings_commands::get_setting(*r.shell, "theme");
    if (!is_dark(answer)) {
      torvex::bench::mark_failed();
      state.SkipWithError("get_setting failed");
    }
  }
}
BENCHMARK(BM_GetSettingBody)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GetSettingThroughHandler(benchmark::State& state) {
  auto& r = rig();
  for (auto _ : state) {
    bool dark = false;
    torvex::webshell::Invocation call("get_setting", std::string(R"({"key":"theme"})"), "main",
                                      [&dark](CommandAnswer answer) { dark = is_dark(answer); });
    if (!r.handler->handle(call) || !dark) {
      torvex::bench::mark_failed();
      state.SkipWithError("get_setting through the handler failed");
    }
  }
}
BENCHMARK(BM_GetSettingThroughHandler)->Unit(benchmark::kMicrosecond)->UseRealTime();

TORVEX_BENCH_RATIO(BM_GetSettingThroughHandler, BM_GetSettingBody);

}  // namespace
