// The duplicate scan: the detector over the whole library, its groups stored
// for review in place of the earlier ones.

#include <fmt/format.h>

#include <algorithm>

#include "duplicates/duplicates.h"
#include "prep_jobs/detail/common.h"
#include "prep_jobs/prep_jobs.h"

namespace torvex::prep_jobs {

namespace {

constexpr std::string_view kSaving = "Saving duplicate groups\u2026";

}  // namespace

// A returned text ends the job as failed, while add_error only records a problem and lets the scan
// go on. Groups committed before a cancel or a failing return stay stored.
JobOutcome run_duplicate_scan(const std::filesystem::path& data_dir, const JobCtx& ctx) {
  auto db = detail::open_library(data_dir);
  if (!db) return db.error();
  auto tracks = db->get_all_tracks();
  if (!tracks) return fmt::format("cannot list tracks: {}", tracks.error().to_string());

  // The total of 3 stands only until the detector's callback reports its own figures. The saving
  // loop then counts groups from 0 again, so done and total are not one scale across the job.
  ctx.set_progress(0, 3, "Building candidate pairs\u2026");
  const duplicates::DuplicateDetector detector(duplicates::kScanDefaults);
  const JobCtx progress_ctx = ctx;
  std::vector<duplicates::DuplicateGroup> groups;
  try {
    groups = detector.detect_duplicates(*tracks, [progress_ctx](std::size_t done, std::size_t total,
                                                                const std::string& label) {
      progress_ctx.set_progress(done, total, label);
    });
  } catch (const std::exception& e) {
    // Catching here keeps the detector's own text in the job's errors. An exception that left this
    // function would reach start_job's catch-all, which records one fixed message.
    return fmt::format("duplicate detection failed: {}", e.what());
  }

  // Clearing waits until detection has succeeded, so a detector that throws leaves the earlier
  // groups in place.
  if (auto cleared = db->clear_duplicate_data(); !cleared) {
    return fmt::format("cannot clear previous duplicate results: {}", cleared.error().to_string());
  }

  const std::uint64_t total = groups.size();
  for (std::size_t k = 0; k < groups.size(); ++k) {
    if (ctx.cancelled()) return {};
    ctx.set_progress(k, total, kSaving);
    const duplicates::DuplicateGroup& group = groups[k];
    // A group and its pairs are stored together or not at all.
    auto tx = db->begin_write();
    if (!tx) return fmt::format("cannot save duplicate group: {}", tx.error().to_string());
    auto group_id = db->save_duplicate_group(group);
    if (!group_id) return fmt::format("cannot save duplicate group: {}", group_id.error().to_string());

    for (const duplicates::DuplicatePair& pair : member_pairs(group)) {
      if (auto saved = db->save_duplicate_pair(*group_id, pair); !saved) {
        ctx.add_error(fmt::format("group {}: cannot save member pair: {}", *group_id, saved.error().to_string()));
      }
    }
    if (auto done = tx->commit(); !done) {
      return fmt::format("cannot save duplicate group: {}", done.error().to_string());
    }
    ctx.add_success();
    ctx.set_progress(k + 1, total, kSaving);
  }
  return {};
}


// Links one anchor track to each other member instead of pairing all with all. Members 4, 7, 9
// with representative 7 give (7,4) and (7,9); the pair (4,9) is not made.
std::vector<models::DuplicatePair> member_pairs(const models::DuplicateGroup& group) {
  const auto& members = group.track_ids;
  const bool rep_is_member =
      std::find(members.begin(), members.end(), group.representative_track_id) != members.end();
  // A representative outside the list is replaced by the first member, so pairs join listed tracks
  // only. The empty test must come before front(), which is undefined on an empty vector; the loop
  // then makes no pairs.
  const std::int64_t anchor = rep_is_member || members.empty() ? group.representative_track_id : members.front();
  std::vector<models::DuplicatePair> pairs;
  for (std::int64_t member : members) {
    if (member == anchor) continue;
    models::DuplicatePair pair;
    pair.track_id_1 = anchor;
    pair.track_id_2 = member;
    // The score is the group's highest, not one measured between these two tracks, so all pairs of
    // a group carry the same value.
    pair.similarity_score = group.highest_similarity;
    pair.detection_method = "group";
    pair.confidence = group.confidence;
    pair.classification = group.classification;
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

}  // namespace torvex::prep_jobs
