#pragma once

// Audio fixture files written by the tests: WAV in several sample formats,
// and FLAC / MP3 made from a WAV with Debian's flac and lame programs.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace torvex::test {

enum class WavFormat { Pcm16, Float32 };

// Writes interleaved samples as a WAV file (channels x frames).
void write_wav(const std::filesystem::path& path, const std::vector<float>& interleaved, int channels,
               std::uint32_t sample_rate, WavFormat format = WavFormat::Pcm16);

// Encodes a WAV file with `flac` / `lame` (constant 320 kbit/s); fails the
// test (ADD_FAILURE) and returns false when the program fails.
bool encode_flac(const std::filesystem::path& wav, const std::filesystem::path& flac);
bool encode_mp3(const std::filesystem::path& wav, const std::filesystem::path& mp3);

}  // namespace torvex::test
