// The analysis job: tempo, energy, key and loudness of library tracks.
//
// Measuring a track (two or three decodes) is what takes the time, and it
// touches nothing shared, so a bounded pool of workers measures the tracks a
// few places ahead of the job thread. The job thread keeps everything that
// is seen from outside in list order, exactly as a one-by-one run would: the
// cancel test, the progress, the saves, the counts and the error messages. A
// cancel stops the workers from taking more tracks; what they measured and
// the job thread did not publish yet is dropped.

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "bpm_detection/bpm_detection.h"
#include "foundation/thread.h"
#include "key_detection/key_detection.h"
#include "loudness/loudness.h"
#include "prep_jobs/detail/common.h"
#include "prep_jobs/prep_jobs.h"

namespace torvex::prep_jobs {

namespace {

std::atomic<unsigned> g_workers{0};

bool lacks_core(const models::Track& t) { return !t.bpm || !t.key || !t.energy; }
bool lacks_any(const models::Track& t) { return lacks_core(t) || !t.loudness_lufs; }

// One track's measurements, made on a worker.
struct Measured {
  bool file_missing = false;
  bool core_needed = false;
  bool loudness_needed = false;
  std::optional<foundation::Result<bpm_detection::AnalysisResult>> tempo;
  std::optional<foundation::Result<key_detection::KeyResult>> key;
  std::optional<foundation::Result<loudness::LoudnessResult>> loudness;
};

Measured measure(const models::Track& track, bool only_missing) {
  Measured m;
  if (!track.id) return m;
  if (!detail::file_examinable(track.path)) {
    m.file_missing = true;
    return m;
  }
  m.core_needed = !only_missing || lacks_core(track);
  m.loudness_needed = !only_missing || !track.loudness_lufs;
  if (m.core_needed) {
    m.tempo = bpm_detection::detect_bpm_and_energy(track.path);
    m.key = key_detection::detect_key(track.path);
  }
  if (m.loudness_needed) m.loudness = loudness::measure_file(track.path);
  return m;
}

// The workers and the slots they fill, in list order.
class MeasurePool {
 public:
  MeasurePool(const std::vector<models::Track>& tracks, bool only_missing, unsigned workers)
      : tracks_(tracks), only_missing_(only_missing), slots_(tracks.size()), ahead_(workers) {
    for (unsigned w = 0; w < workers; ++w) {
      try {
        threads_.push_back(foundation::start_thread("torvex-prep-measure", [this] { work(); }));
      } catch (...) {
        break;  // fewer workers; the job thread measures itself when none start
      }
    }
  }

  MeasurePool(const MeasurePool&) = delete;
  MeasurePool& operator=(const MeasurePool&) = delete;

  ~MeasurePool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // The measurements of track i; blocks until a worker has them. Frees the
  // slot and lets the workers move one place further.
  Measured take(std::size_t i) {
    if (threads_.empty()) return measure(tracks_[i], only_missing_);
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return slots_[i].has_value(); });
    Measured m = std::move(*slots_[i]);
    slots_[i].reset();
    taken_ = i + 1;
    lock.unlock();
    work_cv_.notify_all();
    return m;
  }

 private:
  void work() {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock lock(mutex_);
        work_cv_.wait(lock, [&] { return stopping_ || next_ >= slots_.size() || next_ < taken_ + ahead_; });
        if (stopping_ || next_ >= slots_.size()) return;
        i = next_++;
      }
      Measured m = measure(tracks_[i], only_missing_);
      {
        std::lock_guard lock(mutex_);
        slots_[i] = std::move(m);
      }
      done_cv_.notify_all();
    }
  }

  const std::vector<models::Track>& tracks_;
  const bool only_missing_;
  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::vector<std::optional<Measured>> slots_;
  std::size_t next_ = 0;   // the next track a worker takes
  std::size_t taken_ = 0;  // tracks the job thread has taken
  const std::size_t ahead_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Saves what was measured, records what failed; answers whether the track
// counts as succeeded. All saves of the track are one transaction.
bool save(const database::Database& db, const models::Track& track, const std::string& label, const Measured& m,
          const JobCtx& ctx) {
  const std::int64_t id = *track.id;
  bool eligible = true;
  auto tx = db.begin_write();
  if (!tx) {
    ctx.add_error(fmt::format("{}: save analysis: {}", label, tx.error().to_string()));
    return false;
  }
  if (m.core_needed) {
    if (!*m.tempo) {
      ctx.add_error(fmt::format("{}: bpm/energy: {}", label, m.tempo->error().message()));
      eligible = false;
    } else if (!*m.key) {
      ctx.add_error(fmt::format("{}: key: {}", label, m.key->error().message()));
      eligible = false;
    } else {
      const auto& tempo = m.tempo->value();
      if (auto r = db.update_bpm(id, tempo.bpm); !r) {
        ctx.add_error(fmt::format("{}: save bpm: {}", label, r.error().to_string()));
        eligible = false;
      }
      if (auto r = db.update_key(id, m.key->value().key); !r) {
        ctx.add_error(fmt::format("{}: save key: {}", label, r.error().to_string()));
        eligible = false;
      }
      if (auto r = db.update_energy(id, tempo.energy); !r) {
        ctx.add_error(fmt::format("{}: save energy: {}", label, r.error().to_string()));
        eligible = false;
      }
    }
  }
  if (m.loudness_needed) {
    if (!*m.loudness) {
      ctx.add_error(fmt::format("{}: loudness: {}", label, m.loudness->error().message()));
    } else if (auto r = db.update_track_loudness(id, m.loudness->value().loudness_lufs,
                                                 m.loudness->value().loudness_peak_dbtp);
               !r) {
      ctx.add_error(fmt::format("{}: save loudness: {}", label, r.error().to_string()));
      eligible = false;
    }
  }
  if (auto r = tx->commit(); !r) {
    ctx.add_error(fmt::format("{}: save analysis: {}", label, r.error().to_string()));
    eligible = false;
  }
  return eligible;
}

}  // namespace

void set_analysis_workers(unsigned workers) { g_workers.store(workers); }

JobOutcome run_analyze(const std::filesystem::path& data_dir, bool only_missing, const JobCtx& ctx) {
  auto db = detail::open_library(data_dir);
  if (!db) return db.error();
  auto all = db->get_all_tracks();
  if (!all) return fmt::format("cannot list tracks: {}", all.error().to_string());
  std::vector<models::Track> tracks;
  for (auto& t : *all) {
    if (!only_missing || lacks_any(t)) tracks.push_back(std::move(t));
  }

  const std::uint64_t total = tracks.size();
  ctx.set_progress(0, total, "");
  if (tracks.empty()) return {};

  unsigned workers = g_workers.load();
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, tracks.size()));
  MeasurePool pool(tracks, only_missing, workers);

  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (ctx.cancelled()) return {};
    const models::Track& track = tracks[i];
    const std::string label = detail::track_label(track);
    ctx.set_progress(i, total, label);
    Measured m = pool.take(i);
    if (!track.id) {
      ctx.add_error(fmt::format("{}: track has no id", label));
      continue;
    }
    if (m.file_missing) {
      ctx.add_error(fmt::format("{}: file missing ({})", label, track.path));
    } else if (save(*db, track, label, m, ctx)) {
      ctx.add_success();
    }
    ctx.set_progress(i + 1, total, label);
  }
  return {};
}

}  // namespace torvex::prep_jobs
