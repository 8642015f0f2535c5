/*
 * Builds audio and picture fixtures at run time. WAV bytes are put together in memory and written
 * in one go, and the compressed formats come from external encoders that read such a WAV, so it
 * must be on disk first. The tone writers fill an interleaved float buffer and leave header and
 * sample encoding to write_wav. The encoders all go through run_tool, which turns a failed run
 * into a recorded test failure and false.
 */
#include "support/audio_files.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "process_runner/process_runner.h"
#include "support/signals.h"

namespace torvex::test {

namespace {

// WAV fields are little-endian whatever the host: 0x0102 is appended as 02 01.
void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

bool run_tool(const std::string& program, std::vector<std::string> args) {
  process_runner::Command c;
  c.program = program;
  c.arguments = std::move(args);
  // Captured so that the failure message below can quote what the program complained about.
  c.standard_error.capture = true;
  c.time_limit = std::chrono::minutes(2);
  auto r = process_runner::run(c);
  if (!r) {
    ADD_FAILURE() << r.error().to_string();
    return false;
  }
  if (!r->success()) {
    ADD_FAILURE() << program << " failed with " << r->describe() << ": " << r->standard_error;
    return false;
  }
  return true;
}

void write_wav(const std::filesystem::path& path, const std::vector<float>& interleaved, int channels,
               std::uint32_t sample_rate, WavFormat format) {
  const std::uint16_t bits = format == WavFormat::Pcm16 ? 16 : 32;
  // Format tags of the WAV standard: 1 is integer PCM, 3 is IEEE float.
  const std::uint16_t tag = format == WavFormat::Pcm16 ? 1 : 3;
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(interleaved.size() * (bits / 8));
  std::string out;
  out += "RIFF";
  // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the fmt chunk and 8 of the data
  // header make 36.
  put_u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, tag);
  put_u16(out, static_cast<std::uint16_t>(channels));
  put_u32(out, sample_rate);
  // Bytes per second, then bytes per frame: 44100 Hz stereo in 16 bits gives 176400 and 4.
  put_u32(out, sample_rate * static_cast<std::uint32_t>(channels) * (bits / 8));
  put_u16(out, static_cast<std::uint16_t>(channels * (bits / 8)));
  put_u16(out, bits);
  out += "data";
  put_u32(out, data_bytes);
  for (float s : interleaved) {
    if (format == WavFormat::Pcm16) {
      // Full scale 1.0 would become 32768, one more than int16 holds, so the upper limit is the
      // float that gives 32767; -1.0 still gives -32768.
      const float c = std::clamp(s, -1.0f, 32767.0f / 32768.0f);
      put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(c * 32768.0f))));
    } else {
      // Floats keep their exact bits and are not clamped, so values beyond 1.0 survive in this
      // format.
      std::uint32_t bitsv;
      static_assert(sizeof bitsv == sizeof s);
      std::memcpy(&bitsv, &s, sizeof s);
      put_u32(out, bitsv);
    }
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(out.data(), static_cast<std::streamsize>(out.size()));
  // ASSERT_TRUE returns from this function only, which must therefore stay void; a caller runs on
  // after the failure.
  ASSERT_TRUE(f.good()) << "cannot write " << path;
}

bool encode_flac(const std::filesystem::path& wav, const std::filesystem::path& flac) {
  // The "--" ends the options, so a path starting with a dash is still taken as a file.
  return run_tool("/usr/bin/flac", {"--silent", "--force", "-o", flac.string(), "--", wav.string()});
}

bool encode_mp3(const std::filesystem::path& wav, const std::filesystem::path& mp3) {
  return run_tool("/usr/bin/lame", {"--silent", "-b", "320", "--cbr", wav.string(), mp3.string()});
}

void write_tone_wav(const std::filesystem::path& path, double seconds, int sample_rate, int channels, bool silent) {
  const auto frames = static_cast<std::size_t>(seconds * sample_rate);
  // Zeros are already silence, so the silent case only skips the tone.
  std::vector<float> interleaved(frames * static_cast<std::size_t>(channels), 0.0f);
  if (!silent) {
    const auto tone = sine(440.0, frames, 0.3f, sample_rate);
    for (std::size_t i = 0; i < frames; ++i) {
      for (std::size_t ch = 0; ch < static_cast<std::size_t>(channels); ++ch) {
        // Each channel gets the same sample: in stereo, frame 3 fills slots 6 and 7.
        interleaved[i * static_cast<std::size_t>(channels) + ch] = tone[i];
      }
    }
  }
  write_wav(path, interleaved, channels, static_cast<std::uint32_t>(sample_rate));
}

std::vector<std::filesystem::path> write_tones(const std::filesystem::path& folder, int count) {
  std::filesystem::create_directories(folder);
  std::vector<std::filesystem::path> tones;
  for (int i = 0; i < count; ++i) {
    tones.push_back(folder / ("tone-" + std::to_string(i) + ".wav"));
    write_tone_wav(tones.back(), 20.0);
  }
  return tones;
}

bool encode_with_ffmpeg(const std::filesystem::path& wav, const std::filesystem::path& out, const FixtureTags& tags,
                        const std::filesystem::path& cover) {
  process_runner::Command cmd;
  cmd.program = "/usr/bin/ffmpeg";
  cmd.arguments = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", wav.string()};
  const std::string ext = out.extension().string();
  if (!cover.empty()) {
    // Any -map turns off ffmpeg's own stream choice, so the audio of input 0 must be named along
    // with the picture of input 1. The picture is copied, not encoded again.
    cmd.arguments.insert(cmd.arguments.end(), {"-i", cover.string(), "-map", "0:a", "-map", "1:v", "-c:v", "copy",
                                               "-disposition:v", "attached_pic"});
  }
  // The match is case-sensitive; other extensions, such as .flac, keep ffmpeg's default encoder.
  if (ext == ".mp3") cmd.arguments.insert(cmd.arguments.end(), {"-c:a", "libmp3lame", "-id3v2_version", "3"});
  if (ext == ".m4a") cmd.arguments.insert(cmd.arguments.end(), {"-c:a", "aac"});
  auto meta = [&](const char* key, const std::string& value) {
    // An unset field adds no argument at all, just as a year or track of 0 does below.
    if (!value.empty()) cmd.arguments.insert(cmd.arguments.end(), {"-metadata", std::string(key) + "=" + value});
  };
  meta("title", tags.title);
  meta("artist", tags.artist);
  meta("album", tags.album);
  meta("album_artist", tags.album_artist);
  meta("genre", tags.genre);
  if (tags.year > 0) meta("date", std::to_string(tags.year));
  if (tags.track > 0) meta("track", std::to_string(tags.track));
  // The output goes last because ffmpeg applies options to the file that follows them.
  cmd.arguments.push_back(out.string());
  return run_tool(cmd.program.string(), cmd.arguments);
}

namespace {
// The picture writer may deliver its output in several pieces, so each is appended to the vector
// behind ctx.
void append_bytes(void* ctx, void* data, int size) {
  auto* v = static_cast<std::vector<unsigned char>*>(ctx);
  v->insert(v->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
}
}  // namespace

std::vector<unsigned char> test_picture(int width, int height, bool png, unsigned char tint) {
  const auto w = static_cast<std::size_t>(width);
  std::vector<unsigned char> rgb(w * static_cast<std::size_t>(height) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = &rgb[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 3];
      // The ramp runs from 0 to 255: a width of 5 gives 0, 63, 127, 191, 255. The max keeps a
      // width of 1 from dividing by zero.
      p[0] = static_cast<unsigned char>(x * 255 / std::max(1, width - 1));
      p[1] = static_cast<unsigned char>(y * 255 / std::max(1, height - 1));
      p[2] = tint;
    }
  }
  std::vector<unsigned char> out;
  if (png) {
    stbi_write_png_to_func(append_bytes, &out, width, height, 3, rgb.data(), width * 3);
  } else {
    stbi_write_jpg_to_func(append_bytes, &out, width, height, 3, rgb.data(), 90);
  }
  return out;
}

}  // namespace torvex::test
