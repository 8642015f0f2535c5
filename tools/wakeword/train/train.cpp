// torvex-wake-train: trains the three phrase classifiers of the wake word.
// The recipe is in README.md beside this file; everything is drawn from one
// fixed seed, so a run gives the same models on the same machine.
//
//   torvex-wake-train --out DIR [--work DIR] [--seed N] [--clips N] [--epochs N] [--jobs N]

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <random>
#include <thread>

#include "classifier_onnx.h"
#include "synth.h"
#include "foundation/file_io.h"
#include "onnx_exec/onnx_exec.h"
#include "process_runner/process_runner.h"
#include "wav_io/wav_io.h"

namespace fs = std::filesystem;
using namespace torvex;
using wake_train::Classifier;

namespace {

constexpr std::size_t kChunk = 1280;
constexpr std::size_t kClipChunks = 26;  // 76 mel frames of context, then 16 embeddings
constexpr std::size_t kClipSamples = kChunk * kClipChunks;
// Clips of other speech and of backgrounds are longer, and give a window
// every 5 chunks from the 26th on: the listener scores every chunk, so
// its classifiers must stay quiet wherever a line sits in their window.
constexpr std::size_t kNegativeChunks = 46;
constexpr std::size_t kNegativeStep = 5;
using namespace wake_train;
constexpr std::size_t kFeatures = 16 * 96;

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
  }

  // Windows of 16 embeddings of the clip, chunk by chunk from a fresh
  // start: the one ending with the clip's last chunk and, `step` chunks
  // apart, earlier ones ending at the 26th chunk or later.
  std::vector<std::vector<float>> of(const std::vector<float>& clip, std::size_t step = kClipChunks) {
    const std::size_t chunks = clip.size() / kChunk;
    std::vector<float> frames(76 * 32, 1.0f);
    std::vector<float> input(1760, 0.0f);
    std::vector<float> embeddings;
    std::vector<std::vector<float>> windows;
    for (std::size_t c = 0; c < chunks; ++c) {
      std::copy(input.end() - 480, input.end(), input.begin());
      std::copy_n(clip.begin() + static_cast<std::ptrdiff_t>(c * kChunk), kChunk, input.begin() + 480);
      auto mel = mel_->run(input);
      if (!mel) return {};
      for (float& v : *mel) v = v / 10.0f + 2.0f;
      frames.insert(frames.end(), mel->begin(), mel->end());
      if (c + 16 < kClipChunks) continue;
      auto e = embedding_->run(std::span<const float>(frames).last(76 * 32));
      if (!e) return {};
      embeddings.insert(embeddings.end(), e->begin(), e->begin() + 96);
      if (c + 1 >= kClipChunks && (chunks - 1 - c) % step == 0) {
        windows.emplace_back(embeddings.end() - static_cast<std::ptrdiff_t>(kFeatures), embeddings.end());
      }
    }
    return windows;
  }

 private:
  std::optional<onnx_exec::Model> mel_;
  std::optional<onnx_exec::Model> embedding_;
};

struct Example {
  std::vector<float> features;
  int label = -1;  // phrase index, or -1 for other
  bool held_out = false;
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

  float forward(const float* x, Trace& t) const {
    dense(w1.value.data(), b1.value.data(), x, kFeatures, 64, t.z1.data());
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Trains the wake word's three phrase classifiers");
  std::string out_dir, work_dir = "wake-train-work";
  std::uint64_t seed = 20261219;
  int clips_per_voice = 2;
  int epochs = 40;
  int jobs = 3;
  std::string models = TORVEX_WAKEWORD_MODELS_DIR;
  app.add_option("--out", out_dir, "folder for hey_torvex.onnx, hey_dj.onnx, torvex_mane.onnx")->required();
  app.add_option("--work", work_dir, "folder for the features (kept between runs)");
  app.add_option("--seed", seed, "the seed of every random choice");
  app.add_option("--clips", clips_per_voice, "mixes per spoken line");
  app.add_option("--epochs", epochs, "passes over the training set");
  app.add_option("--jobs", jobs, "threads computing features");
  app.add_option("--models", models, "folder of melspectrogram.onnx and embedding_model.onnx");
  CLI11_PARSE(app, argc, argv);

  fs::create_directories(work_dir);
  fs::create_directories(out_dir);
  const fs::path cache = fs::path(work_dir) / fmt::format("features-{}-{}.bin", seed, clips_per_voice);

  // The jobs: every line to say, in a fixed order, with its own seed.
  struct Job {
    std::string text, voice;
    int rate, pitch, label;
    bool held_out;
    std::uint64_t seed;
    bool background_only;
  };
  std::vector<Job> jobs_list;
  std::mt19937_64 plan(seed);
  std::uniform_int_distribution<int> rate(125, 195), pitch(25, 80);
  auto add_voice_jobs = [&](const std::vector<std::string>& voices, const std::vector<std::string>& variants, bool held) {
    for (const auto& v : voices) {
      for (const auto& variant : variants) {
        const std::string voice = v + variant;
        for (std::size_t p = 0; p < kSpoken.size(); ++p) {
          for (const auto& text : kSpoken[p]) {
            jobs_list.push_back({text, voice, rate(plan), pitch(plan), static_cast<int>(p), held, plan(), false});
          }
        }
        for (const auto& text : kOtherSpeech) {
          if (plan() % 3 != 0) continue;  // a third of the other lines per voice
          jobs_list.push_back({text, voice, rate(plan), pitch(plan), -1, held, plan(), false});
        }
      }
    }
  };
  add_voice_jobs(kTrainVoices, kTrainVariants, false);
  add_voice_jobs(kHeldOutVoices, kHeldOutVariants, true);
  for (int i = 0; i < 200; ++i) jobs_list.push_back({"", "", 0, 0, -1, i % 4 == 0, plan(), true});

  std::vector<Example> examples;
  if (fs::exists(cache)) {
    std::ifstream in(cache, std::ios::binary);
    std::uint64_t count = 0;
    in.read(reinterpret_cast<char*>(&count), sizeof count);
    examples.resize(count);
    for (auto& e : examples) {
      std::int32_t label = 0, held = 0;
      in.read(reinterpret_cast<char*>(&label), sizeof label);
      in.read(reinterpret_cast<char*>(&held), sizeof held);
      e.label = label;
      e.held_out = held != 0;
      e.features.resize(kFeatures);
      in.read(reinterpret_cast<char*>(e.features.data()), kFeatures * sizeof(float));
    }
    fmt::print("read {} examples from {}\n", examples.size(), cache.string());
  } else {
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
          std::vector<float> speech;
          if (!job.background_only) {
            speech = speak(work_dir, job.text, job.voice, job.rate, job.pitch);
            if (speech.empty()) continue;
          }
          std::vector<Example> made;
          const int mixes = job.background_only ? 1 : clips_per_voice;
          for (int m = 0; m < mixes; ++m) {
            // The first mix of a line is clean speech, the others over a background.
            const bool negative = job.label < 0;
            auto clip = mix(rng, speech, job.background_only || m > 0,
                            negative ? kChunk * kNegativeChunks : kClipSamples);
            for (auto& f : features.of(clip, negative ? kNegativeStep : kClipChunks)) {
              if (f.size() == kFeatures) made.push_back({std::move(f), job.label, job.held_out});
            }
          }
          std::lock_guard guard(lock);
          for (auto& e : made) examples.push_back(std::move(e));
          if (examples.size() % 200 < made.size()) fmt::print("{} / ~{} examples\n", examples.size(), jobs_list.size() * 2);
        }
      });
    }
    for (auto& t : threads) t.join();
    // A fixed order whatever the threads did.
    std::sort(examples.begin(), examples.end(), [](const Example& a, const Example& b) {
      if (a.label != b.label) return a.label < b.label;
      if (a.held_out != b.held_out) return a.held_out < b.held_out;
      return a.features < b.features;
    });
    std::ofstream out(cache, std::ios::binary);
    const std::uint64_t count = examples.size();
    out.write(reinterpret_cast<const char*>(&count), sizeof count);
    for (const auto& e : examples) {
      const std::int32_t label = e.label, held = e.held_out ? 1 : 0;
      out.write(reinterpret_cast<const char*>(&label), sizeof label);
      out.write(reinterpret_cast<const char*>(&held), sizeof held);
      out.write(reinterpret_cast<const char*>(e.features.data()), kFeatures * sizeof(float));
    }
  }

  std::vector<const Example*> train, test;
  for (const auto& e : examples) (e.held_out ? test : train).push_back(&e);
  fmt::print("{} training examples, {} held out\n", train.size(), test.size());

  for (std::size_t p = 0; p < kPhrases.size(); ++p) {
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
          const float w = y > 0.5f ? pos_weight * 0.5f : 1.0f;
          loss -= static_cast<double>(w * (y > 0.5f ? std::log(std::max(prob, 1e-7f)) : std::log(std::max(1.0f - prob, 1e-7f))));
          net.backward(order[i]->features.data(), trace, w * (prob - y));
        }
        net.adam(lr, ++step, static_cast<float>(end - start));
      }
      if (epoch % 10 == 9 || epoch == epochs - 1) {
        fmt::print("{} epoch {}: loss {:.4f}\n", kPhrases[p], epoch + 1, loss / static_cast<double>(order.size()));
      }
    }
    // Accuracy at the listener's threshold on the held-out voices.
    std::size_t hit = 0, pos = 0, false_fire = 0, neg = 0;
    for (const auto* e : test) {
      Net::Trace trace;
      const float prob = net.forward(e->features.data(), trace);
      if (e->label == static_cast<int>(p)) {
        ++pos;
        hit += prob >= 0.85f ? 1 : 0;
      } else {
        ++neg;
        false_fire += prob >= 0.85f ? 1 : 0;
      }
    }
    fmt::print("{}: held-out detection {}/{} ({:.1f}%), false fires {}/{} ({:.2f}%)\n", kPhrases[p], hit, pos,
               100.0 * static_cast<double>(hit) / static_cast<double>(std::max<std::size_t>(pos, 1)), false_fire, neg,
               100.0 * static_cast<double>(false_fire) / static_cast<double>(std::max<std::size_t>(neg, 1)));
    const std::string bytes = wake_train::write_classifier(net.export_model(), kPhrases[p]);
    const fs::path file = fs::path(out_dir) / (kPhrases[p] + ".onnx");
    auto written = foundation::write_file(file, std::span<const std::uint8_t>(
                                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!written) {
      fmt::print(stderr, "write {}: {}\n", file.string(), written.error().to_string());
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
