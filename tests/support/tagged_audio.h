#pragma once

// Tagged audio files for the ingest tests, made on the spot: tone WAV files,
// FLAC, MP3 and M4A files encoded from them by ffmpeg with tags and a cover,
// and small JPEG pictures.

#include <filesystem>
#include <string>
#include <vector>

namespace torvex::test {

// A 16-bit PCM WAV of a 440 Hz tone (or silence) without any tag.
void write_tone_wav(const std::filesystem::path& path, double seconds, int sample_rate = 44100, int channels = 2,
                    bool silent = false);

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

// A small JPEG picture of the given size and tint.
std::vector<unsigned char> test_jpeg(int width, int height, unsigned char tint = 0);

}  // namespace torvex::test
