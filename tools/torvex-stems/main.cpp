// torvex-stems: the stand-in separation program. It splits a track into
// vocals, drums, bass and other with plain filters and honours the program
// contract of the stems cache:
//
//   torvex-stems separate INPUT --out DIR [--model MODEL]
//
// prints "separating chunk N/M" lines on standard error, writes vocals.wav,
// drums.wav, bass.wav and other.wav (32-bit float stereo at 48000 Hz) and
// manifest.json into DIR, and exits with 0 on success, 1 on failure.

#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "filterbank.h"
#include "foundation/json.h"
#include "foundation/sha256.h"
#include "wav_io/wav_io.h"

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kModel = "filterbank-v1";
constexpr std::size_t kChunkFrames = 48000 * 10;
constexpr std::array<const char*, 4> kStems = {"vocals", "drums", "bass", "other"};

int fail(const std::string& message) {
  std::fprintf(stderr, "torvex-stems: %s\n", message.c_str());
  return 1;
}

int separate(const fs::path& input, const fs::path& out_dir, const std::string& model) {
  auto audio = torvex::audio_engine::decode_to_stereo_48k(input);
  if (!audio) return fail("decode " + input.string() + ": " + audio.error().to_string());
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) return fail("create " + out_dir.string() + ": " + ec.message());

  std::string model_sha;
  if (!model.empty()) {
    std::ifstream in(model, std::ios::binary);
    if (!in) return fail("read model " + model);
    model_sha = torvex::foundation::sha256_hex(std::string(std::istreambuf_iterator<char>(in), {}));
  } else {
    model_sha = torvex::foundation::sha256_hex(std::string(kModel));
  }

  const auto& frames = *audio->samples;
  const std::size_t total = frames.size();
  const std::size_t chunks = std::max<std::size_t>(1, (total + kChunkFrames - 1) / kChunkFrames);
  std::array<torvex::wav_io::WavData, 4> stems;
  for (auto& s : stems) {
    s.sample_rate = 48000;
    s.channels = 2;
    s.format = torvex::wav_io::SampleFormat::Float32;
    s.samples.reserve(total * 2);
  }
  torvex::stems_tool::FilterBank bank(48000.0);
  std::vector<float> chunk;
  std::array<std::vector<float>, 4> parts;
  double in_energy = 0.0, residual_energy = 0.0;
  for (std::size_t c = 0; c < chunks; ++c) {
    std::fprintf(stderr, "separating chunk %zu/%zu\n", c + 1, chunks);
    std::fflush(stderr);
    const std::size_t from = c * kChunkFrames;
    const std::size_t to = std::min(total, from + kChunkFrames);
    chunk.clear();
    for (std::size_t i = from; i < to; ++i) {
      chunk.push_back(frames[i].left);
      chunk.push_back(frames[i].right);
    }
    bank.process(chunk, parts);
    for (std::size_t k = 0; k < 4; ++k)
      stems[k].samples.insert(stems[k].samples.end(), parts[k].begin(), parts[k].end());
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const double sum = double(parts[0][i]) + double(parts[1][i]) + double(parts[2][i]) + double(parts[3][i]);
      const double in = chunk[i];
      in_energy += in * in;
      residual_energy += (in - sum) * (in - sum);
    }
  }
  for (std::size_t k = 0; k < 4; ++k) {
    auto written = torvex::wav_io::write_wav(out_dir / (std::string(kStems[k]) + ".wav"), stems[k]);
    if (!written) return fail(written.error().to_string());
  }

  // The stems add up to the input up to rounding; a perfect sum would be
  // minus infinity, which JSON cannot hold, so the figure stops at -200 dB.
  double residual_db = -200.0;
  if (in_energy > 0.0 && residual_energy > 0.0) {
    residual_db = std::max(-200.0, 10.0 * std::log10(residual_energy / in_energy));
  }
  std::string manifest = "{";
  manifest += "\"engine\":\"torvex-stems\",";
  manifest += "\"model\":";
  torvex::foundation::append_json_string(manifest, std::string(kModel));
  manifest += ",\"model_sha256\":\"" + model_sha + "\",";
  manifest += fmt::format("\"sample_rate\":48000,\"length_samples\":{},", total);
  manifest += "\"residual_db\":" + torvex::foundation::format_f64(residual_db) + "}";
  std::ofstream out(out_dir / "manifest.json", std::ios::binary | std::ios::trunc);
  out << manifest;
  out.close();
  if (!out) return fail("write " + (out_dir / "manifest.json").string());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Splits an audio file into vocals, drums, bass and other stems."};
  app.require_subcommand(1);
  auto* cmd = app.add_subcommand("separate", "Separate one file into four stem WAV files");
  std::string input, out_dir, model;
  cmd->add_option("input", input, "Audio file to separate")->required();
  cmd->add_option("--out", out_dir, "Folder for the stem files and manifest.json")->required();
  cmd->add_option("--model", model, "Model file (its SHA-256 goes into the manifest)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  try {
    return separate(input, out_dir, model);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
