// torvex-mcp-harness ending in the middle of a job a client started through
// its server: its input closes right after the call's answer, and the exit
// waits for the job's worker (an announcement, an import), which would
// otherwise go on reading the settings, the keychain and the library while
// the statics are destroyed, and ends its child processes. The program
// exits 0 with no sanitizer report and nothing of it left running.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "secret_store/secret_store.h"
#include "support/audio_files.h"
#include "support/build_files.h"
#include "support/mcp_client.h"
#include "support/piped_program.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace torvex {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

class HarnessExit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(secret_store::set_mcp_bearer_token(kToken)); }
  void TearDown() override { (void)secret_store::delete_mcp_bearer_token(); }

  // The harness on a new data folder; `tool` called with `arguments`
  // through its server, then its input closed. Several runs: the window
  // between the answer and the exit is short.
  void expect_clean_ends(const std::string& name, const std::string& tool, const json& arguments) {
    for (int run = 0; run < 3; ++run) {
      const auto data = dir_ / ("data-" + std::to_string(run));
      const auto errors = dir_ / ("stderr-" + std::to_string(run) + ".txt");
      const std::string mark = test::exit_mark("harness-" + name + "-" + std::to_string(run));
      test::PipedProgram harness(test::build_file(TORVEX_MCP_HARNESS), {"--data-dir", data.string()}, {mark}, errors);
      const auto serving =
          harness.wait_line([](const std::string& line) { return line.starts_with(R"({"port": )"); }, 60s);
      ASSERT_TRUE(serving) << test::read_file(errors);
      test::McpClient client(json::parse(*serving)["port"].get<std::uint16_t>(), kToken);
      ASSERT_EQ(client.initialize().status, 200) << test::read_file(errors);
      const json answer = client.call(tool, arguments);
      ASSERT_TRUE(answer.contains("result") && !answer["result"].value("isError", false)) << answer.dump();
      harness.close_input();
      test::expect_clean_exit(test::piped_exit(harness.wait_exit(60s), errors), mark);
    }
  }

  test::TempDir dir_;
};

TEST_F(HarnessExit, EndsCleanlyRightAfterAnAnnouncementStarts) {
  expect_clean_ends("announce", "announce", {{"text", "Next up, a long one"}});
}

TEST_F(HarnessExit, EndsCleanlyInTheMiddleOfAnImport) {
  const auto music = dir_ / "music";
  test::write_tones(music, 6);
  expect_clean_ends("import", "prep_import_start", {{"folders", {music.string()}}});
}

}  // namespace
}  // namespace torvex
