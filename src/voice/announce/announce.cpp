// The job registry, the workers and the steps they take.

#include "announce/announce.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <map>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "announce/detail.h"
#include "audio_engine/realtime_engine.h"
#include "clip_engine/clip_engine.h"
#include "deck_load/deck_load.h"
#include "ffi_common/clip_marks.h"
#include "ffi_common/core_state.h"
#include "foundation/file_io.h"
#include "foundation/numbers.h"
#include "foundation/os_error.h"
#include "foundation/thread.h"
#include "foundation/unicode.h"
#include "foundation/utf8.h"
#include "foundation/worker_group.h"
#include "set_recording/markers.h"
#include "tts/tts.h"

namespace torvex::announce {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::Result;

namespace {

constexpr std::chrono::seconds kStartDeadline{3};
constexpr std::chrono::seconds kPlayGrace{10};
constexpr std::chrono::milliseconds kStartPoll{5};
constexpr std::chrono::milliseconds kPlayPoll{20};

// ---- process-wide state --------------------------------------------------------

std::atomic<std::uint64_t> g_next_job{1};
std::atomic<std::uint64_t> g_last_job{0};
// The SpeechOnAir holds that live.
std::atomic<int> g_speech_holds{0};

struct Registry {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<JobState>> jobs;
};

// The process-wide state below is made on first use and never destroyed: a
// worker the exit could not stop in time (the workers' group waits 2 s) may
// still use it while the static destructors run.
Registry& registry() {
  static auto* const r = new Registry;  // NOLINT: intentionally leaked
  return *r;
}

// Held by a worker for its whole job: one line at a time.
std::mutex& mic_lock() {
  static auto* const lock = new std::mutex;  // NOLINT: intentionally leaked
  return *lock;
}

// The workers: an exit cancels their jobs (the synthesis's child process or
// request ends with them) and waits for them to put the pad back.
foundation::WorkerGroup& workers() {
  static auto* const group = new foundation::WorkerGroup("announce");  // NOLINT: intentionally leaked
  return *group;
}

struct ClockCell {
  std::mutex mutex;
  std::shared_ptr<const Clock> clock;
  std::optional<std::string> failing_start;
};

ClockCell& clock_cell() {
  static auto* const cell = new ClockCell;  // NOLINT: intentionally leaked
  return *cell;
}

std::shared_ptr<const Clock> steady_clock() {
  static const auto* const clock = new std::shared_ptr<const Clock>(  // NOLINT: intentionally leaked
      std::make_shared<const Clock>(Clock{[] { return std::chrono::steady_clock::now(); },
                                          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }}));
  return *clock;
}

std::shared_ptr<JobState> find_job(std::uint64_t job) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.jobs.find(job);
  return it == r.jobs.end() ? nullptr : it->second;
}

// ---- clean-up guards -------------------------------------------------------------

// Each guard does its work when it goes; none is copied or moved, so the
// work happens exactly once.

// Deletes the job's audio file.
class RemoveOnDrop {
 public:
  explicit RemoveOnDrop(fs::path path) : path_(std::move(path)) {}
  RemoveOnDrop(const RemoveOnDrop&) = delete;
  RemoveOnDrop& operator=(const RemoveOnDrop&) = delete;
  ~RemoveOnDrop() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }

 private:
  fs::path path_;
};

// Unloads the pad.
class ClearSlotOnDrop {
 public:
  ClearSlotOnDrop(std::shared_ptr<audio_engine::RealtimeEngine> engine, std::uint8_t slot)
      : engine_(std::move(engine)), slot_(slot) {}
  ClearSlotOnDrop(const ClearSlotOnDrop&) = delete;
  ClearSlotOnDrop& operator=(const ClearSlotOnDrop&) = delete;
  ~ClearSlotOnDrop() { engine_->clip_clear(slot_); }

 private:
  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
  std::uint8_t slot_;
};

// Writes the pad's volume, pitch and play mode back as they were.
class RestoreSlotParams {
 public:
  RestoreSlotParams(audio_engine::AtomicParams params, std::uint8_t slot)
      : params_(std::move(params)), slot_(slot) {
    if (slot_ < clip_engine::kClipSlots) saved_ = params_.load().clips.slots[slot_];
  }
  RestoreSlotParams(const RestoreSlotParams&) = delete;
  RestoreSlotParams& operator=(const RestoreSlotParams&) = delete;
  ~RestoreSlotParams() {
    if (slot_ >= clip_engine::kClipSlots) return;
    params_.set_clip_volume(slot_, std::clamp(saved_.volume, 0.0f, 1.0f));
    params_.set_clip_pitch(slot_, std::clamp(saved_.pitch_semitones, -12.0f, 12.0f));
    params_.set_clip_mode(slot_, saved_.mode);
  }

 private:
  audio_engine::AtomicParams params_;
  std::uint8_t slot_;
  clip_engine::ClipSlotParams saved_;
};

// ---- the steps -------------------------------------------------------------------

struct Job {
  std::uint64_t id = 0;
  std::string text;
  std::optional<std::string> voice;
  float gain = 1.0f;
  bool duck = true;
  std::shared_ptr<JobState> state;
};

enum class Outcome { Done, Cancelled };

// A job from taking the microphone to its final phase, but for that phase. The guards are released, in the reverse of their declaration
// (the ducker, the pad, the pad's settings, the engine, the file), before
// this returns, so the final phase is set only once all is put back.
Result<Outcome> perform(const Job& job) {
  JobState& state = *job.state;
  const tts::VoiceConfig config = tts::load_config_shared();
  std::string voice = config.voice;
  if (job.voice) {
    const std::string_view chosen = foundation::trim_unicode_space(*job.voice);
    if (!chosen.empty()) voice = std::string(chosen);
  }
  auto dir = work_dir();
  if (!dir) return dir.error();
  auto provider = tts::provider_for(config, *dir);
  if (!provider) return provider.error();
  auto audio = (*provider)->synthesize(job.text, voice, config.speed);
  if (!audio) return audio.error();
  if (state.cancel_requested()) return Outcome::Cancelled;

  if (auto made = tts::ensure_private_dir(*dir); !made) {
    return Error("create announce dir " + dir->string(), made.error());
  }
  const fs::path file =
      *dir / ("announce-" + foundation::integer_text(job.id) + "." + std::string((*provider)->audio_extension()));
  // Only this user can read it; a file of an earlier process's job of the
  // same number (ids start at 1 in every process) is replaced.
  if (auto written = foundation::write_private_file(file, *audio); !written) {
    return Error("write announce clip " + file.string(), written.error());
  }
  const RemoveOnDrop remove_file(file);

  const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine();
  if (!engine) return Error(std::string(kNoEngineMessage));

  std::optional<RestoreSlotParams> restore;
  std::optional<ClearSlotOnDrop> clear;
  std::uint8_t slot = 0;
  std::uint64_t frames = 0;
  for (;;) {
    auto picked = pick_slot(*engine);
    if (!picked) return picked.error();
    slot = *picked;
    state.set_slot(slot);
    // Marked before the pad's settings are read, so that the restore from
    // the settings cannot change them between the read and the load.
    ffi::mark_clip_slot_touched(slot);
    audio_engine::AtomicParams params = engine->params();
    restore.emplace(params, slot);
    params.set_clip_volume(slot, 1.0f);
    params.set_clip_pitch(slot, 0.0f);
    params.set_clip_mode(slot, clip_engine::ClipPlayMode::OneShot);

    // The user or the restore may have filled the pad since it was picked:
    // the load goes in only while the pad is still empty and idle, checked
    // under the engine's mirror lock together with the send.
    bool taken = false;
    auto loaded = audio_engine::clip_load_gated(*engine, slot, file, [&] {
      taken = !engine->clip_slot_free_in_gate(slot);
      return !taken;
    });
    if (loaded) {
      clear.emplace(engine, slot);
      frames = loaded->frames;
      break;
    }
    restore.reset();
    // Someone else's clip now: on to the next free pad.
    if (taken && loaded.error().message() == audio_engine::kClipLoadSuperseded) continue;
    // A file that did not decode was recorded on the pad (unless the pad
    // was taken meanwhile): empty it again.
    if (!taken) engine->clip_clear(slot);
    return Error("load announce clip into the sampler", loaded.error());
  }
  if (state.cancel_requested()) return Outcome::Cancelled;

  // Declared before the ducker, so it ends after the ramp back.
  const SpeechOnAir on_air;
  Ducker ducker = Ducker::capture(engine, job.duck);
  ducker.ramp_to_duck();
  engine->command(audio_engine::ClipLaunch{slot, job.gain, false, 0, 0});
  state.set_phase(AnnouncePhase::Playing);
  set_recording::markers::announce_playing(job.text);
  Result<bool> held = hold_while_playing(state, *engine, slot, frames, ducker);
  ducker.ramp_back();
  if (!held) return held.error();
  return *held ? Outcome::Cancelled : Outcome::Done;
}

void run_worker(const Job& job) {
  std::unique_lock mic(mic_lock());
  JobState& state = *job.state;
  if (state.cancel_requested()) {
    state.finish(AnnouncePhase::Cancelled, std::nullopt);
    return;
  }
  state.set_phase(AnnouncePhase::Synthesizing);
  try {
    Result<Outcome> outcome = perform(job);
    if (!outcome) {
      state.finish(AnnouncePhase::Failed, outcome.error().to_string());
    } else {
      state.finish(*outcome == Outcome::Done ? AnnouncePhase::Done : AnnouncePhase::Cancelled, std::nullopt);
    }
  } catch (const std::exception& e) {
    state.finish(AnnouncePhase::Failed, std::string(e.what()));
  } catch (...) {
    state.finish(AnnouncePhase::Failed, std::string("Unknown panic!"));
  }
}

}  // namespace

namespace detail {

std::shared_ptr<const Clock> current_clock() {
  ClockCell& cell = clock_cell();
  std::lock_guard lock(cell.mutex);
  return cell.clock ? cell.clock : steady_clock();
}

}  // namespace detail

namespace test_hooks {

void set_clock(Clock clock) {
  ClockCell& cell = clock_cell();
  std::lock_guard lock(cell.mutex);
  if (clock.now && clock.sleep) {
    cell.clock = std::make_shared<const Clock>(std::move(clock));
  } else {
    cell.clock.reset();
  }
}

void fail_next_worker_start(std::string cause) {
  ClockCell& cell = clock_cell();
  std::lock_guard lock(cell.mutex);
  cell.failing_start = std::move(cause);
}

}  // namespace test_hooks

std::string_view as_str(AnnouncePhase phase) noexcept {
  switch (phase) {
    case AnnouncePhase::Queued: return "queued";
    case AnnouncePhase::Synthesizing: return "synthesizing";
    case AnnouncePhase::Playing: return "playing";
    case AnnouncePhase::Done: return "done";
    case AnnouncePhase::Failed: return "failed";
    case AnnouncePhase::Cancelled: return "cancelled";
    case AnnouncePhase::Unknown: return "unknown";
  }
  return "unknown";
}

nlohmann::json AnnounceStatus::to_json() const {
  return nlohmann::json{{"error", error ? nlohmann::json(*error) : nlohmann::json(nullptr)},
                        {"job", job},
                        {"phase", std::string(as_str(phase))},
                        {"slot", slot ? nlohmann::json(*slot) : nlohmann::json(nullptr)}};
}

void JobState::set_phase(AnnouncePhase phase) {
  std::lock_guard lock(mutex_);
  phase_ = phase;
}

void JobState::set_slot(std::uint8_t slot) {
  std::lock_guard lock(mutex_);
  slot_ = slot;
}

void JobState::finish(AnnouncePhase phase, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  phase_ = phase;
  error_ = std::move(error);
}

AnnounceStatus JobState::snapshot(std::uint64_t job) const {
  std::lock_guard lock(mutex_);
  return AnnounceStatus{job, phase_, slot_, error_};
}

Result<std::uint64_t> speak(std::string_view text, const AnnounceOpts& opts) {
  const std::string_view trimmed = foundation::trim_unicode_space(text);
  if (trimmed.empty()) return Error("announcement text must not be empty");
  const std::size_t chars = foundation::code_points(trimmed).size();
  if (chars > kMaxTextChars) {
    return Error("announcement text is too long (" + foundation::integer_text(chars) + " chars, max " +
                 foundation::integer_text(kMaxTextChars) + ") \u2014 MC lines are short");
  }

  Job job;
  job.id = g_next_job.fetch_add(1, std::memory_order_relaxed);
  job.text = std::string(trimmed);
  job.voice = opts.voice;
  job.gain = std::isfinite(opts.gain) ? std::clamp(opts.gain, 0.0f, 1.0f) : 1.0f;
  job.duck = opts.duck;
  job.state = std::make_shared<JobState>();
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The map is ordered by id: the lowest ids go first.
    while (r.jobs.size() > kRegistryJobs) r.jobs.erase(r.jobs.begin());
    r.jobs.emplace(job.id, job.state);
  }
  g_last_job.store(job.id, std::memory_order_release);

  std::optional<std::string> failure;
  {
    ClockCell& cell = clock_cell();
    std::lock_guard lock(cell.mutex);
    failure = std::exchange(cell.failing_start, std::nullopt);
  }
  const std::shared_ptr<JobState> state = job.state;
  const std::uint64_t id = job.id;
  if (!failure) {
    try {
      const bool started = workers().start(
          "torvex-announce-" + foundation::integer_text(id), [job = std::move(job)](std::stop_token stop) {
            const std::stop_callback cancel(stop, [&job] { job.state->request_cancel(); });
            run_worker(job);
          });
      if (!started) failure = "the process is exiting";
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (failure) {
    // Nobody will ever take this job up: it ends here, failed, rather than
    // stay queued under the last job's id.
    const Error error("spawn announce worker thread", Error(*failure));
    state->finish(AnnouncePhase::Failed, error.to_string());
    return error;
  }
  return id;
}

AnnounceStatus status(std::uint64_t job) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.jobs.find(job);
  if (it == r.jobs.end()) return AnnounceStatus{job, AnnouncePhase::Unknown, std::nullopt, std::nullopt};
  return it->second->snapshot(job);
}

void cancel(std::uint64_t job) {
  if (auto state = find_job(job)) state->request_cancel();
}

bool speech_in_flight() noexcept { return g_speech_holds.load(std::memory_order_acquire) > 0; }

SpeechOnAir::SpeechOnAir() noexcept { g_speech_holds.fetch_add(1, std::memory_order_acq_rel); }

SpeechOnAir::~SpeechOnAir() { g_speech_holds.fetch_sub(1, std::memory_order_acq_rel); }

std::optional<std::uint64_t> last_job() {
  const std::uint64_t id = g_last_job.load(std::memory_order_acquire);
  if (id == 0) return std::nullopt;
  return id;
}

Result<std::uint8_t> pick_slot(const audio_engine::RealtimeEngine& engine) {
  const clip_engine::ClipConfigs configs = engine.clip_config_snapshot();
  const auto states = engine.clip_states();
  for (std::size_t i = clip_engine::kClipSlots; i-- > 0;) {
    if (!configs[i].loaded && !configs[i].path && states[i].first == 0) return static_cast<std::uint8_t>(i);
  }
  return Error(std::string(kNoFreePadMessage));
}

Result<bool> hold_while_playing(const JobState& job, audio_engine::RealtimeEngine& engine, std::uint8_t slot,
                                std::uint64_t frames, Ducker& ducker) {
  const std::shared_ptr<const Clock> clock = detail::current_clock();
  const auto pad_state = [&] { return engine.clip_states()[slot].first; };

  const auto start_deadline = clock->now() + kStartDeadline;
  for (;;) {
    if (pad_state() == 2) break;
    if (job.cancel_requested()) return true;  // never heard: the pad's guard unloads it
    if (clock->now() > start_deadline) return Error(std::string(kStallMessage));
    clock->sleep(kStartPoll);
  }

  const auto length = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(frames) / 48000.0));
  const auto play_deadline = clock->now() + length + kPlayGrace;
  bool stop_sent = false;
  bool cancelled = false;
  for (;;) {
    if (pad_state() != 2) break;
    if (job.cancel_requested() && !stop_sent) {
      engine.command(audio_engine::ClipStop{slot});
      stop_sent = true;
      cancelled = true;
    }
    if (clock->now() > play_deadline) {
      if (!stop_sent) engine.command(audio_engine::ClipStop{slot});
      break;
    }
    ducker.follow_user_moves();
    clock->sleep(kPlayPoll);
  }
  return cancelled;
}

Result<fs::path> work_dir() {
  if (auto data = ffi::data_dir()) return *data / "announce";
  // Before the core knows its data folder: a folder of this user only,
  // never a shared one in /tmp that anyone could have made first.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    const fs::path dir(runtime);
    if (dir.is_absolute()) return dir / "torvex-dj-announce";
  }
  static std::mutex lock;
  static std::optional<fs::path> made;
  std::lock_guard guard(lock);
  if (made) return *made;
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  std::string pattern = (temp / "torvex-dj-announce-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Error("create announce dir " + pattern, foundation::last_os_error());
  }
  made = fs::path(pattern);
  return *made;
}

}  // namespace torvex::announce
