#pragma once

// The similarity figures the library keeps with a stored duplicate pair. The
// similarity measures (similarity/similarity.h) compute them. Plain values;
// any thread.

namespace torvex::models {

// How alike two tracks' title, artist and album are, each 0..1, and the
// overall figure.
struct MetadataSimilarity {
  double title_similarity = 0.0;
  double artist_similarity = 0.0;
  double album_similarity = 0.0;
  double overall_similarity = 0.0;

  bool operator==(const MetadataSimilarity&) const = default;
};

}  // namespace torvex::models
