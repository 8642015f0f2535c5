// torvex-webshell --ipc stdio on the run's JACK server, a set recorded
// through its MCP server's record_start: a quit signal finishes the set
// before the program exits 0 as at the end of its input (a WAV that sox
// reads, its CUE sheet and tracklist, no ".partial" left).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/database.h"
#include "secret_store/secret_store.h"
#include "support/build_files.h"
#include "support/held_port.h"
#include "support/mcp_client.h"
#include "support/midi_controller.h"
#include "support/piped_program.h"
#include "support/recorded_set.h"
#include "support/temp_dir.h"

namespace torvex::webshell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

struct Quit {
  int signo;
  const char* name;
};

void PrintTo(const Quit& quit, std::ostream* out) { *out << quit.name; }

// Call `id`'s answer line, null when none came.
json answer(test::PipedProgram& shell, int id) {
  const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
  const auto line = shell.wait_line([&](const std::string& l) { return l.starts_with(prefix); }, 60s);
  return line ? json::parse(*line, nullptr, false) : json();
}

class WebshellQuitSignal : public ::testing::TestWithParam<Quit> {
 protected:
  void SetUp() override { ASSERT_TRUE(secret_store::set_mcp_bearer_token(kToken)); }
  void TearDown() override { (void)secret_store::delete_mcp_bearer_token(); }
  test::TempDir home_;
};

TEST_P(WebshellQuitSignal, DuringASetFinishesTheSetAndExitsAsAtTheEndOfInput) {
  // The shell's server on a port of the test's own: the default one may be
  // another program's, another test's among them.
  {
    const fs::path data = home_.path() / "app.torvex.dj";
    fs::create_directories(data);
    auto db = database::Database::open(data / "music_library.db");
    ASSERT_TRUE(db) << db.error().to_string();
    test::HeldPort free_port;
    free_port.release();
    ASSERT_TRUE(db->set_setting("mcp_server_port", std::to_string(free_port.port())));
  }
  test::PipedProgram shell(test::build_file(TORVEX_WEBSHELL), {"--ipc", "stdio"},
                           {"XDG_DATA_HOME=" + home_.path().string(), "TORVEX_HEADLESS"}, home_ / "stderr.txt");
  ASSERT_TRUE(shell.wait_line([](const std::string& l) { return l.find("\"vu-meter-update\"") != std::string::npos; },
                              test::jack_port_bound() + 30s))
      << "the set-up did not end";
  ASSERT_TRUE(shell.send(R"({"id":1,"cmd":"set_mcp_enabled","args":{"enabled":true}})"));
  const json enabled = answer(shell, 1);
  ASSERT_TRUE(enabled.is_object() && enabled.value("ok", false)) << enabled.dump();
  const json serving = enabled["value"];
  ASSERT_TRUE(serving.is_object() && serving.value("running", false)) << serving.dump();
  const auto port = serving["port"].get<std::uint16_t>();
  test::McpClient client(port, kToken);
  ASSERT_EQ(client.initialize().status, 200) << ::testing::PrintToString(shell.lines());
  ASSERT_TRUE(test::record_set(client, 1000));

  shell.signal(GetParam().signo);
  const auto status = shell.wait_exit(60s);
  ASSERT_TRUE(status && WIFEXITED(*status)) << test::describe_status(status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  test::expect_finished_set(home_.path());
}

INSTANTIATE_TEST_SUITE_P(EachSignal, WebshellQuitSignal,
                         ::testing::Values(Quit{SIGINT, "SIGINT"}, Quit{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<Quit>& quit) {
                           return std::string(quit.param.name).substr(3);
                         });

}  // namespace
}  // namespace torvex::webshell
