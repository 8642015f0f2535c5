#include "import_commands/import_commands.h"

#include "database/database.h"
#include "imports/imports.h"

namespace torvex::import_commands {
namespace {

using nlohmann::ordered_json;

// The folder's audio files as text; paths that are not UTF-8 are left out
// by the scan.
std::vector<std::string> scanned_paths(std::string_view folder) {
  std::vector<std::string> out;
  for (const auto& file : imports::scan_directory(std::filesystem::path(folder))) out.push_back(file.string());
  return out;
}

CommandAnswer import_all(const webshell::ShellHandle& shell, const std::vector<std::string>& paths) {
  auto db = webshell::open_library(shell, webshell::kCreatingOpener);
  if (!db) return db.error();
  return webshell::to_ordered_json(imports::import_files(paths, *db, nullptr));
}

}  // namespace

CommandAnswer import_files(const webshell::ShellHandle& shell, const std::vector<std::string>& paths) {
  return import_all(shell, paths);
}

CommandAnswer scan_directory(std::string_view path) { return webshell::to_ordered_json(scanned_paths(path)); }

CommandAnswer import_directory(const webshell::ShellHandle& shell, std::string_view path) {
  const std::vector<std::string> paths = scanned_paths(path);
  if (paths.empty()) return ordered_json::array();
  return import_all(shell, paths);
}

}  // namespace torvex::import_commands
