// The executor from the command line (tools/torvex-tool-call): a call is
// first admitted as the local server admits it, unless --raw.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/database.h"
#include "process_runner/process_runner.h"
#include "support/audio_files.h"
#include "support/build_files.h"
#include "support/http_stand_in.h"
#include "support/piped_program.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tracks.h"
#include "support/wait.h"

namespace torvex {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The tool on the data folder, fed `input` on its standard input.
process_runner::ProcessExit tool_call(const test::TempDir& dir, const std::string& input, bool raw) {
  const auto lines = dir.path() / "calls.jsonl";
  std::ofstream(lines) << input;
  return test::run_program(
      "/bin/sh", {"-c", raw ? R"(exec "$0" --data-dir "$1" --raw < "$2")" : R"(exec "$0" --data-dir "$1" < "$2")",
                  test::build_file(TORVEX_TOOL_CALL), (dir.path() / "data").string(), lines.string()});
}

const std::string kCalls = R"({"name": "nope", "arguments": {}}
{"name": "library_all", "arguments": {"limit": "20"}}
{"name": "camelot_for_key", "arguments": {"key": "A Minor"}}
{"name": "playlist_delete", "arguments": {"id": 1, "confirm": false}}
)";

TEST(ToolCallTool, AdmitsEachCallAsTheLocalServerDoesThenAnswersThroughTheExecutor) {
  test::TempDir dir;
  const auto run = tool_call(dir, kCalls, false);
  ASSERT_TRUE(run.success()) << run.standard_error;
  const auto got = test::json_lines(run.standard_output);
  ASSERT_EQ(got.size(), 4u) << run.standard_output;
  EXPECT_EQ(got[0]["refused"]["code"], -32601);
  EXPECT_EQ(got[1]["value"]["limit"], 20) << got[1];  // coerced to an integer first
  EXPECT_EQ(got[1]["value"]["total"], 0);
  EXPECT_EQ(got[2]["value"]["key"], "A Minor") << got[2];
  EXPECT_EQ(got[3]["refused"]["data"]["code"], "confirmation_required") << got[3];
}

TEST(ToolCallTool, RawCallsGoStraightToTheExecutor) {
  test::TempDir dir;
  const auto run = tool_call(dir, kCalls, true);
  ASSERT_TRUE(run.success()) << run.standard_error;
  const auto got = test::json_lines(run.standard_output);
  ASSERT_EQ(got.size(), 4u) << run.standard_output;
  EXPECT_EQ(got[0]["error"], "tool 'nope' is registered but not yet wired for the in-app copilot");
  EXPECT_EQ(got[1]["value"]["limit"], 200) << got[1];  // only a JSON integer counts
  EXPECT_TRUE(got[3].contains("value") || got[3].contains("error")) << got[3];
}

// An exit waits for the workers, which would otherwise go on reading the
// keychain, the settings and the library while the statics are destroyed
// (a use after free the address sanitizer reports, or a fault), and ends
// their child processes. The calls are raw: the write rate limit would
// refuse the second of two job starts made at once. Several runs: the
// window is short.
// `seed`, when given, fills each run's new data folder first.
void expect_clean_ends(const std::string& name, const std::string& input, const test::TempDir& dir,
                       const std::function<void(const std::filesystem::path&)>& seed = {}) {
  const auto lines = dir.path() / "calls.jsonl";
  std::ofstream(lines) << input;
  for (int run = 0; run < 4; ++run) {
    std::filesystem::remove_all(dir.path() / "data");
    if (seed) seed(dir.path() / "data");
    const std::string mark = test::exit_mark(name + "-" + std::to_string(run));
    const auto ended = test::run_marked(mark, test::build_file(TORVEX_TOOL_CALL),
                                        {"--data-dir", (dir.path() / "data").string(), "--raw"}, lines.string());
    test::expect_clean_exit(ended, mark);
    EXPECT_EQ(ended.standard_output.find("\"error\""), std::string::npos) << ended.standard_output;
  }
}

TEST(ToolCallTool, EndsCleanlyRightAfterStartingAnAnnouncementAndAnEnrichment) {
  test::TempDir dir;
  expect_clean_ends("announce-enrich", R"({"name": "announce", "arguments": {"text": "Next up, a long one"}}
{"name": "prep_enrich_start", "arguments": {}}
)",
                    dir);
}

TEST(ToolCallTool, EndsCleanlyInTheMiddleOfAnImport) {
  test::TempDir dir;
  const auto music = dir.path() / "music";
  test::write_tones(music, 6);
  expect_clean_ends("import", R"({"name": "prep_import_start", "arguments": {"folders": [")" + music.string() + R"("]}}
)",
                    dir);
}

TEST(ToolCallTool, EndsCleanlyInTheMiddleOfAnAnalysis) {
  test::TempDir dir;
  const auto music = dir.path() / "music";
  const auto tones = test::write_tones(music, 4);
  const auto seed = [&](const std::filesystem::path& data) {
    std::filesystem::create_directories(data);
    auto db = database::Database::open(data / "music_library.db");
    ASSERT_TRUE(db) << db.error().to_string();
    for (const auto& tone : tones) ASSERT_TRUE(db->insert_track(test::minimal_track(tone.string())));
  };
  expect_clean_ends("analysis", R"({"name": "prep_analyze_start", "arguments": {}}
)",
                    dir, seed);
}

// A copilot turn in flight when the program ends: the stand-in chat
// endpoint streams its reply a word every millisecond, for longer than the
// run, so that the turn's thread is busy reading it and recording its
// events all through the exit. The exit cancels the turn and waits for that
// thread, which would otherwise go on touching the turn table, the history
// and the transfer's state while the statics are destroyed.
TEST(ToolCallTool, EndsCleanlyWhileACopilotTurnStreamsItsReply) {
  test::TempDir dir;
  test::HttpStandIn chat([](const test::RecordedRequest&) {
    test::StandInAnswer a;
    a.content_type = "text/event-stream";
    const std::string word = "data: " + json{{"choices", {{{"delta", {{"content", "word "}}}}}}}.dump() + "\n\n";
    a.pieces.assign(20000, {word, 1ms});
    a.then = test::StandInAnswer::Then::Hang;
    return a;
  });
  for (int run = 0; run < 3; ++run) {
    const auto data = dir / ("data-" + std::to_string(run));
    {
      std::filesystem::create_directories(data);
      auto db = database::Database::open(data / "music_library.db");
      ASSERT_TRUE(db) << db.error().to_string();
      ASSERT_TRUE(db->set_setting("copilot.endpoint", chat.url()));
      ASSERT_TRUE(db->set_setting("copilot.model", "m"));
    }
    const std::size_t asked = chat.request_count();
    const auto errors = dir / ("stderr-" + std::to_string(run) + ".txt");
    const std::string mark = test::exit_mark("copilot-" + std::to_string(run));
    test::PipedProgram tool(test::build_file(TORVEX_TOOL_CALL), {"--data-dir", data.string(), "--copilot", "hi"},
                            {mark}, errors);
    const auto turn = tool.wait_line([](const std::string&) { return true; }, 60s);
    ASSERT_TRUE(turn && json::parse(*turn).contains("turn")) << turn.value_or("") << test::read_file(errors);
    ASSERT_TRUE(test::wait_until([&] { return chat.request_count() > asked; }, 60s));
    tool.close_input();
    test::expect_clean_exit(test::piped_exit(tool.wait_exit(60s), errors), mark);
  }
}

TEST(ToolCallTool, ALineThatIsNotACallExits2) {
  test::TempDir dir;
  const auto run = tool_call(dir, "[1, 2]\n", false);
  EXPECT_EQ(run.exit_code, 2) << run.describe();
}

}  // namespace
}  // namespace torvex
