#include "audio_engine/keylock_stretch.h"

#include <sys/mman.h>
#include <unistd.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "foundation/thread.h"

namespace torvex::audio_engine {

namespace {

constexpr std::size_t kMaxWindow = 1024;
constexpr std::size_t kMinOverlap = 64;
constexpr std::size_t kMinSearchRadius = 16;
constexpr std::size_t kMinStretchFrames = 8;
constexpr double kMinTimeRatio = 0.1;
constexpr float kMinRatio = 0.01f;

// Threads of one stretch, the calling one included: the search, the writer
// of the full mix beside it, and the others for the small jobs (the source's
// loudness, mapping pages); afterwards the stem lanes and the gain step. The
// machine has other work too (the audio callbacks, other decks).
constexpr std::size_t kMaxWorkers = 4;
// The gain step of the full mix is shared out in blocks of this many frames.
constexpr std::size_t kGainBlockFrames = std::size_t{1} << 20;

using Frames = std::vector<StereoFrame>;

// Hann window of `size` (>= 8) weights, 0 at both ends, computed in single
// precision throughout (2 pi as the float 6.2831855).
std::vector<float> hann_window(std::size_t size) {
  std::vector<float> w(size);
  const float last = static_cast<float>(size - 1);
  for (std::size_t m = 0; m < size; ++m) {
    w[m] = 0.5f - 0.5f * std::cos(6.2831855f * static_cast<float>(m) / last);
  }
  return w;
}

// An output buffer of a whole track (a hundred megabytes for five minutes):
// reserved, not sized, so that nothing writes it before the stretch does;
// every frame is then written once, in order.
Frames reserve_frames(std::size_t frames) {
  Frames out;
  out.reserve(frames);
  return out;
}

// The whole pages of fresh storage (a buffer just reserved), mapped ahead of
// their first write, in huge pages where the system has them. A fresh
// mapping faults on every 4 KiB page at its first write, and on virtual
// machines such a fault costs tens of microseconds: left to the writes, the
// faults of one track's buffer take longer than the whole search. Mapping is
// only a hint: pages keep their contents (zero, or already written), and a
// system without the calls ignores them. The pages are mapped in pieces, so
// that several threads can share the work, front to back.
class PageMapper {
 public:
  PageMapper(void* data, std::size_t bytes) noexcept {
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const auto page = static_cast<std::uintptr_t>(page_size);
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    begin_ = (start + page - 1) & ~(page - 1);
    end_ = std::max(begin_, (start + bytes) & ~(page - 1));
    if (end_ > begin_) madvise(reinterpret_cast<void*>(begin_), end_ - begin_, MADV_HUGEPAGE);
  }

  std::size_t pieces() const noexcept { return (end_ - begin_ + kPieceBytes - 1) / kPieceBytes; }

  void map(std::size_t piece) const noexcept {
#ifdef MADV_POPULATE_WRITE
    const std::uintptr_t from = begin_ + piece * kPieceBytes;
    if (from >= end_) return;
    madvise(reinterpret_cast<void*>(from), std::min<std::uintptr_t>(kPieceBytes, end_ - from), MADV_POPULATE_WRITE);
#else
    (void)piece;
#endif
  }

  void map_all() const noexcept {
    for (std::size_t piece = 0; piece < pieces(); ++piece) map(piece);
  }

 private:
  // Eight huge pages.
  static constexpr std::uintptr_t kPieceBytes = std::uintptr_t{16} << 20;

  std::uintptr_t begin_ = 0;
  std::uintptr_t end_ = 0;
};

// Runs task(0) .. task(count - 1), each once, on up to kMaxWorkers threads
// (the calling one included; it carries on alone when no thread can be
// started) and returns when all have ended, rethrowing the first failure.
template <class Task>
void run_in_parallel(std::size_t count, Task&& task) {
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        task(i);
      } catch (...) {
        std::lock_guard<std::mutex> guard(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  const std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  const std::size_t helpers = std::min({count, kMaxWorkers, cores}) - (count > 0 ? 1 : 0);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      threads.push_back(foundation::start_thread("torvex-keylock", work));
    } catch (...) {
      break;
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

// The sink of a layer whose frames nobody keeps (the search's own).
struct DiscardFrames {
  void operator()(StereoFrame) const noexcept {}
};

// Overlap-adds windowed segments in the order of their output positions and
// hands every output frame to `sink`, normalised by its window sum, once no
// later segment can reach it (frames before the position of the segment being
// laid). Only the last kRingFrames output frames are held: a segment reaches
// at most one window ahead of its position, and the search reads at most one
// overlap behind it.
//
// Within the overlap a segment adds to what earlier segments left; beyond it
// the segment's frame replaces the output frame, and the frame's window sum
// is restarted with it. Keeping the sum of a contribution that was just
// overwritten would divide the frame by weights it no longer holds: whenever
// the synthesis hop is shorter than window - overlap (every ratio above 1)
// the level would dip once per hop, by 5 % at ratio 1.5 and more beyond.
//
// A frame no segment has reached yet holds nothing (zero, window sum zero);
// frames between segments that do not touch (stretches by more than 2) stay
// zero. The ring's slots of such frames are not cleared but ignored.
template <class Sink>
class SegmentLayer {
 public:
  // `limit`: frames at or beyond it are never written.
  SegmentLayer(const std::vector<float>& window, std::size_t overlap, std::size_t limit, Sink sink)
      : window_(window), overlap_(overlap), limit_(limit), sink_(std::move(sink)) {}

  // Lays `count` (at most the window) source frames from `in` at output
  // position `p`; `p` never goes below an earlier segment's.
  void lay(const StereoFrame* in, std::size_t count, std::size_t p) {
    settle(p);
    const std::size_t end = p >= limit_ ? p : std::min(p + count, limit_);
    const std::size_t adds = std::min(end, p + overlap_);
    const std::size_t onto = std::min(adds, std::max(reach_, p));
    std::size_t f = p;
    for (; f < onto; ++f) {
      const float wm = window_[f - p];
      StereoFrame& slot = out_[f & kMask];
      slot = StereoFrame{in[f - p].left * wm + slot.left, in[f - p].right * wm + slot.right};
      wsum_[f & kMask] += wm;
    }
    for (; f < end; ++f) {
      const float wm = window_[f - p];
      out_[f & kMask] = StereoFrame{in[f - p].left * wm, in[f - p].right * wm};
      wsum_[f & kMask] = wm;
    }
    reach_ = std::max(reach_, end);
  }

  // The unnormalised output frame `f`, one of the last overlap frames before
  // the next segment's position.
  StereoFrame raw(std::size_t f) const noexcept { return f < reach_ ? out_[f & kMask] : StereoFrame{}; }

  // Hands frames up to `upto` to the sink (none beyond `limit`).
  void settle(std::size_t upto) {
    if constexpr (std::is_same_v<Sink, DiscardFrames>) {
      settled_ = std::max(settled_, upto);
      return;
    }
    for (; settled_ < upto; ++settled_) {
      StereoFrame v{};
      if (settled_ < reach_) {
        v = out_[settled_ & kMask];
        const float sum = wsum_[settled_ & kMask];
        if (sum > 0.0f) {
          v.left /= sum;
          v.right /= sum;
        }
      }
      sink_(v);
    }
  }

 private:
  static constexpr std::size_t kRingFrames = 2048;
  static constexpr std::size_t kMask = kRingFrames - 1;
  static_assert(kRingFrames >= kMaxWindow + kMaxWindow / 2 && kRingFrames >= kMaxWindow + kMinOverlap);

  const std::vector<float>& window_;
  std::size_t overlap_;
  std::size_t limit_;
  Sink sink_;
  std::array<StereoFrame, kRingFrames> out_{};
  std::array<float, kRingFrames> wsum_{};
  std::size_t reach_ = 0;    // frames before it have been written (or lie between segments)
  std::size_t settled_ = 0;  // frames before it went to the sink
};

// Σxy over `count` samples of one candidate. Eight partial sums (sample m
// goes to sum m mod 8), added up in order at the end; held in two four-float
// vectors so that they live in SIMD registers (the compiler does not reorder
// float sums by itself). Every path below sums in exactly this order, so the
// score of a candidate does not depend on the processor.
float dot(const float* x, const float* y, std::size_t count) {
  typedef float Vec4 __attribute__((vector_size(16)));
  auto load = [](const float* from) {
    Vec4 v;
    std::memcpy(&v, from, sizeof v);
    return v;
  };
  Vec4 xy0 = {};
  Vec4 xy1 = {};
  std::size_t m = 0;
  for (; m + 8 <= count; m += 8) {
    xy0 += load(x + m) * load(y + m);
    xy1 += load(x + m + 4) * load(y + m + 4);
  }
  float sxy = 0.0f;
  for (int j = 0; j < 4; ++j) sxy += xy0[j];
  for (int j = 0; j < 4; ++j) sxy += xy1[j];
  for (; m < count; ++m) sxy += x[m] * y[m];
  return sxy;
}

// The loops of the search over all candidates of a segment, each in a plain
// form and (where the processor has it) in 256-bit AVX2 registers. Both forms
// round every operation alike, so the choices do not depend on the processor.
struct SearchKernels {
  // xy[i] = Σ over m < count of x[m] y[i + m], for the candidates i < candidates.
  void (*correlate)(const float* x, const float* y, std::size_t count, std::size_t candidates, float* xy);
  // out[i] = (left + right) / 2 of in[i].
  void (*mono)(const StereoFrame* in, std::size_t count, float* out);
  // score[i] = xy[i] / (norm_x √yy[i]), or -1 where yy[i] <= 0.
  void (*score)(const float* xy, const float* yy, float norm_x, std::size_t count, float* score);
};

void correlate_portable(const float* x, const float* y, std::size_t count, std::size_t candidates, float* xy) {
  for (std::size_t i = 0; i < candidates; ++i) xy[i] = dot(x, y + i, count);
}

void mono_portable(const StereoFrame* in, std::size_t count, float* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = (in[i].left + in[i].right) * 0.5f;
}

void score_portable(const float* xy, const float* yy, float norm_x, std::size_t count, float* score) {
  for (std::size_t i = 0; i < count; ++i) score[i] = yy[i] <= 0.0f ? -1.0f : xy[i] / (norm_x * std::sqrt(yy[i]));
}

#if defined(__x86_64__) && defined(__GNUC__)
// The sums of `dot`, eight candidates at a time: one vector holds the eight
// partial sums of one candidate, and eight candidates give the processor
// eight independent additions to overlap. Multiplication and addition stay
// separate operations (no fused multiply-add) so every sum is rounded as in
// `dot`.
// It and score_avx2 go without the thread sanitizer's checks: they read and
// write only the search's own scratch, which one thread owns, and checking
// each of their 32-byte loads took a quarter of the time of a set played on
// the virtual clock.
__attribute__((target("avx2"), no_sanitize("thread"))) void correlate_avx2(const float* x, const float* y,
                                                                           std::size_t count, std::size_t candidates,
                                                                           float* xy) {
  typedef float Vec8 __attribute__((vector_size(32)));
  constexpr std::size_t kBlock = 8;
  std::size_t i = 0;
  for (; i + kBlock <= candidates; i += kBlock) {
    Vec8 acc[kBlock] = {};
    std::size_t m = 0;
    for (; m + 8 <= count; m += 8) {
      Vec8 xv;
      std::memcpy(&xv, x + m, sizeof xv);
#pragma GCC unroll 8
      for (std::size_t j = 0; j < kBlock; ++j) {
        Vec8 yv;
        std::memcpy(&yv, y + i + j + m, sizeof yv);
        const Vec8 product = xv * yv;
        acc[j] += product;
      }
    }
    for (std::size_t j = 0; j < kBlock; ++j) {
      float sxy = 0.0f;
      for (int lane = 0; lane < 8; ++lane) sxy += acc[j][lane];
      for (std::size_t t = m; t < count; ++t) sxy += x[t] * y[i + j + t];
      xy[i + j] = sxy;
    }
  }
  correlate_portable(x, y + i, count, candidates - i, xy + i);
}

__attribute__((target("avx2"))) void mono_avx2(const StereoFrame* in, std::size_t count, float* out) {
  const __m256 half = _mm256_set1_ps(0.5f);
  const auto* samples = reinterpret_cast<const float*>(in);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    // Pairwise sums come out as frames 0 1 4 5 | 2 3 6 7; the 64-bit
    // permutation puts them in order.
    const __m256 sums = _mm256_hadd_ps(_mm256_loadu_ps(samples + 2 * i), _mm256_loadu_ps(samples + 2 * i + 8));
    const __m256 ordered = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(sums), 0xD8));
    _mm256_storeu_ps(out + i, _mm256_mul_ps(ordered, half));
  }
  mono_portable(in + i, count - i, out + i);
}

__attribute__((target("avx2"), no_sanitize("thread"))) void score_avx2(const float* xy, const float* yy, float norm_x,
                                                                       std::size_t count, float* score) {
  const __m256 nx = _mm256_set1_ps(norm_x);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 none = _mm256_set1_ps(-1.0f);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 energy = _mm256_loadu_ps(yy + i);
    const __m256 s = _mm256_div_ps(_mm256_loadu_ps(xy + i), _mm256_mul_ps(nx, _mm256_sqrt_ps(energy)));
    _mm256_storeu_ps(score + i, _mm256_blendv_ps(s, none, _mm256_cmp_ps(energy, zero, _CMP_LE_OQ)));
  }
  score_portable(xy + i, yy + i, norm_x, count - i, score + i);
}
#endif

SearchKernels pick_kernels() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return {correlate_avx2, mono_avx2, score_avx2};
#endif
  return {correlate_portable, mono_portable, score_portable};
}

// The correlation search of one stretch: scratch sized once for the
// geometry, reused for every segment.
class SegmentSearch {
 public:
  explicit SegmentSearch(const detail::StretchGeometry& g)
      : reference_(g.overlap),
        mono_(2 * g.search_radius + g.overlap + 1),
        xy_(2 * g.search_radius + 1),
        yy_(xy_.size()),
        score_(xy_.size()),
        energy_(mono_.size() + 1),
        kernels_(pick_kernels()) {}

  // Chooses among the candidates lo .. hi (lo >= m) the one whose leading
  // `m` source frames in[l - m .. l - 1] best match `reference` frames (the
  // output so far, just before the segment's position), by normalised
  // correlation of their mono mixes; the first of equal scores wins.
  template <class Reference>
  std::size_t choose(const StereoFrame* in, std::int64_t lo, std::int64_t hi, std::size_t m,
                     const Reference& reference) {
    float xx = 0.0f;
    for (std::size_t i = 0; i < m; ++i) {
      const StereoFrame f = reference(i);
      reference_[i] = (f.left + f.right) * 0.5f;
      xx += reference_[i] * reference_[i];
    }
    // A silent reference scores every candidate -1: the first one wins.
    if (xx <= 0.0f) return static_cast<std::size_t>(lo);

    // Mono of in[lo - m .. hi - 1]: candidate l compares mono_[l - lo ..].
    const std::size_t first = static_cast<std::size_t>(lo) - m;
    const auto candidates = static_cast<std::size_t>(hi - lo) + 1;
    const std::size_t span = candidates - 1 + m;
    kernels_.mono(in + first, span, mono_.data());
    // Σy² of consecutive candidates share all terms but one at either end:
    // running sums over the span give each as a difference. In double
    // precision the difference is exact to a few 1e-13 of the running sum at
    // the candidate's end; a candidate quieter than 2^-16 of that sum (a fade
    // into silence within the span) has its own sum taken directly instead,
    // so every Σy² is exact to far below the float rounding of the score.
    // Silence (all terms zero) gives exactly zero either way.
    energy_[0] = 0.0;
    for (std::size_t i = 0; i < span; ++i) {
      const double y = mono_[i];
      energy_[i + 1] = energy_[i] + y * y;
    }
    for (std::size_t i = 0; i < candidates; ++i) {
      double sum = energy_[i + m] - energy_[i];
      if (sum < energy_[i + m] * kDirectEnergyBelow) {
        sum = 0.0;
        for (std::size_t t = 0; t < m; ++t) {
          const double y = mono_[i + t];
          sum += y * y;
        }
      }
      yy_[i] = static_cast<float>(sum);
    }
    kernels_.correlate(reference_.data(), mono_.data(), m, candidates, xy_.data());
    kernels_.score(xy_.data(), yy_.data(), std::sqrt(xx), candidates, score_.data());

    float best = -std::numeric_limits<float>::max();
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < candidates; ++i) {
      if (score_[i] > best) {
        best = score_[i];
        chosen = i;
      }
    }
    return static_cast<std::size_t>(lo) + chosen;
  }

 private:
  static constexpr double kDirectEnergyBelow = 1.0 / 65536.0;

  std::vector<float> reference_;
  std::vector<float> mono_;
  std::vector<float> xy_;
  std::vector<float> yy_;
  std::vector<float> score_;
  std::vector<double> energy_;
  SearchKernels kernels_;
};

// More than the segments after the first that a stretch of n frames lays.
std::size_t segment_bound(std::size_t n, const detail::StretchGeometry& g) {
  return n / std::max<std::size_t>(static_cast<std::size_t>(g.analysis_advance), 1) + 1;
}

// The segments of the full mix: the first at 0, then one per analysis
// advance (the synthesis hop over the time factor), each placed by the
// correlation search against the output the earlier ones left. Lays them
// through `layer`, hands every chosen position to `publish` and answers the
// output position of the last segment written (0 when only the first one
// was).
template <class Layer, class Publish>
std::size_t lay_full_mix(const StereoFrame* in, std::size_t n, const detail::StretchGeometry& g, Layer& layer,
                         Publish&& publish) {
  const std::size_t W = g.window;
  const std::size_t O = g.overlap;
  const std::size_t Ha = g.analysis_hop;
  const std::size_t Hs = g.synthesis_hop;
  const std::size_t B = g.buffer_length;
  const auto S = static_cast<std::int64_t>(g.search_radius);

  layer.lay(in, W, 0);
  std::size_t last = 0;
  // With W = min(n, 1024) this only runs for n > 1024, so W = 1024, M <= O
  // = 512 and every frame read lies inside the source.
  if (Ha + W >= n) return last;

  SegmentSearch search(g);
  const auto max_start = static_cast<std::int64_t>(n - W);
  std::size_t p = Hs;
  double c = g.analysis_advance;
  for (;;) {
    if (p + W >= B) break;
    // A candidate l is judged by how well the source frames leading into it,
    // in[l - M .. l - 1], match the output frames leading into p (the stretch
    // so far, before normalisation): the segment laid at p then continues the
    // output as the source continues itself. Matching the candidate's own
    // first frames in[l .. l + M - 1] against the frames before p instead
    // would misplace every splice by M frames; a steady tone then comes out
    // with its level swinging by more than half. Candidates start at M so
    // that the frames leading into them exist.
    const std::size_t M = std::min({O, p, n});
    const auto k = static_cast<std::int64_t>(std::llround(c));
    const std::int64_t lo = std::max<std::int64_t>(k - S, static_cast<std::int64_t>(M));
    const std::int64_t hi = std::min<std::int64_t>(max_start, k + S);
    std::size_t chosen;
    if (lo > hi) {
      chosen = static_cast<std::size_t>(std::min(k, max_start));
    } else {
      chosen = search.choose(in, lo, hi, M, [&](std::size_t i) { return layer.raw(p - M + i); });
    }
    publish(chosen);
    layer.lay(in + chosen, W, p);
    last = p;
    c += g.analysis_advance;
    p += Hs;
    if (static_cast<std::size_t>(std::floor(c)) + W >= n) break;
  }
  return last;
}

// The positions the search chose so far, handed from the search's thread to
// the writer's: the search adds to a list sized for every segment there can
// be (so it never moves) and publishes the count; the writer follows. The
// writer is woken only every kWakeEvery positions and at the end: waking it
// for each of some 28 000 segments would cost the search a system call each.
class SegmentPositions {
 public:
  explicit SegmentPositions(std::vector<std::size_t>& list) : list_(list) {}

  // Search thread.
  void add(std::size_t position) {
    const std::size_t k = count_.load(std::memory_order_relaxed);
    list_[k] = position;
    count_.store(k + 1, std::memory_order_release);
    if ((k + 1) % kWakeEvery == 0) count_.notify_all();
  }

  // Marks the list complete (also when the search failed: the writer must
  // not wait for ever).
  class Closer {
   public:
    explicit Closer(SegmentPositions& positions) : positions_(positions) {}
    ~Closer() {
      positions_.count_.fetch_or(kComplete, std::memory_order_release);
      positions_.count_.notify_all();
    }
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;

   private:
    SegmentPositions& positions_;
  };

  // Writer thread: calls take(k, position) for every position in order, as
  // they come, and returns once the list is complete.
  template <class Take>
  void follow(Take&& take) {
    std::size_t k = 0;
    for (;;) {
      const std::size_t state = count_.load(std::memory_order_acquire);
      for (const std::size_t ready = state & ~kComplete; k < ready; ++k) take(k, list_[k]);
      if (state & kComplete) return;
      count_.wait(state, std::memory_order_acquire);
    }
  }

  // After both threads have ended.
  std::size_t count() const noexcept { return count_.load(std::memory_order_acquire) & ~kComplete; }

 private:
  static constexpr std::size_t kComplete = std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 1);
  static constexpr std::size_t kWakeEvery = 64;

  std::vector<std::size_t>& list_;
  std::atomic<std::size_t> count_{0};
};

std::size_t final_length(const detail::StretchGeometry& g, std::size_t last) {
  return std::max(g.window, std::min(g.buffer_length, last + g.window));
}

double mean_energy(const StereoFrame* frames, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double l = frames[i].left;
    const double r = frames[i].right;
    sum += (l * l + r * r) * 0.5;
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

// A stem lane laid along the positions the full mix chose.
SampleBuffer stretch_lane(const SampleBuffer& lane, const detail::StretchGeometry& g, const std::vector<float>& w,
                          const std::vector<std::size_t>& positions, float gain, std::size_t length) {
  const std::size_t len = frame_count(lane);
  const StereoFrame* in = len > 0 ? lane->data() : nullptr;
  Frames out = reserve_frames(length);
  PageMapper(out.data(), length * sizeof(StereoFrame)).map_all();
  auto sink = [&out, gain](StereoFrame v) {
    if (gain != 1.0f) {
      v.left *= gain;
      v.right *= gain;
    }
    out.push_back(v);
  };
  SegmentLayer<decltype(sink)> layer(w, g.overlap, g.buffer_length, sink);
  if (in) layer.lay(in, std::min(len, g.window), 0);
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const std::size_t from = std::min(len, positions[k]);
    const std::size_t to = std::min(len, positions[k] + g.window);
    if (to > from) layer.lay(in + from, to - from, g.synthesis_hop * (k + 1));
  }
  layer.settle(length);
  return make_sample_buffer(std::move(out));
}

// The mean lateness of the output against the playhead (see
// KeylockStretch::lateness_frames): segment k + 1, laid at output frame
// synthesis_hop x (k + 1) from source frame positions[k], puts source frame
// x at output frame p + x - positions[k], where the playhead puts it at
// x x time_factor; x is taken halfway into what the segment lays before the
// next one starts (half the synthesis hop, or half the window where the
// segments do not touch, stretches by more than 2).
double mean_lateness(const detail::StretchGeometry& g, const std::vector<std::size_t>& positions) {
  if (positions.empty()) return 0.0;
  const double half_hop = static_cast<double>(std::min(g.synthesis_hop, g.window)) / 2.0;
  double sum = 0.0;
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const double p = static_cast<double>(g.synthesis_hop * (k + 1));
    const double x = static_cast<double>(positions[k]) + half_hop;
    sum += p + half_hop - x * g.time_factor;
  }
  return sum / static_cast<double>(positions.size());
}

// KeylockStretch::lateness_curve. Entry 0 is the first segment's (laid at
// frame 0 from frame 0), entry k + 1 segment k + 1's, each at the frame
// halfway into what its segment lays before the next one starts.
std::shared_ptr<const LatenessCurve> lateness_curve(const detail::StretchGeometry& g,
                                                    const std::vector<std::size_t>& positions, const StereoFrame* in,
                                                    std::size_t n, std::uint32_t sample_rate, double mean) {
  const std::size_t span = std::min(g.synthesis_hop, g.window);
  const double half_hop = static_cast<double>(span) / 2.0;
  const std::size_t count = positions.size() + 1;
  std::vector<double> late(count);
  std::vector<double> weight(count);
  double energy_sum = 0.0;
  double previous = 0.0;
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t from = j == 0 ? 0 : std::min(positions[j - 1], n);
    const double p = static_cast<double>(g.synthesis_hop * j);
    late[j] = p + half_hop - (static_cast<double>(from) + half_hop) * g.time_factor;
    const std::size_t to = std::min(from + span, n);
    const double energy = to > from ? mean_energy(in + from, to - from) : 0.0;
    weight[j] = std::max(0.0, energy - previous);
    previous = energy;
    energy_sum += energy;
  }
  const double even = 0.01 * energy_sum / static_cast<double>(count);
  const auto reach = static_cast<std::ptrdiff_t>(std::max<std::size_t>(
      1,
      static_cast<std::size_t>(std::llround(static_cast<double>(sample_rate) / static_cast<double>(g.synthesis_hop)))));
  auto curve = std::make_shared<LatenessCurve>();
  curve->origin = half_hop;
  curve->per_frame = 1.0 / static_cast<double>(g.synthesis_hop);
  curve->frames.resize(count);
  // The tapered sums from running sums of w_i, i w_i, w_i L_i and i w_i L_i:
  // on the left the taper is (reach - j + i) / reach, on the right
  // (reach + j - i) / reach (the common 1 / reach cancels), so a track of
  // n segments costs n steps, not n times the reach.
  std::vector<std::array<double, 4>> running(count + 1);
  for (std::size_t i = 0; i < count; ++i) {
    const double w = weight[i] + even;
    const double at = static_cast<double>(i);
    const std::array<double, 4>& r = running[i];
    running[i + 1] = {r[0] + w, r[1] + at * w, r[2] + w * late[i], r[3] + at * w * late[i]};
  }
  const auto tapered = [&](std::size_t j, std::size_t kind) {
    const std::size_t lo = j + 1 >= static_cast<std::size_t>(reach) ? j + 1 - static_cast<std::size_t>(reach) : 0;
    const std::size_t hi = std::min(count - 1, j + static_cast<std::size_t>(reach) - 1);
    const auto between = [&](std::size_t from, std::size_t to, std::size_t m) {
      return running[to][m] - running[from][m];
    };
    const double left = static_cast<double>(reach) - static_cast<double>(j);
    const double right = static_cast<double>(reach) + static_cast<double>(j);
    return left * between(lo, j + 1, kind) + between(lo, j + 1, kind + 1) + right * between(j + 1, hi + 1, kind) -
           between(j + 1, hi + 1, kind + 1);
  };
  for (std::size_t j = 0; j < count; ++j) {
    const double total = tapered(j, 0);
    const double sum = tapered(j, 2);
    curve->frames[j] = static_cast<float>(total > 0.0 ? sum / total : mean);
  }
  return curve;
}

}  // namespace

float keylock_stretch_ratio(float ratio) noexcept {
  if (!std::isfinite(ratio)) return 1.0f;
  if (std::fabs(ratio - 1.0f) > kKeylockUnityTolerance) return std::max(ratio, kMinRatio);
  return 1.0f;
}

namespace detail {

StretchGeometry stretch_geometry(std::size_t frames, float ratio) noexcept {
  StretchGeometry g;
  g.time_factor = 1.0 / std::max(static_cast<double>(ratio), kMinTimeRatio);
  g.window = std::min(frames, kMaxWindow);
  g.overlap = std::max(g.window / 2, kMinOverlap);
  g.analysis_hop = g.overlap >= g.window ? 1 : g.window - g.overlap;
  const auto hop = std::llround(g.time_factor * static_cast<double>(g.analysis_hop));
  g.synthesis_hop = std::max<std::size_t>(static_cast<std::size_t>(hop), 1);
  g.analysis_advance = static_cast<double>(g.synthesis_hop) / g.time_factor;
  g.search_radius = std::max(g.analysis_hop / 2, kMinSearchRadius);
  g.output_length = static_cast<std::size_t>(std::ceil(g.time_factor * static_cast<double>(frames)));
  g.buffer_length = g.output_length + g.window;
  return g;
}

TracedStretch keylock_stretch_traced(const DeckAudio& source, float ratio) {
  const std::size_t n = source.frames();
  if (n < kMinStretchFrames) return TracedStretch{KeylockStretch{source.samples, source.stems, 1.0f, 0.0, nullptr}, {}};

  // A non-finite ratio would make every size meaningless; it stretches by 1.
  if (!std::isfinite(ratio)) ratio = 1.0f;
  const StretchGeometry g = stretch_geometry(n, ratio);
  const StereoFrame* in = source.samples->data();
  const std::vector<float> w = hann_window(g.window);

  // The search lays the full mix in a ring of its own and publishes each
  // position it chooses; a writer lays the same segments again, a little
  // behind, and puts the frames straight into the output buffer, normalised,
  // summing their loudness on the way. So the search's thread does nothing
  // but search. The source's loudness and the mapping of the buffer's pages
  // run beside them.
  Frames out = reserve_frames(g.buffer_length);
  const PageMapper pages(out.data(), g.buffer_length * sizeof(StereoFrame));
  TracedStretch traced;
  // Segment k + 1 reads the source from about (k + 1) x the advance on and
  // only runs while a window is left there: fewer than n / floor(advance)
  // segments follow the first.
  traced.positions.resize(segment_bound(n, g));
  SegmentPositions published(traced.positions);
  double energy_in = 0.0;
  double energy_out = 0.0;
  run_in_parallel(3 + pages.pieces(), [&](std::size_t task) {
    if (task == 0) {
      SegmentPositions::Closer close(published);
      SegmentLayer<DiscardFrames> ring(w, g.overlap, g.buffer_length, DiscardFrames{});
      lay_full_mix(in, n, g, ring, [&](std::size_t chosen) { published.add(chosen); });
    } else if (task == 1) {
      auto sink = [&out, &energy_out](StereoFrame v) {
        const double l = v.left;
        const double r = v.right;
        energy_out += (l * l + r * r) * 0.5;
        out.push_back(v);
      };
      SegmentLayer<decltype(sink)> layer(w, g.overlap, g.buffer_length, sink);
      layer.lay(in, g.window, 0);
      std::size_t count = 0;
      published.follow([&](std::size_t k, std::size_t chosen) {
        layer.lay(in + chosen, g.window, g.synthesis_hop * (k + 1));
        count = k + 1;
      });
      layer.settle(final_length(g, g.synthesis_hop * count));
    } else if (task == 2) {
      energy_in = mean_energy(in, n);
    } else {
      pages.map(task - 3);
    }
  });
  traced.positions.resize(published.count());
  const std::size_t length = out.size();
  energy_out /= static_cast<double>(length);
  float gain = 1.0f;
  if (energy_in > 0.0 && energy_out > 0.0) gain = static_cast<float>(std::sqrt(energy_in) / std::sqrt(energy_out));

  // The stem lanes follow the positions the full mix chose, each on its own;
  // the gain step of the full mix is shared out in blocks; the lateness
  // curve is made beside them.
  std::array<SampleBuffer, kStemLanes> lanes;
  std::vector<std::size_t> lane_tasks;
  if (source.stems) {
    for (std::size_t i = 0; i < kStemLanes; ++i) {
      if (source.stems->lanes[i]) lane_tasks.push_back(i);
    }
  }
  const std::size_t gain_blocks = gain == 1.0f ? 0 : (length + kGainBlockFrames - 1) / kGainBlockFrames;
  traced.stretch.lateness_frames = mean_lateness(g, traced.positions);
  run_in_parallel(1 + lane_tasks.size() + gain_blocks, [&](std::size_t task) {
    if (task == 0) {
      traced.stretch.lateness_curve =
          lateness_curve(g, traced.positions, in, n, source.sample_rate, traced.stretch.lateness_frames);
      return;
    }
    --task;
    if (task < lane_tasks.size()) {
      const std::size_t i = lane_tasks[task];
      lanes[i] = stretch_lane(source.stems->lanes[i], g, w, traced.positions, gain, length);
      return;
    }
    const std::size_t from = (task - lane_tasks.size()) * kGainBlockFrames;
    const std::size_t to = std::min(length, from + kGainBlockFrames);
    for (std::size_t f = from; f < to; ++f) {
      out[f].left *= gain;
      out[f].right *= gain;
    }
  });

  traced.stretch.samples = make_sample_buffer(std::move(out));
  traced.stretch.gain = gain;
  if (source.stems) {
    DeckStems stems;
    stems.lanes = std::move(lanes);
    traced.stretch.stems = std::move(stems);
  }
  return traced;
}

std::vector<std::size_t> keylock_segment_positions(const DeckAudio& source, float ratio) {
  const std::size_t n = source.frames();
  if (n < kMinStretchFrames) return {};
  if (!std::isfinite(ratio)) ratio = 1.0f;
  const StretchGeometry g = stretch_geometry(n, ratio);
  const std::vector<float> w = hann_window(g.window);
  SegmentLayer<DiscardFrames> ring(w, g.overlap, g.buffer_length, DiscardFrames{});
  std::vector<std::size_t> positions;
  positions.reserve(segment_bound(n, g));
  lay_full_mix(source.samples->data(), n, g, ring, [&](std::size_t chosen) { positions.push_back(chosen); });
  return positions;
}

}  // namespace detail

KeylockStretch keylock_stretch(const DeckAudio& source, float ratio) {
  return std::move(detail::keylock_stretch_traced(source, ratio).stretch);
}

DeckAudio keylock_rendering(const DeckAudio& source, float ratio) {
  ratio = keylock_stretch_ratio(ratio);
  KeylockStretch stretched = keylock_stretch(source, ratio);
  DeckAudio audio;
  audio.bpm = source.bpm;
  audio.path = source.path;
  audio.sample_rate = source.sample_rate;
  audio.samples = std::move(stretched.samples);
  audio.stems = std::move(stretched.stems);
  audio.first_beat_offset_seconds = source.first_beat_offset_seconds / static_cast<double>(ratio);
  audio.stretch_ratio = ratio;
  audio.lateness_frames = stretched.lateness_frames;
  audio.lateness_curve = std::move(stretched.lateness_curve);
  return audio;
}

}  // namespace torvex::audio_engine
