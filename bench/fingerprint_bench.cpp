// Fingerprinting 50 files through generate_fingerprint (fpcalc located,
// started through the process runner, its JSON read strictly) against a bare
// loop that starts /usr/bin/fpcalc -json on each file with posix_spawn and
// reads its output. Fixtures: 50 ten-second noise WAVs at 44.1 kHz.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fingerprint/fingerprint.h"
#include "ratio_report.h"
#include "support/audio_files.h"
#include "support/signals.h"
#include "support/temp_dir.h"

// Two benchmarks walk the same list of WAV paths, one through the library call and one through a
// hand-written spawn, and the last line pairs their times as a ratio. The list is built on the
// first call to fixtures(), which both make before their timed loop, so writing the files is not
// measured. It then stays in place for the other benchmark.
extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 50;

struct Fixtures {
  torvex::test::TempDir dir;
  std::vector<fs::path> files;

  Fixtures() {
    for (int i = 0; i < kFiles; ++i) {
      const fs::path path = dir / ("noise-" + std::to_string(i) + ".wav");
      // Seeds run from 1 to 50, one per file, and are the same on every run.
      torvex::test::write_wav(
          path, torvex::test::stereo(torvex::test::noise(44100 * 10, 0.4f, static_cast<std::uint32_t>(i + 1))), 2,
          44100);
      files.push_back(path);
    }
  }
};

const Fixtures& fixtures() {
  static const Fixtures f;
  return f;
}

// fpcalc -json FILE with its standard output read through a pipe.
std::size_t bare_fpcalc(const fs::path& file) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // argv needs writable char pointers, so the strings are named locals that outlive the spawn.
  std::string program = "/usr/bin/fpcalc", json = "-json", path = file.string();
  char* argv[] = {program.data(), json.data(), path.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::size_t total = 0;
  char buffer[4096];
  // read() returns 0 only when no write end is left open, so the parent had to close its own copy
  // first or this loop would never end.
  ssize_t n = 0;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(n);
  ::close(fds[0]);
  // Reaped after the pipe is drained: a child blocked on a full pipe would never exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return total;
}

void BM_GenerateFingerprint(benchmark::State& state) {
  const auto& f = fixtures();
  ::setenv("TORVEX_DJ_FPCALC", "/usr/bin/fpcalc", 1);
  // One iteration covers all 50 files, so the reported time is per batch.
  for (auto _ : state) {
    for (const auto& file : f.files) {
      auto result = torvex::fingerprint::generate_fingerprint(file);
      if (!result) {
        std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
        std::exit(1);
      }
      benchmark::DoNotOptimize(result->fingerprint.data());
    }
  }
}
// Wall time, because the child processes' work does not show in this process's CPU time.
BENCHMARK(BM_GenerateFingerprint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);

void BM_BareFpcalcLoop(benchmark::State& state) {
  const auto& f = fixtures();
  for (auto _ : state) {
    for (const auto& file : f.files) benchmark::DoNotOptimize(bare_fpcalc(file));
  }
}
BENCHMARK(BM_BareFpcalcLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);

TORVEX_BENCH_RATIO(BM_GenerateFingerprint, BM_BareFpcalcLoop);

}  // namespace
