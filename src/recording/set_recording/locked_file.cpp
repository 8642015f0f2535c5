/*
 * Holds an open file with an advisory flock lock, and can copy its bytes out even after its name
 * is gone. A LockedFile owns its descriptor: open and copy_to create it, moves hand it over and
 * leave -1 behind, and the destructor closes it. open does not lock; try_lock is the caller's next
 * step.
 */
#include "set_recording/detail/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "foundation/os_error.h"

namespace torvex::set_recording::detail {
namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

foundation::Result<void> copy_contents(int from, int to) {
  std::vector<char> chunk(kCopyChunk);
  off_t at = 0;
  for (;;) {
    // pread works from its own offset, so the shared file position of the source descriptor stays
    // where it was.
    const ssize_t n = ::pread(from, chunk.data(), chunk.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return foundation::last_os_error();
    }
    if (n == 0) return {};
    // write may take only part of the chunk; the loop goes on from the first byte not yet written.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, chunk.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return foundation::last_os_error();
      }
      done += w;
    }
    at += n;
  }
}

}  // namespace

foundation::Result<LockedFile> LockedFile::open(const std::filesystem::path& path, Access access) {
  // O_CLOEXEC keeps the descriptor, and the flock that lives with it, from passing to programs
  // this process starts.
  const int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return foundation::last_os_error();
  return LockedFile(fd);
}

LockedFile::LockedFile(LockedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockedFile::~LockedFile() {
  if (fd_ >= 0) ::close(fd_);
}

foundation::Result<bool> LockedFile::try_lock() {
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return foundation::last_os_error();
  }
}

// Compares device and inode, so a renamed file matches its new name, while another file put at the
// old name does not. A failed stat counts as no match.
bool LockedFile::is_at(const std::filesystem::path& path) const {
  struct stat mine {};
  struct stat named {};
  if (::fstat(fd_, &mine) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

foundation::Result<LockedFile> LockedFile::copy_to(const std::filesystem::path& dest) const {
  // O_EXCL refuses an existing file, so nothing is overwritten and the unlink after a failed copy
  // removes only what was created here.
  const int fd = ::open(dest.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return foundation::last_os_error();
  LockedFile copy(fd);
  // Taken before any byte lands, so that nobody takes the copy for a set
  // left behind; a file system without locks still gets the copy.
  (void)copy.try_lock();
  if (auto copied = copy_contents(fd_, fd); !copied) {
    ::unlink(dest.c_str());
    return copied.error();
  }
  return copy;
}

}  // namespace torvex::set_recording::detail
