#pragma once

// Helpers of the voice tests: the bytes of a generated audio file, the
// secret store on tiers in memory, and a library in a folder.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "database/database.h"
#include "secret_store/secret_store.h"
#include "secret_store/support/secrets.h"
#include "shared_store/shared_store.h"
#include "support/audio_files.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace torvex::test {

// A 16-bit stereo WAV of a sine (silence with amplitude 0), as the bytes of
// its file.
inline std::string sine_wav_bytes(double seconds, double hz, float amplitude, int rate = 48000) {
  TempDir dir;
  const std::filesystem::path file = dir / "tone.wav";
  const auto frames = static_cast<std::size_t>(seconds * rate);
  write_wav(file, stereo(sine(hz, frames, amplitude, static_cast<double>(rate))), 2, static_cast<std::uint32_t>(rate));
  return read_file(file);
}

// The same encoded as a 320 kbit/s MP3 (lame).
inline std::string sine_mp3_bytes(double seconds, double hz, float amplitude) {
  TempDir dir;
  const std::filesystem::path wav = dir / "tone.wav";
  const std::filesystem::path mp3 = dir / "tone.mp3";
  write_wav(wav, stereo(sine(hz, static_cast<std::size_t>(seconds * 44100), amplitude, 44100)), 2, 44100);
  if (!encode_mp3(wav, mp3)) return "";
  return read_file(mp3);
}

// The secret store on two tiers in memory for as long as this lives.
class MemorySecrets {
 public:
  MemorySecrets() {
    secret_store::shared_store::set_probe_for_testing([] { return secret_store::keychain::Status::item_not_found(); });
    secret_store::test_hooks::set_backends(&shared, &legacy);
    secret_store::test_hooks::clear_presence_cache();
  }
  ~MemorySecrets() {
    secret_store::test_hooks::set_backends(nullptr, nullptr);
    secret_store::test_hooks::clear_presence_cache();
  }
  MemorySecrets(const MemorySecrets&) = delete;
  MemorySecrets& operator=(const MemorySecrets&) = delete;

  MemoryBackend shared;
  MemoryBackend legacy;
};

// A library in `folder`, its settings written as given.
inline std::optional<database::Database> library_with(
    const std::filesystem::path& folder, const std::vector<std::pair<std::string, std::string>>& settings) {
  auto opened = database::Database::open(folder / "music_library.db");
  if (!opened) return std::nullopt;
  for (const auto& [key, value] : settings) {
    if (!opened->set_setting(key, value)) return std::nullopt;
  }
  return std::move(*opened);
}

}  // namespace torvex::test
