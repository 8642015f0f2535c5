#pragma once

// Dictation's recogniser: speech from the microphone turned into the running
// transcript, on the device, with pocketsphinx's US English model.
//
// From the microphone up:
// - An input writes the device's first channel, at the device's rate, into
//   an AudioRing; its audio callback does nothing else. The microphone is
//   RtAudio's: the JACK client "torvex-dictation" (input port "inport 0",
//   connected to the capture ports of the server's system device) while a
//   JACK server answers, else PulseAudio's default source; never a raw ALSA
//   device. A WAV file can stand in for it.
// - The capture's recogniser thread "dictation" cuts the ring into buffers
//   of 1024 frames. Each buffer gives one level (its root mean square) and
//   goes through the resampler to 16000 Hz (libsoxr) into the decoder; the
//   decoder's hypothesis after it, when it differs from the last one, is the
//   new transcript. A pause in the speech ends nothing: the utterance runs
//   until the capture ends.
// - The decoder is loaded once, by the first capture that needs it (on the
//   caller's thread, which is never the UI's), and serves every capture.
//
// Threads: begin and end on one thread at a time (the caller's worker); the
// events on the recogniser thread, in order, until end returns.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/lockfree/spsc_queue.hpp>

#include "foundation/result.h"

namespace torvex::dictation {

inline constexpr std::size_t kBufferFrames = 1024;
inline constexpr double kDecoderRate = 16000.0;
inline constexpr const char* kClientName = "torvex-dictation";
inline constexpr std::string_view kNoRecognizer = "Speech recognizer unavailable for en-US.";
inline constexpr std::string_view kInputUnavailable = "Microphone unavailable: ";
inline constexpr std::chrono::milliseconds kInputStall{3000};

// The model folder (acoustic model "en-us", "en-us.lm.bin",
// "cmudict-en-us.dict"): the build's, or in builds with tests the folder in
// TORVEX_DJ_DICTATION_MODEL when that is set.
std::filesystem::path model_folder();

// Samples from one audio thread to one reader, lock-free. A push that finds
// the ring full keeps what fits and counts the rest as dropped.
class AudioRing {
 public:
  explicit AudioRing(std::size_t capacity);
  AudioRing(const AudioRing&) = delete;
  AudioRing& operator=(const AudioRing&) = delete;

  // Audio thread: never blocks, never allocates.
  void push(std::span<const float> samples) noexcept;
  // The input's own thread: the stream has failed with this text.
  void fail(std::string text);
  // Ends the reader's wait for good.
  void close() noexcept;

  // Reader: waits until `count` samples are waiting (true), or the ring is
  // closed or failed (false). When nothing is pushed for `stall` the ring
  // fails: the input has stopped (a JACK server that went away closes the
  // stream without a word).
  bool wait_for(std::size_t count, std::chrono::milliseconds stall = kInputStall);
  // Reader: takes up to out.size() samples; how many it took.
  std::size_t pop(std::span<float> out) noexcept;
  std::size_t available() const noexcept;
  std::size_t free_space() const noexcept;
  // The failure's text, once.
  std::optional<std::string> take_failure();
  std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  boost::lockfree::spsc_queue<float> samples_;
  // One release per push, close or failure.
  std::counting_semaphore<> ready_{0};
  std::atomic<bool> closed_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::uint64_t> dropped_{0};
  std::mutex failure_lock_;
  std::optional<std::string> failure_;
};

// The pocketsphinx decoder with the model folder's US English model.
class Decoder {
 public:
  // kNoRecognizer when a model file is missing or the decoder cannot be
  // made from them.
  static foundation::Result<std::unique_ptr<Decoder>> load(const std::filesystem::path& folder);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // An utterance: start, any number of process calls, finish.
  void start();
  void process(std::span<const std::int16_t> samples);
  // The best hypothesis so far (empty when none).
  std::string hypothesis();
  void finish();

  struct Handle;

 private:
  explicit Decoder(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// One capture's way from buffers at the input's rate to the decoder.
class Recognition {
 public:
  Recognition(Decoder& decoder, double input_rate);
  ~Recognition();
  Recognition(const Recognition&) = delete;
  Recognition& operator=(const Recognition&) = delete;

  struct Step {
    double rms = 0.0;
    // The new transcript, when this buffer changed it.
    std::optional<std::string> transcript;
  };
  // One buffer (kBufferFrames samples at the input's rate).
  Step feed(std::span<const float> buffer);

 private:
  Decoder& decoder_;
  struct Resampler;
  std::unique_ptr<Resampler> resampler_;
  std::vector<float> resampled_;
  std::vector<std::int16_t> pcm_;
  std::string transcript_;
};

// The root mean square of the samples; 0 for none.
double rms(std::span<const float> samples) noexcept;

// A running input: it writes into the ring it was opened with until it is
// destroyed, and answers its rate.
class Input {
 public:
  virtual ~Input() = default;
  virtual double rate() const = 0;
};

// Opens an input into the ring, or the reason it cannot (after which
// nothing of it is left).
using InputOpener = std::function<foundation::Result<std::unique_ptr<Input>>(std::shared_ptr<AudioRing> ring)>;

// The microphone as the header says. Failures carry RtAudio's text.
foundation::Result<std::unique_ptr<Input>> open_microphone(std::shared_ptr<AudioRing> ring);

// A WAV file in place of the microphone: its first channel at its rate,
// then silence, in buffers of kBufferFrames; paced as the file's own time
// passes, or as fast as the ring takes it.
InputOpener wav_input(std::filesystem::path file, bool paced = true);

struct Events {
  // The transcript so far.
  std::function<void(const std::string& text)> transcript;
  // The root mean square of one buffer.
  std::function<void(double rms)> level;
  // The input failed; the capture stops feeding.
  std::function<void(const std::string& text)> error;
};

struct Options {
  std::filesystem::path model = model_folder();
  InputOpener input = &open_microphone;
  // Samples the ring holds (about 5 s at 48 kHz).
  std::size_t ring_capacity = std::size_t{1} << 18;
};

// Captures, one at a time, over the one decoder.
class Capture {
 public:
  explicit Capture(Options options = {});
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Loads the decoder if need be, opens the input and starts the recogniser
  // thread; kNoRecognizer, or kInputUnavailable and the input's text, when
  // it cannot (nothing is left running then). A running capture is ended
  // first.
  std::optional<std::string> begin(Events events);
  // Closes the input and waits for the recogniser thread; no event comes
  // once this returns. Nothing when nothing runs.
  void end();
  bool running() const { return recognizer_.joinable(); }

 private:
  Options options_;
  std::unique_ptr<Decoder> decoder_;
  std::shared_ptr<AudioRing> ring_;
  std::unique_ptr<Input> input_;
  std::thread recognizer_;
};

}  // namespace torvex::dictation
