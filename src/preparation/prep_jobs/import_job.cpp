// The import job: every audio file of the library folders into the library.

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <set>

#include "album_art/album_art.h"
#include "foundation/os_error.h"
#include "imports/imports.h"
#include "prep_jobs/detail/common.h"
#include "prep_jobs/prep_jobs.h"

namespace torvex::prep_jobs {

namespace {

// Why a library folder cannot be scanned, or none. The folder scan itself
// skips what it cannot read without a word, so a folder that is missing or
// unreadable would otherwise import nothing and say nothing.
std::optional<std::string> unscannable(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return foundation::os_error_text(errno);
  if (!S_ISDIR(st.st_mode)) return std::nullopt;  // a single file is scanned as itself
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return foundation::os_error_text(errno);
  ::closedir(dir);
  return std::nullopt;
}

}  // namespace

JobOutcome run_import(const std::filesystem::path& data_dir, const std::vector<std::string>& folders,
                      const JobCtx& ctx) {
  auto db = detail::open_library(data_dir);
  if (!db) return db.error();

  std::unique_ptr<album_art::AlbumArtManager> art;
  if (auto created = album_art::AlbumArtManager::create(data_dir)) {
    art = std::make_unique<album_art::AlbumArtManager>(std::move(created).value());
  }

  ctx.set_progress(0, 0, "Scanning folders\u2026");
  // Ordered by the path text, so overlapping folders yield each file once.
  std::set<std::string> paths;
  for (const std::string& folder : folders) {
    if (ctx.cancelled()) return {};
    if (auto why = unscannable(folder)) {
      ctx.add_error(fmt::format("scan {}: {}", folder, *why));
      continue;
    }
    for (const auto& file : imports::scan_directory(folder)) paths.insert(file.string());
  }

  const std::uint64_t total = paths.size();
  ctx.set_progress(0, total, "");
  std::uint64_t i = 0;
  for (const std::string& path : paths) {
    if (ctx.cancelled()) return {};
    std::string label = std::filesystem::path(path).filename().string();
    if (label.empty()) label = path;
    ctx.set_progress(i, total, label);
    auto exists = db->track_exists(path);
    if (!exists) {
      ctx.add_error(fmt::format("{}: {}", label, exists.error().to_string()));
    } else if (*exists) {
      ctx.add_skip();
    } else if (auto imported = imports::import_file(path, *db, art.get()); !imported) {
      ctx.add_error(fmt::format("{}: {}", label, imported.error().message()));
    } else {
      ctx.add_success();
    }
    ++i;
    ctx.set_progress(i, total, label);
  }
  return {};
}

}  // namespace torvex::prep_jobs
