#pragma once

// A generated library for the duplicate scan: random titles, artists,
// albums, durations (60 to 600 s), bitrates, sample rates and fingerprints
// (fpcalc's URL-safe unpadded text of 120 random bytes), with about one
// track in four followed by a near-copy (same fingerprint, 0.5 s longer,
// half of them titled as a remix). Repeatable for a seed.
//
// At this density unrelated tracks a second apart with equal rates pass the
// audio criterion alone and chain into a few huge groups; kGeneratedScan is
// the scan's settings with that criterion out of reach, so the groups are
// the copies.

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "duplicates/duplicates.h"
#include "models/models.h"

namespace torvex::test {

inline constexpr duplicates::DuplicateConfig kGeneratedScan{0.92, 0.85, 1.01, 5.0, false};

inline std::string url_safe_base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63u];
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63u];
  return out;
}

inline std::vector<models::Track> generated_library(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> duration(60.0, 600.0);
  std::uniform_int_distribution<int> letter('a', 'z');
  auto word = [&](std::size_t len) {
    std::string w;
    for (std::size_t i = 0; i < len; ++i) w += static_cast<char>(letter(rng));
    return w;
  };
  std::vector<models::Track> tracks;
  tracks.reserve(n);
  while (tracks.size() < n) {
    models::Track t;
    t.id = static_cast<std::int64_t>(tracks.size() + 1);
    t.path = "/music/" + std::to_string(*t.id) + ".mp3";
    t.title = word(8);
    t.artist = word(6);
    t.album = word(6);
    t.duration = duration(rng);
    t.bitrate = std::array{128, 192, 256, 320}[rng() % 4];
    t.sample_rate = std::array{44100, 48000}[rng() % 2];
    std::vector<std::uint8_t> fp(120);
    for (auto& b : fp) b = static_cast<std::uint8_t>(rng());
    t.fingerprint = url_safe_base64(fp);
    tracks.push_back(t);
    if (tracks.size() < n && rng() % 4 == 0) {
      t.id = static_cast<std::int64_t>(tracks.size() + 1);
      t.path = "/music/" + std::to_string(*t.id) + ".mp3";
      t.duration += 0.5;
      if (rng() % 2 == 0) t.title += " (Remix)";
      tracks.push_back(t);
    }
  }
  return tracks;
}

}  // namespace torvex::test
