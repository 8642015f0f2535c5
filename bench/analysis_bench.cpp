// Whole-file analyses of a five-minute track against reference programs on
// the same file, and the next-track suggestions over a large library.
//
// - measure_file (EBU R128 integrated loudness and true peak) against
//   ffmpeg's ebur128 filter with true peak; both also report their peak
//   resident memory, measured in a child process of its own (the meter is
//   fed block by block as the file decodes, so the file is never held whole);
// - extract_waveform_peaks (the peaks and the three bands' spectra) against
//   the same work done by others: ffmpeg decoding the file to mono 32-bit
//   floats into /dev/null, plus FFTW's pass over the same frames at the same
//   size (2048-point Hann windows every 1024 samples, each bin's magnitude)
//   on those samples, read once beforehand. Target: at most 1.3x;
// - suggest_next_tracks on 50 000 analysed tracks against get_all_tracks,
//   the library read it starts with.
//
// The fixture (FLAC, 5 minutes at 44.1 kHz stereo: pink noise and a tone,
// made by sox) and the library (one bulk transaction through a plain
// connection) are made once per run.

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "auto_dj/auto_dj.h"
#include "database/database.h"
#include "loudness/loudness.h"
#include "process_runner/process_runner.h"
#include "ratio_report.h"
#include "run_tool.h"
#include "support/temp_dir.h"
#include "waveform/waveform.h"

namespace {

namespace fs = std::filesystem;

using torvex::bench::run_or_die;

// Peak resident memory (MiB) of a child process that runs body.
double child_peak_mib(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "child failed\n");
    std::exit(1);
  }
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

const std::vector<std::string> kFfmpegLoudness = {"-hide_banner",      "-nostats", "-i",   "", "-af",
                                                  "ebur128=peak=true", "-f",       "null", "-"};

std::vector<std::string> with_input(std::vector<std::string> args, const fs::path& input) {
  for (auto& a : args) {
    if (a.empty()) a = input.string();
  }
  return args;
}

struct Track {
  torvex::test::TempDir dir;
  fs::path flac;

  Track() {
    flac = dir / "track.flac";
    run_or_die("/usr/bin/sox", {"-q", "-n", "-r", "44100", "-c", "2", "-b", "16", flac.string(), "synth", "300",
                                "pinknoise", "sine", "440", "vol", "0.4"});
  }
};

const Track& track() {
  static const Track t;
  return t;
}

void BM_MeasureFile(benchmark::State& state) {
  const fs::path& flac = track().flac;
  for (auto _ : state) {
    auto r = torvex::loudness::measure_file(flac);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["peak_MiB"] = child_peak_mib([&] { (void)torvex::loudness::measure_file(flac); });
}

void BM_FfmpegEbur128(benchmark::State& state) {
  const auto args = with_input(kFfmpegLoudness, track().flac);
  for (auto _ : state) run_or_die("/usr/bin/ffmpeg", args);
  state.counters["peak_MiB"] = child_peak_mib([&] {
    std::vector<char*> argv{const_cast<char*>("ffmpeg")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(1);
    execv("/usr/bin/ffmpeg", argv.data());
    _exit(1);
  });
}

void BM_ExtractWaveformPeaks(benchmark::State& state) {
  const fs::path& flac = track().flac;
  for (auto _ : state) {
    auto r = torvex::waveform::extract_waveform_peaks(flac);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
}

// The file as ffmpeg decodes it to mono floats.
std::vector<float> ffmpeg_mono(const fs::path& input) {
  const fs::path raw = input.parent_path() / "mono.f32";
  run_or_die("/usr/bin/ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i", input.string(), "-ac", "1", "-f",
                                 "f32le", raw.string()});
  std::vector<float> samples(fs::file_size(raw) / sizeof(float));
  std::FILE* f = std::fopen(raw.c_str(), "rb");
  if (f == nullptr || std::fread(samples.data(), sizeof(float), samples.size(), f) != samples.size()) std::exit(1);
  std::fclose(f);
  fs::remove(raw);
  return samples;
}

void BM_FfmpegDecodeMonoAndFftw(benchmark::State& state) {
  const std::string flac = track().flac.string();
  const std::vector<float> samples = ffmpeg_mono(track().flac);
  constexpr std::size_t kWindow = 2048;
  constexpr std::size_t kHop = 1024;
  std::vector<float> window(kWindow);
  for (std::size_t i = 0; i < kWindow; ++i)
    window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / (kWindow - 1)));
  float* in = fftwf_alloc_real(kWindow);
  fftwf_complex* out = fftwf_alloc_complex(kWindow / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(kWindow), in, out, FFTW_ESTIMATE);
  std::vector<float> mags(kWindow / 2);
  for (auto _ : state) {
    run_or_die("/usr/bin/ffmpeg",
               {"-hide_banner", "-loglevel", "error", "-y", "-i", flac, "-ac", "1", "-f", "f32le", "/dev/null"});
    for (std::size_t at = 0; at + kWindow <= samples.size(); at += kHop) {
      for (std::size_t i = 0; i < kWindow; ++i) in[i] = samples[at + i] * window[i];
      fftwf_execute(plan);
      for (std::size_t k = 0; k < mags.size(); ++k) mags[k] = std::sqrt(out[k][0] * out[k][0] + out[k][1] * out[k][1]);
      benchmark::DoNotOptimize(mags.data());
    }
  }
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
}

constexpr int kLibraryTracks = 50'000;

struct Library {
  torvex::test::TempDir dir;
  std::optional<torvex::database::Database> db;
  std::int64_t current = 1;

  Library() {
    const fs::path path = dir / "music_library.db";
    db.emplace(torvex::database::Database::open(path).value());
    sqlite3* conn = nullptr;
    sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(conn,
                       "INSERT INTO tracks (path, title, artist, album, genre, track_number, duration, file_size, "
                       "bpm, key, energy, added_at, play_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 240.0, 1000, ?7, ?8, "
                       "?9, '2026-01-01T00:00:00+00:00', 0)",
                       -1, &ins, nullptr);
    static constexpr const char* kKeys[] = {"A Minor", "C Major", "E Minor",  "G Major", "D Minor",  "F Major",
                                            "B Minor", "D Major", "F# Minor", "A Major", "C# Minor", "E Major"};
    static constexpr const char* kGenres[] = {"house", "techno", "deep house", "drum and bass", "trance", "disco"};
    for (int i = 0; i < kLibraryTracks; ++i) {
      const std::string p = "/music/" + std::to_string(i) + ".flac";
      const std::string title = "Track " + std::to_string(i);
      const std::string artist = "Artist " + std::to_string(i % 997);
      const std::string album = "Album " + std::to_string(i % 211);
      sqlite3_bind_text(ins, 1, p.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, artist.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 4, album.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 5, kGenres[i % 6], -1, SQLITE_STATIC);
      sqlite3_bind_int(ins, 6, i % 12 + 1);
      sqlite3_bind_double(ins, 7, 110.0 + (i * 7) % 40);
      sqlite3_bind_text(ins, 8, kKeys[(i * 5) % 12], -1, SQLITE_STATIC);
      sqlite3_bind_double(ins, 9, 0.3 + 0.01 * ((i * 13) % 60));
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(conn);
  }
};

const Library& library() {
  static const Library l;
  return l;
}

void BM_SuggestNextTracks(benchmark::State& state) {
  const auto& lib = library();
  const std::vector<std::int64_t> recent{5, 9, 42};
  for (auto _ : state) {
    auto r = torvex::auto_dj::suggest_next_tracks(lib.current, {}, *lib.db, recent);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_GetAllTracks(benchmark::State& state) {
  const auto& lib = library();
  for (auto _ : state) {
    auto r = lib.db->get_all_tracks();
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_MeasureFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegEbur128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractWaveformPeaks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegDecodeMonoAndFftw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SuggestNextTracks)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_GetAllTracks)->Unit(benchmark::kMillisecond)->MinTime(3.0);

TORVEX_BENCH_RATIO(BM_MeasureFile, BM_FfmpegEbur128);
TORVEX_BENCH_RATIO(BM_ExtractWaveformPeaks, BM_FfmpegDecodeMonoAndFftw);
TORVEX_BENCH_RATIO(BM_SuggestNextTracks, BM_GetAllTracks);

}  // namespace
