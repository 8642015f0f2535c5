// The executor from the command line (tools/torvex-tool-call): a call is
// first admitted as the local server admits it, unless --raw.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process_runner/process_runner.h"
#include "support/build_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace torvex {
namespace {

using nlohmann::json;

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

TEST(ToolCallTool, ALineThatIsNotACallExits2) {
  test::TempDir dir;
  const auto run = tool_call(dir, "[1, 2]\n", false);
  EXPECT_EQ(run.exit_code, 2) << run.describe();
}

}  // namespace
}  // namespace torvex
