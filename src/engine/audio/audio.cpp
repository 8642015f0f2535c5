/*
 * Drives one engine deck and keeps a record of what was asked of it. Calls that change the record
 * act on the engine first and take the state mutex afterwards, so a poisoned mutex makes them fail
 * although the engine has already been told. Locking still yields a guard then, which is why
 * poisoned() is asked after each lock. The readers answer from the record, except for the
 * position, which comes straight from the engine.
 */
#include "audio/audio.h"

#include <system_error>
#include <utility>

#include "audio_decoder/audio_decoder.h"
#include "deck_load/deck_load.h"
#include "foundation/numbers.h"
#include "foundation/utf8.h"

namespace torvex::audio {

namespace fs = std::filesystem;
using audio_engine::EngineDeck;

std::string_view to_string(PlaybackState state) noexcept {
  switch (state) {
    case PlaybackState::Playing:
      return "playing";
    case PlaybackState::Paused:
      return "paused";
    case PlaybackState::Stopped:
      return "stopped";
  }
  // Reached only by a value outside the three enumerators, such as a cast integer.
  return "stopped";
}

foundation::Result<void, std::string> validate_audio_file_path(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link passes here and is left for the
  // load to deal with.
  if (!fs::exists(fs::symlink_status(path, ec)) || ec) return "Audio file does not exist: " + path.string();
  return {};
}

std::optional<double> estimate_duration(const fs::path& path) {
  auto file = audio_decoder::AudioFile::open(path);
  if (!file) return std::nullopt;
  const auto& track = file->track();
  // A rate of 0 counts as undeclared, which keeps the division below finite; 441000 frames at
  // 44100 Hz give 10 seconds.
  if (!track.frame_count || !track.sample_rate || *track.sample_rate == 0) return std::nullopt;
  return static_cast<double>(*track.frame_count) / static_cast<double>(*track.sample_rate);
}

foundation::Result<AudioPlayer, std::string> AudioPlayer::create() {
  auto engine = audio_engine::RealtimeEngine::start_default();
  if (!engine) return engine.error().to_string();
  return AudioPlayer(std::move(*engine));
}

foundation::Result<void, std::string> AudioPlayer::play(const fs::path& path) {
  if (auto exists = validate_audio_file_path(path); !exists) return exists;
  auto loaded = audio_engine::load_deck_with_analysis(*engine_, EngineDeck::A, path, true, std::nullopt);
  // A failed load returns before the record is touched, so the previous file and state stay in it.
  if (!loaded) return loaded.error().to_string();
  // This opens the file a second time, so it runs before the lock is taken and readers do not wait
  // on file I/O.
  const auto duration = estimate_duration(path);
  auto guard = shared_->mutex.lock();
  if (shared_->mutex.poisoned()) return std::string(kStateLockPoisoned);
  shared_->state.current_file = path;
  shared_->state.duration = duration;
  shared_->state.state = PlaybackState::Playing;
  return {};
}

foundation::Result<void, std::string> AudioPlayer::pause() {
  engine_->command(audio_engine::Pause{EngineDeck::A});
  auto guard = shared_->mutex.lock();
  if (shared_->mutex.poisoned()) return std::string(kStateLockPoisoned);
  shared_->state.state = PlaybackState::Paused;
  return {};
}

foundation::Result<void, std::string> AudioPlayer::stop() {
  engine_->command(audio_engine::Stop{EngineDeck::A});
  auto guard = shared_->mutex.lock();
  if (shared_->mutex.poisoned()) return std::string(kStateLockPoisoned);
  shared_->state.state = PlaybackState::Stopped;
  return {};
}

foundation::Result<void, std::string> AudioPlayer::seek(double seconds) {
  if (seconds < 0.0) return std::string("Seek position cannot be negative");
  engine_->command(audio_engine::Seek{EngineDeck::A, foundation::seconds_to_frames(seconds)});
  return {};
}

foundation::Result<void, std::string> AudioPlayer::set_volume(float volume) {
  // The negated range also refuses not-a-number, which fails both comparisons; testing for below 0
  // or above 1 would let it through.
  if (!(volume >= 0.0f && volume <= 1.0f)) {
    return "Volume must be between 0.0 and 1.0, got " + foundation::format_decimal_f32(volume);
  }
  audio_engine::AtomicParams params = engine_->params();
  params.set_master_volume(volume);
  auto guard = shared_->mutex.lock();
  if (shared_->mutex.poisoned()) return std::string(kStateLockPoisoned);
  shared_->state.volume = volume;
  return {};
}

float AudioPlayer::get_volume() const {
  auto guard = shared_->mutex.lock();
  return shared_->mutex.poisoned() ? 0.0f : shared_->state.volume;
}

PlaybackState AudioPlayer::get_state() const {
  auto guard = shared_->mutex.lock();
  return shared_->mutex.poisoned() ? PlaybackState::Stopped : shared_->state.state;
}

std::optional<double> AudioPlayer::get_duration() const {
  auto guard = shared_->mutex.lock();
  if (shared_->mutex.poisoned()) return std::nullopt;
  return shared_->state.duration;
}

std::optional<std::string> AudioPlayer::get_current_file() const {
  auto guard = shared_->mutex.lock();
  if (shared_->mutex.poisoned() || !shared_->state.current_file) return std::nullopt;
  std::string text = shared_->state.current_file->string();
  // A true result means a fault was found in the text, so the path is withheld.
  if (foundation::validate_utf8(text)) return std::nullopt;
  return text;
}

double AudioPlayer::get_position() const {
  // No state lock is involved, so this still answers when that lock is poisoned; 72000 frames read
  // as 1.5 seconds.
  return engine_->position_frames(EngineDeck::A) / static_cast<double>(foundation::kSampleRate);
}

std::shared_ptr<loop_monitor::LoopMonitor> AudioPlayer::loop_monitor() const {
  return std::make_shared<loop_monitor::LoopMonitor>();
}

}  // namespace torvex::audio
