// Smart crates on a large library: compiling a nested rule tree, listing and
// counting its tracks, and building the crate tree when many crates are
// smart. The library (50 000 tracks, tags on most of them) is generated once
// per process and written in one transaction through a plain connection.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <array>
#include <memory>
#include <random>

#include "crate_ops/crate_ops.h"
#include "database/database.h"
#include "ratio_report.h"
#include "smart_playlist/smart_playlist.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using torvex::database::Database;
namespace sp = torvex::smart_playlist;

// Row ids matter elsewhere: fill links tags to track ids 1 to kTracks, and TreeLibrary picks its
// members from the same range.
constexpr int kTracks = 50'000;
// Tag ids are drawn as 1 + pick(kTags), so they run from 1 to 20, in the order in which fill
// inserts the names.
constexpr int kTags = 20;

// Three levels, ten conditions: bpm, (genre | tag | camelot), not (title |
// artist), energy, year, fingerprint, duration.
const char* const kNestedRules = R"({
  "type": "group", "operator": "and", "rules": [
    {"type": "condition", "field": "bpm", "operator": "between", "value": {"min": 118, "max": 132}},
    {"type": "group", "operator": "or", "rules": [
      {"type": "condition", "field": "genre", "operator": "in", "value": ["House", "Deep House", "Techno"]},
      {"type": "condition", "field": "tag", "operator": "equals", "value": " Warm Up "},
      {"type": "condition", "field": "camelot", "operator": "compatible_with", "value": "8A"}
    ]},
    {"type": "not", "rule": {"type": "group", "operator": "or", "rules": [
      {"type": "condition", "field": "title", "operator": "contains", "value": "remix"},
      {"type": "condition", "field": "artist", "operator": "starts_with", "value": "DJ "}
    ]}},
    {"type": "condition", "field": "energy", "operator": "greater_than_or_equal", "value": 0.3},
    {"type": "condition", "field": "year", "operator": "greater_than_or_equal", "value": 2000},
    {"type": "condition", "field": "has_fingerprint", "operator": "equals", "value": true},
    {"type": "condition", "field": "duration", "operator": "less_than_or_equal", "value": 600}
  ]})";

// The members are destroyed in reverse order, so the database handle closes before the directory
// object goes.
struct Library {
  torvex::test::TempDir dir;
  std::optional<Database> db;
  std::int64_t smart_crate = 0;
};

// Takes the results of exec, prepare and step alike: OK, DONE and ROW all pass, and anything else
// throws with SQLite's text. That text belongs to the connection's latest call, so check must come
// directly after the call it judges.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(fmt::format("sqlite: {}", sqlite3_errmsg(db)));
  }
}

// Needs the file and its tables to exist already, since the open flags do not include
// SQLITE_OPEN_CREATE. A failing statement ends in an exception from check and leaves the
// transaction uncommitted.
void fill(const std::filesystem::path& path) {
  static constexpr std::array<const char*, 12> kGenres{"House",       "Deep House", "Techno",  "Trance",
                                                       "Drum & Bass", "Dubstep",    "Hip Hop", "Pop",
                                                       "Ambient",     "Disco",      "Electro", "Breaks"};
  static constexpr std::array<const char*, 24> kKeys{
      "B Major",  "G# Minor", "Gb Major", "D# Minor", "Db Major", "A# Minor", "Ab Major", "F Minor",
      "Eb Major", "C Minor",  "Bb Major", "G Minor",  "F Major",  "D Minor",  "C Major",  "A Minor",
      "G Major",  "E Minor",  "D Major",  "B Minor",  "A Major",  "F# Minor", "E Major",  "C# Minor"};
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  // Closes the connection on a normal return and also when check throws halfway through.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> closer(db, &sqlite3_close_v2);
  // The fixed seed gives the same library on each run with the same standard library. Both lambdas
  // draw from this one generator, so adding, removing or moving a draw changes the values that
  // follow it, and with them the number of tracks the rules select.
  std::mt19937 rng(42);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };

  // Without an explicit transaction, SQLite would commit each of the inserts below on its own.
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO tracks (path, title, artist, album, year, genre, track_number, duration, "
                           "file_size, fingerprint, bpm, key, energy, added_at, play_count) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
                           -1, &ins, nullptr),
        db);
  for (int i = 0; i < kTracks; ++i) {
    // The index in the file name keeps the paths distinct, while the folders repeat every 500
    // tracks: track 1234 becomes /music/234/01234.flac.
    const std::string p = fmt::format("/music/{:03}/{:05}.flac", i % 500, i);
    // Every ninth title and every eleventh artist carry the words that the negated group of the
    // nested rules looks for. Track 99 has both: "Track 99 (Club Remix)" by "DJ Artist 99".
    const std::string title = fmt::format("Track {}{}", i, i % 9 == 0 ? " (Club Remix)" : "");
    const std::string artist = fmt::format("{}Artist {}", i % 11 == 0 ? "DJ " : "", i % 700);
    const std::string album = fmt::format("Album {}", i % 3000);
    // SQLITE_TRANSIENT makes SQLite copy the text. The strings end with this pass of the loop,
    // while a binding stays in the statement after sqlite3_reset. The genre and key names are
    // literals and can be bound as static.
    sqlite3_bind_text(ins, 1, p.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, artist.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, album.c_str(), -1, SQLITE_TRANSIENT);
    // Years run from 1985 to 2025, so the nested rules' bound of 2000 admits 26 of the 41 possible
    // values.
    sqlite3_bind_int(ins, 5, 1985 + pick(41));
    sqlite3_bind_text(ins, 6, kGenres[static_cast<std::size_t>(pick(12))], -1, SQLITE_STATIC);
    sqlite3_bind_int(ins, 7, 1 + i % 12);
    sqlite3_bind_double(ins, 8, uniform(90, 720));
    sqlite3_bind_int64(ins, 9, 10'000'000 + i);
    // About seven tracks in ten get a fingerprint, which gives the has_fingerprint condition rows
    // of both kinds.
    if (pick(10) < 7) {
      const std::string fp = fmt::format("AQAD{:08x}", i);
      sqlite3_bind_text(ins, 10, fp.c_str(), -1, SQLITE_TRANSIENT);
    } else {
      // The null has to be bound explicitly: sqlite3_reset keeps the old bindings, so the track
      // would otherwise inherit the fingerprint of an earlier row.
      sqlite3_bind_null(ins, 10);
    }
    // Tempos are spread evenly over 80 to 180, so the nested rules' window of 118 to 132 takes
    // about 14 percent of the tracks.
    sqlite3_bind_double(ins, 11, uniform(80, 180));
    sqlite3_bind_text(ins, 12, kKeys[static_cast<std::size_t>(pick(24))], -1, SQLITE_STATIC);
    sqlite3_bind_double(ins, 13, uniform(0, 1));
    sqlite3_bind_text(ins, 14, "2026-06-01T12:00:00+00:00", -1, SQLITE_STATIC);
    sqlite3_bind_int(ins, 15, pick(50));
    check(sqlite3_step(ins), db);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  // The first tag is named "warm up", while the nested rules ask for " Warm Up ", which differs in
  // case and in the spaces around it.
  for (int t = 0; t < kTags; ++t) {
    const std::string sql =
        fmt::format("INSERT INTO tags (name, created_at) VALUES ('{}', '2026-06-01T12:00:00+00:00')",
                    t == 0 ? "warm up" : fmt::format("tag {}", t));
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
  }
  sqlite3_stmt* link = nullptr;
  check(
      sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO track_tags (track_id, tag_id) VALUES (?1, ?2)", -1, &link, nullptr),
      db);
  for (int i = 1; i <= kTracks; ++i) {
    // A track draws zero, one or two tags, so about a third stay untagged. Two draws can hit the
    // same tag, and OR IGNORE lets such a repeated pair pass instead of failing the fill.
    for (int n = pick(3); n > 0; --n) {
      sqlite3_bind_int(link, 1, i);
      sqlite3_bind_int(link, 2, 1 + pick(kTags));
      check(sqlite3_step(link), db);
      sqlite3_reset(link);
    }
  }
  sqlite3_finalize(link);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
}

// The library is built by the first caller and shared from then on. Benchmarks fetch it before
// their timing loop, so its cost stays out of the results, and those that only compile rules never
// ask for it.
Library& library() {
  static Library* lib = [] {
    static Library l;
    const auto path = l.dir / "music_library.db";
    // The order is fixed: Database::open comes first because fill needs an existing file with its
    // tables, and the crate is then created in the filled library. A failure in either value()
    // call throws.
    l.db.emplace(Database::open(path).value());
    fill(path);
    l.smart_crate =
        torvex::crate_ops::create_crate(*l.db, "Nested", std::nullopt, std::nullopt, json::parse(kNestedRules)).value();
    return &l;
  }();
  return *lib;
}

// Reads the JSON text anew in each pass. The difference from BM_CompileNestedRules, which builds
// its query from a tree parsed once, is therefore the cost of deserialize.
void BM_ReadAndCompileNestedRules(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = sp::RuleNode::deserialize(kNestedRules);
    auto compiled = sp::QueryBuilder::build_query(*tree);
    benchmark::DoNotOptimize(compiled);
  }
}
BENCHMARK(BM_ReadAndCompileNestedRules);

void BM_CompileNestedRules(benchmark::State& state) {
  const auto tree = sp::RuleNode::deserialize(kNestedRules).value();
  for (auto _ : state) {
    auto compiled = sp::QueryBuilder::build_query(tree);
    benchmark::DoNotOptimize(compiled);
  }
}
BENCHMARK(BM_CompileNestedRules);

// The whole answer of a smart crate's track list: read the stored rules,
// compile, query, map every track and build the JSON answer.
void BM_SmartCrateTrackList(benchmark::State& state) {
  // Fetched ahead of the loop, so that a first call does not count the generation of 50 000 tracks
  // as part of an answer.
  auto& lib = library();
  std::size_t count = 0;
  for (auto _ : state) {
    auto answer = torvex::crate_ops::crate_tracks_json(*lib.db, lib.smart_crate, false);
    // Each pass overwrites the count. The crate does not change between passes, so the last value
    // can stand for all of them in the counter.
    count = (*answer)["count"].get<std::size_t>();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["tracks"] = static_cast<double>(count);
}
BENCHMARK(BM_SmartCrateTrackList)->Unit(benchmark::kMillisecond);

// A loose smart crate that selects more than half of the library: the cost
// of mapping tracks and building the answer dominates.
const char* const kWideRules = R"({"type":"group","operator":"or","rules":[
    {"type":"condition","field":"genre","operator":"in","value":["House","Deep House","Techno"]},
    {"type":"condition","field":"energy","operator":"greater_than_or_equal","value":0.5}]})";

void BM_EvaluateWideRules(benchmark::State& state) {
  auto& lib = library();
  // Three of twelve genres match a quarter of the tracks and the energy bound matches half. Joined
  // by "or", they leave out about 0.75 * 0.5 = 0.375, so some 31 000 of the 50 000 tracks are
  // selected.
  const auto tree = sp::RuleNode::deserialize(kWideRules).value();
  for (auto _ : state) {
    auto tracks = sp::evaluate_rules(tree, *lib.db);
    benchmark::DoNotOptimize(tracks);
  }
}
BENCHMARK(BM_EvaluateWideRules)->Unit(benchmark::kMillisecond);

void BM_SmartCrateTrackListWide(benchmark::State& state) {
  auto& lib = library();
  // The benchmark library may call this function several times while it settles the number of
  // iterations. The static keeps those calls on one crate instead of adding another "Wide" each
  // time.
  static const std::int64_t wide =
      torvex::crate_ops::create_crate(*lib.db, "Wide", std::nullopt, std::nullopt, json::parse(kWideRules)).value();
  std::size_t count = 0;
  for (auto _ : state) {
    auto answer = torvex::crate_ops::crate_tracks_json(*lib.db, wide, false);
    count = (*answer)["count"].get<std::size_t>();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["tracks"] = static_cast<double>(count);
}
BENCHMARK(BM_SmartCrateTrackListWide)->Unit(benchmark::kMillisecond);

// Serves in two ratios: measured against the bare statement it shows what evaluate_rules adds to
// SQLite, and as the anchor of BM_SmartCrateTrackList it shows what the crate's JSON answer adds
// to the evaluation.
void BM_EvaluateNestedRules(benchmark::State& state) {
  auto& lib = library();
  const auto tree = sp::RuleNode::deserialize(kNestedRules).value();
  for (auto _ : state) {
    auto tracks = sp::evaluate_rules(tree, *lib.db);
    benchmark::DoNotOptimize(tracks);
  }
}
BENCHMARK(BM_EvaluateNestedRules)->Unit(benchmark::kMillisecond);

void BM_CountNestedRules(benchmark::State& state) {
  auto& lib = library();
  const auto tree = sp::RuleNode::deserialize(kNestedRules).value();
  for (auto _ : state) {
    // Uses the same rules and library as BM_EvaluateNestedRules, but asks for the number of
    // matches instead of the tracks.
    auto n = sp::count_matching_tracks(tree, *lib.db);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_CountNestedRules)->Unit(benchmark::kMillisecond);

// Baseline: the compiled statement stepped on a plain connection, each row's
// 26 columns touched but not mapped into records.
void BM_CompiledStatementOnBareSqlite(benchmark::State& state) {
  auto& lib = library();
  const auto tree = sp::RuleNode::deserialize(kNestedRules).value();
  // Compiled once outside the loop, so the baseline pays nothing for building the query. The pair
  // holds the WHERE text and the values for its placeholders.
  const auto compiled = sp::QueryBuilder::build_query(tree).value();
  const std::string sql = fmt::format(
      "SELECT id, path, title, artist, album, album_artist, year, genre, track_number, duration, bitrate, "
      "sample_rate, codec, file_size, fingerprint, musicbrainz_id, artwork_path, bpm, key, energy, added_at, "
      "play_count, stems_model, color_label, loudness_lufs, loudness_peak_dbtp FROM tracks WHERE {} "
      "ORDER BY artist, album, track_number",
      compiled.first.str());
  sqlite3* db = nullptr;
  // A second connection to the file that the library's own handle also holds open. NOMUTEX drops
  // SQLite's lock on the connection, which is used by this thread alone.
  sqlite3_open_v2((lib.dir / "music_library.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    // Prepared and finalized within each pass, so SQLite's parsing and planning of the statement
    // count towards the baseline.
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    int idx = 0;
    for (const auto& p : compiled.second) {
      // SQLite numbers parameters from 1, so the index moves before the bind. The values must be
      // bound in the order of the vector, which is the order of the placeholders.
      ++idx;
      if (const auto* d = std::get_if<double>(&p)) sqlite3_bind_double(stmt, idx, *d);
      if (const auto* i = std::get_if<std::int64_t>(&p)) sqlite3_bind_int64(stmt, idx, *i);
      // No copy is needed, because the compiled pair outlives the statement.
      if (const auto* s = std::get_if<std::string>(&p)) sqlite3_bind_text(stmt, idx, s->c_str(), -1, SQLITE_STATIC);
    }
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // Asking for the size makes SQLite produce the value, and a number is turned into text for
      // it. The bound of 26 must follow the number of columns in the SELECT above.
      for (int c = 0; c < 26; ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
    }
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
}
BENCHMARK(BM_CompiledStatementOnBareSqlite)->Unit(benchmark::kMillisecond);
TORVEX_BENCH_RATIO(BM_EvaluateNestedRules, BM_CompiledStatementOnBareSqlite);
TORVEX_BENCH_RATIO(BM_SmartCrateTrackList, BM_EvaluateNestedRules);
TORVEX_BENCH_RATIO(BM_SmartCrateTrackListWide, BM_EvaluateWideRules);

// 500 crates in a tree three levels deep, every fifth one smart with a rule
// of its own (genre, tempo window, key), the manual ones holding 20 members.
struct TreeLibrary {
  // Adds its crates to the shared library and keeps only a pointer to that database, so it owns
  // nothing that needs closing.
  TreeLibrary() {
    auto& lib = library();
    db = &*lib.db;
    // A copy of the big library would take long to build; the tree goes into
    // the same library, so its crates sit beside the nested smart crate.
    std::vector<std::int64_t> ids;
    for (int k = 0; k < 500; ++k) {
      std::optional<std::int64_t> parent;
      // Crates 0 to 9 are roots, 10 to 99 hang below them, and the rest hang below those 90. Crate
      // 123 goes under crate 10 + 33 = 43, which itself lies under crate 3. The parent's index is
      // always lower than k, so its id is already in the list.
      if (k >= 10) parent = ids[static_cast<std::size_t>(k < 100 ? k % 10 : 10 + k % 90)];
      std::optional<json> rules;
      if (k % 5 == 4) {
        // The window is always ten BPM wide and moves with k, as does the key. Crate 14 asks for
        // 94 to 104 BPM and for 3A or 3B.
        rules = json{{"type", "group"},
                     {"operator", "and"},
                     {"rules",
                      {{{"type", "condition"},
                        {"field", "bpm"},
                        {"operator", "between"},
                        {"value", {{"min", 80 + k % 90}, {"max", 90 + k % 90}}}},
                       {{"type", "condition"},
                        {"field", "camelot"},
                        {"operator", "in"},
                        {"value", {fmt::format("{}A", 1 + k % 12), fmt::format("{}B", 1 + k % 12)}}}}}};
      }
      // As 37 and 500 share no factor, the 500 names are all different, but they do not come in
      // order of creation: crate 1 is "Crate 037" and crate 14 is "Crate 018".
      ids.push_back(
          torvex::crate_ops::create_crate(*db, fmt::format("Crate {:03}", (k * 37) % 500), parent, std::nullopt, rules)
              .value());
      if (!rules) {
        std::vector<std::int64_t> members;
        // The ids of one crate lie 13 apart and so do not repeat: crate 0 holds tracks 1, 14, 27
        // and so on up to 248. Adding 1 after the remainder keeps them within 1 to kTracks.
        for (int m = 0; m < 20; ++m) members.push_back(1 + (k * 97 + m * 13) % kTracks);
        (void)torvex::crate_ops::crate_edit_tracks(*db, ids.back(), torvex::crate_ops::EditAction::Add, members);
      }
    }
  }
  const Database* db = nullptr;
};

void BM_CrateTree500With100Smart(benchmark::State& state) {
  // Built on the first call only, as a second construction would add another 500 crates to the
  // shared library. This benchmark is registered last, so in the default order the others have run
  // before the tree is added.
  static TreeLibrary tree_lib;
  std::size_t listed = 0;
  for (auto _ : state) {
    auto tree = torvex::crate_ops::crate_tree_json(*tree_lib.db);
    listed = (*tree)["count"].get<std::size_t>();
    benchmark::DoNotOptimize(tree);
  }
  state.counters["crates"] = static_cast<double>(listed);
}
BENCHMARK(BM_CrateTree500With100Smart)->Unit(benchmark::kMillisecond);

}  // namespace
