/*
 * Walks the process's descriptors in /proc/self/fd and marks the sockets among them close-on-exec,
 * so that programs started later do not inherit them; it returns how many it changed, or 0 when
 * the folder cannot be opened.
 */
#include "foundation/close_on_exec.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace torvex::foundation {

int close_sockets_on_exec() noexcept {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  const int own = ::dirfd(dir);
  int changed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Passes over "." and "..", which are not numbers, and the descriptor of this listing.
    if (end == entry->d_name || *end != '\0' || fd < 0 || fd == own) continue;
    const int descriptor = static_cast<int>(fd);
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC) != 0) continue;
    struct stat st {};
    if (::fstat(descriptor, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC) == 0) ++changed;
  }
  ::closedir(dir);
  return changed;
}

}  // namespace torvex::foundation
