#pragma once

// The autopilot's tests: generated tracks (beat clicks at a pitch of the
// track's own, an accent on every 16-beat phrase, a sustained pad under
// them, so no second is ever silent; the intro's clicks may sound at a
// pitch of their own) with their library rows (tempo, key,
// energy, duration, beat grid); a simulated clock that drives the process
// engine's manual virtual output, rendering each slept interval in 128-frame
// blocks once the loads and keylock refreshes in flight have landed; an
// announcer that collects the lines; and the status log read back.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_engine/realtime_engine.h"
#include "audio_engine/virtual_output.h"
#include "autopilot/autopilot.h"
#include "autopilot/master_onsets.h"
#include "database/database.h"
#include "deck_load/deck_load.h"
#include "models/beatgrid.h"
#include "models/models.h"
#include "support/audio_files.h"
#include "support/tracks.h"
#include "support/wait.h"

namespace torvex::test {

// One generated track.
struct TrackSpec {
  std::string title;
  double bpm = 128.0;
  double seconds = 40.0;
  double first_beat = 0.5;
  double pitch_hz = 880.0;
  std::string key = "A Minor";
  std::optional<double> energy;
  std::string artist = "Artist";
  // The clicks of the first intro_beats beats at this pitch instead: a mix's
  // incoming track is then told apart from the outgoing one by ear (or band).
  std::optional<double> intro_pitch_hz;
  std::size_t intro_beats = 0;
};

inline TrackSpec track(std::string title, double bpm, double seconds, double first_beat = 0.5, double pitch_hz = 880.0,
                       std::string key = "A Minor", std::optional<double> energy = std::nullopt,
                       std::string artist = "Artist") {
  TrackSpec t;
  t.title = std::move(title);
  t.bpm = bpm;
  t.seconds = seconds;
  t.first_beat = first_beat;
  t.pitch_hz = pitch_hz;
  t.key = std::move(key);
  t.energy = energy;
  t.artist = std::move(artist);
  return t;
}

// Mono 16-bit WAV at 48000 Hz (the decks play it on both sides): pad +
// clicks + phrase accents.
inline void write_generated_track(const std::filesystem::path& path, const TrackSpec& spec) {
  const double rate = 48000.0;
  const auto frames = static_cast<std::size_t>(spec.seconds * rate);
  std::vector<float> mono(frames);
  const double pad_hz = spec.pitch_hz / 4.0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    mono[i] = static_cast<float>(0.12 * std::sin(2.0 * std::numbers::pi * pad_hz * t) +
                                 0.06 * std::sin(2.0 * std::numbers::pi * pad_hz * 1.5 * t));
  }
  const auto click = static_cast<std::size_t>(0.03 * rate);
  for (std::size_t beat = 0;; ++beat) {
    const auto at =
        static_cast<std::size_t>(std::llround((spec.first_beat + 60.0 / spec.bpm * static_cast<double>(beat)) * rate));
    if (at >= frames) break;
    const double amplitude = beat % 16 == 0 ? 0.7 : 0.4;
    const double pitch = spec.intro_pitch_hz && beat < spec.intro_beats ? *spec.intro_pitch_hz : spec.pitch_hz;
    for (std::size_t k = 0; k < click && at + k < frames; ++k) {
      mono[at + k] += static_cast<float>(amplitude * generated_click(pitch, k));
    }
  }
  write_wav(path, mono, 1, 48000, WavFormat::Pcm16);
}

// The track's file in `folder` and its library row with a beat grid.
inline models::Track add_generated_track(const database::Database& db, const std::filesystem::path& folder,
                                         const TrackSpec& spec) {
  const std::filesystem::path path = folder / (spec.title + ".wav");
  write_generated_track(path, spec);
  models::Track t = minimal_track(path.string(), spec.title);
  t.artist = spec.artist;
  t.album = "Generated";
  t.duration = spec.seconds;
  t.bpm = static_cast<float>(spec.bpm);
  t.key = spec.key;
  t.energy = spec.energy;
  auto id = db.insert_track(t);
  EXPECT_TRUE(id) << (id ? "" : id.error().to_string());
  t.id = id ? *id : -1;
  models::BeatgridResult grid;
  grid.bpm = spec.bpm;
  for (std::uint32_t n = 0; n < 4; ++n) {
    models::Beat beat;
    beat.position = spec.first_beat + 60.0 / spec.bpm * n;
    beat.beat_number = n + 1;
    beat.is_downbeat = n == 0;
    beat.confidence = 0.9;
    grid.beats.push_back(beat);
  }
  EXPECT_TRUE(db.save_beatgrid(*t.id, grid));
  return t;
}

// The simulated clock of the process engine's manual output. Sleep waits (in
// real time) for the deck loads and keylock refreshes in flight, then
// renders the slept time block by block, ticking the attached engine's beat
// sync every 20 ms of it and calling the block observer after each block;
// the sleep hook runs first, on the sleeping (worker) thread.
class SimClock {
 public:
  explicit SimClock(std::shared_ptr<audio_engine::VirtualOutputBackend> output) : output_(std::move(output)) {}

  std::function<void(autopilot::TimePoint)> before_sleep;
  std::function<void()> after_block;
  std::shared_ptr<audio_engine::RealtimeEngine> engine;

  // Drives `e`'s beat sync from this clock too: a tick every 20 ms of it.
  void attach(std::shared_ptr<audio_engine::RealtimeEngine> e) {
    engine = std::move(e);
    engine->set_beat_sync_manual(true);
  }

  autopilot::TimePoint now() {
    std::lock_guard guard(mutex_);
    return now_;
  }

  void sleep(autopilot::Duration d) {
    if (before_sleep) before_sleep(now());
    settle();
    slept_ += d;
    // Whole blocks up to the time slept so far; the rest is owed to the next sleep.
    const auto target = static_cast<std::uint64_t>(std::chrono::duration<double>(slept_).count() * 48000.0 + 1e-6);
    while (rendered_ + 128 <= target) {
      output_->render_buffers(1);
      rendered_ += 128;
      sync_owed_ += 128;
      while (engine && sync_owed_ >= 960) {
        sync_owed_ -= 960;
        engine->beat_sync_step();
      }
      {
        std::lock_guard guard(mutex_);
        now_ = start_ + std::chrono::nanoseconds(
                            static_cast<std::int64_t>(std::llround(static_cast<double>(rendered_) * 1e9 / 48000.0)));
      }
      if (after_block) after_block();
    }
  }

  // Waits for what runs beside the engine's audio: loads and keylock refreshes.
  void settle() const {
    wait_until(
        [&] {
          if (audio_engine::deck_loads_in_flight() != 0) return false;
          if (!engine) return true;
          for (auto deck : {audio_engine::EngineDeck::A, audio_engine::EngineDeck::B}) {
            if (engine->keylock_refresh_in_flight(deck)) return false;
          }
          return true;
        },
        std::chrono::seconds(60));
  }

  autopilot::Clock clock() {
    return autopilot::Clock{[this] { return now(); }, [this](autopilot::Duration d) { sleep(d); }};
  }

  double seconds() { return std::chrono::duration<double>(now() - start_).count(); }

 private:
  std::shared_ptr<audio_engine::VirtualOutputBackend> output_;
  std::mutex mutex_;
  autopilot::TimePoint start_ = std::chrono::steady_clock::now();
  autopilot::TimePoint now_ = start_;
  autopilot::Duration slept_{};
  std::uint64_t rendered_ = 0;
  std::uint64_t sync_owed_ = 0;
};

// Collects the lines handed to it.
class CollectingAnnouncer final : public autopilot::Announcer {
 public:
  void speak(std::string text) override {
    std::lock_guard guard(mutex_);
    lines_.push_back(std::move(text));
  }
  std::vector<std::string> lines() const {
    std::lock_guard guard(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The entries of the status log with this event name.
inline std::vector<nlohmann::json> log_events(const nlohmann::json& status, std::string_view event) {
  std::vector<nlohmann::json> out;
  for (const auto& entry : status["log"]) {
    if (entry["event"] == event) out.push_back(entry);
  }
  return out;
}

// The interval of the waits on the process autopilot's status, each look of
// which builds the whole status, its log and all: looked at every
// millisecond, beside a set on the virtual clock, that took a third of the
// processor time of the set itself.
inline constexpr std::chrono::milliseconds kStatusPollInterval{20};

// Waits until the process autopilot's log holds `count` entries of `event`.
inline bool wait_for_event(std::string_view event, std::size_t count = 1,
                           std::chrono::milliseconds timeout = std::chrono::seconds(90)) {
  return wait_until([&] { return log_events(autopilot::autopilot().status_json(), event).size() >= count; }, timeout,
                    kStatusPollInterval);
}

// Waits until the process autopilot is in `state`.
inline bool wait_for_state(std::string_view state, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  return wait_until([&] { return autopilot::autopilot().status_json()["state"] == state; }, timeout,
                    kStatusPollInterval);
}

}  // namespace torvex::test
