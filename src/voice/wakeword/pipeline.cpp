/*
 * Turns microphone audio into wake phrase scores, and decides which phrase was heard and when the
 * spoken command is over. MicResampler brings the input to 16 kHz; process_chunk() takes chunks of
 * fixed size through the mel model, the embedding model and the classifiers, and keeps recent
 * frames and embeddings in State between calls. create() loads the models and primes State, and
 * reset() goes back to that primed start without loading again. choose() works on the scores,
 * CommandEndpointer on one level per chunk.
 */
#include <cmath>
#include <numbers>

#include "wakeword/wakeword.h"

namespace torvex::wakeword {

using foundation::Error;
using foundation::Result;

namespace {

constexpr std::size_t kTailSamples = 480;
constexpr std::size_t kMelInput = kTailSamples + kChunkSamples;  // 1760
constexpr std::size_t kPrimingSamples = 64000;
// New frames are appended before the buffer is cut back to kMelKeep, so the reserve has 16 frames
// to spare; a chunk that adds no more than that causes no reallocation. The embedding buffer has 4
// embeddings to spare in the same way.
constexpr std::size_t kMelReserve = 986;
constexpr std::size_t kMelKeep = 970;
constexpr std::size_t kEmbeddingReserve = 124;
constexpr std::size_t kEmbeddingKeep = 120;
constexpr std::size_t kWindowValues = kWindowFrames * kMelBands;  // 2432
constexpr std::size_t kClassifierValues = kClassifierEmbeddings * kEmbeddingSize;  // 1536
constexpr std::uint32_t kSilentChunks = 5;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Mel values as the embedding model takes them.
void scale_mel(std::vector<float>& values) {
  for (float& v : values) v = v / 10.0f + 2.0f;
}

}  // namespace

const std::array<std::string_view, 3>& model_names() {
  static constexpr std::array<std::string_view, 3> kNames = {"hey_torvex", "hey_dj", "torvex_mane"};
  return kNames;
}

Result<onnx_exec::Model> load_model(std::span<const std::uint8_t> bytes, std::vector<std::int64_t> shape) {
  return onnx_exec::Model::load(bytes, std::move(shape));
}

std::vector<float> priming_noise(std::size_t count) {
  // A xorshift generator with a fixed seed, so every pipeline is primed with the same samples. The
  // seed must not be zero: shifts and XORs would keep it at zero.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  std::vector<float> out(count);
  for (float& v : out) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    // The remainder is 0 to 1999, so the samples are whole numbers from -1000 to 999.
    v = static_cast<float>(static_cast<std::int64_t>((x * 0x2545F4914F6CDD1Dull) % 2000) - 1000);
  }
  return out;
}

// The models, the priming embeddings and the scratch buffers outlive a restart; the frames,
// embeddings, tail and chunk count start afresh.
struct WakePipeline::State {
  onnx_exec::Model mel;
  onnx_exec::Model embedding;
  std::vector<std::pair<std::string_view, onnx_exec::Model>> classifiers;
  // Frames and embeddings, oldest first, flat (32 and 96 values each).
  std::vector<float> mel_frames;
  std::vector<float> embeddings;
  std::vector<float> priming;
  std::array<float, kTailSamples> tail{};
  std::uint32_t chunks = 0;
  // Scratch, sized once.
  std::vector<float> mel_input = std::vector<float>(kMelInput);
  std::vector<float> classifier_input = std::vector<float>(kClassifierValues);

  void restart() {
    // A full window of placeholder frames lets process_chunk() take its last 76 frames from the
    // first chunk on. assign() keeps the reserved capacity, and priming must be filled before this
    // runs.
    mel_frames.assign(kWindowFrames * kMelBands, 1.0f);
    embeddings.assign(priming.begin(), priming.end());
    tail.fill(0.0f);
    chunks = 0;
  }
};

WakePipeline::WakePipeline(std::unique_ptr<State> state) : state_(std::move(state)) {}
WakePipeline::WakePipeline(WakePipeline&&) noexcept = default;
WakePipeline& WakePipeline::operator=(WakePipeline&&) noexcept = default;
WakePipeline::~WakePipeline() = default;

Result<WakePipeline> WakePipeline::create() { return create(embedded_models()); }

Result<WakePipeline> WakePipeline::create(std::string_view melspectrogram, std::string_view embedding,
                                          std::string_view hey_torvex, std::string_view hey_dj,
                                          std::string_view torvex_mane) {
  return create(ModelBytes{as_bytes(melspectrogram), as_bytes(embedding),
                           {as_bytes(hey_torvex), as_bytes(hey_dj), as_bytes(torvex_mane)}});
}

Result<WakePipeline> WakePipeline::create(const ModelBytes& models) {
  auto mel = load_model(models.melspectrogram, {1, static_cast<std::int64_t>(kMelInput)});
  if (!mel) return Error("melspectrogram model", mel.error());
  auto embedding = load_model(models.embedding, {1, kWindowFrames, kMelBands, 1});
  if (!embedding) return Error("embedding model", embedding.error());
  std::vector<std::pair<std::string_view, onnx_exec::Model>> classifiers;
  for (std::size_t i = 0; i < model_names().size(); ++i) {
    auto model = load_model(models.classifiers[i], {1, kClassifierEmbeddings, kEmbeddingSize});
    if (!model) return Error("wake model " + std::string(model_names()[i]), model.error());
    classifiers.emplace_back(model_names()[i], std::move(*model));
  }
  // The input shape is fixed at load, so the 64000 priming samples need their own instance of the
  // mel model; it is dropped when create() returns.
  auto priming_mel = load_model(models.melspectrogram, {1, static_cast<std::int64_t>(kPrimingSamples)});
  if (!priming_mel) return Error("priming mel model", priming_mel.error());

  auto state = std::unique_ptr<State>(new State{std::move(*mel), std::move(*embedding), std::move(classifiers), {}, {}, {}});
  state->mel_frames.reserve(kMelReserve * kMelBands);
  state->embeddings.reserve(kEmbeddingReserve * kEmbeddingSize);
  WakePipeline pipeline(std::move(state));

  // Priming: the embeddings of 4 s of fixed noise fill the embedding buffer,
  // so that the classifiers see 16 embeddings from the first chunk on.
  auto frames = priming_mel->run(priming_noise(kPrimingSamples));
  if (!frames) return Error("priming mel run", frames.error());
  scale_mel(*frames);
  if (frames->size() < kWindowValues) return Error("priming produced no embeddings");
  const std::size_t count = frames->size() / kMelBands;
  std::vector<float> priming;
  // Windows of 76 frames start 8 frames apart, and only full ones count: 92 frames give three
  // embeddings, from starts 0, 8 and 16.
  for (std::size_t start = 0; start + kWindowFrames <= count; start += 8) {
    auto e = pipeline.run_embedding(std::span<const float>(*frames).subspan(start * kMelBands, kWindowValues));
    if (!e) return Error("priming embedding run", e.error());
    priming.insert(priming.end(), e->begin(), e->end());
  }
  // More than the buffer keeps would only be dropped at the first chunk.
  const std::size_t keep = std::min(priming.size(), kEmbeddingKeep * kEmbeddingSize);
  pipeline.state_->priming.assign(priming.end() - static_cast<std::ptrdiff_t>(keep), priming.end());
  // The pipeline is ready only after this call, which copies the priming embeddings into the live
  // buffer and sets the placeholder frames.
  pipeline.state_->restart();
  return pipeline;
}

Result<std::vector<float>> WakePipeline::run_embedding(std::span<const float> window) {
  if (window.size() != kWindowValues) {
    return Error("embedding window must be " + std::to_string(kWindowValues) + " values (got " +
                 std::to_string(window.size()) + ")");
  }
  auto out = state_->embedding.run(window);
  if (!out) return out.error();
  // The result has kEmbeddingSize values whatever the model returns: a short output is filled up
  // with zeros, a long one cut. The flat embedding buffer therefore stays a whole number of
  // embeddings.
  std::vector<float> embedding(kEmbeddingSize, 0.0f);
  std::copy_n(out->begin(), std::min(out->size(), kEmbeddingSize), embedding.begin());
  return embedding;
}

Result<Scores> WakePipeline::process_chunk(std::span<const float> chunk) {
  State& s = *state_;
  if (chunk.size() != kChunkSamples) {
    return Error("wake chunk must be " + std::to_string(kChunkSamples) + " samples (got " +
                 std::to_string(chunk.size()) + ")");
  }
  // The model sees the last 480 samples of the previous chunk before the new 1280, so that frames
  // reaching across the boundary are not lost. After a restart the tail is silence.
  std::copy(s.tail.begin(), s.tail.end(), s.mel_input.begin());
  std::copy(chunk.begin(), chunk.end(), s.mel_input.begin() + kTailSamples);
  auto mel = s.mel.run(s.mel_input);
  if (!mel) return Error("mel run", mel.error());
  scale_mel(*mel);
  // Only whole frames are stored, or the flat buffer would lose its alignment: 260 values would
  // give 8 frames, 256 values, and the last 4 would be dropped.
  const std::size_t whole = mel->size() / kMelBands * kMelBands;
  s.mel_frames.insert(s.mel_frames.end(), mel->begin(), mel->begin() + static_cast<std::ptrdiff_t>(whole));
  if (s.mel_frames.size() > kMelKeep * kMelBands) {
    s.mel_frames.erase(s.mel_frames.begin(), s.mel_frames.end() - static_cast<std::ptrdiff_t>(kMelKeep * kMelBands));
  }
  std::copy(chunk.end() - kTailSamples, chunk.end(), s.tail.begin());

  // There are always enough frames for this: restart() puts in 76, and trimming keeps 970.
  auto embedding = run_embedding(std::span<const float>(s.mel_frames).last(kWindowValues));
  if (!embedding) return Error("embedding run", embedding.error());
  s.embeddings.insert(s.embeddings.end(), embedding->begin(), embedding->end());
  if (s.embeddings.size() > kEmbeddingKeep * kEmbeddingSize) {
    s.embeddings.erase(s.embeddings.begin(),
                       s.embeddings.end() - static_cast<std::ptrdiff_t>(kEmbeddingKeep * kEmbeddingSize));
  }

  // Fewer than 16 embeddings only with a reference model that primes few:
  // the missing ones count as zero.
  std::fill(s.classifier_input.begin(), s.classifier_input.end(), 0.0f);
  // The newest embeddings sit at the end of the input. With only 3 of them, 288 values fill the
  // end and the 1248 before them stay zero.
  const std::size_t have = std::min(s.embeddings.size(), kClassifierValues);
  std::copy(s.embeddings.end() - static_cast<std::ptrdiff_t>(have), s.embeddings.end(),
            s.classifier_input.end() - static_cast<std::ptrdiff_t>(have));
  // The first five chunks after a restart report 0 for each phrase, though the models still run
  // and the buffers fill up. At 80 ms a chunk that is 400 ms.
  const bool silent = s.chunks < kSilentChunks;
  Scores scores;
  scores.reserve(s.classifiers.size());
  for (auto& [name, model] : s.classifiers) {
    auto out = model.run(s.classifier_input);
    if (!out) return Error("wake run " + std::string(name), out.error());
    scores.emplace_back(name, silent || out->empty() ? 0.0f : out->front());
  }
  // Stopping at the maximum keeps the count from wrapping to 0, which would silence five chunks
  // again. A chunk that returned an error above is not counted.
  if (s.chunks < UINT32_MAX) ++s.chunks;
  return scores;
}

void WakePipeline::reset() { state_->restart(); }

std::size_t WakePipeline::mel_frames() const { return state_->mel_frames.size() / kMelBands; }
std::size_t WakePipeline::embeddings() const { return state_->embeddings.size() / kEmbeddingSize; }
std::size_t WakePipeline::priming_embeddings() const { return state_->priming.size() / kEmbeddingSize; }
std::uint32_t WakePipeline::chunk_count() const { return state_->chunks; }
// Capacity, not content: how many frames fit before the buffer must reallocate.
std::size_t WakePipeline::mel_capacity_frames() const { return state_->mel_frames.capacity() / kMelBands; }
std::size_t WakePipeline::embedding_capacity() const { return state_->embeddings.capacity() / kEmbeddingSize; }

// ---- resampler ---------------------------------------------------------------

MicResampler::MicResampler(double input_rate) {
  // The cutoff is a fraction of the input rate: 48000 Hz gives 7200 / 48000 = 0.15, while 8000 Hz
  // would give 0.9 and is held at 0.45.
  cutoff_ = std::min(7200.0 / input_rate, 0.45);
  std::array<double, 63> taps{};
  double sum = 0.0;
  for (int i = 0; i < 63; ++i) {
    const int n = i - 31;
    // A sinc low-pass centred on tap 31, where the formula would divide zero by zero and its limit
    // is used instead. The Blackman window below fades it out at both ends.
    const double ideal = n == 0 ? 2.0 * cutoff_ : std::sin(2.0 * std::numbers::pi * cutoff_ * n) / (std::numbers::pi * n);
    const double window =
        0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * i / 62.0) + 0.08 * std::cos(4.0 * std::numbers::pi * i / 62.0);
    taps[static_cast<std::size_t>(i)] = ideal * window;
    sum += ideal * window;
  }
  // Dividing by the sum makes the taps add up to 1, so a constant signal keeps its level.
  const auto gain = static_cast<float>(sum);
  for (std::size_t i = 0; i < taps.size(); ++i) taps_[i] = static_cast<float>(taps[i]) / gain;
  // Input samples per output sample: 3 for 48000 Hz, 2.75625 for 44100 Hz.
  step_ = input_rate / 16000.0;
}

void MicResampler::process(std::span<const float> input, std::vector<float>& output) {
  // Input already at 16 kHz is passed on unfiltered and leaves pending_ untouched.
  if (std::fabs(step_ - 1.0) < 1e-9) {
    output.insert(output.end(), input.begin(), input.end());
    return;
  }
  pending_.insert(pending_.end(), input.begin(), input.end());
  auto filtered = [&](std::size_t at) {
    float acc = 0.0f;
    for (std::size_t k = 0; k < taps_.size(); ++k) acc += pending_[at + k] * taps_[k];
    return acc;
  };
  // Two filter runs of 63 taps, one sample apart, read 64 samples from position_. With step 3, 100
  // samples and position 0, outputs come from 0, 3 and so on to 36, 13 in all.
  while (static_cast<std::size_t>(std::floor(position_)) + 64 <= pending_.size()) {
    const auto d = static_cast<std::size_t>(std::floor(position_));
    const float a = filtered(d);
    const float b = filtered(d + 1);
    // Linear interpolation between the two filtered values: at position 2.75625 the result lies
    // 0.75625 of the way from a to b.
    output.push_back(a + (b - a) * static_cast<float>(position_ - static_cast<double>(d)));
    position_ += step_;
  }
  // Samples before position_ are done with; the rest and the fraction carry over, so a stream may
  // arrive in blocks of any size. In the example above 39 samples go and 61 stay.
  const std::size_t drop = std::min(static_cast<std::size_t>(std::floor(position_)), pending_.size());
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(drop));
  position_ -= static_cast<double>(drop);
}

// ---- endpointing ---------------------------------------------------------------

bool CommandEndpointer::push(float level) {
  ++chunks_;
  // The first chunk sets the noise floor for the whole command. Speech must reach 2.5 times the
  // floor and at least 90: a floor of 60 asks for 150, a floor of 20 for 90.
  if (!floor_) floor_ = std::max(level, 1e-9f);
  if (level < std::max(2.5f * *floor_, 90.0f)) {
    quiet_ms_ += 80;
    // The quiet must be unbroken, as one loud chunk sets it back to 0. After a loud chunk it takes
    // twelve quiet ones: eleven make 880 ms, twelve 960.
    if (chunks_ > 6 && quiet_ms_ >= 900) return true;
  } else {
    quiet_ms_ = 0;
  }
  // A command that never falls quiet ends at a count of 125 chunks, or 10 s.
  return chunks_ > 124;
}

// The divisor is fixed, so this is the root mean square only for a span of kChunkSamples samples.
float chunk_level(std::span<const float> chunk) {
  double sum = 0.0;
  for (float x : chunk) sum += static_cast<double>(x) * static_cast<double>(x);
  return static_cast<float>(std::sqrt(sum / static_cast<double>(kChunkSamples)));
}

// The threshold itself is enough to qualify, and NaN scores are passed over. On a tie the later
// entry wins; nothing is returned if no score qualifies.
std::optional<std::pair<std::string_view, float>> choose(const Scores& scores, float threshold) {
  std::optional<std::pair<std::string_view, float>> best;
  for (const auto& [name, score] : scores) {
    if (std::isnan(score) || !(score >= threshold)) continue;
    if (!best || score >= best->second) best = std::pair{name, score};
  }
  return best;
}

}  // namespace torvex::wakeword
