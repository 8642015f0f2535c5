// The track and library analysis commands on a library in a private data
// folder, the results checked against the analysis program
// (tools/torvex-analyze) and read back with sqlite3.

#include "analysis_commands/analysis_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "database/database.h"
#include "support/analysable_track.h"
#include "support/build_files.h"
#include "support/log_lines.h"
#include "support/run_program.h"
#include "support/test_shell.h"

namespace torvex::analysis_commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the built analysis program with the analysis name and the file as its two arguments, and
// parses what it prints as JSON. A non-zero exit is recorded together with the program's error
// output, but the function goes on to parse, so a run that printed nothing ends the test with a
// parse exception.
json analyze_tool(const std::string& analysis, const fs::path& file) {
  auto r = test::run_program(test::build_file(TORVEX_ANALYZE_TOOL), {analysis, file.string()});
  EXPECT_EQ(r.exit_code, 0) << r.standard_error;
  return json::parse(r.standard_output);
}

// A NULL comes back as empty text, which the tests use to tell an unset column from a stored
// value.
std::string sql(const fs::path& db, const std::string& query) { return test::sqlite3_text(db.string(), query); }

class AnalysisCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // If the library cannot be opened, the assertion leaves SetUp before db_ is filled, and
    // GoogleTest then skips the test body, so the tests may dereference db_ unchecked.
    auto opened = webshell::open_library(shell_, webshell::kCreatingOpener);
    ASSERT_TRUE(opened) << opened.error();
    db_.emplace(std::move(*opened));
  }
  // Only writes the file; the caller adds the row. The tempo passed here is the one the analysis
  // should find again.
  fs::path track_file(const std::string& name, double bpm = 120.0) {
    const auto path = shell_.temp() / name;
    test::write_analysable_track(path, bpm);
    return path;
  }
  // The name is pasted into the SELECT as it stands, so an expression works as well as a column:
  // "energy IS NULL" yields "1" when it holds.
  std::string column(const std::string& name, std::int64_t id) {
    return sql(shell_.library(), "SELECT " + name + " FROM tracks WHERE id = " + std::to_string(id));
  }
  // A row with a key and tempo of our choosing and no file.
  std::int64_t keyed_row(const std::string& key, std::optional<double> bpm, const std::string& title = "Title") {
    // The title also names the path, so distinct titles give distinct paths. The key is stored as
    // given, which lets tests put in an empty or meaningless one.
    const auto id = test::add_track(*db_, shell_.temp() / (title + ".wav"), title);
    EXPECT_TRUE(db_->update_key(id, key));
    if (bpm) {
      EXPECT_TRUE(db_->update_bpm(id, *bpm));
    }
    return id;
  }

  // Declared before db_ and so destroyed after it: the database closes while the shell that owns
  // its folder still exists.
  test::TestShell shell_;
  std::optional<database::Database> db_;
};

TEST_F(AnalysisCommands, AnalyzeTrackStoresWhatTheAnalysisProgramMeasures) {
  const auto file = track_file("a.wav");
  const auto id = test::add_track(*db_, file);
  auto answer = analyze_track(shell_, id);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(test::json_keys(*answer), (std::vector<std::string>{"bpm", "key", "energy", "loudness_lufs", "loudness_peak_dbtp",
                                                        "analysis_time_ms"}));
  EXPECT_EQ(test::json_keys((*answer)["bpm"]), (std::vector<std::string>{"bpm", "confidence", "method"}));
  EXPECT_EQ(test::json_keys((*answer)["key"]), (std::vector<std::string>{"key", "camelot", "confidence", "key_code"}));
  const auto bpm = analyze_tool("bpm", file);
  const auto key = analyze_tool("key", file);
  const auto loudness = analyze_tool("loudness", file);
  // Checks the program itself against the tempo the file was written with; the comparisons below
  // only show that command and program agree.
  EXPECT_NEAR(bpm["bpm"].get<double>(), 120.0, 1.0);
  EXPECT_EQ((*answer)["bpm"]["bpm"].get<double>(), bpm["bpm"].get<double>());
  EXPECT_EQ((*answer)["key"]["key"], key["key"]);
  EXPECT_EQ((*answer)["key"]["camelot"], key["camelot"]);
  EXPECT_EQ((*answer)["loudness_lufs"].get<double>(), loudness["loudness_lufs"].get<double>());

  // The row holds the key's name (never the Camelot code), the tempo as a
  // 32-bit value, energy and loudness.
  EXPECT_EQ(column("key", id), key["key"].get<std::string>());
  // Near 120 a 32-bit float has steps of about 0.0000076, so rounding alone stays well inside this
  // tolerance, while exact equality with the 64-bit measurement could fail.
  EXPECT_NEAR(std::stod(column("bpm", id)), bpm["bpm"].get<double>(), 1e-4);
  // Energy is compared with the command's own answer, since the program is not asked for it here.
  EXPECT_NEAR(std::stod(column("energy", id)), (*answer)["energy"].get<double>(), 1e-12);
  EXPECT_NEAR(std::stod(column("loudness_lufs", id)), loudness["loudness_lufs"].get<double>(), 1e-9);
}

TEST_F(AnalysisCommands, SingleDetectionsStoreOnlyTheirValue) {
  const auto id = test::add_track(*db_, track_file("b.wav"));
  auto tempo = detect_track_bpm(shell_, id);
  ASSERT_TRUE(tempo) << tempo.error();
  EXPECT_EQ(test::json_keys(*tempo), (std::vector<std::string>{"bpm", "confidence", "method"}));
  EXPECT_NE(column("bpm", id), "");
  // These two checks must come before the key detection below, which fills the key column.
  EXPECT_EQ(column("energy", id), "") << "tempo only";
  EXPECT_EQ(column("key", id), "");
  auto key = detect_track_key(shell_, id);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(column("key", id), (*key)["key"].get<std::string>());
  EXPECT_NE(column("key", id), (*key)["camelot"].get<std::string>());
}

TEST_F(AnalysisCommands, MissingRowsAndFilesAreRefusedWithoutWriting) {
  EXPECT_EQ(analyze_track(shell_, 999).error(), "Query returned no rows");
  EXPECT_EQ(get_harmonic_matches(shell_, 999).error(), "Query returned no rows");
  const auto moved = shell_.temp() / "moved.wav";
  // The row points to a path where no file is ever written, so the lookup succeeds and the file
  // check is what fails.
  const auto id = test::add_track(*db_, moved);
  // The three commands share one signature, so a single loop over their addresses covers them all.
  for (auto* command : {&analyze_track, &detect_track_bpm, &detect_track_key}) {
    EXPECT_EQ(command(shell_, id).error(), "Audio file not found: " + moved.string());
  }
  // Gives "1" only if all three columns are still NULL, so a partial write by any of the refused
  // commands would show.
  EXPECT_EQ(column("bpm IS NULL AND key IS NULL AND energy IS NULL", id), "1");

  test::TestShell unresolved("no data folder");
  EXPECT_EQ(analyze_track(unresolved, 1).error(), "Failed to get app data dir: no data folder");
  EXPECT_EQ(get_db_path(shell_).value(), shell_.library());
}

TEST_F(AnalysisCommands, AFailedKeyDetectionStoresNothingAndAnUnmeasurableLoudnessIsNoFailure) {
  // 1.5 s at 8000 Hz: enough for a tempo, under the 12288 samples a key needs.
  const auto short_file = shell_.temp() / "short.wav";
  // 1.5 s at 8000 Hz makes 12000 samples, 288 fewer than the key detection needs.
  test::write_wav(short_file, test::click_track(120.0, 8000, 1.5, 0.05, 0.6f), 1, 8000);
  const auto id = test::add_track(*db_, short_file);
  // A tempo the 120 BPM clicks would not give: if the command stored its tempo before the key
  // detection failed, 99.0 would be gone.
  ASSERT_TRUE(db_->update_bpm(id, 99.0));
  EXPECT_EQ(analyze_track(shell_, id).error(), "Audio too short for analysis");
  EXPECT_EQ(column("bpm", id), "99.0") << "both detections run before any write";
  EXPECT_EQ(column("energy IS NULL", id), "1");

  // Clicks far below the loudness gate: tempo and key, but no loudness.
  const auto quiet_file = shell_.temp() / "quiet.wav";
  test::write_wav(quiet_file, test::click_track(120.0, 44100, 12.0, 0.05, 1e-4f), 1, 44100);
  const auto quiet = test::add_track(*db_, quiet_file);
  // Seeds a loudness so that the check below can tell a column left alone from one overwritten
  // with NULL.
  ASSERT_TRUE(db_->update_track_loudness(quiet, -9.0, -1.0));
  auto answer = analyze_track(shell_, quiet);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE((*answer)["loudness_lufs"].is_null());
  EXPECT_TRUE((*answer)["loudness_peak_dbtp"].is_null());
  EXPECT_EQ(column("loudness_lufs", quiet), "-9.0") << "the earlier loudness stays";
  EXPECT_NE(column("key", quiet), "");
  EXPECT_NE(column("energy", quiet), "");
}

TEST_F(AnalysisCommands, HarmonicMatchesKeepCompatibleKeysWithinFivePercent) {
  const auto current = keyed_row("A Minor", 100.0, "current");  // 8A: 8A, 9A, 7A, 8B
  struct Candidate {
    const char* key;
    std::optional<double> bpm;
    const char* title;
    bool kept;
  };
  // With the current track at 100, five percent allows 95 to 105 with both ends included, so 94.9
  // and 105.1 fall just outside. A candidate without a tempo is kept on its key alone, and "Am" is
  // dropped because it is not the stored spelling of the key.
  const Candidate candidates[] = {
      {"A Minor", 95.0, "same-95", true},       {"A Minor", 105.0, "same-105", true},
      {"A Minor", 94.9, "same-94.9", false},    {"A Minor", 105.1, "same-105.1", false},
      {"E Minor", std::nullopt, "9A", true},    {"D Minor", 100.0, "7A", true},
      {"C Major", 101.0, "8B", true},           {"F# Minor", 100.0, "11A", false},
      {"Am", 100.0, "spelled-otherwise", false},
  };
  for (const auto& c : candidates) keyed_row(c.key, c.bpm, c.title);
  auto answer = get_harmonic_matches(shell_, current);
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> titles;
  for (const auto& t : *answer) titles.push_back(t["title"].get<std::string>());
  // Same key first, then the next, previous and other-letter neighbours.
  EXPECT_EQ(titles, (std::vector<std::string>{"same-95", "same-105", "9A", "7A", "8B"}));
  EXPECT_TRUE((*answer)[0]["loudness_lufs"].is_null());

  // Without a tempo of its own every compatible candidate stays.
  const auto untimed = keyed_row("A Minor", std::nullopt, "untimed");
  // The seven candidates with a compatible key, now including 94.9 and 105.1, plus "current" make
  // eight; the track asked about is not among its own matches.
  EXPECT_EQ(get_harmonic_matches(shell_, untimed)->size(), 8u);

  // A key never set and a key set to empty text give different errors: this row has none, the next
  // one has "".
  EXPECT_EQ(get_harmonic_matches(shell_, test::add_track(*db_, shell_.temp() / "nokey.wav", "nokey")).error(),
            "Track has no key information");
  EXPECT_EQ(get_harmonic_matches(shell_, keyed_row("", 100.0, "empty")).error(), "Invalid key format");
  EXPECT_EQ(get_harmonic_matches(shell_, keyed_row("Not a key", 100.0, "junk")).error(), "Invalid key format");
}

TEST_F(AnalysisCommands, LibraryRunReportsEachTrackAndCountsFailures) {
  const auto first = test::add_track(*db_, track_file("1.wav"), "one", "A");
  test::add_track(*db_, shell_.temp() / "missing.wav", "two", "B");
  const auto third = test::add_track(*db_, track_file("3.wav", 126.0), "three", "C");
  // Held in an optional so that capturing can end before the checks; the lines are copied out
  // first because reset destroys the object.
  std::optional<test::LogLines> log(std::in_place);
  auto closing = analyze_library(shell_, std::nullopt);
  const auto lines = log->lines();
  log.reset();
  ASSERT_TRUE(closing) << closing.error();
  EXPECT_EQ(foundation::dump_json(*closing),
            R"({"current":3,"total":3,"current_track":"","status":"completed","completed_count":2,"failed_count":1})");
  const auto events = shell_.payloads("analysis:progress");
  // One event ahead of each of the three tracks, then the closing record.
  ASSERT_EQ(events.size(), 4u);
  std::vector<std::tuple<int, int, int>> counts;
  for (const auto& e : events) counts.emplace_back(e["current"], e["completed_count"], e["failed_count"]);
  // The counts are those reached before the named track is analysed: at track 3 the first has
  // succeeded and the missing file has failed. The closing record adds the third track's success.
  EXPECT_EQ(counts, (std::vector<std::tuple<int, int, int>>{{1, 0, 0}, {2, 1, 0}, {3, 1, 1}, {3, 2, 1}}));
  EXPECT_EQ(events[1]["current_track"], "two");
  EXPECT_EQ(events[1]["status"], "analyzing");
  EXPECT_EQ(events[3], *closing);
  for (auto id : {first, third}) EXPECT_NE(column("key", id), "");
  ASSERT_GE(lines.size(), 6u);
  EXPECT_NE(lines[0].find("]: Emitting analysis progress - track 1/3 (one): Ok(())"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "DEBUG: Progress payload: current=1, total=3, current_track=one, status=analyzing, completed=0, failed=0");
}

TEST_F(AnalysisCommands, ANothingToDoRunSendsOnlyTheClosingRecord) {
  keyed_row("A Minor", 120.0, "done");  // tempo and key, no energy or loudness: not selected
  auto closing = analyze_library(shell_, false);
  ASSERT_TRUE(closing) << closing.error();
  const std::string expected =
      R"({"current":0,"total":0,"current_track":"","status":"completed","completed_count":0,"failed_count":0})";
  EXPECT_EQ(foundation::dump_json(*closing), expected);
  const auto events = shell_.payloads("analysis:progress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(foundation::dump_json(events[0]), expected);
  // Forced, the same track is analysed (and fails: it has no file).
  EXPECT_EQ((*analyze_library(shell_, true))["failed_count"], 1);
}

TEST_F(AnalysisCommands, StatsAndListsReadTheLibrary) {
  // With no tracks the averages are null rather than 0, and the key distribution is an empty
  // object.
  EXPECT_EQ(foundation::dump_json(*get_analysis_stats(shell_)),
            R"({"total_tracks":0,"analyzed_bpm":0,"analyzed_key":0,"analyzed_energy":0,"avg_bpm":null,)"
            R"("avg_energy":null,"key_distribution":{}})");
  const auto a = keyed_row("A Minor", 120.0, "a");
  keyed_row("A Minor", 128.0, "b");
  keyed_row("C Major", 124.5, "c");
  ASSERT_TRUE(db_->update_energy(a, 0.5));
  test::add_track(*db_, shell_.temp() / "bare.wav", "bare");
  auto stats = get_analysis_stats(shell_);
  ASSERT_TRUE(stats);
  EXPECT_EQ((*stats)["total_tracks"], 4);
  EXPECT_EQ((*stats)["analyzed_bpm"], 3);
  EXPECT_EQ((*stats)["analyzed_energy"], 1);
  // (120 + 128 + 124.5) / 3 = 124.1666..., whose nearest 32-bit float prints as 124.166664. The
  // row without a tempo counts in the total but not in the mean, which would otherwise be 93.125.
  EXPECT_EQ(foundation::dump_json((*stats)["avg_bpm"]), "124.166664") << "the mean in 32-bit floats";
  EXPECT_EQ((*stats)["avg_energy"], 0.5);
  EXPECT_EQ((*stats)["key_distribution"]["A Minor"], 2);
  EXPECT_EQ((*stats)["key_distribution"]["C Major"], 1);

  const auto titles = [](const webshell::CommandAnswer& answer) {
    std::vector<std::string> out;
    for (const auto& t : *answer) out.push_back(t["title"]);
    return out;
  };
  // Both ends of the range are included, and the order is by rising tempo (120, 124.5, 128), not
  // the order of insertion.
  EXPECT_EQ(titles(get_tracks_by_bpm_range(shell_, 120, 128)), (std::vector<std::string>{"a", "c", "b"}));
  // A range whose lower end exceeds its upper end is answered with an empty list, not an error.
  EXPECT_TRUE(get_tracks_by_bpm_range(shell_, 130, 120)->empty());
  // 0.5 has an exact binary form, so a range of a single point can match it.
  EXPECT_EQ(titles(get_tracks_by_energy_range(shell_, 0.5, 0.5)), (std::vector<std::string>{"a"}));
  EXPECT_EQ(titles(get_tracks_by_key(shell_, "A Minor")), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(get_tracks_by_key(shell_, "Am")->empty());
}

}  // namespace
}  // namespace torvex::analysis_commands
