// Moving a file into the trash folder without ever replacing or losing one.
//
// A plain existence check followed by rename() can replace a file whose name
// was taken in between, and a copy onto the chosen name can do the same;
// rename with RENAME_NOREPLACE makes the check and the move one step. Across
// file systems the file is copied under a temporary name first and given its
// final name only once it is whole on disk, so at no moment is the file
// missing from both places or present at its final name in part.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "foundation/os_error.h"
#include "prep_jobs/detail/seams.h"
#include "prep_jobs/prep_jobs.h"

namespace torvex::prep_jobs::detail {

namespace {

std::atomic<bool> g_force_copy{false};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the failure close() may carry.
  int close() {
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 ? ::close(fd) : 0;
  }

 private:
  int fd_;
};

// Renames without replacing: 0, or the errno (EEXIST when the name is taken).
int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: link() never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

std::string candidate_name(const std::string& base, unsigned counter) {
  return counter == 0 ? base : fmt::format("{}-{}", counter, base);
}

void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Copies src into a new temporary file in folder, flushed to disk and of the
// source's size; answers its path. A failure removes the part.
foundation::Result<std::filesystem::path> copy_to_part(const std::filesystem::path& src,
                                                       const std::filesystem::path& folder) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return foundation::last_os_error();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return foundation::last_os_error();

  std::string part = (folder / ".torvex-part-XXXXXX").string();
  Fd out(::mkostemp(part.data(), O_CLOEXEC));
  if (out.get() < 0) return foundation::last_os_error();
  const std::filesystem::path part_path(part);
  auto fail = [&](foundation::Error e) -> foundation::Result<std::filesystem::path> {
    out.close();
    ::unlink(part_path.c_str());
    return e;
  };

  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(foundation::last_os_error());
    }
    if (n == 0) break;
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(out.get(), buffer.data() + written, static_cast<std::size_t>(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(foundation::last_os_error());
      }
      written += w;
    }
  }
  ::fchmod(out.get(), st.st_mode & 07777);
  if (::fsync(out.get()) != 0) return fail(foundation::last_os_error());
  struct stat copied {};
  if (::fstat(out.get(), &copied) != 0) return fail(foundation::last_os_error());
  if (copied.st_size != st.st_size) {
    return fail(foundation::Error(fmt::format("copy is {} bytes, the file {}", copied.st_size, st.st_size)));
  }
  if (out.close() != 0) return fail(foundation::last_os_error());
  return part_path;
}

}  // namespace

void set_force_copy(bool force) { g_force_copy.store(force); }

foundation::Result<std::filesystem::path> move_into_folder(const std::filesystem::path& file,
                                                           const std::filesystem::path& folder) {
  std::string base = file.filename().string();
  if (base.empty()) base = "unnamed";

  bool copy = g_force_copy.load();
  for (unsigned counter = 0; !copy; ++counter) {
    const std::filesystem::path dest = folder / candidate_name(base, counter);
    const int err = rename_noreplace(file, dest);
    if (err == 0) {
      sync_folder(folder);
      return dest;
    }
    if (err == EXDEV) {
      copy = true;
    } else if (err != EEXIST) {
      return foundation::os_error(err);
    }
  }

  auto part = copy_to_part(file, folder);
  if (!part) return part.error();
  for (unsigned counter = 0;; ++counter) {
    const std::filesystem::path dest = folder / candidate_name(base, counter);
    const int err = rename_noreplace(*part, dest);
    if (err == EEXIST) continue;
    if (err != 0) {
      ::unlink(part->c_str());
      return foundation::os_error(err);
    }
    sync_folder(folder);
    if (::unlink(file.c_str()) != 0) {
      // The source stays where it was; take the copy back out of the trash
      // rather than leave the file twice.
      const foundation::Error e = foundation::last_os_error();
      ::unlink(dest.c_str());
      return e;
    }
    return dest;
  }
}

}  // namespace torvex::prep_jobs::detail

namespace torvex::prep_jobs {

std::filesystem::path trash_folder(const std::filesystem::path& data_dir) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char name[32] = {};
  std::strftime(name, sizeof name, "%Y%m%d-%H%M%S", &utc);
  return data_dir / ".torvex-trash" / name;
}

foundation::Result<std::filesystem::path> move_to_trash(const std::filesystem::path& file,
                                                        const std::filesystem::path& trash) {
  std::error_code ec;
  std::filesystem::create_directories(trash, ec);
  if (ec) return foundation::os_error(ec);
  return detail::move_into_folder(file, trash);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace torvex::prep_jobs
