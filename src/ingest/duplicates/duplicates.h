#pragma once

// Duplicates: finding groups of library tracks that are likely the same
// recording. The groups and pairs it gives are records of the library's
// (models/duplicates.h), named here too.
//
// Plain values; a DuplicateDetector may be used from any thread, and
// detect_duplicates compares on worker threads of its own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/result.h"
#include "models/duplicates.h"
#include "models/models.h"

namespace torvex::duplicates {

using models::ConfidenceLevel;
using models::DuplicateClassification;
using models::DuplicateGroup;
using models::DuplicatePair;

using models::classification_name;
using models::confidence_name;

// The detector's settings.
struct DuplicateConfig {
  double fingerprint_threshold = 0.0;            // fingerprint similarity that counts
  double metadata_threshold = 0.0;               // combined tag similarity that counts
  double audio_characteristics_threshold = 0.0;  // audio similarity that counts
  double duration_tolerance = 0.0;               // seconds per duration bucket
  bool use_file_hashing = false;                 // compare hashes of the decoded audio

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("fingerprint_threshold", s.fingerprint_threshold);
    v("metadata_threshold", s.metadata_threshold);
    v("audio_characteristics_threshold", s.audio_characteristics_threshold);
    v("duration_tolerance", s.duration_tolerance);
    v("use_file_hashing", s.use_file_hashing);
  }

  bool operator==(const DuplicateConfig&) const = default;
};

// The settings of a scan that is given none.
inline constexpr DuplicateConfig kScanDefaults{0.92, 0.85, 0.80, 5.0, false};

// An object with the five keys, each required once ("missing field `k`",
// "duplicate field `k`"; other keys ignored), or an array of the five
// values in field order.
foundation::Result<DuplicateConfig> read_duplicate_config(std::string_view json);

// (step done, total steps, message)
using DetectionProgress = std::function<void(std::size_t, std::size_t, const std::string&)>;

class DuplicateDetector {
 public:
  // worker_threads 0: one per hardware thread.
  explicit DuplicateDetector(DuplicateConfig config, unsigned worker_threads = 0);

  // Compares the tracks in equal or adjacent duration buckets and joins the
  // kept pairs into groups, highest similarity first. Reports steps 0..3 of
  // 3 and writes a line per stage to standard output; an empty list gives
  // no groups, no report and no output. Never fails.
  std::vector<DuplicateGroup> detect_duplicates(const std::vector<models::Track>& tracks,
                                                DetectionProgress progress = {}) const;

  // The pair when the criteria that count (fingerprint weighted 1.5,
  // metadata, audio characteristics; or equal audio hashes) give a weighted
  // score of 0.7 or more.
  std::optional<DuplicatePair> calculate_similarity(const models::Track& a, const models::Track& b) const;

  // The find step of the grouping: the root of id, every id on the way
  // re-hung under it. id must be known to parent.
  static std::int64_t find(std::unordered_map<std::int64_t, std::int64_t>& parent, std::int64_t id);

  const DuplicateConfig& config() const { return config_; }

 private:
  DuplicateConfig config_;
  unsigned worker_threads_;
};

}  // namespace torvex::duplicates
