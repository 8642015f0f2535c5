#pragma once

// Tracks the analysis commands can measure: clicks on the beats of a tempo
// over a quiet sustained A minor triad (loud enough to name the key, quiet
// enough not to pull the tempo), mono 16-bit WAV at 44100 Hz, and library
// rows that name such files. Header-only; needs torvex_test_audio_files and
// torvex_database.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "database/database.h"
#include "support/audio_files.h"
#include "support/click_track.h"
#include "support/signals.h"
#include "support/tracks.h"

namespace torvex::test {

inline void write_analysable_track(const std::filesystem::path& path, double bpm = 120.0, double seconds = 12.0) {
  constexpr double kRate = 44100.0;
  std::vector<float> samples = click_track(bpm, kRate, seconds, 0.1, 0.6f);
  for (const double hz : {220.0, 261.63, 329.63}) {
    const auto tone = sine(hz, samples.size(), 0.01f, kRate);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] += tone[i];
  }
  write_wav(path, samples, 1, static_cast<std::uint32_t>(kRate));
}

// Adds a row for `path` (with the given title, artist and album) and
// answers its id; 0 after a recorded failure.
inline std::int64_t add_track(const database::Database& db, const std::filesystem::path& path,
                              const std::string& title = "Title", const std::string& artist = "Artist",
                              const std::string& album = "Album") {
  models::Track t = minimal_track(path.string(), title);
  t.artist = artist;
  t.album = album;
  auto id = db.insert_track(t);
  EXPECT_TRUE(id) << id.error().to_string();
  return id ? *id : 0;
}

}  // namespace torvex::test
