#include "command_frame/command_frame.h"

namespace torvex::command_frame {

CommandAnswer with_library(const webshell::ShellHandle& shell, const webshell::LibraryOpener& opener,
                           const LibraryBody& body) {
  auto db = webshell::open_library(shell, opener);
  if (!db) return db.error();
  return body(*db);
}

CommandAnswer null_or(const database::DbResult<void>& done, std::string_view prefix) {
  if (!done) return std::string(prefix) + done.error().to_string();
  return nlohmann::ordered_json(nullptr);
}

}  // namespace torvex::command_frame
