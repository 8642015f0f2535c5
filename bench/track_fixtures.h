#pragma once

// Tracks of a given length for the decode and deck-load benchmarks, and the
// reference decode they are measured against.
//
// A track is a beat (a decaying 60 Hz kick at 126 BPM) under two tones and
// noise, 44.1 kHz stereo, written as a WAV and encoded once per run with the
// Debian programs: FLAC (flac), MP3 (lame, 320 kbit/s) and Opus (ffmpeg's
// libopus, 160 kbit/s, decoded at 48 kHz). Files live in a temporary folder
// for the life of the benchmark program.

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "process_runner/process_runner.h"
#include "run_tool.h"
#include "support/temp_dir.h"
#include "wav_io/wav_io.h"

namespace torvex::bench {

enum class TrackFormat { Flac, Mp3, Opus };

// "Flac", "Mp3", "Opus": for benchmark names.
inline const char* format_name(TrackFormat format) {
  constexpr const char* kNames[] = {"Flac", "Mp3", "Opus"};
  return kNames[static_cast<int>(format)];
}

class TrackFixtures {
 public:
  // The file of `minutes` minutes in `format`, made on first use.
  const std::filesystem::path& track(TrackFormat format, int minutes) {
    const auto key = std::make_pair(format, minutes);
    if (auto it = files_.find(key); it != files_.end()) return it->second;
    const std::filesystem::path wav = source(minutes);
    const std::filesystem::path out = dir_ / (std::to_string(minutes) + "min." + extension(format));
    switch (format) {
      case TrackFormat::Flac:
        run_or_die("/usr/bin/flac", {"--silent", "--force", "-o", out.string(), "--", wav.string()});
        break;
      case TrackFormat::Mp3:
        run_or_die("/usr/bin/lame", {"--silent", "-b", "320", "--cbr", wav.string(), out.string()});
        break;
      case TrackFormat::Opus:
        run_or_die("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", wav.string(), "-c:a", "libopus", "-b:a",
                                       "160k", out.string()});
        break;
    }
    return files_.emplace(key, out).first->second;
  }

 private:
  static const char* extension(TrackFormat format) {
    constexpr const char* kExtensions[] = {"flac", "mp3", "opus"};
    return kExtensions[static_cast<int>(format)];
  }

  std::filesystem::path source(int minutes) {
    const std::filesystem::path path = dir_ / (std::to_string(minutes) + "min.wav");
    if (std::filesystem::exists(path)) return path;
    constexpr std::uint32_t kRate = 44100;
    const std::size_t frames = std::size_t{kRate} * 60 * static_cast<std::size_t>(minutes);
    wav_io::WavData wav;
    wav.sample_rate = kRate;
    wav.channels = 2;
    wav.format = wav_io::SampleFormat::Pcm16;
    wav.samples.resize(frames * 2);
    std::mt19937 gen(42);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    const double beat = 60.0 / 126.0;
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double in_beat = std::fmod(t, beat);
      const double kick = std::exp(-in_beat * 30.0) * std::sin(2.0 * std::numbers::pi * 60.0 * in_beat);
      const double pad =
          0.1 * std::sin(2.0 * std::numbers::pi * 220.0 * t) + 0.05 * std::sin(2.0 * std::numbers::pi * 330.0 * t);
      wav.samples[2 * i] = static_cast<float>(0.6 * kick + pad) + noise(gen);
      wav.samples[2 * i + 1] = static_cast<float>(0.6 * kick - pad) + noise(gen);
    }
    if (!wav_io::write_wav(path, wav)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::exit(1);
    }
    return path;
  }

  test::TempDir dir_;
  std::map<std::pair<TrackFormat, int>, std::filesystem::path> files_;
};

inline TrackFixtures& track_fixtures() {
  static TrackFixtures fixtures;
  return fixtures;
}

// CPU seconds (user and system) of the children this process has waited for.
inline double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The reference decode, `ffmpeg -threads 1 -i FILE -f f32le -ar 48000 -ac 2 -`
// with its output thrown away; answers the CPU seconds it took. A failure
// ends the benchmark run.
inline double ffmpeg_decode_cpu_seconds(const std::filesystem::path& file) {
  process_runner::Command c;
  c.program = "/usr/bin/ffmpeg";
  c.arguments = {"-nostdin", "-v",    "error", "-threads", "1",   "-i", file.string(),
                 "-f",       "f32le", "-ar",   "48000",    "-ac", "2",  "-"};
  c.standard_error.capture = true;
  c.time_limit = std::chrono::minutes(5);
  const double before = children_cpu_seconds();
  auto r = process_runner::run(c);
  if (!r || !r->success()) {
    std::fprintf(stderr, "ffmpeg failed: %s\n",
                 r ? (r->describe() + " " + r->standard_error).c_str() : r.error().to_string().c_str());
    std::exit(1);
  }
  return children_cpu_seconds() - before;
}

}  // namespace torvex::bench
