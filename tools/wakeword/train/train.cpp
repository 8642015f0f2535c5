// torvex-wake-train: trains the three phrase classifiers of the wake word.
// The recipe is in README.md beside this file; everything is drawn from one
// fixed seed, so a run gives the same models on the same machine.
//
//   torvex-wake-train --out DIR [--work DIR] [--seed N] [--clips N] [--takes N] [--rates LO HI] [--pitches LO HI]
//                     [--mine N] [--hard X] [--epochs N] [--balance X] [--jobs N]

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>
#include <random>
#include <thread>

#include "classifier_onnx.h"
#include "synth.h"
#include "foundation/file_io.h"
#include "onnx_exec/onnx_exec.h"
#include "process_runner/process_runner.h"
#include "wakeword/wakeword.h"
#include "wav_io/wav_io.h"

namespace fs = std::filesystem;
using namespace torvex;
using wake_train::Classifier;

namespace {

constexpr std::size_t kChunk = 1280;
constexpr std::size_t kClipChunks = 26;  // 76 mel frames of context, then 16 embeddings
constexpr std::size_t kClipSamples = kChunk * kClipChunks;
// Clips of backgrounds alone are longer, and give a window every 5 chunks
// from the 26th on.
constexpr std::size_t kNegativeChunks = 46;
constexpr std::size_t kNegativeStep = 5;
using namespace wake_train;
constexpr std::size_t kFeatures = 16 * 96;
// Streams: a line after a lead-in of 4000 to 24000 samples, then a second of
// silence, over the clip's background, scored chunk by chunk from a reset as
// the listener scores them (the first 5 chunks score nothing). A phrase's
// windows are those ending 800 to 4800 samples after its line, as in its
// clips; every scored window of another line's stream is a negative.
constexpr std::size_t kLeadMin = 4000;
constexpr std::size_t kLeadMax = 24000;
constexpr std::size_t kStreamTrail = 16000;
constexpr std::size_t kSilentChunks = 5;
constexpr std::size_t kPrimingSamples = 64000;

// ---- features, as the listener computes them ------------------------------------

class Features {
 public:
  Features(const fs::path& models) {
    auto mel_bytes = foundation::read_file(models / "melspectrogram.onnx");
    auto embedding_bytes = foundation::read_file(models / "embedding_model.onnx");
    if (!mel_bytes || !embedding_bytes) throw std::runtime_error("the feature models are missing in " + models.string());
    auto mel = onnx_exec::Model::load(*mel_bytes, {1, 1760});
    auto embedding = onnx_exec::Model::load(*embedding_bytes, {1, 76, 32, 1});
    if (!mel || !embedding) throw std::runtime_error("the feature models do not load");
    mel_.emplace(std::move(*mel));
    embedding_.emplace(std::move(*embedding));
    // The embeddings a reset listener starts from: 4 s of the priming noise,
    // an embedding every 8 mel frames.
    auto priming_mel = onnx_exec::Model::load(*mel_bytes, {1, static_cast<std::int64_t>(kPrimingSamples)});
    if (!priming_mel) throw std::runtime_error("the feature models do not load");
    auto frames = priming_mel->run(wakeword::priming_noise(kPrimingSamples));
    if (!frames) throw std::runtime_error("the priming mel run fails");
    for (float& v : *frames) v = v / 10.0f + 2.0f;
    const std::size_t count = frames->size() / 32;
    for (std::size_t start = 0; start + 76 <= count; start += 8) {
      auto e = embedding_->run(std::span<const float>(*frames).subspan(start * 32, 76 * 32));
      if (!e) throw std::runtime_error("the priming embedding run fails");
      priming_.insert(priming_.end(), e->begin(), e->begin() + 96);
    }
    if (priming_.size() < kFeatures) throw std::runtime_error("the priming gives fewer than 16 embeddings");
  }

  // The windows the listener scores on the clip streamed from a reset:
  // one per chunk from the 6th on, each with the index of its chunk.
  std::vector<std::pair<std::size_t, std::vector<float>>> streamed(const std::vector<float>& clip) {
    std::vector<std::pair<std::size_t, std::vector<float>>> windows;
    std::vector<float> embeddings(priming_.end() - static_cast<std::ptrdiff_t>(kFeatures), priming_.end());
    const bool ran = walk(clip, 0, embeddings, [&](std::size_t c) {
      if (c >= kSilentChunks) windows.emplace_back(c, last_window(embeddings));
    });
    return ran ? windows : decltype(windows){};
  }

  // Windows of 16 embeddings of the clip, chunk by chunk from a fresh
  // start: the one ending with the clip's last chunk and, `step` chunks
  // apart, earlier ones ending at the 26th chunk or later.
  std::vector<std::vector<float>> of(const std::vector<float>& clip, std::size_t step = kClipChunks) {
    const std::size_t chunks = clip.size() / kChunk;
    std::vector<std::vector<float>> windows;
    std::vector<float> embeddings;
    const bool ran = walk(clip, kClipChunks - 16, embeddings, [&](std::size_t c) {
      if (c + 1 >= kClipChunks && (chunks - 1 - c) % step == 0) windows.push_back(last_window(embeddings));
    });
    return ran ? windows : decltype(windows){};
  }

 private:
  // The clip chunk by chunk as the listener computes it: the previous 480
  // samples and the chunk through the melspectrogram model (values
  // v / 10 + 2) after 76 frames of 1.0, and from chunk `first_embedded` on
  // one embedding per chunk over the last 76 frames, appended to
  // `embeddings`; `chunk_done` is told each chunk's index once its
  // embedding (if any) is in. False when a model run fails.
  bool walk(const std::vector<float>& clip, std::size_t first_embedded, std::vector<float>& embeddings,
            const std::function<void(std::size_t)>& chunk_done) {
    const std::size_t chunks = clip.size() / kChunk;
    std::vector<float> frames(76 * 32, 1.0f);
    std::vector<float> input(1760, 0.0f);
    for (std::size_t c = 0; c < chunks; ++c) {
      std::copy(input.end() - 480, input.end(), input.begin());
      std::copy_n(clip.begin() + static_cast<std::ptrdiff_t>(c * kChunk), kChunk, input.begin() + 480);
      auto mel = mel_->run(input);
      if (!mel) return false;
      for (float& v : *mel) v = v / 10.0f + 2.0f;
      frames.insert(frames.end(), mel->begin(), mel->end());
      if (c < first_embedded) continue;
      auto e = embedding_->run(std::span<const float>(frames).last(76 * 32));
      if (!e) return false;
      embeddings.insert(embeddings.end(), e->begin(), e->begin() + 96);
      chunk_done(c);
    }
    return true;
  }

  static std::vector<float> last_window(const std::vector<float>& embeddings) {
    return {embeddings.end() - static_cast<std::ptrdiff_t>(kFeatures), embeddings.end()};
  }

  std::optional<onnx_exec::Model> mel_;
  std::optional<onnx_exec::Model> embedding_;
  std::vector<float> priming_;
};

struct Example {
  std::vector<float> features;
  int label = -1;  // phrase index, or -1 for other
  bool held_out = false;
  int stream = -1;  // the stream the window comes from, or -1 for a clip's
};

// ---- the network -----------------------------------------------------------------

struct Param {
  std::vector<float> value, grad, m, v;
  void init(std::size_t n) {
    value.assign(n, 0.0f);
    grad.assign(n, 0.0f);
    m.assign(n, 0.0f);
    v.assign(n, 0.0f);
  }
};

struct Net {
  Param w1, b1, g1, be1, w2, b2, g2, be2, w3, b3;

  explicit Net(std::mt19937_64& rng) {
    w1.init(64 * kFeatures);
    b1.init(64);
    g1.init(64);
    be1.init(64);
    w2.init(64 * 64);
    b2.init(64);
    g2.init(64);
    be2.init(64);
    w3.init(64);
    b3.init(1);
    auto fill = [&](Param& p, std::size_t fan_in) {
      std::normal_distribution<float> d(0.0f, std::sqrt(2.0f / static_cast<float>(fan_in)));
      for (float& x : p.value) x = d(rng);
    };
    fill(w1, kFeatures);
    fill(w2, 64);
    fill(w3, 64);
    std::fill(g1.value.begin(), g1.value.end(), 1.0f);
    std::fill(g2.value.begin(), g2.value.end(), 1.0f);
    transpose_first();
  }

  std::vector<Param*> params() { return {&w1, &b1, &g1, &be1, &w2, &b2, &g2, &be2, &w3, &b3}; }

  struct Trace {
    std::array<float, 64> z1, n1, h1, z2, n2, h2;
    float s1 = 0, s2 = 0;
    float out = 0;
  };

  static void dense(const float* w, const float* b, const float* x, std::size_t in, std::size_t out, float* y) {
    for (std::size_t o = 0; o < out; ++o) {
      float acc = b[o];
      const float* row = w + o * in;
      for (std::size_t i = 0; i < in; ++i) acc += row[i] * x[i];
      y[o] = acc;
    }
  }

  static float norm(const std::array<float, 64>& z, std::array<float, 64>& n) {
    float mean = 0.0f;
    for (float v : z) mean += v;
    mean /= 64.0f;
    float var = 0.0f;
    for (float v : z) var += (v - mean) * (v - mean);
    var /= 64.0f;
    const float s = std::sqrt(var + wake_train::kNormEpsilon);
    for (std::size_t i = 0; i < 64; ++i) n[i] = (z[i] - mean) / s;
    return s;
  }

  // The first layer's weights input-major, for a forward pass that runs
  // along the 64 outputs (the same sums, in the same order, as dense()).
  std::vector<float> w1_by_input;
  void transpose_first() {
    w1_by_input.resize(64 * kFeatures);
    for (std::size_t o = 0; o < 64; ++o) {
      for (std::size_t i = 0; i < kFeatures; ++i) w1_by_input[i * 64 + o] = w1.value[o * kFeatures + i];
    }
  }

  float forward(const float* x, Trace& t) const {
    std::copy(b1.value.begin(), b1.value.end(), t.z1.begin());
    for (std::size_t i = 0; i < kFeatures; ++i) {
      const float xi = x[i];
      const float* column = w1_by_input.data() + i * 64;
      for (std::size_t o = 0; o < 64; ++o) t.z1[o] += column[o] * xi;
    }
    t.s1 = norm(t.z1, t.n1);
    for (std::size_t i = 0; i < 64; ++i) t.h1[i] = std::max(0.0f, t.n1[i] * g1.value[i] + be1.value[i]);
    dense(w2.value.data(), b2.value.data(), t.h1.data(), 64, 64, t.z2.data());
    t.s2 = norm(t.z2, t.n2);
    for (std::size_t i = 0; i < 64; ++i) t.h2[i] = std::max(0.0f, t.n2[i] * g2.value[i] + be2.value[i]);
    float logit = b3.value[0];
    for (std::size_t i = 0; i < 64; ++i) logit += w3.value[i] * t.h2[i];
    t.out = logit;
    return 1.0f / (1.0f + std::exp(-logit));
  }

  // Back through one layer normalisation: d(normalised) -> d(input).
  static void norm_back(const std::array<float, 64>& n, float s, const std::array<float, 64>& dn, std::array<float, 64>& dz) {
    float mean_dn = 0.0f, mean_dn_n = 0.0f;
    for (std::size_t i = 0; i < 64; ++i) {
      mean_dn += dn[i];
      mean_dn_n += dn[i] * n[i];
    }
    mean_dn /= 64.0f;
    mean_dn_n /= 64.0f;
    for (std::size_t i = 0; i < 64; ++i) dz[i] = (dn[i] - mean_dn - n[i] * mean_dn_n) / s;
  }

  // Adds the gradient of the loss for one example (dlogit given).
  void backward(const float* x, const Trace& t, float dlogit) {
    b3.grad[0] += dlogit;
    std::array<float, 64> dh2{}, dn2{}, dz2{}, dh1{}, dn1{}, dz1{};
    for (std::size_t i = 0; i < 64; ++i) {
      w3.grad[i] += dlogit * t.h2[i];
      dh2[i] = dlogit * w3.value[i];
      const float pre = t.n2[i] * g2.value[i] + be2.value[i];
      const float d = pre > 0.0f ? dh2[i] : 0.0f;
      g2.grad[i] += d * t.n2[i];
      be2.grad[i] += d;
      dn2[i] = d * g2.value[i];
    }
    norm_back(t.n2, t.s2, dn2, dz2);
    for (std::size_t o = 0; o < 64; ++o) {
      b2.grad[o] += dz2[o];
      for (std::size_t i = 0; i < 64; ++i) {
        w2.grad[o * 64 + i] += dz2[o] * t.h1[i];
        dh1[i] += dz2[o] * w2.value[o * 64 + i];
      }
    }
    for (std::size_t i = 0; i < 64; ++i) {
      const float pre = t.n1[i] * g1.value[i] + be1.value[i];
      const float d = pre > 0.0f ? dh1[i] : 0.0f;
      g1.grad[i] += d * t.n1[i];
      be1.grad[i] += d;
      dn1[i] = d * g1.value[i];
    }
    norm_back(t.n1, t.s1, dn1, dz1);
    for (std::size_t o = 0; o < 64; ++o) {
      b1.grad[o] += dz1[o];
      float* row = w1.grad.data() + o * kFeatures;
      for (std::size_t i = 0; i < kFeatures; ++i) row[i] += dz1[o] * x[i];
    }
  }

  void adam(float lr, int step, float batch) {
    const float b1c = 1.0f - std::pow(0.9f, static_cast<float>(step));
    const float b2c = 1.0f - std::pow(0.999f, static_cast<float>(step));
    for (Param* p : params()) {
      for (std::size_t i = 0; i < p->value.size(); ++i) {
        const float g = p->grad[i] / batch + (p == &w1 || p == &w2 || p == &w3 ? 1e-4f * p->value[i] : 0.0f);
        p->m[i] = 0.9f * p->m[i] + 0.1f * g;
        p->v[i] = 0.999f * p->v[i] + 0.001f * g * g;
        p->value[i] -= lr * (p->m[i] / b1c) / (std::sqrt(p->v[i] / b2c) + 1e-8f);
        p->grad[i] = 0.0f;
      }
    }
    transpose_first();
  }

  Classifier export_model() const {
    Classifier c;
    c.first = {w1.value, b1.value, static_cast<int>(kFeatures), 64};
    c.first_norm = {g1.value, be1.value};
    c.second = {w2.value, b2.value, 64, 64};
    c.second_norm = {g2.value, be2.value};
    c.last = {w3.value, b3.value, 64, 1};
    return c;
  }
};


// The examples of a list of lines, computed by `jobs` threads and kept in
// `cache` (read back from it when it exists), in a fixed order whatever the
// threads did. A phrase gives `clips` clips (none when `clips` is 0) and
// `streams` streams, another line `streams` streams, a background alone a
// clip; the first mix of a line is clean speech, the others over a
// background.
struct Job {
  std::string text, voice;
  int rate, pitch, label;
  bool held_out;
  std::uint64_t seed;
  bool background_only;
};

void write_examples(const fs::path& file, const std::vector<Example>& examples) {
  std::ofstream out(file, std::ios::binary);
  const std::uint64_t count = examples.size();
  out.write(reinterpret_cast<const char*>(&count), sizeof count);
  for (const auto& e : examples) {
    const std::int32_t label = e.label, held = e.held_out ? 1 : 0, stream = e.stream;
    out.write(reinterpret_cast<const char*>(&label), sizeof label);
    out.write(reinterpret_cast<const char*>(&held), sizeof held);
    out.write(reinterpret_cast<const char*>(&stream), sizeof stream);
    out.write(reinterpret_cast<const char*>(e.features.data()), kFeatures * sizeof(float));
  }
}

std::vector<Example> read_examples(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::uint64_t count = 0;
  in.read(reinterpret_cast<char*>(&count), sizeof count);
  std::vector<Example> examples(count);
  for (auto& e : examples) {
    std::int32_t label = 0, held = 0, stream = 0;
    in.read(reinterpret_cast<char*>(&label), sizeof label);
    in.read(reinterpret_cast<char*>(&held), sizeof held);
    in.read(reinterpret_cast<char*>(&stream), sizeof stream);
    e.label = label;
    e.held_out = held != 0;
    e.stream = stream;
    e.features.resize(kFeatures);
    in.read(reinterpret_cast<char*>(e.features.data()), kFeatures * sizeof(float));
  }
  return examples;
}

// What a list of lines says, voices, rates, pitches and seeds included: the
// features cached for one list are read back only for the same list, not
// for one whose lines have changed since.
std::string fingerprint(const std::vector<Job>& jobs_list) {
  std::uint64_t h = 1469598103934665603ULL;
  auto add = [&](std::string_view bytes) {
    for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  };
  for (const auto& j : jobs_list) {
    add(fmt::format("{}|{}|{}|{}|{}|{}|{}|{};", j.text, j.voice, j.rate, j.pitch, j.label, j.held_out, j.seed,
                    j.background_only));
  }
  return fmt::format("{:016x}", h);
}

std::vector<Example> examples_of(const std::vector<Job>& jobs_list, const fs::path& cache, const fs::path& work_dir,
                                 const std::string& models, int jobs, int clips, int streams) {
  if (fs::exists(cache)) {
    auto examples = read_examples(cache);
    fmt::print("read {} examples from {}\n", examples.size(), cache.string());
    return examples;
  }
  std::vector<Example> examples;
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < jobs; ++t) {
    threads.emplace_back([&] {
      Features features(models);
      for (;;) {
        const std::size_t i = next++;
        if (i >= jobs_list.size()) return;
        const Job& job = jobs_list[i];
        std::mt19937_64 rng(job.seed);
        std::vector<Example> made;
        if (job.background_only) {
          auto clip = mix(rng, {}, true, kChunk * kNegativeChunks);
          for (auto& f : features.of(clip, kNegativeStep)) {
            if (f.size() == kFeatures) made.push_back({std::move(f), -1, job.held_out, -1});
          }
        } else {
          const auto speech = speak(work_dir, job.text, job.voice, job.rate, job.pitch);
          if (speech.empty()) continue;
          if (job.label >= 0) {
            for (int m = 0; m < clips; ++m) {
              auto clip = mix(rng, speech, m > 0, kClipSamples);
              for (auto& f : features.of(clip)) {
                if (f.size() == kFeatures) made.push_back({std::move(f), job.label, job.held_out, -1});
              }
            }
          }
          std::uniform_int_distribution<std::size_t> lead(kLeadMin, kLeadMax);
          for (int m = 0; m < streams; ++m) {
            const std::size_t before = lead(rng);
            std::vector<float> padded(before, 0.0f);
            padded.insert(padded.end(), speech.begin(), speech.end());
            padded.insert(padded.end(), kStreamTrail, 0.0f);
            std::size_t start = 0;
            const auto clip = mix(rng, padded, m > 0, padded.size() + 4800, &start);
            const std::size_t end = start + before + speech.size();
            const int stream = static_cast<int>(i) * streams + m;
            for (auto& [c, f] : features.streamed(clip)) {
              const std::size_t window_end = (c + 1) * kChunk;
              if (job.label >= 0 && (window_end < end + 800 || window_end > end + 4800)) continue;
              made.push_back({std::move(f), job.label, job.held_out, stream});
            }
          }
        }
        std::lock_guard guard(lock);
        const std::size_t had = examples.size();
        for (auto& e : made) examples.push_back(std::move(e));
        if (examples.size() / 5000 != had / 5000) {
          fmt::print("{} examples, {} / {} lines\n", examples.size(), i + 1, jobs_list.size());
          std::fflush(stdout);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  std::sort(examples.begin(), examples.end(), [](const Example& a, const Example& b) {
    if (a.label != b.label) return a.label < b.label;
    if (a.held_out != b.held_out) return a.held_out < b.held_out;
    if (a.stream != b.stream) return a.stream < b.stream;
    return a.features < b.features;
  });
  write_examples(cache, examples);
  return examples;
}

// One classifier trained from its seed on `train`.
Net train_classifier(std::size_t p, std::uint64_t seed, const std::vector<const Example*>& train, int epochs,
                     float balance, std::string& report) {
  std::mt19937_64 rng(seed + p);
  Net net(rng);
  std::size_t positives = 0;
  for (const auto* e : train) positives += e->label == static_cast<int>(p) ? 1 : 0;
  const float pos_weight = static_cast<float>(train.size() - positives) / static_cast<float>(std::max<std::size_t>(positives, 1));
  std::vector<const Example*> order = train;
  int step = 0;
  for (int epoch = 0; epoch < epochs; ++epoch) {
    std::shuffle(order.begin(), order.end(), rng);
    const float lr = 1e-3f * (epoch < epochs * 3 / 4 ? 1.0f : 0.2f);
    double loss = 0.0;
    for (std::size_t start = 0; start < order.size(); start += 32) {
      const std::size_t end = std::min(order.size(), start + 32);
      for (std::size_t i = start; i < end; ++i) {
        Net::Trace trace;
        const float y = order[i]->label == static_cast<int>(p) ? 1.0f : 0.0f;
        const float prob = net.forward(order[i]->features.data(), trace);
        const float w = y > 0.5f ? pos_weight * balance : 1.0f;
        loss -= static_cast<double>(w * (y > 0.5f ? std::log(std::max(prob, 1e-7f)) : std::log(std::max(1.0f - prob, 1e-7f))));
        net.backward(order[i]->features.data(), trace, w * (prob - y));
      }
      net.adam(lr, ++step, static_cast<float>(end - start));
    }
    if (epoch % 10 == 9 || epoch == epochs - 1) {
      report += fmt::format("{} epoch {}: loss {:.4f}\n", kPhrases[p], epoch + 1, loss / static_cast<double>(order.size()));
    }
  }
  return net;
}

// Accuracy at the listener's threshold on the held-out voices: the phrase's
// clips and streams, the other phrases' clips and windows and the
// backgrounds' windows, and the other lines' streams, which fire when any of
// their windows does.
std::string accuracy(std::size_t p, const Net& net, const std::vector<const Example*>& test) {
  std::size_t hit = 0, pos = 0, false_fire = 0, neg = 0;
  std::map<int, bool> phrase_streams, line_streams;
  for (const auto* e : test) {
    Net::Trace trace;
    const bool fired = net.forward(e->features.data(), trace) >= 0.85f;
    if (e->label == static_cast<int>(p)) {
      if (e->stream < 0) {
        ++pos;
        hit += fired ? 1 : 0;
      } else {
        phrase_streams[e->stream] = phrase_streams[e->stream] || fired;
      }
    } else if (e->label < 0 && e->stream >= 0) {
      line_streams[e->stream] = line_streams[e->stream] || fired;
    } else {
      ++neg;
      false_fire += fired ? 1 : 0;
    }
  }
  auto fired_in = [](const std::map<int, bool>& streams) {
    return static_cast<std::size_t>(std::count_if(streams.begin(), streams.end(), [](const auto& s) { return s.second; }));
  };
  auto percent = [](std::size_t a, std::size_t b) {
    return 100.0 * static_cast<double>(a) / static_cast<double>(std::max<std::size_t>(b, 1));
  };
  const std::size_t stream_hits = fired_in(phrase_streams), line_fires = fired_in(line_streams);
  return fmt::format(
      "{}: held-out detection {}/{} ({:.1f}%) of clips, {}/{} ({:.1f}%) of streams; false fires {}/{} ({:.2f}%) "
      "on other clips and windows, {}/{} ({:.2f}%) of other lines' streams\n",
      kPhrases[p], hit, pos, percent(hit, pos), stream_hits, phrase_streams.size(),
      percent(stream_hits, phrase_streams.size()), false_fire, neg, percent(false_fire, neg), line_fires,
      line_streams.size(), percent(line_fires, line_streams.size()));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Trains the wake word's three phrase classifiers");
  std::string out_dir, work_dir = "wake-train-work";
  std::uint64_t seed = 20261219;
  int clips_per_voice = 2;
  int takes = 1;
  std::array<int, 2> rates = {125, 195}, pitches = {25, 80};
  int mined_streams = 3;
  int epochs = 40;
  float balance = 1.0f;
  float hard_score = 0.02f;
  int jobs = 3;
  std::string models = TORVEX_WAKEWORD_MODELS_DIR;
  app.add_option("--out", out_dir, "folder for hey_torvex.onnx, hey_dj.onnx, torvex_mane.onnx")->required();
  app.add_option("--work", work_dir, "folder for the features (kept between runs)");
  app.add_option("--seed", seed, "the seed of every random choice");
  app.add_option("--clips", clips_per_voice, "mixes per spoken line");
  app.add_option("--takes", takes, "times each training voice says each spelling of a phrase")
      ->check(CLI::PositiveNumber);
  app.add_option("--rates", rates, "espeak-ng's lowest and highest rate, words a minute");
  app.add_option("--pitches", pitches, "espeak-ng's lowest and highest pitch (0 to 99)");
  app.add_option("--mine", mined_streams, "streams per training line mined for hard negatives (0: none)");
  app.add_option("--hard", hard_score, "the first pass's score from which a mined window is a hard negative");
  app.add_option("--epochs", epochs, "passes over the training set");
  app.add_option("--balance", balance, "a phrase's windows weigh this much of the ratio of other windows to them");
  app.add_option("--jobs", jobs, "threads computing features (the three classifiers train side by side)");
  app.add_option("--models", models, "folder of melspectrogram.onnx and embedding_model.onnx");
  CLI11_PARSE(app, argc, argv);
  // std::uniform_int_distribution's behaviour is undefined for an empty range.
  if (rates[0] > rates[1] || pitches[0] > pitches[1]) {
    fmt::print(stderr, "--rates and --pitches take the lowest value first\n");
    return 1;
  }

  fs::create_directories(work_dir);
  fs::create_directories(out_dir);

  // The lines to say, in a fixed order, each with its own seed: every
  // phrase and every other line in every voice, and the backgrounds alone.
  std::vector<Job> jobs_list;
  std::mt19937_64 plan(seed);
  std::uniform_int_distribution<int> rate(rates[0], rates[1]), pitch(pitches[0], pitches[1]);
  // A training voice says each spelling of a phrase `takes` times, each take
  // at a rate and pitch of its own; one take draws exactly what the recipe
  // always drew, so the default repeats earlier runs (and their caches).
  auto voice_jobs = [&](const std::vector<std::string>& voices, const std::vector<std::string>& variants, bool held) {
    std::vector<Job> out;
    const int phrase_takes = held ? 1 : takes;
    for (const auto& v : voices) {
      for (const auto& variant : variants) {
        const std::string voice = v + variant;
        for (std::size_t p = 0; p < kSpoken.size(); ++p) {
          for (const auto& text : kSpoken[p]) {
            for (int take = 0; take < phrase_takes; ++take) {
              out.push_back({text, voice, rate(plan), pitch(plan), static_cast<int>(p), held, plan(), false});
            }
          }
        }
        for (const auto& text : kOtherSpeech) out.push_back({text, voice, rate(plan), pitch(plan), -1, held, plan(), false});
      }
    }
    return out;
  };
  for (auto& j : voice_jobs(kTrainVoices, kTrainVariants, false)) jobs_list.push_back(std::move(j));
  for (auto& j : voice_jobs(kHeldOutVoices, kHeldOutVariants, true)) jobs_list.push_back(std::move(j));
  for (int i = 0; i < 200; ++i) jobs_list.push_back({"", "", 0, 0, -1, i % 4 == 0, plan(), true});
  // The training voices once more, said anew, for the mining.
  const std::vector<Job> mine_jobs = voice_jobs(kTrainVoices, kTrainVariants, false);

  const std::vector<Example> examples = examples_of(
      jobs_list,
      fs::path(work_dir) / fmt::format("streamed-features-{}-{}-{}.bin", seed, clips_per_voice, fingerprint(jobs_list)),
      work_dir, models, jobs, clips_per_voice, clips_per_voice);
  std::vector<const Example*> train, test;
  for (const auto& e : examples) (e.held_out ? test : train).push_back(&e);
  fmt::print("{} training examples, {} held out\n", train.size(), test.size());

  // First pass: one thread per classifier, each with its own generator, so
  // the same models whatever the threads' timing.
  std::array<std::string, 3> reports;
  std::vector<std::optional<Net>> nets(kPhrases.size());
  auto train_all = [&](const std::array<std::vector<const Example*>, 3>& sets, const char* pass) {
    std::vector<std::thread> trainers;
    for (std::size_t p = 0; p < kPhrases.size(); ++p) {
      trainers.emplace_back([&, p] {
        std::string r;
        nets[p].emplace(train_classifier(p, seed, sets[p], epochs, balance, r));
        reports[p] = r + fmt::format("{}, {} examples: ", pass, sets[p].size()) + accuracy(p, *nets[p], test);
      });
    }
    for (auto& t : trainers) t.join();
    for (const auto& r : reports) fmt::print("{}", r);
    std::fflush(stdout);
  };
  std::array<std::vector<const Example*>, 3> sets = {train, train, train};
  train_all(sets, "first pass");

  // Mining: the training voices' lines streamed anew; the phrases' windows
  // join every set, and so do the other lines' windows on which the first
  // pass scores 0.1 or more, each in the set of the classifier that
  // scored it. Then each classifier is trained again from its seed.
  std::vector<Example> mined;
  if (mined_streams > 0) {
    mined = examples_of(mine_jobs,
                        fs::path(work_dir) / fmt::format("mined-features-{}-{}-{}-{}.bin", seed, clips_per_voice,
                                                         mined_streams, fingerprint(mine_jobs)),
                        work_dir, models, jobs, 0, mined_streams);
    std::array<std::size_t, 3> hard{};
    for (const auto& e : mined) {
      for (std::size_t p = 0; p < kPhrases.size(); ++p) {
        if (e.label >= 0) {
          sets[p].push_back(&e);
          continue;
        }
        Net::Trace trace;
        if (nets[p]->forward(e.features.data(), trace) >= hard_score) {
          sets[p].push_back(&e);
          ++hard[p];
        }
      }
    }
    for (std::size_t p = 0; p < kPhrases.size(); ++p) {
      fmt::print("{}: {} hard negatives of {} mined windows\n", kPhrases[p], hard[p], mined.size());
    }
    train_all(sets, "after mining");
  }

  for (std::size_t p = 0; p < kPhrases.size(); ++p) {
    const Net& net = *nets[p];
    const std::string bytes = wake_train::write_classifier(net.export_model(), kPhrases[p]);
    const fs::path file = fs::path(out_dir) / (kPhrases[p] + ".onnx");
    auto saved = foundation::write_file(file, std::span<const std::uint8_t>(
                                                  reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!saved) {
      fmt::print(stderr, "write {}: {}\n", file.string(), saved.error().to_string());
      return 1;
    }
    // The written model, run by the executor, gives the same score.
    auto model = onnx_exec::Model::load(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                                      bytes.size()),
                                        {1, 16, 96});
    if (!model) {
      fmt::print(stderr, "{} does not load: {}\n", file.string(), model.error().to_string());
      return 1;
    }
    if (!test.empty()) {
      Net::Trace trace;
      const float direct = net.forward(test.front()->features.data(), trace);
      auto run = model->run(test.front()->features);
      fmt::print("{}: model check {:.6f} vs {:.6f}\n", kPhrases[p], run ? run->front() : -1.0f, direct);
    }
  }
  return 0;
}
