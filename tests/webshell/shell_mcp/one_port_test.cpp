// One port, one listener: the shell's server in another process holds its
// port against this process's shell server and the native local server's
// listener, and the other way round. And the harness's command line.

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "ffi_mcp/ffi_mcp.h"
#include "support/build_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "webshell/shell_mcp/shell_mcp_support.h"

namespace torvex::test {
namespace {

using nlohmann::json;

// The harness as a child: commands in, one answer line out per command.
class Harness {
 public:
  explicit Harness(const std::filesystem::path& framework_dir) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("no pipes");
    const char* harness = test::build_file(TORVEX_SHELL_MCP_HARNESS);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl(harness, harness, "--data-dir", framework_dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~Harness() {
    if (to_ != nullptr) std::fclose(to_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    if (from_ != nullptr) std::fclose(from_);
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  json ask(const std::string& command) {
    std::fputs((command + "\n").c_str(), to_);
    std::fflush(to_);
    std::string line;
    for (int c = std::fgetc(from_); c != EOF && c != '\n'; c = std::fgetc(from_)) line += static_cast<char>(c);
    return json::parse(line, nullptr, false);
  }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

TEST_F(ShellServer, ThePortHasOneListenerAcrossProcessesAndServers) {
  const std::uint16_t port = free_port();
  store(mcp::kShellPortKey, std::to_string(port));
  constexpr std::string_view kInUse = "address in use - another Torvex DJ instance?";
  {
    Harness other(shell.temp().path() / "framework.app");
    const auto running = other.ask("enable");
    ASSERT_EQ(running["running"], true) << running.dump();
    EXPECT_EQ(running["port"], port);

    (void)controller();
    auto here = mcp::set_mcp_enabled(app(), true);
    ASSERT_FALSE(here);
    EXPECT_EQ(here.error(), "failed to bind MCP server: " + std::string(kInUse));
    auto local = mcp_protocol::Server::start(ffi_mcp::server_options(port, kShellToken), [] {
      return std::shared_ptr<const mcp_protocol::Handler>();
    });
    ASSERT_FALSE(local) << "the native local server's listener";
    EXPECT_EQ(local.error().os_error, EADDRINUSE);

    EXPECT_EQ(other.ask("disable")["running"], false);
    ASSERT_TRUE(mcp::set_mcp_enabled(app(), true));
    const auto refused = other.ask("enable");
    EXPECT_EQ(refused, json({{"error", "failed to bind MCP server: " + std::string(kInUse)}}));
    EXPECT_EQ(other.ask("status")["server_state"], json({{"state", "bind_failed"}, {"reason", kInUse}}));
  }
}

// An empty data folder would put the shared library and settings in the
// working folder: refused like any other wrong command line.
TEST(ShellMcpHarness, AWrongCommandLineExits2AndWritesNothing) {
  const char* const cases[] = {"--data-dir ''", "", "--data-dir", "--data-dir d --bogus"};
  for (const char* arguments : cases) {
    TempDir cwd;
    const auto run = run_program("/bin/sh", {"-c", std::string(R"(cd "$1" && exec "$0" )") + arguments,
                                             build_file(TORVEX_SHELL_MCP_HARNESS), cwd.path().string()});
    EXPECT_EQ(run.exit_code, 2) << arguments << ": " << run.standard_error;
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << arguments;
  }
}

}  // namespace
}  // namespace torvex::test
