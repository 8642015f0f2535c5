// How soon a line is heard once its audio exists, against the duck ramp
// that has to come first anyway:
// - BM_SynthesisToFirstFrame: an announcement of a 3 s line (22050 Hz mono,
//   as espeak-ng writes it) from a stand-in OpenAI-compatible speech service,
//   timed from the service taking the request (the synthesis ends with its
//   answer) to the render core playing the pad's first block: the file
//   written, the pad chosen and loaded (decode to 48 kHz stereo, tempo
//   detection), decks A and B ducked and the pad launched. The process
//   engine plays on a paced virtual output.
// - BM_DuckRamp: the anchor, Ducker::capture and ramp_to_duck alone
//   (nine 16 ms steps, about 144 ms).
// Target: at most 1.5x.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "announce/announce.h"
#include "audio_engine/realtime_engine.h"
#include "audio_engine/virtual_output.h"
#include "ffi_common/core_state.h"
#include "ratio_report.h"
#include "support/audio_files.h"
#include "support/http_stand_in.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using torvex::announce::AnnouncePhase;

// The core on a temporary data folder, the process engine on a virtual
// output and the speech service, set up once.
struct Stage {
  torvex::test::TempDir dir;
  std::string line;
  std::unique_ptr<torvex::test::HttpStandIn> speech;
  std::shared_ptr<torvex::audio_engine::RealtimeEngine> engine;

  Stage() {
    auto output = std::make_shared<torvex::audio_engine::VirtualOutputBackend>();
    if (!torvex::audio_engine::use_output_backend_for_process_engine(output)) std::exit(1);
    if (!torvex::ffi::initialize(dir.path().string())) std::exit(1);
    const std::filesystem::path wav = dir / "line.wav";
    torvex::test::write_wav(wav, torvex::test::sine(300.0, 22050 * 3, 0.3f, 22050.0), 1, 22050);
    line = torvex::test::read_file(wav);
    speech = std::make_unique<torvex::test::HttpStandIn>([this](const torvex::test::RecordedRequest&) {
      torvex::test::StandInAnswer a;
      a.body = line;
      a.content_type = "audio/wav";
      return a;
    });
    auto db = torvex::ffi::database();
    if (!db || !db->set_setting("voice.provider", "openai") || !db->set_setting("voice.endpoint", speech->url())) {
      std::exit(1);
    }
    engine = torvex::audio_engine::running_engine();
    if (!engine) std::exit(1);
  }
};

Stage& stage() {
  static Stage s;
  return s;
}

bool ended(std::uint64_t job) {
  const AnnouncePhase phase = torvex::announce::status(job).phase;
  return phase == AnnouncePhase::Done || phase == AnnouncePhase::Failed || phase == AnnouncePhase::Cancelled;
}

// One announcement up to its first block on air; then it is cut short and
// everything is put back before the next. Answers the time from the
// service's request to the pad playing, or none when the line never played.
std::optional<Clock::duration> one_line() {
  Stage& s = stage();
  const std::size_t before = s.speech->request_count();
  auto job = torvex::announce::speak("The next one is a big one", torvex::announce::AnnounceOpts{});
  if (!job) return std::nullopt;
  std::optional<Clock::time_point> playing;
  while (!ended(*job)) {
    if (s.engine->clip_states()[15].first == 2) {
      playing = Clock::now();
      break;
    }
    std::this_thread::sleep_for(100us);
  }
  torvex::announce::cancel(*job);
  while (!ended(*job)) std::this_thread::sleep_for(1ms);
  const auto requests = s.speech->requests();
  if (!playing || requests.size() != before + 1) return std::nullopt;
  return *playing - requests.back().time;
}

void BM_SynthesisToFirstFrame(benchmark::State& state) {
  if (!one_line()) state.SkipWithError("the warm-up line was never heard");
  for (auto _ : state) {
    const auto heard = one_line();
    if (!heard) {
      torvex::bench::mark_failed();
      state.SkipWithError("a line was never heard");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*heard).count());
  }
}
BENCHMARK(BM_SynthesisToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_DuckRamp(benchmark::State& state) {
  Stage& s = stage();
  for (auto _ : state) {
    const auto start = Clock::now();
    auto ducker = torvex::announce::Ducker::capture(s.engine, true);
    ducker.ramp_to_duck();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    ducker.ramp_back();
  }
}
BENCHMARK(BM_DuckRamp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

TORVEX_BENCH_RATIO(BM_SynthesisToFirstFrame, BM_DuckRamp);

}  // namespace
