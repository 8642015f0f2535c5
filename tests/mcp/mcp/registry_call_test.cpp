// The registry from the command line (tools/torvex-registry-call), as the
// tests of other languages and people checking a client's view use it.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/database.h"
#include "process_runner/process_runner.h"
#include "support/audio_files.h"
#include "support/build_files.h"
#include "support/piped_program.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tracks.h"

namespace torvex {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs the registry's command-line program as a child process and checks its exit code and the
// JSON it prints. Most tests go through call(), which waits for the program to end and hands back
// its exit code, standard output and standard error. Exit 0 stands for success, 1 for a run with a
// refused call and 2 for a command line the program rejects. The SIGTERM tests need the program
// while it still runs, so they use a piped child that answers line by line. What a test and the
// program share lies in a temporary folder: a file of calls, or a data folder with the library.
process_runner::ProcessExit call(std::vector<std::string> args) {
  return test::run_program(test::build_file(TORVEX_REGISTRY_CALL), std::move(args));
}

TEST(RegistryCallTool, ListsTheToolsAndTheResources) {
  const auto list = call({"list"});
  ASSERT_TRUE(list.success()) << list.standard_error;
  const json tools = json::parse(list.standard_output);
  ASSERT_EQ(tools.size(), 106u);
  EXPECT_EQ(tools[0]["name"], "library_search");
  EXPECT_EQ(tools[105]["name"], "autopilot_skip");
  // The raw text is checked because parsing sorts the keys of an object, which would hide that
  // "name" is written before "description". rfind with position 0 can match at the very start
  // alone, so 0 means "starts with".
  EXPECT_EQ(list.standard_output.rfind(R"([{"name":"library_search","description":)", 0), 0u);

  const auto resources = call({"resources"});
  ASSERT_TRUE(resources.success()) << resources.standard_error;
  const json listed = json::parse(resources.standard_output);
  EXPECT_EQ(listed["resources"].size(), 9u);
  EXPECT_EQ(listed["resourceTemplates"].size(), 1u);
}

TEST(RegistryCallTool, ValidatesLikeTheLocalServerAndExits1OnARefusal) {
  // The string "off" passes for a boolean here. A call that passes is answered with its tier and
  // is not performed.
  const auto passed = call({"validate", "deck_sync", R"({"deck": "a", "enabled": "off"})"});
  EXPECT_TRUE(passed.success()) << passed.standard_error;
  EXPECT_EQ(passed.standard_output, "{\"tier\":\"perform\"}\n");

  // The name is blank and the confirmation is missing as well; the answer speaks of the
  // confirmation alone.
  const auto refused = call({"validate", "crate_create", R"({"name": "  ", "confirm": false})"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(json::parse(refused.standard_output),
            json::parse(R"({"code":-32602,"data":{"code":"confirmation_required","details":{"tool":"crate_create"}},
                            "message":"crate_create requires confirm=true"})"));
}

TEST(RegistryCallTool, BatchesCallsOnOneRegistry) {
  test::TempDir dir;
  // One JSON object per line. The second line gives its arguments by position, ["a"] in place of
  // {"deck": "a"}, and the last one adds its own sleep_ms.
  test::write_file(dir / "calls.jsonl",
                   R"({"tool": "deck_play", "arguments": {"deck": "a"}})"
                   "\n"
                   R"({"tool": "deck_state", "arguments": ["a"]})"
                   "\n"
                   R"({"tool": "nope", "arguments": {}})"
                   "\n"
                   R"({"tool": "playlist_delete", "arguments": {"id": 1, "confirm": true}, "sleep_ms": 20})"
                   "\n");
  const auto r = call({"batch", (dir / "calls.jsonl").string()});
  EXPECT_EQ(r.exit_code, 1) << r.standard_error;  // one line was refused
  const auto answers = test::json_lines(r.standard_output);
  // The count is asserted before the indexing below. Four answers also show that the refusal of
  // the third line does not stop the fourth.
  ASSERT_EQ(answers.size(), 4u);
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ(answers[0], (json{{"tier", "perform"}}));
  EXPECT_EQ(answers[1], (json{{"tier", "read"}}));
  EXPECT_EQ(answers[2]["error"]["message"], "Unknown tool: nope");
  EXPECT_EQ(answers[3], (json{{"tier", "manage"}}));  // 20 ms after the last write
}

TEST(RegistryCallTool, WritesTheStatusWithTheTokenOnlyWhenRevealed) {
  // Without --revealed the token may appear in neither stream, so both are searched before the
  // exact text is compared.
  const auto hidden = call({"status", "--port", "8471", "--token", "s3cr3t", "--enabled"});
  ASSERT_TRUE(hidden.success()) << hidden.standard_error;
  EXPECT_EQ(hidden.standard_output.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(hidden.standard_error.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(hidden.standard_output,
            R"({"enabled":true,"running":false,"server_state":{"state":"disabled"},"port":8471,)"
            R"("token_available":true,"token_revealed":false,"claude_code_snippet":"claude mcp add torvex-dj )"
            R"(--transport http --url http://127.0.0.1:8471/mcp --header \"Authorization: Bearer )"
            "\u2022\u2022\u2022\u2022"
            R"(\""})"
            "\n");

  const auto shown = call({"status", "--port", "9000", "--token", "s3cr3t", "--revealed", "--running"});
  ASSERT_TRUE(shown.success()) << shown.standard_error;
  const json status = json::parse(shown.standard_output);
  EXPECT_EQ(status["server_state"], (json{{"state", "running"}}));
  EXPECT_EQ(status["claude_code_snippet"],
            "claude mcp add torvex-dj --transport http --url http://127.0.0.1:9000/mcp --header "
            "\"Authorization: Bearer s3cr3t\"");

  // A failed bind is a state to report and no failure of the program: it exits 0 and passes the
  // reason on word for word.
  const auto failed = call({"status", "--port", "1", "--bind-failed", "Address already in use"});
  ASSERT_TRUE(failed.success()) << failed.standard_error;
  EXPECT_EQ(json::parse(failed.standard_output)["server_state"],
            (json{{"state", "bind_failed"}, {"reason", "Address already in use"}}));
  // No --token was given in this call, so none is available.
  EXPECT_EQ(json::parse(failed.standard_output)["token_available"], false);

  // A port has 16 bits, so 65535 is the highest; 70000 is rejected as a bad command line, with 2
  // and not 1.
  EXPECT_EQ(call({"status", "--port", "70000"}).exit_code, 2);
}

TEST(RegistryCallTool, PerformsValidatedCallsOnTheLibraryOfADataFolder) {
  test::TempDir dir;
  std::int64_t list = 0;
  {
    // The inner block closes this connection before the program opens the same file. Only the
    // playlist's id is needed afterwards, so it is declared outside.
    auto db = database::Database::open(dir / "music_library.db");
    ASSERT_TRUE(db) << db.error().to_string();
    std::vector<std::int64_t> ids;
    // A new library numbers its tracks 1, 2 and 3, and the calls below write these ids out
    // literally.
    for (int i = 0; i < 3; ++i) {
      models::Track t;
      t.path = "/music/" + std::to_string(i) + ".wav";
      t.title = "Track " + std::to_string(i);
      ids.push_back(*db->insert_track(t));
    }
    list = *db->create_playlist("Set", std::nullopt);
    ASSERT_TRUE(db->add_tracks_to_playlist(list, ids));
  }
  const std::string id = std::to_string(list);
  // After "op" come pairs of a tool and its arguments, performed in order on one library, so
  // answers[i] belongs to pair i and a later call sees what an earlier one stored: playlist_tracks
  // reads the order set by the second reorder, and output_devices the cue device set two calls
  // before.
  const auto r = call({"--data-dir",
                       dir.path().string(),
                       "op",
                       "playlist_reorder",
                       R"({"playlistId": )" + id + R"(, "orderedTrackIds": [3, 1], "confirm": true})",
                       "playlist_reorder",
                       R"({"playlistId": )" + id + R"(, "orderedTrackIds": [2, 3, 1], "confirm": "yes"})",
                       "playlist_tracks",
                       R"({"playlistId": )" + id + "}",
                       "library_all",
                       R"({"limit": 0, "offset": "1"})",
                       "set_cue_device",
                       R"({"name": "  Phones ", "confirm": true})",
                       "set_output_device",
                       R"({"name": "Speakers", "confirm": false})",
                       "output_devices",
                       "{}",
                       "midi_load_map",
                       R"({"map": "/home/u/.ssh/id_rsa", "device": "Pad"})",
                       "prep_duplicates_scan_start",
                       "{}",
                       "fx_delay",
                       R"({"timeMs": 1e300})"});
  // Refused calls make the exit code 1, yet the calls after them are still performed, hence ten
  // answers for ten pairs.
  EXPECT_EQ(r.exit_code, 1) << r.standard_error;
  const auto answers = test::json_lines(r.standard_output);
  ASSERT_EQ(answers.size(), 10u) << r.standard_output;
  // Two ids for a playlist of three tracks are refused as a whole. The second reorder passes all
  // three, and its "yes" counts as a confirmation.
  EXPECT_EQ(answers[0], (json{{"error",
                               "reorder must pass the playlist's full track set exactly once (playlist has 3 "
                               "tracks, got 2)"}}));
  EXPECT_EQ(answers[1], (json{{"ok", true}}));
  // The ids alone are compared, in the order they come; the other fields of a track do not matter
  // here.
  std::vector<std::int64_t> order;
  for (const auto& t : answers[2]["tracks"]) order.push_back(t["id"].get<std::int64_t>());
  EXPECT_EQ(order, (std::vector<std::int64_t>{2, 3, 1}));
  // The limit 0 is raised to 1 and the string "1" is read as the number 1. The page therefore
  // holds one track, while total still counts the three in the library.
  EXPECT_EQ(answers[3]["limit"], 1);
  EXPECT_EQ(answers[3]["offset"], 1);
  EXPECT_EQ(answers[3]["count"], 1);
  EXPECT_EQ(answers[3]["total"], 3);
  // Without --engine there is none: the choice is stored all the same.
  EXPECT_EQ(answers[4], (json{{"applied", false},
                              {"live_error", "realtime engine unavailable"},
                              {"ok", true},
                              {"persisted", "Phones"},
                              {"target", "cue"}}));
  EXPECT_EQ(answers[5]["data"]["code"], "confirmation_required");
  EXPECT_EQ(answers[5]["message"], "set_output_device requires confirm=true");
  // "  Phones " was stored trimmed. The master stays null because set_output_device was refused
  // for its confirm=false and stored nothing.
  EXPECT_EQ(answers[6]["persisted"], (json{{"cue", "Phones"}, {"master", nullptr}}));
  EXPECT_EQ(answers[6]["live"], (json{{"cue", nullptr}, {"master", nullptr}}));
  // The path is absolute, so it is the missing .toml ending that gets it refused.
  EXPECT_EQ(answers[7], (json{{"error", "map path must be an absolute .toml file: /home/u/.ssh/id_rsa"}}));
  // Just the type is checked, as the number of a job is not fixed. The job starts and the next
  // call is answered without waiting for its result.
  EXPECT_TRUE(answers[8]["job_id"].is_number_unsigned()) << answers[8];
  // The huge time is a finite double, and the answer is about the missing engine, not about the
  // number.
  EXPECT_EQ(answers[9], (json{{"error", "realtime engine unavailable"}}));

  // A relative data folder, and on the next line a tool without its arguments, are errors of the
  // command line: 2, before any call is answered.
  EXPECT_EQ(call({"--data-dir", "relative", "op", "playlist_list", "{}"}).exit_code, 2);
  EXPECT_EQ(call({"--data-dir", dir.path().string(), "op", "playlist_list"}).exit_code, 2);
}

// SIGTERM once the call that starts a job has been answered: the job is
// cancelled and awaited, and the program exits 0 as at the end of its
// calls, with no sanitizer report and nothing of it left running. Without
// the wait, the job's thread would go on writing the library while the
// exit destroys its connection and the statics; without the signal's
// hookup, the signal would end the program then and there. Each run on a
// new data folder, which `seed` fills first when given.
void expect_clean_ends_mid_job(const std::string& name, const test::TempDir& dir, const std::string& tool,
                               const std::string& args,
                               const std::function<void(const std::filesystem::path&)>& seed = {}) {
  for (int run = 0; run < 2; ++run) {
    const auto data = dir / "data";
    // The second run must not find the library the first one left, or its job could have less to
    // do.
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    if (seed) seed(data);
    const std::string mark = test::exit_mark("registry-" + name + "-" + std::to_string(run));
    // Kept beside the data folder and not in it, so that emptying the folder for the next run
    // leaves this output alone.
    const auto errors = dir / ("stderr-" + std::to_string(run) + ".txt");
    // The same mark goes to the program and to the exit check below; name and run number keep the
    // marks of different runs apart, as in "registry-import-0" and "registry-import-1".
    test::PipedProgram program(test::build_file(TORVEX_REGISTRY_CALL), {"--data-dir", data.string(), "op", tool, args},
                               {mark}, errors);
    // This line is the proof that the job has started. A signal sent before it could reach the
    // program while it is still starting up, and the test would not cover a job in progress.
    ASSERT_TRUE(program.wait_line([](const std::string& line) { return line.starts_with(R"({"job_id":)"); }, 60s))
        << test::read_file(errors);
    program.signal(SIGTERM);
    test::expect_clean_exit(test::piped_exit(program.wait_exit(60s), errors), mark);
  }
}

TEST(RegistryCallTool, EndsCleanlyAtSigtermInTheMiddleOfAnImport) {
  test::TempDir dir;
  // Lies next to "data", which is deleted before each run, so both runs import the same six files.
  const auto music = dir / "music";
  test::write_tones(music, 6);
  // Gives {"folders":["<dir>/music"]}; dump() escapes whatever the path holds.
  expect_clean_ends_mid_job("import", dir, "prep_import_start", json{{"folders", {music.string()}}}.dump());
}

TEST(RegistryCallTool, EndsCleanlyAtSigtermInTheMiddleOfAnAnalysis) {
  test::TempDir dir;
  const auto tones = test::write_tones(dir / "music", 4);
  // The library is seeded with the tones, so the analysis has tracks to work on, and onlyMissing
  // is false so that none is passed over as done.
  expect_clean_ends_mid_job("analysis", dir, "prep_analyze_start", R"({"onlyMissing": false})",
                            [&](const std::filesystem::path& data) {
                              // This connection closes when the lambda returns, before the program
                              // is started on the same library.
                              auto db = database::Database::open(data / "music_library.db");
                              ASSERT_TRUE(db) << db.error().to_string();
                              for (const auto& tone : tones)
                                ASSERT_TRUE(db->insert_track(test::minimal_track(tone.string())));
                            });
}

}  // namespace
}  // namespace torvex
