/*
 * Creates a temporary file next to the target, fills it through a buffer and puts it in the
 * target's place with a rename. The calls go create(), any number of write(), then one commit(),
 * after which the object accepts nothing more. fd_ and temporary_ record what is still owned: -1
 * and an empty path mean nothing is left to close or unlink. discard() relies on those two marks,
 * so the destructor, move assignment and the failure paths of commit() can all call it.
 */
#include "exporter/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "foundation/os_error.h"

namespace torvex::exports {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::os_error;
using foundation::Result;

namespace {

// Linux follows at most 40 links in one lookup; a longer chain is a loop.
constexpr int kMaxLinks = 40;

// Twelve hex digits: three draws, each giving its low 16 bits from the lowest digit up, so a draw
// ending in 0x1a2b yields "b2a1".
std::string random_suffix() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  for (int i = 0; i < 3; ++i) {
    std::uint32_t bits = device();
    for (int n = 0; n < 4; ++n, bits >>= 4) out += kHex[bits & 0xF];
  }
  return out;
}

void sync_folder(const fs::path& folder) noexcept {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The rename is in place either way; a folder sync that fails only loses
  // the guarantee that it survives a power cut.
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<fs::path> resolve_final_link(const fs::path& path) {
  fs::path current = path;
  // Forty links use hops 0 to 39, and hop 40 finds the file itself; a chain of 41 ends in ELOOP.
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(current, ec);
    // A path that does not exist also ends the walk, so a link to a missing file resolves to the
    // name where the file will be created.
    if (ec || status.type() != fs::file_type::symlink) return current;
    const fs::path link = fs::read_symlink(current, ec);
    if (ec) return os_error(ec);
    // A relative link counts from the folder that holds the link: a/b pointing to c becomes a/c.
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  return os_error(ELOOP);
}

Result<ReplacingFile> ReplacingFile::create(const fs::path& target) {
  auto resolved = resolve_final_link(target);
  if (!resolved) return resolved.error();
  fs::path destination = std::move(*resolved);
  fs::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";

  // The checks an in-place open for writing would have made, so that a
  // target that could not be written is still refused before any byte.
  struct stat existing {};
  bool keep_mode = false;
  if (::stat(destination.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return os_error(EISDIR);
    // rename() needs write permission on the folder, not on the file it replaces, so a read-only
    // target has to be refused here. AT_EACCESS tests the effective user, as open() does.
    if (::faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) != 0) return os_error(errno);
    keep_mode = S_ISREG(existing.st_mode);
  }
  // pathconf() answers -1 both for "no limit" and for an error; only errno, cleared beforehand,
  // tells them apart.
  errno = 0;
  const long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (name_max < 0 && errno != 0) return os_error(errno);
  if (name_max > 0 && destination.filename().native().size() > static_cast<std::size_t>(name_max)) {
    return os_error(ENAMETOOLONG);
  }

  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temporary = folder / (".torvex-export-" + random_suffix() + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      // O_EXCL refuses a name that is already taken, so another export's temporary file is not
      // opened; a new suffix is tried, up to 100 times.
      if (errno == EEXIST) continue;
      return os_error(errno);
    }
    // A replaced file keeps its permissions; a new one gets the usual
    // 0666 less the process's file-creation mask.
    if (keep_mode) (void)::fchmod(fd, existing.st_mode & 07777);
    return ReplacingFile(fd, std::move(temporary), std::move(destination));
  }
  return os_error(EEXIST);
}

ReplacingFile::ReplacingFile(int fd, fs::path temporary, fs::path destination)
    : fd_(fd), temporary_(std::move(temporary)), destination_(std::move(destination)) {
  buffer_.reserve(kBufferSize);
}

// The source gives up both marks of ownership; otherwise its destructor would close the descriptor
// and unlink the file now held here.
ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temporary_(std::move(other.temporary_)),
      destination_(std::move(other.destination_)),
      buffer_(std::move(other.buffer_)),
      failed_(other.failed_) {
  other.temporary_.clear();
}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    // Drops this object's own uncommitted file before the members that identify it are
    // overwritten.
    discard();
    fd_ = std::exchange(other.fd_, -1);
    temporary_ = std::move(other.temporary_);
    other.temporary_.clear();
    destination_ = std::move(other.destination_);
    buffer_ = std::move(other.buffer_);
    failed_ = other.failed_;
  }
  return *this;
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

Result<void> ReplacingFile::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    // write() may take only part of the bytes, so done advances by what was accepted and the loop
    // sends the rest.
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      // Part of the buffer may already be in the file, so the flag bars later writes and a commit
      // of incomplete contents.
      failed_ = true;
      buffer_.clear();
      return os_error(err);
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return {};
}

Result<void> ReplacingFile::write(std::string_view bytes) {
  if (failed_ || fd_ < 0) return os_error(EBADF);
  while (!bytes.empty()) {
    // A full buffer is flushed at once, so room is above zero on each pass. With 8000 bytes held,
    // 500 new ones split into 192 that fill the buffer and 308 that stay in it after the flush.
    const std::size_t room = kBufferSize - buffer_.size();
    const std::size_t take = bytes.size() < room ? bytes.size() : room;
    buffer_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (buffer_.size() == kBufferSize) {
      auto flushed = flush();
      if (!flushed) return flushed;
    }
  }
  return {};
}

Result<void> ReplacingFile::commit() {
  if (failed_ || fd_ < 0) return os_error(EBADF);
  auto flushed = flush();
  if (!flushed) {
    discard();
    return flushed;
  }
  // Contents must reach the disk before the rename, or a power cut could leave the target's name
  // on an incomplete file.
  if (::fsync(fd_) != 0) {
    const int err = errno;
    discard();
    return os_error(err);
  }
  // fd_ is given up before close(), because Linux releases the descriptor even when close()
  // reports an error, and a second close could hit a descriptor reused by another thread.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    const int err = errno;
    discard();
    return os_error(err);
  }
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    const int err = errno;
    discard();
    return os_error(err);
  }
  // The temporary name is gone after the rename, so discard() must have nothing to unlink.
  temporary_.clear();
  fs::path folder = destination_.parent_path();
  sync_folder(folder.empty() ? fs::path(".") : folder);
  return {};
}

}  // namespace torvex::exports
