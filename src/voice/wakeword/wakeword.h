#pragma once

// Wakeword: the wake-word listener. It hears three phrases ("hey_torvex",
// "hey_dj", "torvex_mane") on the default input device, ducks decks A and B
// while it records the spoken command that follows, and has the command
// transcribed by the speech-to-text program "torvex-stt". Nothing fires
// while the program's own voice is on the air or the decks are ducked: the
// microphone hears the speakers.
//
// The pieces, from the microphone up:
// - MicResampler brings the device's audio to 16000 Hz (a 63-tap windowed
//   sinc low-pass read at a fractional step).
// - WakePipeline scores each 80 ms chunk (1280 samples, 16-bit scale):
//   log-mel frames (melspectrogram model), one speech embedding per chunk
//   (embedding model over the last 76 frames), and one classifier per phrase
//   over the last 16 embeddings. The five ONNX models are in the program.
// - CommandEndpointer tells, chunk by chunk, when a spoken command is over.
// - stt_cli_path and stt_transcribe find and run the speech-to-text program.
// - detector_thread, the listener "wakeword-detector", ties them together;
//   start, stop, suspend and resume control it, status() reads what it
//   publishes.
//
// Threads: the pipeline, resampler and endpointer belong to the listener
// thread. The control functions run on any thread; stop waits for the
// listener to end (within 200 ms while it listens, captures or runs the
// speech-to-text program, whose run the stop cuts short). Locks: the
// runtime lock before the status lock; the listener takes the status lock
// only, briefly. Log lines on standard error start with "[wakeword]".

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.h"
#include "onnx_exec/onnx_exec.h"

namespace torvex::wakeword {

inline constexpr std::size_t kChunkSamples = 1280;
inline constexpr std::size_t kMelBands = 32;
inline constexpr std::size_t kEmbeddingSize = 96;
inline constexpr std::size_t kWindowFrames = 76;
inline constexpr std::size_t kClassifierEmbeddings = 16;
inline constexpr float kDefaultThreshold = 0.85f;

// "hey_torvex", "hey_dj", "torvex_mane": the order of the scores, of the
// tie-break and of the state's "models".
const std::array<std::string_view, 3>& model_names();

// Parses the bytes, fixes input 0 to a float tensor of `shape` and plans
// the model for it; the executor's error otherwise.
foundation::Result<onnx_exec::Model> load_model(std::span<const std::uint8_t> bytes, std::vector<std::int64_t> shape);

// The five models, as bytes.
struct ModelBytes {
  std::span<const std::uint8_t> melspectrogram;
  std::span<const std::uint8_t> embedding;
  std::array<std::span<const std::uint8_t>, 3> classifiers;  // in model_names() order
};
// The models built into the program.
ModelBytes embedded_models();

using Scores = std::vector<std::pair<std::string_view, float>>;

class WakePipeline {
 public:
  // Loads the embedded models and primes the embedding buffer.
  static foundation::Result<WakePipeline> create();
  static foundation::Result<WakePipeline> create(const ModelBytes& models);
  // The same from five byte strings (stand-in models in tests).
  static foundation::Result<WakePipeline> create(std::string_view melspectrogram, std::string_view embedding,
                                                 std::string_view hey_torvex, std::string_view hey_dj,
                                                 std::string_view torvex_mane);

  WakePipeline(WakePipeline&&) noexcept;
  WakePipeline& operator=(WakePipeline&&) noexcept;
  ~WakePipeline();

  // Exactly 1280 samples; the scores in classifier order. The first five
  // chunks after creation or reset score 0.0.
  foundation::Result<Scores> process_chunk(std::span<const float> chunk);
  // 76 x 32 mel values in, 96 embedding values out.
  foundation::Result<std::vector<float>> run_embedding(std::span<const float> window);
  // Back to the start state, models kept.
  void reset();

  // For tests and benchmarks.
  std::size_t mel_frames() const;
  std::size_t embeddings() const;
  std::size_t priming_embeddings() const;
  std::uint32_t chunk_count() const;
  std::size_t mel_capacity_frames() const;
  std::size_t embedding_capacity() const;

  struct State;

 private:
  explicit WakePipeline(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The priming noise: xorshift64* from 0x9E3779B97F4A7C15, each value
// reduced modulo 2000 minus 1000.
std::vector<float> priming_noise(std::size_t count);

class MicResampler {
 public:
  explicit MicResampler(double input_rate);
  // Consumes `input` and appends the 16000 Hz samples to `output`.
  void process(std::span<const float> input, std::vector<float>& output);

  const std::array<float, 63>& taps() const { return taps_; }
  double cutoff() const { return cutoff_; }
  double step() const { return step_; }
  std::size_t pending() const { return pending_.size(); }

 private:
  std::array<float, 63> taps_{};
  double cutoff_ = 0.0;
  double step_ = 1.0;
  double position_ = 0.0;
  std::vector<float> pending_;
};

// The end of a spoken command, from the levels (RMS, 16-bit scale) of its
// 80 ms chunks: at least 7 chunks, then 12 quiet ones in a row (below
// max(2.5 x the first chunk's level, 90)), at most 125.
class CommandEndpointer {
 public:
  // True when the command is over with this chunk.
  bool push(float level);
  std::uint32_t chunks() const { return chunks_; }
  std::optional<float> noise_floor() const { return floor_; }
  std::uint32_t quiet_ms() const { return quiet_ms_; }

 private:
  std::uint32_t chunks_ = 0;
  std::optional<float> floor_;
  std::uint32_t quiet_ms_ = 0;
};

// The root mean square of a chunk.
float chunk_level(std::span<const float> chunk);

// The speech-to-text program: the setting "stt.cli_path", $TORVEX_STT_CLI,
// "../libexec/torvex-dj/torvex-stt" from the executable's folder, then
// "torvex-stt" beside it; the first that names an existing file. None
// when none does.
std::optional<std::filesystem::path> stt_cli_path();

// Writes the command (16000 Hz, 16-bit scale) to "torvex-wake-cmd-<pid>.wav"
// in the announcer's private work folder (0600, created afresh) and runs
// `program` on it with the file as its one argument: the standard output
// (at most 1 MiB) trimmed is the transcript. Fails with "stt cli exited "
// and the status, "stt cli timed out after 30s", "stt cli spawn: ...", or
// "stt cli stopped" when `stop` turns true meanwhile (checked every 50 ms).
// The file is deleted after the program has run.
foundation::Result<std::string> stt_transcribe(const std::filesystem::path& program, std::span<const float> samples,
                                               const std::atomic<bool>* stop = nullptr);
// The command file's path for this process.
foundation::Result<std::filesystem::path> command_wav_path();

// The listener's published status.
struct WakeStatus {
  std::optional<std::string> device;
  std::optional<std::string> last_model;
  std::optional<std::string> last_transcript;
  std::optional<std::string> error;
  std::string_view phase;  // "", "listening", "capturing", "transcribing"
  std::uint64_t fire_seq = 0;
  std::uint64_t transcript_seq = 0;
  float threshold = kDefaultThreshold;
  float last_score = 0.0f;
  bool running = false;
  bool suspended = false;
};

// Starts the listener with the threshold (kept in 0.5..0.99), or only sets
// the threshold of a running one. Fails "cannot spawn wake detector: ...".
foundation::Result<void> start(float threshold);
// Stops the listener and waits for its thread.
void stop();
void suspend();
void resume();
WakeStatus status();
// Under the status lock: running false, phase empty, error set.
void set_error(std::string text);

// The phrase that fires among the scores: the highest at or above the
// threshold, the later one on a tie; NaN never qualifies.
std::optional<std::pair<std::string_view, float>> choose(const Scores& scores, float threshold);

namespace test_hooks {
// The speech-to-text time limit from now on (30 s when zero).
void set_stt_time_limit(std::chrono::milliseconds limit);
// The models the listener loads from now on (the embedded ones when none).
void set_models(std::optional<ModelBytes> models);
// The input buffers the listener had dropped since it last opened its input
// (a listener too slow for its input) when its last command take ended:
// with any, the take has gaps.
std::uint64_t input_dropped_by_last_take();
// The chunks of audio the listeners of this process have scored so far,
// those heard while the decks were ducked too: how much a listener has
// heard, where what it heard should make nothing happen.
std::uint64_t chunks_scored();
}  // namespace test_hooks

}  // namespace torvex::wakeword
