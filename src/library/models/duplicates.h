#pragma once

// The records of duplicate groups that the library stores for review: groups
// of tracks that are likely the same recording, the pairs that put them
// together, and the names under which their confidence and classification
// are stored. The duplicate detection (duplicates/duplicates.h) finds them.
// Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/similarity.h"

namespace torvex::models {

enum class ConfidenceLevel { High, Medium, Low };

enum class DuplicateClassification {
  ExactCopy,
  LikelyDuplicate,
  RemixOrVersion,
  LiveVsStudio,
  PossiblyDifferentVersion,
  Uncertain,
};

// The variant names: "High", "Medium", "Low"; "ExactCopy" ... "Uncertain".
std::string_view confidence_name(ConfidenceLevel level);
std::string_view classification_name(DuplicateClassification classification);

// Tracks that are likely the same recording.
struct DuplicateGroup {
  std::optional<std::int64_t> id;  // absent until stored
  std::vector<std::int64_t> track_ids;
  std::string status = "pending";  // "pending", "resolved", "dismissed"
  std::int64_t representative_track_id = 0;
  double highest_similarity = 0.0;  // of the best pair inside the group
  ConfidenceLevel confidence = ConfidenceLevel::Low;
  DuplicateClassification classification = DuplicateClassification::Uncertain;

  bool operator==(const DuplicateGroup&) const = default;
};

// The evidence that put two tracks of a group together.
struct DuplicatePair {
  std::int64_t track_id_1 = 0;
  std::int64_t track_id_2 = 0;
  double similarity_score = 0.0;
  std::optional<double> fingerprint_similarity;
  std::optional<MetadataSimilarity> metadata_similarity;
  std::optional<bool> file_hash_match;
  std::optional<double> audio_similarity;
  std::string detection_method;
  ConfidenceLevel confidence = ConfidenceLevel::Low;
  DuplicateClassification classification = DuplicateClassification::Uncertain;

  bool operator==(const DuplicatePair&) const = default;
};

}  // namespace torvex::models
