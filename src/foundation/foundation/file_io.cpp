/*
 * Reads and writes whole files through POSIX calls and turns failures into Result errors built
 * from errno. One call may move fewer bytes than asked or be interrupted, so the loops go on from
 * what is already done and retry on EINTR. write_file leaves its loop to write_all;
 * write_private_file runs its own. Functions that open a descriptor also close it, while write_all
 * and pwrite_all leave the caller's open.
 */
#include "foundation/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/os_error.h"

namespace torvex::foundation {

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> pwrite_all(int fd, std::span<const std::uint8_t> bytes, off_t at) {
  const std::uint8_t* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    // pwrite does not move the descriptor's own offset, so the position advances by hand: 10 bytes
    // at 100 whose first write takes 4 go on with 6 at 104.
    at += n;
  }
  return {};
}

Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno);
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    return written;
  }
  // A delayed write error may surface only at close, so its result counts too.
  if (::close(fd) != 0) return os_error(errno);
  return {};
}

Result<void> write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, 0600);
  // unlink removes a link itself, not its target. There is one retry: if the name is taken again
  // in between, O_EXCL makes this open fail as well.
  if (fd < 0 && errno == EEXIST && ::unlink(path.c_str()) == 0) fd = ::open(path.c_str(), kFlags, 0600);
  if (fd < 0) return os_error(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Built before close and unlink, which may overwrite errno. A write of 0 bytes sets no
      // errno, hence the fixed text.
      const Error error = n < 0 ? os_error(errno) : Error("short write");
      ::close(fd);
      ::unlink(path.c_str());
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const Error error = os_error(errno);
    ::unlink(path.c_str());
    return error;
  }
  return {};
}

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  std::vector<std::uint8_t> out;
  struct stat st {};
  // The size is only a hint for reserve; the loop reads until end of file, so a file that reports
  // 0 or grows is still read whole.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return os_error(err);
    }
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

}  // namespace torvex::foundation
