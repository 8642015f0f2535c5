#include "mcp_commands/mcp_commands.h"

namespace torvex::mcp_commands {

CommandAnswer get_mcp_status(const webshell::ShellHandle& shell) {
  const auto controller = shell.states().get<McpController>();
  if (!controller) return std::string(kNoController);
  return controller->runtime_status();
}

CommandAnswer set_mcp_token_revealed(const webshell::ShellHandle& shell, bool revealed) {
  const auto controller = shell.states().get<McpController>();
  if (!controller) return std::string(kNoController);
  controller->set_token_revealed(revealed);
  return controller->runtime_status();
}

CommandAnswer set_mcp_enabled(const webshell::ShellHandle& shell, bool enabled) {
  const auto controller = shell.states().get<McpController>();
  if (!controller) return std::string(kNoController);
  return controller->set_mcp_enabled(shell, enabled);
}

}  // namespace torvex::mcp_commands
