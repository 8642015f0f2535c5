/*
 * Compares two tracks by several independent measures: a digest of the decoded samples, the share
 * of equal fingerprint bits, weighted text similarity of the tags, and closeness of duration,
 * bitrate and sample rate. The text fingerprint comparison decodes both sides strictly and passes
 * the bytes to the byte comparison; the tag comparison likewise gets its field scores elsewhere
 * and only weights them here. No state is kept between calls.
 */
#include "similarity/similarity.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio_decoder/audio_decoder.h"
#include "bpm_detection/bpm_detection.h"
#include "foundation/sha256.h"
#include "metadata_diff/metadata_diff.h"

namespace torvex::similarity {

using foundation::Error;

foundation::Result<std::string> calculate_audio_hash(const std::filesystem::path& path) {
  auto file = bpm_detection::open_audio_file(path, audio_decoder::TrackChoice::FirstDecodableAudio);
  if (!file) return file.error();
  foundation::Sha256 digest;
  std::vector<std::uint8_t> plane;
  auto on_block = [&](const audio_decoder::Block& block) {
    const auto channels = static_cast<std::size_t>(block.channels);
    // Four bytes per frame hold one channel of the block. The buffer is reused for each channel
    // and block, and must be exactly this long because the digest takes all of it.
    plane.resize(block.frames * 4);
    for (std::size_t ch = 0; ch < channels; ++ch) {
      for (std::size_t f = 0; f < block.frames; ++f) {
        // Hashing the bit pattern by shifts makes the digest independent of the machine's byte
        // order: 1.0f is 0x3F800000 and goes in as 00 00 80 3F. A stereo block L0 R0 L1 R1 is
        // hashed as L0 L1, then R0 R1.
        const auto bits = std::bit_cast<std::uint32_t>(block.samples[f * channels + ch]);
        std::uint8_t* out = plane.data() + f * 4;
        out[0] = static_cast<std::uint8_t>(bits);
        out[1] = static_cast<std::uint8_t>(bits >> 8);
        out[2] = static_cast<std::uint8_t>(bits >> 16);
        out[3] = static_cast<std::uint8_t>(bits >> 24);
      }
      digest.update(plane);
    }
  };
  auto skip = [](const Error&) {};
  while (file->decode_next(on_block, skip)) {}
  return digest.finish_hex();
}

namespace {

// The value of a Base64 character, or -1.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The step through unsigned char keeps bytes above 127 from turning into huge numbers where char
// is signed.
std::string byte_text(char c) { return std::to_string(static_cast<unsigned>(static_cast<unsigned char>(c))); }

}  // namespace

foundation::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return Error("Invalid input length " + std::to_string(text.size()));
  std::size_t padding = 0;
  // At most two final "=" count as padding. A third stays among the data and is refused there:
  // "A===" fails with symbol 61 at offset 1.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_chars = text.size() - padding;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const int v = base64_value(text[i]);
    if (v < 0) return Error("Invalid symbol " + byte_text(text[i]) + ", offset " + std::to_string(i));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // Each character adds 6 bits, and a byte leaves as soon as 8 are there. For "TWE=" the values
    // 19, 22 and 4 give 77 after the second character and 97 after the third, with two zero bits
    // left.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps just the bits not yet written, so acc stays small and its final value shows whether
      // the last character had stray bits: "TWF=" leaves 1 and is refused.
      acc &= (1u << bits) - 1u;
    }
  }
  // A final group of one character cannot hold a byte; the bits left over
  // after the last byte must be zero.
  if (data_chars % 4 == 1 || acc != 0) {
    return Error("Invalid last symbol " + byte_text(text[data_chars - 1]) + ", offset " +
                 std::to_string(data_chars - 1));
  }
  return out;
}

foundation::Result<double> calculate_fingerprint_similarity(std::string_view a, std::string_view b) {
  auto da = decode_base64(a);
  if (!da) return Error("Failed to decode first fingerprint", da.error());
  auto db = decode_base64(b);
  if (!db) return Error("Failed to decode second fingerprint", db.error());
  return fingerprint_bytes_similarity(*da, *db);
}

double fingerprint_bytes_similarity(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t equal = 0;
  for (std::size_t i = 0; i < common; ++i) {
    // The XOR has a one for each differing bit, so 0xFF against 0x0F leaves 4 equal bits.
    equal += 8u - static_cast<std::size_t>(std::popcount(static_cast<unsigned>(a[i] ^ b[i])));
  }
  // Dividing by the longer length makes the surplus count as different: F0 against F0 00 gives 8 /
  // 16 = 0.5.
  return static_cast<double>(equal) / (8.0 * static_cast<double>(std::max(a.size(), b.size())));
}

MetadataSimilarity calculate_metadata_similarity(const models::Track& a, const models::Track& b) {
  return combine_metadata_similarity(metadata_diff::calculate_string_similarity(a.title, b.title),
                                     metadata_diff::calculate_string_similarity(a.artist, b.artist),
                                     metadata_diff::calculate_string_similarity(a.album, b.album));
}

MetadataSimilarity combine_metadata_similarity(double title, double artist, double album) {
  return {title, artist, album, 0.4 * title + 0.4 * artist + 0.2 * album};
}

double calculate_audio_characteristics_similarity(const models::Track& a, const models::Track& b) {
  // The score falls with the gap in either direction: 1 s gives 0.9, 2 s 0.8, 4 s 0.4, 6 s 0.1,
  // and from 12 s on it is 0.
  const double d = std::fabs(a.duration - b.duration);
  double duration_score = 0.0;
  if (d <= 2.0) {
    duration_score = 1.0 - 0.1 * d;
  } else if (d <= 5.0) {
    duration_score = 0.8 - 0.2 * (d - 2.0);
  } else {
    duration_score = 0.2 - std::min(d / 60.0, 0.2);
  }
  double total = 0.5 * duration_score;
  double weight = 0.5;
  auto ratio = [](std::int32_t x, std::int32_t y) {
    // Equal values return early, which also keeps two zeros from becoming 0 / 0. Otherwise the
    // smaller is divided by the larger, so the order of the tracks does not matter: 128 and 320
    // give 0.4.
    if (x == y) return 1.0;
    return static_cast<double>(std::min(x, y)) / static_cast<double>(std::max(x, y));
  };
  if (a.bitrate && b.bitrate) {
    total += 0.25 * ratio(*a.bitrate, *b.bitrate);
    weight += 0.25;
  }
  if (a.sample_rate && b.sample_rate) {
    total += 0.25 * ratio(*a.sample_rate, *b.sample_rate);
    weight += 0.25;
  }
  // Dividing by the weight actually used keeps a missing field from lowering the score. A duration
  // score of 0.8 and a bitrate ratio of 0.4 give 0.5 / 0.75, about 0.67; duration alone gives 0.8.
  return total / weight;
}

}  // namespace torvex::similarity
