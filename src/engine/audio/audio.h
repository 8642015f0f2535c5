#pragma once

// The web-view shell's single-file player: one file at a time on deck A of
// the process-wide engine, its volume the engine's master volume. Its state
// (current file, duration, volume, playing / paused / stopped) is
// bookkeeping: the end of a file, or another caller driving deck A, does not
// change it.
//
// Threads: any. Copies share the engine handle and the state, whose lock is
// held only for the field updates; engine commands are sent before it is
// taken and never block. A file load returns once its decode thread runs
// (deck_load).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio_engine/realtime_engine.h"
#include "foundation/poison_mutex.h"
#include "foundation/result.h"
#include "loop_monitor/loop_monitor.h"

namespace torvex::audio {

enum class PlaybackState : std::uint8_t { Playing = 0, Paused = 1, Stopped = 2 };

// "playing", "paused" or "stopped".
std::string_view to_string(PlaybackState state) noexcept;

struct AudioPlayerState {
  std::optional<double> duration;  // seconds
  std::optional<std::filesystem::path> current_file;
  float volume = 1.0f;  // 0..1
  PlaybackState state = PlaybackState::Stopped;
};

// The failure of every update made while the state lock is broken.
inline constexpr std::string_view kStateLockPoisoned = "audio state lock poisoned";

// Success when something (a file or a folder) exists at the path; else
// "Audio file does not exist: " followed by the path.
foundation::Result<void, std::string> validate_audio_file_path(const std::filesystem::path& path);

// The length the container declares for its default audio track: declared
// frames divided by the declared sample rate. None when the file cannot be
// opened or probed or either value is undeclared. Decodes nothing.
std::optional<double> estimate_duration(const std::filesystem::path& path);

class AudioPlayer {
 public:
  // A stopped player at volume 1.0 on the process-wide engine, started here
  // when it does not run. Fails with "TORVEX_HEADLESS is set — audio engine
  // disabled" or the engine's start error.
  static foundation::Result<AudioPlayer, std::string> create();

  // Loads the file on deck A, playing at once (the decode runs on its own
  // thread), then records it as the current file with its declared
  // duration, state playing. Fails with validate_audio_file_path's text
  // (nothing sent), the load's error text, or kStateLockPoisoned.
  foundation::Result<void, std::string> play(const std::filesystem::path& path);
  // Pause / Stop for deck A, then the state; kStateLockPoisoned after
  // sending when the lock is broken. Stop keeps the current file.
  foundation::Result<void, std::string> pause();
  foundation::Result<void, std::string> stop();
  // "Seek position cannot be negative"; otherwise deck A seeks to
  // round(seconds x 48000) (saturating; not-a-number seeks to 0). The state
  // is not touched.
  foundation::Result<void, std::string> seek(double seconds);
  // "Volume must be between 0.0 and 1.0, got <v>" for a value outside 0..1
  // or not a number; otherwise the engine's master volume and the state's.
  foundation::Result<void, std::string> set_volume(float volume);

  // The readers. With the state lock broken they report 0.0, stopped and no
  // duration or file.
  float get_volume() const;
  PlaybackState get_state() const;
  bool is_playing() const { return get_state() == PlaybackState::Playing; }
  // True exactly while stopped (also before the first play).
  bool is_finished() const { return get_state() == PlaybackState::Stopped; }
  std::optional<double> get_duration() const;
  // The current file's path as text; none when there is none or it is not
  // valid UTF-8.
  std::optional<std::string> get_current_file() const;
  // Deck A's published play position in seconds.
  double get_position() const;

  // A new, idle loop monitor (every call makes another).
  std::shared_ptr<loop_monitor::LoopMonitor> loop_monitor() const;

 private:
  struct Shared {
    mutable foundation::PoisonMutex mutex;
    AudioPlayerState state;
  };
  explicit AudioPlayer(std::shared_ptr<audio_engine::RealtimeEngine> engine)
      : engine_(std::move(engine)), shared_(std::make_shared<Shared>()) {}

  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace torvex::audio
