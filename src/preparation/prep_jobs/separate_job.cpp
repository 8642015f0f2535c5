// The separation job: stems of library tracks into the stems cache.

#include <fmt/format.h>

#include "prep_jobs/detail/common.h"
#include "prep_jobs/prep_jobs.h"
#include "stems/stems.h"

namespace torvex::prep_jobs {

using detail::ItemEnd;

// Anything that would stop every track (library, separator settings, track list) fails the job up
// front; trouble with a single track is counted and the run goes on.
JobOutcome run_separate(const std::filesystem::path& data_dir, bool only_missing, const JobCtx& ctx) {
  auto db = detail::open_library(data_dir);
  if (!db) return db.error();
  auto separator = stems::separator_from_settings(*db);
  if (!separator) return separator.error().message();
  // Read once, so each track is compared with and saved under the same model name.
  const std::string model = (*separator)->model_version();
  const std::filesystem::path root = stems::stems_root(data_dir);

  auto tracks = db->get_all_tracks();
  if (!tracks) return fmt::format("cannot list tracks: {}", tracks.error().to_string());
  return detail::each_track(*tracks, ctx, [&](const models::Track& track, std::int64_t id, const std::string& label) {
    // Comes before the file check: a track already recorded with this model is skipped even when
    // its file is missing.
    if (only_missing) {
      auto stored = db->get_stems_model(id);
      if (stored && *stored && **stored == model) {
        ctx.add_skip();
        return ItemEnd::Close;
      }
    }
    if (!detail::file_examinable(track.path)) {
      ctx.add_error(fmt::format("{}: file missing ({})", label, track.path));
      return ItemEnd::Close;
    }
    if (only_missing) {
      // The cache can hold valid stems of this model that the library row does not record. Saving
      // the model name then spares a new separation.
      auto cached = stems::read_valid_sidecar(root, track.path);
      if (cached && cached->second.model == model) {
        if (auto saved = db->update_stems_model(id, model); !saved) {
          ctx.add_error(fmt::format("{}: save stems model: {}", label, saved.error().to_string()));
        } else {
          ctx.add_skip();
        }
        return ItemEnd::Close;
      }
    }

    // The callbacks hold their own copies of the context and label, so they do not depend on the
    // lifetime of this call's references.
    const JobCtx progress_ctx = ctx;
    auto separated = stems::separate_track_to_cache(
        **separator, track.path, root,
        [progress_ctx, label](std::uint64_t chunk, std::uint64_t chunks) {
          progress_ctx.set_current(fmt::format("{} \u2014 chunk {}/{}", label, chunk, chunks));
        },
        [progress_ctx] { return progress_ctx.cancelled(); });
    if (!separated) {
      // A cancel arrives as an error with this message; it ends the run without being counted as a
      // failure.
      if (separated.error().message() == stems::kCancelled) return ItemEnd::Stop;
      ctx.add_error(fmt::format("{}: {}", label, separated.error().message()));
    } else if (auto saved = db->update_stems_model(id, model); !saved) {
      ctx.add_error(fmt::format("{}: save stems model: {}", label, saved.error().to_string()));
    } else {
      ctx.add_success();
    }
    return ItemEnd::Close;
  });
}

}  // namespace torvex::prep_jobs
