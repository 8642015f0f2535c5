#pragma once

// WAV files for tools and tests: reading RIFF/WAVE with PCM 16-, 24- and
// 32-bit integer or 32-bit float samples (plain or WAVE_FORMAT_EXTENSIBLE),
// any channel count, into interleaved 32-bit floats; writing the same
// formats (plain headers). Any thread; blocks on file I/O.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace torvex::wav_io {

enum class SampleFormat : std::uint8_t { Pcm16, Pcm24, Pcm32, Float32 };

// "16", "24", "32" or "float".
foundation::Result<SampleFormat> sample_format_from_text(std::string_view text);

struct WavData {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  SampleFormat format = SampleFormat::Float32;
  // Interleaved, nominally -1..1.
  std::vector<float> samples;

  std::size_t frames() const noexcept { return channels == 0 ? 0 : samples.size() / channels; }
};

// Parses a whole WAV file held in memory.
foundation::Result<WavData> parse_wav(std::span<const std::uint8_t> bytes);
foundation::Result<WavData> read_wav(const std::filesystem::path& path);

// The bytes of a WAV file. Integer formats clip to -1..1 and round half away
// from zero (scaled by 2^(bits-1), saturating); floats are written as they are.
std::vector<std::uint8_t> encode_wav(const WavData& wav);
foundation::Result<void> write_wav(const std::filesystem::path& path, const WavData& wav);

}  // namespace torvex::wav_io
