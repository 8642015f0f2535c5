// The shell's command table: its 193 names by module and route, and the
// exact match of a called name.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "webshell/legacy_invoke.h"

namespace torvex::webshell {
namespace {

// Checks the command table from three sides: how its entries are grouped and counted, how a
// command's arguments read as text, and which names the lookup accepts. The first test folds the
// table into one row for each run of a module and compares the rows with a literal list. The
// second renders chosen commands through signature(), which relies on find_command, and the third
// gives find_command the table's own names and then near misses. The tests share no state beyond
// the table they read.
struct ModuleCount {
  std::string module;
  int total, direct, sync, async;
  // The defaulted comparison covers the module name and all four counts, and it is what lets two
  // whole vectors of rows be compared in one expectation.
  bool operator==(const ModuleCount&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a row that differs prints as "audio
// 25/18/7/0" instead of raw bytes.
void PrintTo(const ModuleCount& m, std::ostream* os) {
  *os << m.module << " " << m.total << "/" << m.direct << "/" << m.sync << "/" << m.async;
}

TEST(Catalog, HoldsTheCommandsOfTheTwentyFiveModulesInTheirOrder) {
  const auto catalog = command_catalog();
  // Fatal, because front() and back() below are undefined on an empty table. A new command changes
  // this size, one route total and its module's row together.
  ASSERT_EQ(catalog.size(), 193u);
  std::vector<ModuleCount> modules;
  std::map<Route, int> routes;
  std::set<std::string_view> names;
  for (const CatalogEntry& entry : catalog) {
    // A row opens whenever the module differs from the previous entry's. A module split into two
    // runs therefore yields two rows and fails the comparison, which counting by module name alone
    // would hide. The empty() test comes first because back() needs an element.
    if (modules.empty() || modules.back().module != entry.module) modules.push_back({std::string(entry.module), 0, 0, 0, 0});
    ModuleCount& m = modules.back();
    ++m.total;
    // The conditional yields the counter itself, not a copy, so the increment lands in the row.
    // Whatever is neither Direct nor Sync counts as async.
    ++(entry.route == Route::Direct ? m.direct : entry.route == Route::Sync ? m.sync : m.async);
    ++routes[entry.route];
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name << " twice";
  }
  // The three totals add up to the table's size: 18 + 67 + 108 = 193.
  EXPECT_EQ(routes[Route::Direct], 18);
  EXPECT_EQ(routes[Route::Sync], 67);
  EXPECT_EQ(routes[Route::Async], 108);
  const std::vector<ModuleCount> expected = {
      {"audio", 25, 18, 7, 0},      {"mixer", 10, 0, 0, 10},       {"effects", 18, 0, 0, 18},
      {"loop", 6, 0, 0, 6},         {"cue", 6, 0, 5, 1},           {"beatgrid", 4, 0, 0, 4},
      {"waveform", 4, 0, 3, 1},     {"recording", 4, 0, 0, 4},     {"analysis", 9, 0, 0, 9},
      {"auto_dj", 7, 0, 0, 7},      {"database", 6, 0, 6, 0},      {"search", 9, 0, 0, 9},
      {"playlist", 11, 0, 11, 0},   {"smart_playlist", 7, 0, 7, 0}, {"duplicate", 7, 0, 0, 7},
      {"album_art", 6, 0, 0, 6},    {"stats", 10, 0, 0, 10},       {"musicbrainz", 8, 0, 0, 8},
      {"fingerprint", 6, 0, 6, 0},  {"import", 3, 0, 3, 0},        {"export", 3, 0, 0, 3},
      {"tag", 4, 0, 2, 2},          {"settings", 5, 0, 5, 0},      {"midi", 12, 0, 12, 0},
      {"mcp", 3, 0, 0, 3}};
  EXPECT_EQ(modules, expected) << "each module's commands stand together, in the catalog's order";
  EXPECT_EQ(catalog.front().name, "init_audio_player");
  EXPECT_EQ(catalog.back().name, "set_mcp_token_revealed");
}

// The keys and kinds the console shows, in reading order.
std::string signature(std::string_view name) {
  // An unknown name becomes "(none)", so a command dropped from the table shows up as a text
  // mismatch and not as a null dereference.
  const CatalogEntry* entry = find_command(name);
  if (!entry) return "(none)";
  std::string out = std::string(route_name(entry->route)) + ":";
  // Each argument brings its own leading space, so a command without arguments ends right at the
  // colon, as in "async:". A kind ending in "?" marks a key that may be left out.
  for (const CatalogArg& arg : entry->args) out += " " + std::string(arg.key) + "=" + std::string(arg.kind);
  return out;
}

TEST(Catalog, ArgumentsAreTheJsonKeysInReadingOrderWithoutHandlesOrStates) {
  EXPECT_EQ(signature("add_cue_point"),
            "sync: trackId=i64 position=f64 cueType=CueType hotCueNum=u8? label=string? color=string?");
  EXPECT_EQ(signature("set_loop_region"),
            "async: trackId=string startTime=f64 endTime=f64 enabled=bool deck=string?")
      << "the loop commands take the track id as text";
  EXPECT_EQ(signature("analyze_track"), "async: trackId=i64");
  EXPECT_EQ(signature("resolve_duplicate_group"), "async: groupId=string keepTrackId=string");
  EXPECT_EQ(signature("get_recent_plays"), "async: limit=u64");
  EXPECT_EQ(signature("get_top_tracks"), "async: limit=u64?");
  EXPECT_EQ(signature("set_reverb"), "async: mix=f32? roomSize=f32? damping=f32?");
  EXPECT_EQ(signature("reorder_playlist_tracks"), "sync: playlistId=i64 trackPositions=[i64,i32][]");
  EXPECT_EQ(signature("load_deck_audio"), "direct: deck=string path=string autoplay=bool");
  EXPECT_EQ(signature("run_realtime_stress_probe"), "direct: durationSeconds=u64");
  EXPECT_EQ(signature("export_library"), "async: config=ExportConfig") << "dbState is a state";
  EXPECT_EQ(signature("get_mixer_state"), "async:");
  EXPECT_EQ(signature("get_export_formats"), "async:") << "its glue only hands it to its future";
  EXPECT_EQ(signature("create_smart_playlist"), "sync: name=string rules=SmartPlaylistRules");
  EXPECT_EQ(signature("create_smart_playlist_v2"), "sync: name=string rules=RuleNode description=string?");
}

TEST(Catalog, ANameMatchesOnlyWhole) {
  for (const CatalogEntry& entry : command_catalog()) {
    const CatalogEntry* found = find_command(entry.name);
    // Fatal, since the next line dereferences the result.
    ASSERT_NE(found, nullptr) << entry.name;
    EXPECT_EQ(found->name, entry.name);
  }
  // The explicit length of 10 keeps the trailing NUL after the nine letters. Built from the bare
  // literal, the string would stop at the NUL, equal the real "play_deck" and be found.
  for (const std::string& name : std::vector<std::string>{"Play_deck", "play_deck ", " play_deck", "play_deckx", "play_dec", "PLAY_DECK",
                                 "", "play_deck\n", std::string("play_deck\0", 10), "get_settings", "set_tempo"}) {
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  }
}

}  // namespace
}  // namespace torvex::webshell
