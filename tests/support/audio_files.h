#pragma once

// Audio fixture files written by the tests: WAV in several sample formats,
// FLAC / MP3 made from a WAV with Debian's flac and lame programs, tagged
// FLAC / MP3 / M4A encoded by ffmpeg, and small cover pictures.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace torvex::test {

enum class WavFormat { Pcm16, Float32 };

// Writes interleaved samples as a WAV file (channels x frames).
void write_wav(const std::filesystem::path& path, const std::vector<float>& interleaved, int channels,
               std::uint32_t sample_rate, WavFormat format = WavFormat::Pcm16);

// Runs a program (by its full path: "/usr/bin/ffmpeg") with a time limit;
// fails the test (ADD_FAILURE) and returns false when it fails.
bool run_tool(const std::string& program, std::vector<std::string> args);

// Encodes a WAV file with `flac` / `lame` (constant 320 kbit/s); fails the
// test (ADD_FAILURE) and returns false when the program fails.
bool encode_flac(const std::filesystem::path& wav, const std::filesystem::path& flac);
bool encode_mp3(const std::filesystem::path& wav, const std::filesystem::path& mp3);

// A 16-bit PCM WAV of a 440 Hz tone at 0.3 (or silence) without any tag.
void write_tone_wav(const std::filesystem::path& path, double seconds, int sample_rate = 44100, int channels = 2,
                    bool silent = false);

// `count` tones of 20 s in `folder` ("tone-0.wav" ...), made anew; their
// paths. A job on them (an import, an analysis) lasts long enough to be
// caught in its middle.
std::vector<std::filesystem::path> write_tones(const std::filesystem::path& folder, int count);

struct FixtureTags {
  std::string title, artist, album, album_artist, genre;
  int year = 0;
  int track = 0;
};

// Runs ffmpeg to encode the WAV into `out` (format from out's extension) with
// the given tags and, when cover is not empty, that picture file attached as
// the cover. Returns false (with a test failure) when ffmpeg fails.
bool encode_with_ffmpeg(const std::filesystem::path& wav, const std::filesystem::path& out, const FixtureTags& tags,
                        const std::filesystem::path& cover = {});

// A width x height picture with a colour gradient and the given blue tint,
// encoded as JPEG (or PNG).
std::vector<unsigned char> test_picture(int width, int height, bool png = false, unsigned char tint = 0);
inline std::vector<unsigned char> test_jpeg(int width, int height, unsigned char tint = 0) {
  return test_picture(width, height, false, tint);
}

}  // namespace torvex::test
