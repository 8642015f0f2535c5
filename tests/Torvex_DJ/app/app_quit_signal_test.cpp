// torvex-dj itself, started as a process on the run's JACK dummy server and
// X server, a set recorded through its MCP server (started with the engine,
// as the stored settings ask): SIGTERM finishes the set before the program
// exits 0 (a WAV that soxi reads, its CUE sheet and tracklist, no
// ".partial" left), with no sanitizer report and nothing of it left
// running; a second signal ends it at once.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "secret_store/secret_store.h"
#include "support/build_files.h"
#include "support/held_port.h"
#include "support/mcp_client.h"
#include "support/piped_program.h"
#include "support/recorded_set.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace torvex {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

class AppQuitSignal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(secret_store::set_mcp_bearer_token(kToken));
    // The server on a port of the test's own: the default one may be
    // another program's, another test's among them.
    const fs::path data = home_ / "data" / "app.torvex.dj";
    fs::create_directories(data);
    auto db = database::Database::open(data / "music_library.db");
    ASSERT_TRUE(db) << db.error().to_string();
    test::HeldPort free_port;
    free_port.release();
    port_ = free_port.port();
    ASSERT_TRUE(db->set_setting("mcp_server_port", std::to_string(port_)));
    ASSERT_TRUE(db->set_setting("mcp_server_enabled", "true"));
  }
  void TearDown() override { (void)secret_store::delete_mcp_bearer_token(); }

  // The application on the test's folders, carrying `mark`, once its
  // server answers: a second of a set recorded through it.
  std::unique_ptr<test::PipedProgram> start_a_set(const std::string& mark) {
    auto app = std::make_unique<test::PipedProgram>(
        test::build_file(TORVEX_DJ_PROGRAM), std::vector<std::string>{},
        std::vector<std::string>{"XDG_DATA_HOME=" + (home_ / "data").string(),
                                 "XDG_CONFIG_HOME=" + (home_ / "config").string(), "TORVEX_HEADLESS", mark},
        errors());
    test::McpClient client(port_, kToken);
    // The server starts once the engine runs, after the first frame.
    const bool serving = test::wait_until([&] { return client.initialize().status == 200; }, 60s, 20ms);
    EXPECT_TRUE(serving) << test::read_file(errors());
    if (!serving) return nullptr;
    if (!test::record_set(client, 1000)) return nullptr;
    return app;
  }

  fs::path errors() const { return home_ / "stderr.txt"; }

  test::TempDir home_;
  std::uint16_t port_ = 0;
};

TEST_F(AppQuitSignal, SigtermDuringASetFinishesTheSetAndExits0) {
  const std::string mark = test::exit_mark("app-sigterm");
  auto app = start_a_set(mark);
  ASSERT_TRUE(app);
  app->signal(SIGTERM);
  test::expect_clean_exit(test::piped_exit(app->wait_exit(60s), errors()), mark);
  test::expect_finished_set(home_.path());
}

// Two signals of different kinds: a second SIGTERM sent while the first is
// still pending would merge with it. Whichever comes second ends the
// program with its exit status, 128 and its number, before the set is
// finished.
TEST_F(AppQuitSignal, ASecondSignalEndsItAtOnce) {
  const std::string mark = test::exit_mark("app-second-signal");
  auto app = start_a_set(mark);
  ASSERT_TRUE(app);
  app->signal(SIGTERM);
  app->signal(SIGINT);
  const auto status = app->wait_exit(60s);
  ASSERT_TRUE(status && WIFEXITED(*status)) << test::describe_status(status);
  EXPECT_TRUE(WEXITSTATUS(*status) == 128 + SIGTERM || WEXITSTATUS(*status) == 128 + SIGINT)
      << test::describe_status(status);
}

}  // namespace
}  // namespace torvex
