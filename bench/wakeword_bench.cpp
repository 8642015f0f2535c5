// The wake word's detection pipeline with the embedded models:
// - BM_ProcessChunk: one 80 ms chunk (mel, embedding, three classifiers) on
//   one core, against BM_ChunkBudget, the anchor: the chunk's own 80 ms of
//   audio. Target: at most 0.1x. Where tools/wakeword/goldens has
//   onnxruntime-node installed, its time for the same five runs is printed
//   beside (make_goldens.mjs --time).
// - The held-out accuracy, measured once on material the trainer never sees
//   (below): 20 espeak-ng voices say each phrase over generated music, and
//   over an hour of that music other lines are said in the same voices,
//   each stream scored chunk by chunk from a reset pipeline at the
//   threshold 0.85 as the listener does. BM_HeldOutFalseFiresPerHour
//   against BM_OneFirePerHour (false fires an hour against one an hour),
//   and BM_HeldOutMiss<phrase> against BM_DetectionTarget (0.9 over the
//   phrase's detection rate): at most 1x meets each. What fired, and on
//   which lines, is printed beside.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numbers>
#include <random>

#include "process_runner/process_runner.h"
#include "ratio_report.h"
#include "support/temp_dir.h"
#include "synth.h"
#include "wakeword/wakeword.h"

namespace {

using namespace torvex;
namespace fs = std::filesystem;

wakeword::WakePipeline& pipeline() {
  static wakeword::WakePipeline p = [] {
    auto made = wakeword::WakePipeline::create();
    if (!made) {
      std::fprintf(stderr, "wake pipeline: %s\n", made.error().to_string().c_str());
      std::exit(1);
    }
    return std::move(*made);
  }();
  return p;
}

void BM_ProcessChunk(benchmark::State& state) {
  auto& p = pipeline();
  std::mt19937_64 rng(7);
  const auto audio = wake_train::background(rng, wakeword::kChunkSamples * 64);
  std::size_t at = 0;
  for (auto _ : state) {
    auto scores = p.process_chunk(std::span<const float>(audio).subspan(at, wakeword::kChunkSamples));
    benchmark::DoNotOptimize(scores);
    at = (at + wakeword::kChunkSamples) % audio.size();
  }
}
BENCHMARK(BM_ProcessChunk)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ChunkBudget(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(0.080);
}
BENCHMARK(BM_ChunkBudget)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
TORVEX_BENCH_RATIO(BM_ProcessChunk, BM_ChunkBudget);

// Fires over a stream, the pipeline reset after each as the listener does
// after a capture. Answers the phrases that fired, in order, each with the
// sample at which its chunk ends.
std::vector<std::pair<std::string_view, std::size_t>> fires(const std::vector<float>& stream) {
  auto& p = pipeline();
  p.reset();
  std::vector<std::pair<std::string_view, std::size_t>> out;
  for (std::size_t at = 0; at + wakeword::kChunkSamples <= stream.size(); at += wakeword::kChunkSamples) {
    auto scores = p.process_chunk(std::span<const float>(stream).subspan(at, wakeword::kChunkSamples));
    if (!scores) continue;
    if (auto chosen = wakeword::choose(*scores, wakeword::kDefaultThreshold)) {
      out.emplace_back(chosen->first, at + wakeword::kChunkSamples);
      p.reset();
    }
  }
  return out;
}

// ---- the held-out material ---------------------------------------------------------
// None of it reaches the trainer: its voices, its music, its lines and its
// seed are this file's own. The voices are espeak-ng voice and variant pairs
// the trainer never says anything in (neither its training voices nor the
// held-out ones its report scores), the music is another generator (other
// tempos, chords that change every bar, other instruments), and the
// negative lines are other words than the trainer's, its hard negatives
// included: more "hey"s than it says, other greetings, other near misses,
// the announcer's templates with other names.

const std::vector<std::string> kVoices = {
    "en-us+f5",      "en-gb+m6",        "en-gb-scotland+m8",     "en-gb-x-rp+klatt",
    "en-029+Andy",   "en-us-nyc+annie", "en-gb-x-gbclan+david",  "en-gb-x-gbcwmd+edward",
    "en-us+linda",   "en-gb+max",       "en-gb-scotland+michel", "en-gb-x-rp+paul",
    "en-029+robert", "en-us-nyc+steph", "en-gb-x-gbclan+travis", "en-gb-x-gbcwmd+zac",
    "en-us+Alex",    "en-gb+belinda",   "en-gb-x-rp+quincy",     "en-029+shelby"};

const std::vector<std::string> kNegativeLines = {
    // repeated greetings and other near misses
    "hey hey hey hey", "hey hey now", "hey there everyone", "hey you guys", "all right DJ", "okay then", "hey torvald",
    "hey cortex", "hey forest", "hey tore", "torvax", "hey vex", "hey jake", "hey dee", "the vex main", "hey Jay Z",
    "hey Tex", "hey tea", "the main thing", "hey Thor", "tore the mane off", "hey DVD", "a DJ set", "the DJ booth",
    "hey do you hear that",
    // what a room says
    "put on something slower", "skip this one", "louder please", "where is the bathroom", "can you play my song",
    "turn it down a bit", "what song is this", "I love this track", "one more tune", "happy birthday",
    "see you next week", "cheers everyone", "make some noise", "hands up in the air", "bring it back",
    "it's getting late", "who made this remix", "are you coming to the bar", "I can't hear you", "nice shoes",
    "the taxi is outside", "this is my favourite", "can we dance now",
    // the announcer's templates, with names of their own
    "That was Night Owls — Velvet Motion. Up next: River Glass — Static Bloom.",
    "Velvet Motion by Night Owls. Now rolling into Static Bloom by River Glass.",
    "You heard Night Owls with Velvet Motion. Here comes River Glass — Static Bloom.",
    "Up next: Copper Lane — Slow Satellites.",
    "That was Copper Lane — Slow Satellites. Up next: The Hollow Lights — Neon Tide.",
    "Neon Tide by The Hollow Lights. Now rolling into Sunday Wires by Marble Fox.",
    "You heard Marble Fox with Sunday Wires. Here comes Paper Tigers — Late Arrival.",
    "Up next: Paper Tigers — Late Arrival."};

// A bed of music unlike the trainer's: 70 to 105 or 140 to 175 beats a
// minute, a four-chord progression (minor seventh, suspended or open
// voicings) changing every bar, played as a square pad, a sine organ or a
// plucked string, a triangle bass on the root, a kick, a snare on two and
// four and, sometimes, an arpeggio of sine bells.
std::vector<float> held_out_music(std::mt19937_64& rng, std::size_t samples) {
  constexpr double kRate = 16000.0;
  constexpr double kTau = 2.0 * std::numbers::pi;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  const double bpm = unit(rng) < 0.5 ? 70.0 + 35.0 * unit(rng) : 140.0 + 35.0 * unit(rng);
  const double beat = 60.0 / bpm * kRate;
  const double root = 70.0 + 60.0 * unit(rng);
  const std::vector<std::vector<double>> voicings = {{1.0, 1.2, 1.5, 1.8}, {1.0, 4.0 / 3.0, 1.5}, {1.0, 1.5, 2.0, 2.5}};
  const auto& chord = voicings[static_cast<std::size_t>(unit(rng) * 3.0) % 3];
  const std::vector<std::vector<double>> progressions = {
      {1.0, 4.0 / 3.0, 1.5, 6.0 / 5.0}, {1.0, 8.0 / 9.0, 4.0 / 5.0, 2.0 / 3.0}, {1.0, 3.0 / 4.0, 5.0 / 6.0, 9.0 / 8.0}};
  const auto& progression = progressions[static_cast<std::size_t>(unit(rng) * 3.0) % 3];
  const int timbre = static_cast<int>(unit(rng) * 3.0) % 3;
  const bool bells = unit(rng) < 0.5;
  const double octave = unit(rng) < 0.5 ? 2.0 : 4.0;
  std::vector<float> out(samples, 0.0f);
  double pluck_env = 0.0;
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double pos = static_cast<double>(i);
    const auto bar = static_cast<std::size_t>(pos / (4.0 * beat));
    const double step = progression[bar % progression.size()];
    const double in_beat = std::fmod(pos, beat);
    if (in_beat < 1.0) pluck_env = 1.0;
    pluck_env *= 0.9997;
    double v = 0.0;
    for (double r : chord) {
      const double f = root * octave * step * r;
      const double s = std::sin(kTau * f * t);
      if (timbre == 0) {
        v += 0.12 * std::tanh(4.0 * s);
      } else if (timbre == 1) {
        v += 0.1 * (s + 0.5 * std::sin(2.0 * kTau * f * t) + 0.25 * std::sin(3.0 * kTau * f * t));
      } else {
        v += 0.25 * pluck_env * (s + 0.3 * std::sin(2.0 * kTau * f * t));
      }
    }
    const double bass_phase = std::fmod(t * root * step, 1.0);
    v += 0.35 * (4.0 * std::fabs(bass_phase - 0.5) - 1.0);
    v += 0.8 * std::exp(-in_beat / 1600.0) *
         std::sin(kTau * (48.0 + 40.0 * std::exp(-in_beat / 400.0)) * in_beat / kRate);
    const double in_bar = std::fmod(pos, 4.0 * beat);
    const double snare = std::fmod(in_bar + 3.0 * beat, 2.0 * beat);
    if (snare < 3000.0) v += 0.3 * static_cast<double>(noise(rng)) * std::exp(-snare / 700.0);
    if (bells) {
      const double sixteenth = beat / 4.0;
      const auto n = static_cast<std::size_t>(pos / sixteenth);
      const double in_note = std::fmod(pos, sixteenth);
      const double f = root * 4.0 * step * chord[n % chord.size()];
      v += 0.12 * std::exp(-in_note / 900.0) * std::sin(kTau * f * t + 2.0 * std::sin(kTau * 2.0 * f * t));
    }
    out[i] = static_cast<float>(v);
  }
  return out;
}

// Speech said over a stretch of the bed from `at`, at a peak of 2000 to
// 16000; answers its root mean square there.
double overlay(std::mt19937_64& rng, std::vector<float>& voice_track, const std::vector<float>& speech,
               std::size_t at) {
  std::uniform_real_distribution<double> level(2000.0, 16000.0);
  float peak = 1.0f;
  for (float v : speech) peak = std::max(peak, std::fabs(v));
  const auto gain = static_cast<float>(level(rng) / static_cast<double>(peak));
  for (std::size_t i = 0; i < speech.size() && at + i < voice_track.size(); ++i) {
    voice_track[at + i] += speech[i] * gain;
  }
  return wake_train::rms(speech) * static_cast<double>(gain);
}

// The voice track over the bed, the bed 5 to 20 dB below the speech.
std::vector<float> over_music(std::mt19937_64& rng, std::vector<float> voice_track, double speech_rms) {
  std::uniform_real_distribution<double> snr(5.0, 20.0);
  const auto bed = held_out_music(rng, voice_track.size());
  const double target = speech_rms / std::pow(10.0, snr(rng) / 20.0);
  const auto gain = static_cast<float>(target / std::max(wake_train::rms(bed), 1e-9));
  for (std::size_t i = 0; i < voice_track.size(); ++i) {
    voice_track[i] = std::clamp(voice_track[i] + bed[i] * gain, -32768.0f, 32767.0f);
  }
  return voice_track;
}

// Each voice says each phrase in every spelling after a second of music,
// with a second of it after; the first fire must be that phrase. Then
// 40 s beds, each with lines in one voice one after another (1.5 to 4 s
// apart), until more than an hour of them is scored.
struct HeldOut {
  std::array<std::size_t, 3> hit{}, tried{};
  std::array<std::size_t, 3> voices_all_hit{};
  double negative_seconds = 0.0;
  std::size_t line_fires = 0, repeat_fires = 0;
  std::map<std::string, std::size_t> fired_on;

  std::size_t false_fires() const { return line_fires + repeat_fires; }
  double per_hour() const { return static_cast<double>(false_fires()) * 3600.0 / std::max(negative_seconds, 1.0); }
  double rate(std::size_t p) const {
    return static_cast<double>(hit[p]) / static_cast<double>(std::max<std::size_t>(tried[p], 1));
  }
};

constexpr std::size_t kBedSeconds = 40;
constexpr std::size_t kBeds = 93;  // 62 minutes

HeldOut measure_held_out() {
  test::TempDir work;
  std::mt19937_64 rng(0x7e1d0a7);
  std::uniform_int_distribution<int> rate(120, 200), pitch(20, 85);
  HeldOut h;
  for (const auto& voice : kVoices) {
    for (std::size_t p = 0; p < wake_train::kSpoken.size(); ++p) {
      bool every = true;
      for (const auto& text : wake_train::kSpoken[p]) {
        const auto speech = wake_train::speak(work.path(), text, voice, rate(rng), pitch(rng));
        if (speech.empty()) continue;
        std::vector<float> track(16000 + speech.size() + 16000, 0.0f);
        const double level = overlay(rng, track, speech, 16000);
        const auto fired = fires(over_music(rng, std::move(track), level));
        ++h.tried[p];
        const bool hit = !fired.empty() && fired.front().first == wake_train::kPhrases[p];
        h.hit[p] += hit ? 1 : 0;
        every = every && hit;
        h.repeat_fires += fired.size() > 1 ? fired.size() - 1 : 0;
      }
      h.voices_all_hit[p] += every ? 1 : 0;
    }
  }
  std::uniform_int_distribution<std::size_t> gap(24000, 64000), line(0, kNegativeLines.size() - 1);
  for (std::size_t b = 0; b < kBeds; ++b) {
    const std::string& voice = kVoices[b % kVoices.size()];
    std::vector<float> track(kBedSeconds * 16000, 0.0f);
    double level_sum = 0.0;
    std::vector<std::pair<std::size_t, std::string>> said_at;  // where each line starts
    for (std::size_t at = gap(rng) / 2;;) {
      const std::string& text = kNegativeLines[line(rng)];
      const auto speech = wake_train::speak(work.path(), text, voice, rate(rng), pitch(rng));
      if (speech.empty() || at + speech.size() + 16000 > track.size()) break;
      level_sum += overlay(rng, track, speech, at);
      said_at.emplace_back(at, text);
      at += speech.size() + gap(rng);
    }
    const auto fired = fires(
        over_music(rng, std::move(track), level_sum / static_cast<double>(std::max<std::size_t>(said_at.size(), 1))));
    h.line_fires += fired.size();
    // Each fire is put down to the last line begun before its chunk ended.
    for (const auto& [phrase, end] : fired) {
      std::string on = "the music before the first line";
      for (const auto& [start, text] : said_at) {
        if (start < end) on = "\"" + text + "\"";
      }
      ++h.fired_on[fmt::format("{} on {} in {}", phrase, on, voice)];
    }
    h.negative_seconds += static_cast<double>(kBedSeconds);
  }
  return h;
}

const HeldOut& held_out() {
  static const HeldOut h = [] {
    HeldOut m = measure_held_out();
    for (std::size_t p = 0; p < 3; ++p) {
      std::printf(
          "held-out detection %s: %zu/%zu = %.3f over music, every spelling in %zu of %zu voices "
          "(target >= 0.9)\n",
          wake_train::kPhrases[p].c_str(), m.hit[p], m.tried[p], m.rate(p), m.voices_all_hit[p], kVoices.size());
    }
    std::printf(
        "false fires: %zu in %.1f min of music with speech over it = %.2f per hour (target <= 1): %zu on "
        "the lines, %zu after a phrase's own fire\n",
        m.false_fires(), m.negative_seconds / 60.0, m.per_hour(), m.line_fires, m.repeat_fires);
    for (const auto& [what, n] : m.fired_on) std::printf("  fired %s (%zu)\n", what.c_str(), n);
    std::fflush(stdout);
    return m;
  }();
  return h;
}

// The measurement is made once; these report it as times, so that the
// ratio report prints each against its target: false fires an hour against
// one an hour, and 0.9 over each phrase's detection rate against 1 (at
// most 1x meets both).
void BM_HeldOutFalseFiresPerHour(benchmark::State& state) {
  const double per_hour = held_out().per_hour();
  for (auto _ : state) state.SetIterationTime(per_hour);
  state.counters["false_fires_per_hour"] = per_hour;
}
BENCHMARK(BM_HeldOutFalseFiresPerHour)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

void BM_OneFirePerHour(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(1.0);
}
BENCHMARK(BM_OneFirePerHour)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
TORVEX_BENCH_RATIO(BM_HeldOutFalseFiresPerHour, BM_OneFirePerHour);

void detection(benchmark::State& state, std::size_t p) {
  const double r = held_out().rate(p);
  const double shortfall = 0.9 / std::max(r, 1e-3);
  for (auto _ : state) state.SetIterationTime(shortfall);
  state.counters["detected"] = r;
}
void BM_HeldOutMissHeyTorvex(benchmark::State& state) { detection(state, 0); }
void BM_HeldOutMissHeyDj(benchmark::State& state) { detection(state, 1); }
void BM_HeldOutMissTorvexMane(benchmark::State& state) { detection(state, 2); }
BENCHMARK(BM_HeldOutMissHeyTorvex)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_HeldOutMissHeyDj)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_HeldOutMissTorvexMane)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

void BM_DetectionTarget(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(1.0);
}
BENCHMARK(BM_DetectionTarget)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
TORVEX_BENCH_RATIO(BM_HeldOutMissHeyTorvex, BM_DetectionTarget);
TORVEX_BENCH_RATIO(BM_HeldOutMissHeyDj, BM_DetectionTarget);
TORVEX_BENCH_RATIO(BM_HeldOutMissTorvexMane, BM_DetectionTarget);

// onnxruntime-node's time for one chunk's five runs, where it is installed.
struct OnnxruntimeNote {
  OnnxruntimeNote() {
    const fs::path dir = fs::path(TORVEX_SOURCE_DIR) / "tools/wakeword/goldens";
    if (!fs::exists(dir / "node_modules/onnxruntime-node")) {
      std::printf("onnxruntime-node: not installed in %s (npm ci there to compare)\n", dir.c_str());
      return;
    }
    process_runner::Command node;
    node.program = "/usr/bin/node";
    node.arguments = {(dir / "make_goldens.mjs").string(), "--time", TORVEX_WAKEWORD_MODELS_DIR,
                      std::string(TORVEX_SOURCE_DIR) + "/resources/wakeword", "-"};
    node.standard_output.capture = true;
    auto ran = process_runner::run(node);
    if (ran && ran->success()) {
      std::printf("%s (one core; 80 ms budget -> ratio %.3f)\n", ran->standard_output.substr(0, ran->standard_output.find('\n')).c_str(),
                  std::stod(ran->standard_output.substr(ran->standard_output.rfind(' ') + 1)) / 80.0);
    }
  }
} onnxruntime_note;

}  // namespace
