/*
 * The first dataDir() call raises a flag inside its static initialiser and settles the folder for
 * the process; from then on useDataDir() refuses, so callers cannot end up holding different
 * folders.
 */
#include "shell/chrome_paths.h"

#include <QDir>

#include "foundation/app_identity.h"

namespace torvex::models::ChromePaths {

std::string computeDataDir() {
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME counts as unset, as the XDG base directory rules demand.
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.local/share";
  return base.toStdString() + "/" + std::string(foundation::kAppId);
}

namespace {
std::string& chosenDir() {
  static std::string dir;
  return dir;
}
bool& fixed() {
  static bool value = false;
  return value;
}
}  // namespace

bool useDataDir(const std::string& path) {
  if (fixed()) return false;
  chosenDir() = path;
  return true;
}

const std::string& dataDir() {
  static const std::string dir = [] {
    fixed() = true;
    return chosenDir().empty() ? computeDataDir() : chosenDir();
  }();
  return dir;
}

}  // namespace torvex::models::ChromePaths
