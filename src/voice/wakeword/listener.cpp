// The listener thread "wakeword-detector" and its control.

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "announce/announce.h"
#include "audio_engine/realtime_engine.h"
#include "foundation/log.h"
#include "foundation/quote.h"
#include "foundation/thread.h"
#include "foundation/worker_group.h"
#include "wakeword/input.h"
#include "wakeword/wakeword.h"

namespace torvex::wakeword {

using foundation::Error;
using foundation::Result;
using namespace std::chrono_literals;

namespace {

constexpr auto kPoll = 200ms;
constexpr auto kSuspendedPoll = 50ms;
constexpr auto kReopenDelay = 500ms;
constexpr auto kCaptureLimit = 15s;
constexpr std::size_t kAccumulatorReserve = 5120;
constexpr std::size_t kAccumulatorKeep = 32000;
constexpr float kSampleScale = 32767.0f;

std::mutex status_lock;
WakeStatus status_record;

std::mutex models_lock;
std::optional<ModelBytes> model_override;

// What the input channel had dropped when the last command take ended.
std::atomic<std::uint64_t> dropped_by_last_take{0};

// Every chunk any listener of the process has scored.
std::atomic<std::uint64_t> scored_chunks{0};

void log(std::string_view message) { foundation::log_tagged("wakeword", message); }

// The shortest text that reads back as the same float ("0.85", "0.5").
std::string float_text(float value) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

template <class F>
void update(F&& change) {
  std::lock_guard guard(status_lock);
  change(status_record);
}

struct Flags {
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> suspend;
  std::shared_ptr<std::atomic<std::uint32_t>> threshold;

  bool stopped() const { return stop->load(std::memory_order_acquire); }
  bool suspended() const { return suspend->load(std::memory_order_acquire); }
  bool leaving() const { return stopped() || suspended(); }
  float threshold_value() const { return std::bit_cast<float>(threshold->load(std::memory_order_acquire)); }
};

void scale_into(const std::vector<float>& buffer, MicResampler& resampler, std::vector<float>& out) {
  std::vector<float> scaled(buffer.size());
  for (std::size_t i = 0; i < buffer.size(); ++i) scaled[i] = buffer[i] * kSampleScale;
  resampler.process(scaled, out);
}

// One open input stream, from the first "listening" to its close.
class Session {
 public:
  Session(const Flags& flags, WakePipeline& pipeline, input::Channel& channel, double rate)
      : flags_(flags), pipeline_(pipeline), channel_(channel), resampler_(rate) {
    accumulator_.reserve(kAccumulatorReserve);
  }

  // Listens until the flags say leave (false) or the channel closes (true).
  bool listen() {
    std::vector<float> buffer;
    for (;;) {
      const auto got = channel_.pop(kPoll, buffer);
      if (got == input::Channel::Pop::Timeout) {
        if (flags_.leaving()) return false;
        continue;
      }
      if (got == input::Channel::Pop::Closed) return true;
      scale_into(buffer, resampler_, accumulator_);
      std::size_t scored = 0;
      std::optional<std::pair<std::string_view, float>> fire;
      while (!fire && accumulator_.size() - scored >= kChunkSamples) {
        auto scores = pipeline_.process_chunk(std::span<const float>(accumulator_).subspan(scored, kChunkSamples));
        scored += kChunkSamples;
        scored_chunks.fetch_add(1, std::memory_order_relaxed);
        if (!scores) {
          log("pipeline error: " + scores.error().to_string());
          continue;
        }
        // The microphone hears the speakers: while the program's own voice
        // is on the air (the voice test's, which ducks nothing, too) or the
        // decks are ducked, nothing fires. The model's window still holds
        // that audio for over a second afterwards, so once it is over the
        // pipeline starts afresh, and the rest of what was taken meanwhile
        // is dropped.
        if (announce::speech_in_flight() || announce::duck_in_flight()) {
          heard_own_audio_ = true;
          continue;
        }
        if (heard_own_audio_) {
          heard_own_audio_ = false;
          pipeline_.reset();
          scored = accumulator_.size();
          break;
        }
        fire = choose(*scores, flags_.threshold_value());
      }
      accumulator_.erase(accumulator_.begin(), accumulator_.begin() + static_cast<std::ptrdiff_t>(scored));
      if (accumulator_.size() > kAccumulatorKeep) {
        accumulator_.erase(accumulator_.begin(), accumulator_.end() - static_cast<std::ptrdiff_t>(kAccumulatorKeep));
      }
      if (fire && on_fire(fire->first, fire->second)) return true;
      if (flags_.leaving()) return false;
    }
  }

 private:
  // Answers whether the channel closed meanwhile.
  bool on_fire(std::string_view phrase, float score) {
    log(fmt::format("fired: {} ({:.2f})", phrase, score));
    const std::optional<std::filesystem::path> program = stt_cli_path();
    update([&](WakeStatus& s) {
      ++s.fire_seq;
      s.last_model = std::string(phrase);
      s.last_score = score;
      if (program) {
        s.phase = "capturing";
      } else {
        s.suspended = true;
      }
    });
    if (!program) {
      // The caller captures the command itself and resumes the listener.
      flags_.suspend->store(true, std::memory_order_release);
      return false;
    }
    return capture(*program);
  }

  bool capture(const std::filesystem::path& program) {
    std::optional<announce::Ducker> ducker;
    if (auto engine = audio_engine::running_engine()) {
      ducker.emplace(announce::Ducker::capture(engine, true));
      ducker->ramp_to_duck();
    }
    auto release = [&] {
      if (!ducker) return;
      ducker->ramp_back();
      ducker.reset();
    };
    std::vector<float> command = std::move(accumulator_);
    accumulator_ = std::vector<float>();
    accumulator_.reserve(kAccumulatorReserve);
    const auto deadline = std::chrono::steady_clock::now() + kCaptureLimit;
    CommandEndpointer endpointer;
    std::size_t given = 0;
    bool closed = false;
    std::vector<float> buffer;
    for (bool over = false; !over;) {
      while (!over && command.size() - given >= kChunkSamples) {
        over = endpointer.push(chunk_level(std::span<const float>(command).subspan(given, kChunkSamples)));
        given += kChunkSamples;
      }
      if (over) break;
      if (flags_.leaving()) {
        release();
        pipeline_.reset();
        update([](WakeStatus& s) {
          if (s.running) s.phase = "listening";
        });
        return false;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      const auto got = channel_.pop(kPoll, buffer);
      if (got == input::Channel::Pop::Closed) {
        closed = true;
        break;
      }
      if (got == input::Channel::Pop::Buffer) scale_into(buffer, resampler_, command);
    }
    release();
    dropped_by_last_take.store(channel_.dropped(), std::memory_order_relaxed);
    update([](WakeStatus& s) { s.phase = "transcribing"; });
    log(fmt::format("command take: {:.1f}s \u2014 transcribing", static_cast<double>(command.size()) / 16000.0));
    auto text = stt_transcribe(program, command, flags_.stop.get());
    // The line is written under the status lock with the new count, so a
    // reader that sees the count finds the line already written.
    update([&](WakeStatus& s) {
      ++s.transcript_seq;
      if (text) {
        log("transcript: " + foundation::debug_quoted(*text));
      } else {
        log("stt failed: " + text.error().to_string());
      }
      s.last_transcript = text ? std::optional<std::string>(*text) : std::nullopt;
    });
    pipeline_.reset();
    update([](WakeStatus& s) {
      if (s.running) s.phase = "listening";
    });
    return closed;
  }

  const Flags& flags_;
  WakePipeline& pipeline_;
  input::Channel& channel_;
  MicResampler resampler_;
  std::vector<float> accumulator_;
  // A chunk was scored while the program's own audio was on the air.
  bool heard_own_audio_ = false;
};

void end_stopped() {
  update([](WakeStatus& s) { s.running = false; });
}

// Runs until stopped (none) or until the listener cannot go on (why).
std::optional<std::string> detector_thread(const Flags& flags) {
  std::optional<ModelBytes> models;
  {
    std::lock_guard guard(models_lock);
    models = model_override;
  }
  auto pipeline = models ? WakePipeline::create(*models) : WakePipeline::create();
  if (!pipeline) {
    return "wake models failed to load: " + pipeline.error().to_string();
  }
  if (flags.stopped()) return std::nullopt;
  for (;;) {
    while (flags.suspended()) {
      if (flags.stopped()) return std::nullopt;
      std::this_thread::sleep_for(kSuspendedPoll);
    }
    if (flags.stopped()) return std::nullopt;
    auto channel = std::make_shared<input::Channel>();
    auto opened = input::open_default(channel, [](std::string text) { log("input stream error: " + text); });
    if (!opened) return opened.error().to_string();
    if (!*opened) return std::string("no input device available");
    std::unique_ptr<input::Stream> stream = std::move(**opened);
    const input::Device device = stream->device();
    update([&](WakeStatus& s) {
      s.running = true;
      s.device = device.name;
      s.phase = "listening";
      s.error.reset();
    });
    log(fmt::format("listening ({} models, threshold {})", model_names().size(), float_text(flags.threshold_value())));
    pipeline->reset();
    bool closed = false;
    {
      Session session(flags, *pipeline, *channel, device.sample_rate);
      closed = session.listen();
    }
    stream.reset();
    channel->close();
    if (flags.stopped()) return std::nullopt;
    if (closed) std::this_thread::sleep_for(kReopenDelay);
  }
}

// ---- control -------------------------------------------------------------------

struct Runtime {
  Flags flags;
  std::shared_ptr<std::atomic<bool>> finished;
  std::thread handle;
};

std::mutex runtime_lock;
std::optional<Runtime> runtime_slot;

// At exit the detector is stopped and waited for, at most 2 s: the slot
// below is destroyed with the statics, and a thread still joinable then
// ends the process (std::terminate); a detector left reading the
// microphone would use what exit destroys. One that does not end in time is
// detached, as stop() cannot be.
void stop_at_exit() {
  std::lock_guard guard(runtime_lock);
  if (!runtime_slot || !runtime_slot->handle.joinable()) return;
  runtime_slot->flags.stop->store(true, std::memory_order_release);
  const auto deadline = std::chrono::steady_clock::now() + foundation::kExitJoinLimit;
  while (!runtime_slot->finished->load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (runtime_slot->finished->load(std::memory_order_acquire)) {
    runtime_slot->handle.join();
  } else {
    runtime_slot->handle.detach();
  }
}

float limit_threshold(float t) {
  if (std::isnan(t)) return kDefaultThreshold;
  return std::clamp(t, 0.5f, 0.99f);
}

}  // namespace

void set_error(std::string text) {
  update([&](WakeStatus& s) {
    s.running = false;
    s.phase = "";
    s.error = std::move(text);
  });
}

Result<void> start(float threshold) {
  const float t = limit_threshold(threshold);
  std::lock_guard guard(runtime_lock);
  if (runtime_slot && runtime_slot->handle.joinable() && !runtime_slot->finished->load(std::memory_order_acquire)) {
    runtime_slot->flags.threshold->store(std::bit_cast<std::uint32_t>(t), std::memory_order_release);
    update([&](WakeStatus& s) { s.threshold = t; });
    return {};
  }
  Flags flags{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false),
              std::make_shared<std::atomic<std::uint32_t>>(std::bit_cast<std::uint32_t>(t))};
  update([&](WakeStatus& s) {
    s = WakeStatus();
    s.threshold = t;
  });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread handle;
  try {
    handle = foundation::start_thread("wakeword-detector", [flags, finished] {
      struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag.store(true, std::memory_order_release); }
      } done{*finished};
      const std::optional<std::string> why = detector_thread(flags);
      // Ended before it says so: a start that reads the status next finds
      // the listener gone and starts a new one.
      finished->store(true, std::memory_order_release);
      if (why) {
        set_error(*why);
      } else {
        end_stopped();
      }
    });
  } catch (const std::system_error& e) {
    return Error("cannot spawn wake detector", Error(e.what()));
  }
  // The earlier detector has ended (else it would have been kept above).
  if (runtime_slot && runtime_slot->handle.joinable()) runtime_slot->handle.join();
  runtime_slot = Runtime{flags, finished, std::move(handle)};
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(&stop_at_exit); });
  return {};
}

void stop() {
  std::lock_guard guard(runtime_lock);
  if (runtime_slot) {
    runtime_slot->flags.stop->store(true, std::memory_order_release);
    if (runtime_slot->handle.joinable()) runtime_slot->handle.join();
    runtime_slot.reset();
  }
  update([](WakeStatus& s) {
    s.running = false;
    s.suspended = false;
    s.device.reset();
    s.phase = "";
  });
}

namespace {
void set_suspended(bool value) {
  {
    std::lock_guard guard(runtime_lock);
    if (runtime_slot) runtime_slot->flags.suspend->store(value, std::memory_order_release);
  }
  update([&](WakeStatus& s) { s.suspended = value; });
}
}  // namespace

void suspend() { set_suspended(true); }
void resume() { set_suspended(false); }

WakeStatus status() {
  std::lock_guard guard(status_lock);
  return status_record;
}

namespace test_hooks {
void set_models(std::optional<ModelBytes> models) {
  std::lock_guard guard(models_lock);
  model_override = models;
}
std::uint64_t input_dropped_by_last_take() { return dropped_by_last_take.load(std::memory_order_relaxed); }
std::uint64_t chunks_scored() { return scored_chunks.load(std::memory_order_relaxed); }
}  // namespace test_hooks

}  // namespace torvex::wakeword
