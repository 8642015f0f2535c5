/*
 * Checks an import's folder list by its text alone and stops at the first bad entry; a returned
 * string is the refusal, an empty optional means the list passed.
 */
#include "mcp_ops/mcp_ops.h"

namespace torvex::mcp_ops {

std::optional<std::string> validate_import_folders(std::span<const std::string> folders) {
  if (folders.empty()) return std::string("folders must not be empty \u2014 pass at least one absolute path");
  for (const std::string& folder : folders) {
    // The empty test comes first because front() on an empty string is undefined.
    if (folder.empty() || folder.front() != '/') return "library folder must be an absolute path: " + folder;
  }
  return std::nullopt;
}

}  // namespace torvex::mcp_ops
