/*
 * Finds groups of tracks that are probably the same recording. detect_duplicates sorts the tracks
 * into duration buckets so that only tracks of similar length meet, prepares each track once,
 * scores the candidate pairs on a thread pool, and merges the kept pairs into groups by
 * union-find. Buckets and prepared tracks are complete before the comparing threads start and are
 * only read by them, and each position writes only its own slot. calculate_similarity runs the
 * same comparison on a single pair, without the duration filter.
 */
#include "duplicates/duplicates.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "fingerprint/fingerprint.h"
#include "foundation/numbers.h"
#include "foundation/thread.h"
#include "foundation/unicode.h"
#include "metadata_diff/metadata_diff.h"
#include "similarity/similarity.h"
#include "strict_json/record_reader.h"

namespace torvex::duplicates {

foundation::Result<DuplicateConfig> read_duplicate_config(std::string_view json) {
  return strict_json::read_record_text<DuplicateConfig>(json);
}

namespace {

constexpr std::string_view kVersionWords[] = {"remix",        "edit",     "version",   "mix",      "extended",  "radio",
                                              "instrumental", "acoustic", "unplugged", "remaster", "remastered"};
constexpr std::string_view kLiveWords[] = {"live", "concert", "tour"};

// Finds a word anywhere in the text, also inside a longer one: "mix" is found in "remix". The text
// must already be lower case, as the words are.
bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

// What the comparisons read of one track, worked out once per track.
struct PreparedTrack {
  // Points at the caller's track, which must outlive this record.
  const models::Track* track = nullptr;
  metadata_diff::PreparedText title, artist, album;
  bool has_fingerprint = false;  // present and not empty
  // The decoded fingerprint; none when it could not be decoded.
  std::optional<std::vector<std::uint8_t>> fingerprint;
  bool title_has_version_word = false;
  bool title_has_live_word = false;
};

// The library keeps fpcalc's URL-safe unpadded text; the similarity reads
// standard padded Base64. Text already in the standard form is passed on.
std::optional<std::vector<std::uint8_t>> decode_fingerprint(const std::string& text) {
  auto standard = fingerprint::to_standard_base64(text);
  auto bytes = similarity::decode_base64(standard ? std::string_view(*standard) : std::string_view(text));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

PreparedTrack prepare(const models::Track& t) {
  PreparedTrack p;
  p.track = &t;
  p.title = metadata_diff::prepare_text(t.title);
  p.artist = metadata_diff::prepare_text(t.artist);
  p.album = metadata_diff::prepare_text(t.album);
  p.has_fingerprint = t.fingerprint && !t.fingerprint->empty();
  // When decoding fails, has_fingerprint stays true but fingerprint is empty; compare then leaves
  // the fingerprint out and goes by the other evidence.
  if (p.has_fingerprint) p.fingerprint = decode_fingerprint(*t.fingerprint);
  const std::string lower = foundation::unicode_lower(t.title);
  p.title_has_version_word = contains_any(lower, kVersionWords);
  p.title_has_live_word = contains_any(lower, kLiveWords);
  return p;
}

// Both limits are inclusive. compare drops scores below 0.7, so Low covers 0.7 up to just under
// 0.8.
ConfidenceLevel confidence_of(double score) {
  if (score >= 0.9) return ConfidenceLevel::High;
  if (score >= 0.8) return ConfidenceLevel::Medium;
  return ConfidenceLevel::Low;
}

// The order of the tests decides. "Song" against "Song (Live Remix)" is LiveVsStudio, because the
// live test comes first. "Song" against "Song (Remix)" is PossiblyDifferentVersion, and two titles
// with version words are RemixOrVersion, whatever the score. The score matters only when neither
// title has a version word.
DuplicateClassification classify(const PreparedTrack& a, const PreparedTrack& b, double score) {
  if (a.title_has_live_word != b.title_has_live_word) return DuplicateClassification::LiveVsStudio;
  const bool a_plain = !a.title_has_version_word;
  const bool b_plain = !b.title_has_version_word;
  if (a_plain && b_plain) {
    if (score >= 0.95) return DuplicateClassification::LikelyDuplicate;
    if (score >= 0.8) return DuplicateClassification::PossiblyDifferentVersion;
    return DuplicateClassification::Uncertain;
  }
  if (a_plain != b_plain) return DuplicateClassification::PossiblyDifferentVersion;
  return DuplicateClassification::RemixOrVersion;
}

// Averages the evidence that reaches its threshold. Evidence below it adds neither value nor
// weight, so it does not pull the score down, though its similarity is still recorded in the pair.
// With fingerprint 0.96 and metadata 0.9 counted and audio not, the score is (1.44 + 0.9) / 2.5 =
// 0.936 and the method "fingerprint+metadata".
std::optional<DuplicatePair> compare(const DuplicateConfig& config, const PreparedTrack& a, const PreparedTrack& b) {
  DuplicatePair pair;
  // A track without an id is reported as 0. Clustering tells tracks apart by id alone.
  pair.track_id_1 = a.track->id.value_or(0);
  pair.track_id_2 = b.track->id.value_or(0);
  double weights = 0.0;
  double values = 0.0;
  std::string method;
  // value must arrive already multiplied by its weight, as in 1.5 * s for the fingerprint.
  auto count = [&](std::string_view name, double weight, double value) {
    weights += weight;
    values += value;
    if (!method.empty()) method += '+';
    method += name;
  };

  if (a.has_fingerprint && b.has_fingerprint && a.fingerprint && b.fingerprint) {
    const double s = similarity::fingerprint_bytes_similarity(*a.fingerprint, *b.fingerprint);
    pair.fingerprint_similarity = s;
    if (s >= config.fingerprint_threshold) count("fingerprint", 1.5, 1.5 * s);
  }

  const auto meta = similarity::combine_metadata_similarity(metadata_diff::prepared_similarity(a.title, b.title),
                                                            metadata_diff::prepared_similarity(a.artist, b.artist),
                                                            metadata_diff::prepared_similarity(a.album, b.album));
  pair.metadata_similarity = meta;
  if (meta.overall_similarity >= config.metadata_threshold) count("metadata", 1.0, meta.overall_similarity);

  const double audio = similarity::calculate_audio_characteristics_similarity(*a.track, *b.track);
  pair.audio_similarity = audio;
  if (audio >= config.audio_characteristics_threshold) count("audio_characteristics", 1.0, audio);

  // Equal hashes settle the matter at score 1.0, even when no other evidence was counted.
  // Different hashes do not rule a pair out, and if either hash fails, the evidence above decides.
  if (config.use_file_hashing) {
    auto ha = similarity::calculate_audio_hash(a.track->path);
    auto hb = similarity::calculate_audio_hash(b.track->path);
    if (ha && hb) {
      if (*ha == *hb) {
        pair.file_hash_match = true;
        pair.similarity_score = 1.0;
        pair.detection_method = "file_hash";
        pair.confidence = ConfidenceLevel::High;
        pair.classification = DuplicateClassification::ExactCopy;
        return pair;
      }
      pair.file_hash_match = false;
    }
  }

  // Nothing reached its threshold; this also keeps the division below from being by zero.
  if (weights == 0.0) return std::nullopt;
  const double score = values / weights;
  // Takes effect when the configured thresholds lie below 0.7.
  if (score < 0.7) return std::nullopt;
  pair.similarity_score = score;
  pair.detection_method = std::move(method);
  pair.confidence = confidence_of(score);
  pair.classification = classify(a, b, score);
  return pair;
}

// The tracks' positions by duration bucket, each list ascending.
class Buckets {
 public:
  Buckets(const std::vector<models::Track>& tracks, double tolerance) {
    keys_.reserve(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      // Tracks within the tolerance of each other land in the same bucket or in adjacent ones.
      // With tolerance 3, durations 179 and 181 get keys 59 and 60. The filter is coarser than the
      // tolerance: 177 and 182.9 also get 59 and 60 and are compared.
      const auto key = foundation::saturating_cast<std::int64_t>(std::floor(tracks[i].duration / tolerance));
      keys_.push_back(key);
      // Positions are added in rising order, which the binary searches below rely on.
      members_[key].push_back(i);
    }
  }

  // The positions after i in i's bucket and the two beside it, in
  // ascending order.
  void partners(std::size_t i, std::vector<std::size_t>& out) const {
    out.clear();
    // Taking only positions after i yields each pair once, from its earlier track. For i = 4 and
    // lists {2, 7}, {4, 5} and {1, 9} this collects 7, 5, 9, hence the sort afterwards.
    for_neighbours(i, [&](const std::vector<std::size_t>& list) {
      out.insert(out.end(), std::upper_bound(list.begin(), list.end(), i), list.end());
    });
    std::sort(out.begin(), out.end());
  }

  std::size_t partner_count(std::size_t i) const {
    std::size_t n = 0;
    for_neighbours(i, [&](const std::vector<std::size_t>& list) {
      n += static_cast<std::size_t>(list.end() - std::upper_bound(list.begin(), list.end(), i));
    });
    return n;
  }

 private:
  template <class F>
  void for_neighbours(std::size_t i, F&& f) const {
    const std::int64_t key = keys_[i];
    auto visit = [&](std::int64_t k) {
      if (auto it = members_.find(k); it != members_.end()) f(it->second);
    };
    // The saturated keys can sit at either end of the range, where stepping past it would overflow
    // a signed integer.
    if (key != std::numeric_limits<std::int64_t>::min()) visit(key - 1);
    visit(key);
    if (key != std::numeric_limits<std::int64_t>::max()) visit(key + 1);
  }

  std::vector<std::int64_t> keys_;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> members_;
};

// Runs body(i) for i in [0, n) on `threads` threads (the caller's among
// them), handing out positions in small runs.
void run_pool(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& body) {
  constexpr std::size_t kRun = 16;
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&] {
    try {
      for (;;) {
        // Each fetch_add claims one run for one thread: with n = 40 the starts are 0, 16 and 32,
        // and the last run ends at 39. Relaxed order is enough, because the joins below make the
        // results visible to the caller.
        const std::size_t start = next.fetch_add(kRun, std::memory_order_relaxed);
        if (start >= n) return;
        for (std::size_t i = start; i < std::min(n, start + kRun); ++i) body(i);
      }
    } catch (...) {
      // An exception leaving a worker thread would end the program, so the first one is kept for
      // the caller. Moving next to n stops the handout; other threads still finish the run they
      // hold.
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      next.store(n, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> workers;
  // At most one thread per run. The loop starts at 1 because the calling thread is one of them.
  const std::size_t wanted = std::min<std::size_t>(threads, (n + kRun - 1) / kRun);
  for (std::size_t t = 1; t < wanted; ++t) {
    try {
      workers.push_back(foundation::start_thread("torvex-duplicates", work));
    } catch (const std::system_error&) {
      break;  // the threads already started and this one do the rest
    }
  }
  work();
  // The workers use this function's locals by reference, so all must have ended before the
  // exception is rethrown and those locals go away.
  for (auto& w : workers) w.join();
  if (failure) std::rethrow_exception(failure);
}

// A union-find forest: an id that is its own parent is a root, and rank keeps the trees shallow.
// ids fixes the order of the groups, which the hash maps would not.
struct Grouping {
  std::unordered_map<std::int64_t, std::int64_t> parent;
  std::unordered_map<std::int64_t, std::uint32_t> rank;
  std::vector<std::int64_t> ids;  // in the order first seen
};

// Grouping is transitive: pairs (1, 2) and (2, 3) give one group of three, even if 1 and 3 were
// never kept as a pair.
std::vector<DuplicateGroup> cluster_duplicates(const std::vector<DuplicatePair>& pairs) {
  Grouping g;
  for (const auto& p : pairs) {
    for (std::int64_t id : {p.track_id_1, p.track_id_2}) {
      if (g.parent.emplace(id, id).second) {
        g.rank.emplace(id, 0);
        g.ids.push_back(id);
      }
    }
  }
  for (const auto& p : pairs) {
    const std::int64_t r1 = DuplicateDetector::find(g.parent, p.track_id_1);
    const std::int64_t r2 = DuplicateDetector::find(g.parent, p.track_id_2);
    if (r1 == r2) continue;
    const std::uint32_t k1 = g.rank[r1];
    const std::uint32_t k2 = g.rank[r2];
    // The root of lower rank goes under the other; on a tie the first track's root stays and its
    // rank grows. Pairs (1, 2) and (3, 2) first put 2 under 1, then 3 under 1, so 1 represents the
    // group.
    if (k1 < k2) {
      g.parent[r1] = r2;
    } else if (k1 > k2) {
      g.parent[r2] = r1;
    } else {
      g.parent[r2] = r1;
      g.rank[r1] = k1 + 1;
    }
  }

  std::vector<DuplicateGroup> groups;
  std::unordered_map<std::int64_t, std::size_t> group_of_root;
  for (std::int64_t id : g.ids) {
    const std::int64_t root = DuplicateDetector::find(g.parent, id);
    auto [it, added] = group_of_root.emplace(root, groups.size());
    if (added) {
      groups.emplace_back();
      groups.back().representative_track_id = root;
    }
    groups[it->second].track_ids.push_back(id);
  }
  // Scores of kept pairs are at least 0.7, above the 0.0 a group starts
  // with; on equal scores the earlier pair stays.
  for (const auto& p : pairs) {
    // Both tracks of a pair share a root by now, so looking up the first is enough.
    DuplicateGroup& group = groups[group_of_root.at(DuplicateDetector::find(g.parent, p.track_id_1))];
    if (p.similarity_score > group.highest_similarity) {
      group.highest_similarity = p.similarity_score;
      group.confidence = p.confidence;
      group.classification = p.classification;
    }
  }
  std::vector<DuplicateGroup> out;
  for (auto& group : groups) {
    // A group of one arises when both ids of a pair are equal.
    if (group.track_ids.size() < 2) continue;
    std::sort(group.track_ids.begin(), group.track_ids.end());
    out.push_back(std::move(group));
  }
  std::stable_sort(out.begin(), out.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
    return a.highest_similarity > b.highest_similarity;
  });
  return out;
}

}  // namespace

// 0 means one thread per hardware thread; the library may report 0 for an unknown count, hence the
// minimum of 1.
DuplicateDetector::DuplicateDetector(DuplicateConfig config, unsigned worker_threads)
    : config_(config),
      worker_threads_(worker_threads != 0 ? worker_threads : std::max(1u, std::thread::hardware_concurrency())) {}

// Finds the root, then points every id on the way straight at it. With 4 under 3, 3 under 2 and 2
// under 1, looking up 4 leaves all three directly under 1. An id missing from parent makes at()
// throw.
std::int64_t DuplicateDetector::find(std::unordered_map<std::int64_t, std::int64_t>& parent, std::int64_t id) {
  std::int64_t root = id;
  while (parent.at(root) != root) root = parent.at(root);
  while (id != root) {
    auto& up = parent.at(id);
    // The old parent must be read before the next line overwrites it through the same reference.
    id = up;
    up = root;
  }
  return root;
}

std::optional<DuplicatePair> DuplicateDetector::calculate_similarity(const models::Track& a,
                                                                     const models::Track& b) const {
  return compare(config_, prepare(a), prepare(b));
}

std::vector<DuplicateGroup> DuplicateDetector::detect_duplicates(const std::vector<models::Track>& tracks,
                                                                 DetectionProgress progress) const {
  // Returns without any progress report.
  if (tracks.empty()) return {};
  auto report = [&](std::size_t step, const std::string& message) {
    if (progress) progress(step, 3, message);
  };
  report(0, "Building candidate pairs...");

  // Candidate order: by the first track's position, then the second's.
  const Buckets buckets(tracks, config_.duration_tolerance);
  std::size_t candidates = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) candidates += buckets.partner_count(i);
  std::printf("Stage 1: Filtered to %zu candidate pairs from %zu tracks\n", candidates, tracks.size());
  std::fflush(stdout);
  report(1, "Analyzing " + std::to_string(candidates) + " candidate pairs...");

  std::vector<PreparedTrack> prepared(tracks.size());
  // The vector has its full size beforehand and each call writes only its own element, so no lock
  // is needed.
  run_pool(tracks.size(), worker_threads_, [&](std::size_t i) { prepared[i] = prepare(tracks[i]); });

  // The kept pairs of each first track; only these are held.
  std::vector<std::vector<DuplicatePair>> kept(tracks.size());
  run_pool(tracks.size(), worker_threads_, [&](std::size_t i) {
    // Keeps its capacity from one position to the next on the same thread; partners clears the old
    // content.
    thread_local std::vector<std::size_t> partners;
    buckets.partners(i, partners);
    for (std::size_t j : partners) {
      if (auto pair = compare(config_, prepared[i], prepared[j])) kept[i].push_back(std::move(*pair));
    }
  });
  // Joins the lists in track order, so the pairs do not depend on thread timing. Clustering needs
  // this, since pair order affects the representatives and which of two equal scores counts.
  std::vector<DuplicatePair> pairs;
  for (auto& list : kept) {
    for (auto& p : list) pairs.push_back(std::move(p));
  }
  std::printf("Stage 2: Found %zu potential duplicates\n", pairs.size());
  std::fflush(stdout);
  report(2, "Clustering duplicates...");

  auto groups = cluster_duplicates(pairs);
  std::printf("Stage 3: Created %zu duplicate groups\n", groups.size());
  std::fflush(stdout);
  report(3, "Complete");
  return groups;
}

}  // namespace torvex::duplicates
