// The mapping file store and the message path of the controller maps.
//
// - Loading every map (the seven built-in maps and 50 user files in a real
//   folder) against toml++ parsing the same texts alone: what reading,
//   ordering, validating and overriding add to the parse.
// - Finding the bindings of a control-change message on the 67-binding
//   Kontrol S2 MK3 map and extracting their values, against a bare loop
//   over the same bindings' kind, channel and number: the lookup allocates
//   nothing.

#include <benchmark/benchmark.h>

#include <toml++/toml.h>

#include <string>
#include <vector>

#include "midi_config/midi_config.h"
#include "midi_mapping/midi_mapping.h"
#include "ratio_report.h"
#include "support/temp_dir.h"

namespace {

using namespace torvex;

// The built-in maps and 50 user maps made from them under new device names.
struct Folder {
  test::TempDir data;
  std::vector<std::string> texts;

  Folder() {
    const auto dir = midi_config::mappings_dir(data.path());
    std::filesystem::create_directories(dir);
    for (const auto& b : midi_config::bundled_maps()) texts.emplace_back(b.text);
    const auto& maps = midi_config::bundled_maps();
    for (int k = 0; k < 50; ++k) {
      std::string text(maps[static_cast<std::size_t>(k) % maps.size()].text);
      if (static_cast<std::size_t>(k) % maps.size() == 5)
        text = std::string(maps[0].text);  // the placeholder has no bindings
      const auto at = text.find("device_name = \"");
      text.insert(at + 15, "User " + std::to_string(k) + " ");
      test::write_file(dir / ("user-" + std::to_string(k) + ".toml"), text);
      texts.push_back(std::move(text));
    }
  }
};

Folder& folder() {
  static Folder f;
  return f;
}

void BM_LoadAll(benchmark::State& state) {
  Folder& f = folder();
  for (auto _ : state) {
    auto maps = midi_config::load_all(f.data.path());
    benchmark::DoNotOptimize(maps.data());
    if (maps.size() != 57) state.SkipWithError("maps missing");
  }
}
BENCHMARK(BM_LoadAll)->Unit(benchmark::kMillisecond);

void BM_TomlParseSameTexts(benchmark::State& state) {
  Folder& f = folder();
  for (auto _ : state) {
    for (const auto& text : f.texts) {
      toml::table table = toml::parse(text);
      benchmark::DoNotOptimize(&table);
    }
  }
}
BENCHMARK(BM_TomlParseSameTexts)->Unit(benchmark::kMillisecond);

const midi_mapping::MappingConfig& s2_map() {
  static const midi_mapping::MappingConfig map = midi_config::bundled_defaults().at(4);
  return map;
}

// The deck B filter: the 26th binding of 67.
const midi_mapping::MidiEvent kFilter = midi_mapping::MidiEvent::control_change(23, 100, 1);

void BM_FindAndExtract(benchmark::State& state) {
  const auto& map = s2_map();
  std::vector<const midi_mapping::MidiMapping*> found;
  found.reserve(map.mappings.size());
  for (auto _ : state) {
    map.find_mappings(kFilter, found);
    double sum = 0.0;
    for (const auto* m : found) sum += m->extract_value(kFilter).value_or(0.0);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_FindAndExtract);

// The same records, compared field by field with nothing else done.
void BM_BareLoop(benchmark::State& state) {
  const auto& mappings = s2_map().mappings;
  const auto kind = static_cast<midi_mapping::MidiEventType>(kFilter.kind);
  for (auto _ : state) {
    int hits = 0;
    for (const auto& m : mappings) {
      hits += (m.event_type == kind && m.channel == kFilter.channel && m.note_or_cc == kFilter.number);
    }
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_BareLoop);

TORVEX_BENCH_RATIO(BM_LoadAll, BM_TomlParseSameTexts);
TORVEX_BENCH_RATIO(BM_FindAndExtract, BM_BareLoop);

}  // namespace
