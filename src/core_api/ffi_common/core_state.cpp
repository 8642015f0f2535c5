#include "ffi_common/core_state.h"

#include <mutex>
#include <optional>
#include <system_error>

#include "foundation/app_identity.h"
#include "foundation/os_error.h"
#include "foundation/unicode.h"
#include "set_recording/recorder.h"
#include "stems/stems.h"

namespace torvex::ffi {

namespace fs = std::filesystem;

namespace {

// The data folder cell: set once, read by every operation.
struct DataDirCell {
  std::mutex mutex;
  std::optional<fs::path> value;
};

DataDirCell& cell() {
  static DataDirCell c;
  return c;
}

std::optional<fs::path> stored_dir() {
  std::lock_guard lock(cell().mutex);
  return cell().value;
}

FfiError already_initialized(const fs::path& stored, const fs::path& requested) {
  return FfiError(FfiErrorKind::AlreadyInitialized,
                  "already initialized with " + stored.string() + "; cannot re-initialize with " + requested.string());
}

}  // namespace

// Component by component: "/a/b/", "/a//b" and "/a/./b" name "/a/b"; ".."
// is compared as written, names exactly.
bool same_folder(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
      const std::string s = part.native();
      if (s.empty() || s == ".") continue;
      out.push_back(s);
    }
    return out;
  };
  return parts(a) == parts(b);
}

FfiResult<void> initialize(std::string_view data_dir_text) {
  const std::string_view trimmed = foundation::trim_unicode_space(data_dir_text);
  if (trimmed.empty()) return FfiError(FfiErrorKind::InvalidArgument, "data_dir must not be empty");
  const fs::path dir{std::string(trimmed)};
  if (!dir.is_absolute()) return FfiError(FfiErrorKind::InvalidArgument, "data_dir must be an absolute path");

  if (auto stored = stored_dir(); stored && !same_folder(*stored, dir)) return already_initialized(*stored, dir);

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return FfiError(FfiErrorKind::InvalidArgument,
                    "cannot create data_dir " + dir.string() + ": " + foundation::os_error(ec).to_string());
  }
  auto db = database::Database::open(dir / std::string(foundation::kLibraryFileName));
  if (!db) return db_error(db.error());

  {
    std::lock_guard lock(cell().mutex);
    if (cell().value) {
      // A racing first call won: compare against it.
      if (!same_folder(*cell().value, dir)) return already_initialized(*cell().value, dir);
      return {};
    }
    stems::set_data_dir(dir);
    cell().value = dir;
  }
  // The process's start-up: sets that an ended process left "recording" get
  // readable files and failed rows. It logs what it does; nothing of it
  // fails the initialisation.
  (void)set_recording::recover_interrupted_sessions(*db);
  return {};
}

FfiResult<fs::path> data_dir() {
  if (auto dir = stored_dir()) return *dir;
  return FfiError(FfiErrorKind::NotInitialized, std::string(kNotInitializedMessage));
}

FfiResult<database::Database> database() {
  auto dir = data_dir();
  if (!dir) return dir.error();
  auto db = database::Database::open(*dir / std::string(foundation::kLibraryFileName));
  if (!db) return db_error(db.error());
  return std::move(db).value();
}

}  // namespace torvex::ffi
