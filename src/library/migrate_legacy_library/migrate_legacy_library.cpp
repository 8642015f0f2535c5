#include "migrate_legacy_library/migrate_legacy_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <memory>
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

// The error of a failed SQLite call on db: the operating system's text when
// a system call failed underneath, else SQLite's own message.
Error sqlite_failure(sqlite3* db, int rc) {
  if (db != nullptr) {
    if (const int err = sqlite3_system_errno(db); err != 0) return foundation::os_error(err);
    return Error(sqlite3_errmsg(db));
  }
  return Error(sqlite3_errstr(rc));
}

struct CloseDb {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, CloseDb>;

// The legacy library read as one database, with whatever its write-ahead log
// beside it holds: the file alone may be all but empty when the program that
// wrote it last ended without checkpointing. Read-only, so neither file
// changes (SQLite may add the log's index file beside them).
Result<DbPtr> open_legacy(const fs::path& legacy) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(legacy.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  DbPtr db(raw);
  if (rc != SQLITE_OK) return sqlite_failure(raw, rc);
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

// Writes a full copy of the legacy library, through SQLite's online backup,
// into the empty file at tmp (open as fd), then gives it mode and syncs it.
Result<void> fill(sqlite3* source, const fs::path& tmp, Fd& fd, mode_t mode) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(tmp.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  DbPtr dest(raw);
  if (rc != SQLITE_OK) return sqlite_failure(raw, rc);
  // The file is private until it is linked into place: no journal beside it,
  // so that nothing of the copy is left over should it be interrupted.
  sqlite3_exec(raw, "PRAGMA journal_mode = OFF", nullptr, nullptr, nullptr);
  sqlite3_backup* backup = sqlite3_backup_init(raw, "main", source, "main");
  if (backup == nullptr) return sqlite_failure(raw, sqlite3_errcode(raw));
  rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    // The step's error is on the source when reading it failed.
    const int src_rc = sqlite3_errcode(source);
    return src_rc != SQLITE_OK && src_rc != SQLITE_DONE ? sqlite_failure(source, src_rc) : sqlite_failure(raw, rc);
  }
  rc = sqlite3_close(dest.release());
  if (rc != SQLITE_OK) return Error(sqlite3_errstr(rc));
  if (::fchmod(fd.get(), mode) != 0) return foundation::os_error(errno);
  if (::fsync(fd.get()) != 0) return foundation::os_error(errno);
  if (const int err = fd.reset()) return foundation::os_error(err);
  return {};
}

Result<void> copy_without_overwrite(const fs::path& legacy, const fs::path& target) {
  // Opened first for its mode bits, and so that a legacy file this process
  // may not read fails with the operating system's own error.
  Fd src(::open(legacy.c_str(), O_RDONLY | O_CLOEXEC));
  if (!src.valid()) return foundation::os_error(errno);
  struct stat st {};
  if (::fstat(src.get(), &st) != 0) return foundation::os_error(errno);
  const mode_t mode = st.st_mode & 07777;
  auto source = open_legacy(legacy);
  if (!source) return source.error();

  std::string tmp_name = (target.parent_path() / ".music_library.db.copy-XXXXXX").string();
  Fd tmp(::mkostemp(tmp_name.data(), O_CLOEXEC));
  if (!tmp.valid()) return foundation::os_error(errno);
  const fs::path tmp_path(tmp_name);
  struct RemoveTemp {
    const fs::path& path;
    ~RemoveTemp() { ::unlink(path.c_str()); }
  } remove_temp{tmp_path};

  if (auto filled = fill(source->get(), tmp_path, tmp, mode); !filled) return filled.error();

  // link(2) fails with EEXIST rather than replace a library that appeared
  // in the meantime: then there is nothing left to do.
  if (::link(tmp_path.c_str(), target.c_str()) == 0 || errno == EEXIST) return {};
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV) return foundation::os_error(errno);

  // File systems without hard links: rename(2) would replace a library that
  // appeared in the meantime, so the target is claimed exclusively first
  // and then replaced by the finished copy.
  Fd claim(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!claim.valid()) return errno == EEXIST ? Result<void>{} : Result<void>(foundation::os_error(errno));
  (void)claim.reset();
  if (::rename(tmp_path.c_str(), target.c_str()) != 0) {
    const int err = errno;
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
