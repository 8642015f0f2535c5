#include "support/audio_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "process_runner/process_runner.h"

namespace torvex::test {

namespace {

void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

bool run_tool(const std::string& program, std::vector<std::string> args) {
  process_runner::Command c;
  c.program = program;
  c.arguments = std::move(args);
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

}  // namespace

void write_wav(const std::filesystem::path& path, const std::vector<float>& interleaved, int channels,
               std::uint32_t sample_rate, WavFormat format) {
  const std::uint16_t bits = format == WavFormat::Pcm16 ? 16 : 32;
  const std::uint16_t tag = format == WavFormat::Pcm16 ? 1 : 3;
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(interleaved.size() * (bits / 8));
  std::string out;
  out += "RIFF";
  put_u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, tag);
  put_u16(out, static_cast<std::uint16_t>(channels));
  put_u32(out, sample_rate);
  put_u32(out, sample_rate * static_cast<std::uint32_t>(channels) * (bits / 8));
  put_u16(out, static_cast<std::uint16_t>(channels * (bits / 8)));
  put_u16(out, bits);
  out += "data";
  put_u32(out, data_bytes);
  for (float s : interleaved) {
    if (format == WavFormat::Pcm16) {
      const float c = std::clamp(s, -1.0f, 32767.0f / 32768.0f);
      put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(c * 32768.0f))));
    } else {
      std::uint32_t bitsv;
      static_assert(sizeof bitsv == sizeof s);
      std::memcpy(&bitsv, &s, sizeof s);
      put_u32(out, bitsv);
    }
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(out.data(), static_cast<std::streamsize>(out.size()));
  ASSERT_TRUE(f.good()) << "cannot write " << path;
}

bool encode_flac(const std::filesystem::path& wav, const std::filesystem::path& flac) {
  return run_tool("/usr/bin/flac", {"--silent", "--force", "-o", flac.string(), "--", wav.string()});
}

bool encode_mp3(const std::filesystem::path& wav, const std::filesystem::path& mp3) {
  return run_tool("/usr/bin/lame", {"--silent", "-b", "320", "--cbr", wav.string(), mp3.string()});
}

}  // namespace torvex::test
