/*
 * Makes audio and picture fixtures from scratch. A tone is built as WAV bytes in memory and saved
 * in one go; ffmpeg then turns such a file into the format named by the output extension, adding
 * tags and, if wanted, a picture. The JPEG maker returns bytes, so a caller has to save them to a
 * file before using them as a cover.
 */
#include "support/tagged_audio.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cmath>
#include <numbers>

#include "process_runner/process_runner.h"
#include "support/temp_dir.h"

namespace torvex::test {

void write_tone_wav(const std::filesystem::path& path, double seconds, int sample_rate, int channels, bool silent) {
  const auto frames = static_cast<std::uint32_t>(seconds * sample_rate);
  const std::uint32_t data_bytes = frames * static_cast<std::uint32_t>(channels) * 2;
  std::string out = "RIFF";
  // Bytes go out lowest first, as RIFF wants, whatever the host's own order: 44100 becomes 44 AC
  // 00 00.
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff); };
  auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff); };
  // This size leaves out the first 8 bytes of the 44-byte header. One second of 44100 Hz stereo
  // has 176400 data bytes, so 176436 is written.
  u32(36 + data_bytes);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(static_cast<std::uint16_t>(channels));
  u32(static_cast<std::uint32_t>(sample_rate));
  u32(static_cast<std::uint32_t>(sample_rate * channels * 2));
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  out += "data";
  u32(data_bytes);
  out.reserve(out.size() + data_bytes);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double v = silent ? 0.0 : 0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * i / sample_rate);
    const auto s = static_cast<std::int16_t>(std::lround(v * 32767.0));
    for (int c = 0; c < channels; ++c) u16(static_cast<std::uint16_t>(s));
  }
  write_file(path, out);
}

bool encode_with_ffmpeg(const std::filesystem::path& wav, const std::filesystem::path& out, const FixtureTags& tags,
                        const std::filesystem::path& cover) {
  process_runner::Command cmd;
  cmd.program = "/usr/bin/ffmpeg";
  cmd.arguments = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", wav.string()};
  const std::string ext = out.extension().string();
  if (!cover.empty()) {
    // Once a -map is given, ffmpeg picks no streams by itself, so the audio has to be mapped along
    // with the picture.
    cmd.arguments.insert(cmd.arguments.end(), {"-i", cover.string(), "-map", "0:a", "-map", "1:v", "-c:v", "copy",
                                               "-disposition:v", "attached_pic"});
  }
  if (ext == ".mp3") cmd.arguments.insert(cmd.arguments.end(), {"-c:a", "libmp3lame", "-id3v2_version", "3"});
  if (ext == ".m4a") cmd.arguments.insert(cmd.arguments.end(), {"-c:a", "aac"});
  auto meta = [&](const char* key, const std::string& value) {
    if (!value.empty()) cmd.arguments.insert(cmd.arguments.end(), {"-metadata", std::string(key) + "=" + value});
  };
  meta("title", tags.title);
  meta("artist", tags.artist);
  meta("album", tags.album);
  meta("album_artist", tags.album_artist);
  meta("genre", tags.genre);
  if (tags.year > 0) meta("date", std::to_string(tags.year));
  if (tags.track > 0) meta("track", std::to_string(tags.track));
  // ffmpeg applies options to the file that follows them, so the output path goes last.
  cmd.arguments.push_back(out.string());
  cmd.standard_error.capture = true;
  cmd.time_limit = std::chrono::seconds(60);
  auto run = process_runner::run(cmd);
  if (!run || !run->success()) {
    ADD_FAILURE() << "ffmpeg failed for " << out << ": " << (run ? run->standard_error : run.error().to_string());
    return false;
  }
  return true;
}

namespace {
// stb hands over the JPEG in pieces, so each call adds to the vector behind ctx instead of
// replacing it.
void append(void* ctx, void* data, int size) {
  auto* v = static_cast<std::vector<unsigned char>*>(ctx);
  v->insert(v->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
}
}  // namespace

std::vector<unsigned char> test_jpeg(int width, int height, unsigned char tint) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      // Red runs from 0 to 255 across the width: 5 pixels give 0, 63, 127, 191, 255. The max keeps
      // a width of 1 from dividing by zero.
      p[0] = static_cast<unsigned char>(x * 255 / std::max(1, width - 1));
      p[1] = static_cast<unsigned char>(y * 255 / std::max(1, height - 1));
      p[2] = tint;
    }
  }
  std::vector<unsigned char> out;
  stbi_write_jpg_to_func(append, &out, width, height, 3, rgb.data(), 90);
  return out;
}

}  // namespace torvex::test
