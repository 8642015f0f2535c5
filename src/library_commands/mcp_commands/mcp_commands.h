#pragma once

// The web-view shell's commands for its registry MCP server: its status,
// whether the status shows the bearer token, and switching the server on
// and off. The server and its switching belong to the shell's MCP
// controller, which the shell registers in its managed states under the
// McpController interface below; these commands only find it, change one
// flag and answer its status.
//
// Threads: any.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/result.h"
#include "shell_handle/shell_handle.h"

namespace torvex::mcp_commands {

using webshell::CommandAnswer;

inline constexpr std::string_view kNoController = "MCP controller not initialized";

// What the commands need of the shell's MCP controller. The shell registers
// it as states().put<McpController>(...). Implementations lock their own
// state; every member may be called from any thread.
class McpController {
 public:
  virtual ~McpController() = default;
  // {"enabled", "running", "server_state", "port", "token_available",
  // "token_revealed", "claude_code_snippet"}, the token in the snippet only
  // while it is revealed.
  virtual nlohmann::ordered_json runtime_status() = 0;
  // The flag lives in memory only; false whenever the shell starts.
  virtual void set_token_revealed(bool revealed) = 0;
  // Starts or stops the server and stores "mcp_server_enabled"; the status
  // after the change, or the failure text (flag and setting unchanged).
  virtual foundation::Result<nlohmann::ordered_json, std::string> set_mcp_enabled(const webshell::ShellHandle& shell,
                                                                                  bool enabled) = 0;
};

CommandAnswer get_mcp_status(const webshell::ShellHandle& shell);
CommandAnswer set_mcp_token_revealed(const webshell::ShellHandle& shell, bool revealed);
CommandAnswer set_mcp_enabled(const webshell::ShellHandle& shell, bool enabled);

}  // namespace torvex::mcp_commands
