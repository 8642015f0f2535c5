// torvex-mcp-harness: the local MCP server of a core on a data folder, for
// tests of the server from outside (MCP clients, the conformance runner).
//
//   torvex-mcp-harness --data-dir D [--engine]
//
// Initialises the core on D (and, with --engine, starts the realtime engine
// as the application does), then enables the server on a free port through
// the settings panel's operations, as a user would: the port is stored, the
// token is the keychain's (made and stored there when it holds none). Prints
// {"port": P} on standard output and serves until standard input closes.
// The token is never printed: a test stores its own in the keychain first.
// SIGTERM, SIGINT or SIGHUP ends it as the end of its input does (a second
// one at once). A wrong command line exits 2, a core or server that does
// not start 1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "engine_start/engine_start.h"
#include "ffi_common/core_state.h"
#include "ffi_mcp/ffi_mcp.h"
#include "quit_signals/quit_signals.h"

namespace {

// A port nothing listened on a moment ago; 0 when none could be had.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  namespace ffi_mcp = torvex::ffi_mcp;
  torvex::quit_signals::install();
  CLI::App app{"The local MCP server of a core on a data folder, for tests from outside."};
  std::string data_dir;
  bool engine = false;
  app.add_option("--data-dir", data_dir, "The core's data folder")->required()->check([](const std::string& dir) {
    return dir.empty() ? std::string("an empty folder name") : std::string();
  });
  app.add_flag("--engine", engine, "Start the realtime engine");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (!engine) ::setenv("TORVEX_HEADLESS", "1", 1);
  if (auto ready = torvex::ffi::initialize(data_dir); !ready) {
    std::cerr << "torvex-mcp-harness: " << ready.error().to_string() << "\n";
    return 1;
  }
  if (engine) {
    if (auto started = torvex::ffi::ffi_engine_start(); !started) {
      std::cerr << "torvex-mcp-harness: " << started.error().to_string() << "\n";
      return 1;
    }
  }
  // Another program may take the free port between the look and the bind.
  std::string failure = "no free port";
  bool serving = false;
  std::uint16_t port = 0;
  for (int attempt = 0; attempt < 5 && !serving; ++attempt) {
    port = free_port();
    if (port == 0) continue;
    auto set = ffi_mcp::ffi_mcp_set_port(port);
    auto on = set ? ffi_mcp::ffi_mcp_set_enabled(true) : set;
    serving = static_cast<bool>(on);
    if (!on) failure = on.error().to_string();
  }
  if (!serving) {
    std::cerr << "torvex-mcp-harness: " << failure << "\n";
    return 1;
  }
  std::cout << "{\"port\": " << port << "}" << std::endl;
  for (torvex::quit_signals::InputLines input; input.next();) {}
  return 0;
}
