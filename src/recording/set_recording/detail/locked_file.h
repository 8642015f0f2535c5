#pragma once

// An open descriptor on a set's WAV file, holding an exclusive advisory lock
// (flock) on it. The recorder takes the lock when it creates the file and
// keeps it until the set's session row is final: a locked file belongs to a
// live set, in this process or another. The lock belongs to the open file
// and dies with the process, so a set left "recording" whose file nobody
// locks was left by a process that ended (see recover_interrupted_sessions).
// The descriptor also keeps the file's contents reachable when its name is
// removed while the set runs.
//
// Control threads; every call may block on file I/O.

#include <filesystem>
#include <optional>

#include "foundation/result.h"

namespace torvex::set_recording::detail {

class LockedFile {
 public:
  enum class Access { ReadOnly, ReadWrite };

  // Opens `path` without taking the lock.
  static foundation::Result<LockedFile> open(const std::filesystem::path& path, Access access);

  LockedFile(LockedFile&& other) noexcept;
  LockedFile& operator=(LockedFile&& other) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  // Closes the descriptor, which releases the lock.
  ~LockedFile();

  // Takes the exclusive lock without waiting: true when taken, false when
  // another open file holds it; an error when the file system refuses locks.
  foundation::Result<bool> try_lock();

  int fd() const noexcept { return fd_; }
  // Whether `path` names this very file (same device and inode).
  bool is_at(const std::filesystem::path& path) const;
  // Copies the whole file into a new file at `dest` (never replacing one;
  // mode 0666 before the umask) and answers it, locked. A failed copy
  // leaves no file at `dest`.
  foundation::Result<LockedFile> copy_to(const std::filesystem::path& dest) const;

 private:
  explicit LockedFile(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace torvex::set_recording::detail
