#include "migrate_legacy_library/migrate_legacy_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "foundation/os_error.h"

namespace torvex {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::Result;

namespace {

enum class Presence { Present, Absent };

// Present, absent (ENOENT and nothing else), or the error of the check.
Result<Presence> presence(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return Presence::Present;
  if (errno == ENOENT) return Presence::Absent;
  return foundation::os_error(errno);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; the error of close(2), 0 when it succeeded.
  int reset() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Copies every byte of src to dst; 0 or the errno of the failing call.
int copy_bytes(int src, int dst) {
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(src, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(dst, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      off += w;
    }
  }
}

// Writes a full copy of src (contents, then mode bits) into dst and closes it.
int fill(int src, Fd& dst, mode_t mode) {
  if (int err = copy_bytes(src, dst.get())) return err;
  if (::fchmod(dst.get(), mode) != 0) return errno;
  if (::fsync(dst.get()) != 0) return errno;
  return dst.reset();
}

Result<void> copy_without_overwrite(const fs::path& legacy, const fs::path& target) {
  Fd src(::open(legacy.c_str(), O_RDONLY | O_CLOEXEC));
  if (!src.valid()) return foundation::os_error(errno);
  struct stat st {};
  if (::fstat(src.get(), &st) != 0) return foundation::os_error(errno);
  const mode_t mode = st.st_mode & 07777;

  std::string tmp_name = (target.parent_path() / ".music_library.db.copy-XXXXXX").string();
  Fd tmp(::mkostemp(tmp_name.data(), O_CLOEXEC));
  if (!tmp.valid()) return foundation::os_error(errno);
  const fs::path tmp_path(tmp_name);
  struct RemoveTemp {
    const fs::path& path;
    ~RemoveTemp() { ::unlink(path.c_str()); }
  } remove_temp{tmp_path};

  if (int err = fill(src.get(), tmp, mode)) return foundation::os_error(err);

  // link(2) fails with EEXIST rather than replace a library that appeared
  // in the meantime: then there is nothing left to do.
  if (::link(tmp_path.c_str(), target.c_str()) == 0 || errno == EEXIST) return {};
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV) return foundation::os_error(errno);

  // File systems without hard links: create the target exclusively and copy
  // into it, removing it again if the copy fails.
  Fd dst(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!dst.valid()) return errno == EEXIST ? Result<void>{} : Result<void>(foundation::os_error(errno));
  if (::lseek(src.get(), 0, SEEK_SET) != 0) {
    const int err = errno;
    ::unlink(target.c_str());
    return foundation::os_error(err);
  }
  if (int err = fill(src.get(), dst, mode)) {
    ::unlink(target.c_str());
    return foundation::os_error(err);
  }
  return {};
}

}  // namespace

Result<void> migrate_legacy_library(const fs::path& data_dir_arg, std::string_view legacy_folder_name) {
  // "/a/b/" names the same folder as "/a/b"; its parent is "/a".
  const fs::path data_dir = data_dir_arg.has_filename() ? data_dir_arg : data_dir_arg.parent_path();
  const fs::path target = data_dir / std::string(foundation::kLibraryFileName);
  auto target_state = presence(target);
  if (!target_state) return target_state.error();
  if (*target_state == Presence::Present) return {};

  if (!data_dir.has_parent_path() || data_dir == data_dir.root_path()) return {};
  const fs::path legacy =
      data_dir.parent_path() / std::string(legacy_folder_name) / std::string(foundation::kLibraryFileName);
  auto legacy_state = presence(legacy);
  if (!legacy_state) return legacy_state.error();
  if (*legacy_state == Presence::Absent) return {};

  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return foundation::os_error(ec);

  return copy_without_overwrite(legacy, target);
}

}  // namespace torvex
