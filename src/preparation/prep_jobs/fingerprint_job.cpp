// The fingerprint job: fpcalc fingerprints of library tracks.

#include <fmt/format.h>

#include "fingerprint/fingerprint.h"
#include "prep_jobs/detail/common.h"
#include "prep_jobs/prep_jobs.h"

namespace torvex::prep_jobs {

namespace {
// Compared with the whole error message, so it must match the fingerprint module's wording
// exactly. Any other wording falls through to the general branch, which reports the message as it
// is.
constexpr std::string_view kNoFingerprint = "fpcalc did not return a fingerprint";
}

using detail::ItemEnd;

JobOutcome run_fingerprint(const std::filesystem::path& data_dir, bool only_missing, const JobCtx& ctx) {
  auto db = detail::open_library(data_dir);
  if (!db) return db.error();
  // Checked once before the tracks are listed, so a missing tool ends the job with one message
  // instead of an error for each track.
  if (auto tool = fingerprint::validate_dependencies(); !tool) return tool.error().message();

  auto tracks = only_missing ? db->get_unfingerprinted_tracks() : db->get_all_tracks();
  if (!tracks) {
    if (only_missing) return fmt::format("cannot list unfingerprinted tracks: {}", tracks.error().to_string());
    return fmt::format("cannot list tracks: {}", tracks.error().to_string());
  }

  fingerprint::FingerprintOptions options;
  // The function holds its own copy of ctx, which shares the job's cancel flag, so a cancel can
  // reach a fingerprint run already under way.
  options.cancel = [ctx] { return ctx.cancelled(); };
  return detail::each_track(*tracks, ctx, [&](const models::Track& track, std::int64_t id, const std::string& label) {
    auto fp = fingerprint::generate_fingerprint(track.path, options);
    // An fpcalc run stopped by the cancel is no failure of the track.
    if (!fp && ctx.cancelled()) return ItemEnd::Stop;
    // Reached with an error only when no cancel was seen. A fingerprint finished despite a cancel
    // is still saved, and each_track then stops before the next track.
    if (!fp) {
      if (fp.error().message() == kNoFingerprint) {
        ctx.add_error(fmt::format("{}: fpcalc returned no fingerprint", label));
      } else {
        ctx.add_error(fmt::format("{}: {}", label, fp.error().message()));
      }
    } else if (fp->fingerprint.empty()) {
      // An empty result counts as an error and is not stored, since run_enrich treats an empty
      // fingerprint like none.
      ctx.add_error(fmt::format("{}: fpcalc returned no fingerprint", label));
    } else if (auto saved = db->update_fingerprint(id, fp->fingerprint); !saved) {
      ctx.add_error(fmt::format("{}: save fingerprint: {}", label, saved.error().to_string()));
    } else {
      ctx.add_success();
    }
    return ItemEnd::Close;
  });
}

}  // namespace torvex::prep_jobs
