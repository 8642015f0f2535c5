/*
 * Builds the data folder in steps, data_dir appending the application id to data_home, which turns
 * to home_dir only when XDG_DATA_HOME gives no absolute path, so a failed home lookup is passed up
 * through both.
 */
#include "app_paths/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/app_identity.h"

namespace torvex::app_paths {

namespace fs = std::filesystem;

namespace {

foundation::Result<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return fs::path(home);
  // No HOME in the environment: ask the user database.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 when there is no fixed limit, hence the fallback size. The strings in pw
  // point into buf, so the path is built while buf is alive.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
      found->pw_dir[0] != '\0') {
    return fs::path(found->pw_dir);
  }
  return foundation::Error("cannot find the home folder: HOME is not set");
}

}  // namespace

foundation::Result<fs::path> data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  auto home = home_dir();
  if (!home) return home.error();
  return *home / ".local" / "share";
}

foundation::Result<fs::path> data_dir() {
  auto home = data_home();
  if (!home) return home.error();
  return *home / std::string(foundation::kAppId);
}

fs::path shared_app_data_dir(const fs::path& framework_data_dir) {
  fs::path dir = framework_data_dir;
  // A trailing separator would make the folder its own parent.
  if (!dir.has_filename() && dir.has_parent_path()) dir = dir.parent_path();
  // The root and a bare name such as "data" have no parent to use. "/x/share/host/" gives
  // "/x/share" joined with the id.
  if (dir == dir.root_path() || !dir.has_parent_path()) return framework_data_dir;
  return dir.parent_path() / std::string(foundation::kAppId);
}

}  // namespace torvex::app_paths
