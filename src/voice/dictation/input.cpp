/*
 * Supplies the sources that fill a capture's ring: an RtAudio stream, tried on JACK and then on
 * PulseAudio, or a thread that plays out a WAV file. Both sit behind Input, and the owner ends a
 * source by dropping it. A failure to open comes back as a Result, while an error in a running
 * stream fails the ring and so ends its reader's wait. The slot for that second path names a
 * single ring, the one opened last.
 */
#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "dictation/dictation.h"
#include "foundation/close_on_exec.h"
#include "foundation/thread.h"
#include "jack_client/jack_client.h"
#include "wav_io/wav_io.h"

namespace torvex::dictation {

using foundation::Error;
using foundation::Result;

namespace {

// ---- the microphone through RtAudio ------------------------------------------------

// RtAudio reports errors through a function without a context. While a
// stream is opened the error goes to the opener (a thread-local slot);
// afterwards to the ring of the one open stream.
thread_local std::string* t_open_error = nullptr;
std::mutex stream_ring_lock;
// Weak, so the slot does not keep a finished capture's ring alive; an error that arrives after the
// ring is gone is dropped.
std::weak_ptr<AudioRing> stream_ring;

void on_stream_error(RtAudioError::Type type, const std::string& text) {
  if (t_open_error != nullptr) {
    // A WARNING fills the slot only while it is empty, so it cannot replace the text of an earlier
    // error.
    if (type != RtAudioError::WARNING || t_open_error->empty()) *t_open_error = text;
    return;
  }
  if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
  std::shared_ptr<AudioRing> ring;
  {
    // Held only to take a strong reference; fail, which has a lock of its own, runs outside it.
    std::lock_guard guard(stream_ring_lock);
    ring = stream_ring.lock();
  }
  if (ring) ring->fail(text);
}

int on_audio(void*, void* input, unsigned int frames, double, RtAudioStreamStatus, void* user) {
  // The stream has one channel, so frames is also the sample count. The raw pointer stays valid
  // because Stream holds the ring until its stream is closed.
  if (input != nullptr) static_cast<AudioRing*>(user)->push({static_cast<const float*>(input), frames});
  return 0;
}

bool compiled(RtAudio::Api api) {
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  return std::find(apis.begin(), apis.end(), api) != apis.end();
}

struct Stream {
  std::unique_ptr<RtAudio> audio;
  std::shared_ptr<AudioRing> ring;
  double rate = 0.0;
  // Closes in the body, while the ring member still exists, since the callback may push until
  // closeStream returns. An exception leaving a destructor would end the process, so it is
  // swallowed.
  ~Stream() {
    if (!audio) return;
    try {
      if (audio->isStreamOpen()) audio->closeStream();
    } catch (...) {
    }
  }
};

// The device of the API's that has a capture channel: JACK's "system" (the
// server's physical ports) before any other; the default input elsewhere.
unsigned int capture_device(RtAudio& audio, RtAudio::Api api) {
  const unsigned int count = audio.getDeviceCount();
  if (api != RtAudio::UNIX_JACK) return audio.getDefaultInputDevice();
  std::optional<unsigned int> first;
  // With device 0 lacking inputs, 1 a synth with outputs to capture and 2 named "system", the loop
  // notes 1 but returns 2; without "system" it returns 1.
  for (unsigned int id = 0; id < count; ++id) {
    const RtAudio::DeviceInfo info = audio.getDeviceInfo(id);
    if (!info.probed || info.inputChannels == 0) continue;
    if (info.name == "system") return id;
    if (!first) first = id;
  }
  return first.value_or(0);
}

// Opens and starts the stream on `api` (none: no JACK server answers), on
// the calling thread. The failure carries RtAudio's text.
Result<std::optional<std::unique_ptr<Stream>>> open_stream(RtAudio::Api api, const std::shared_ptr<AudioRing>& ring) {
  std::string error;
  t_open_error = &error;
  // Declared after error, so the slot is cleared before the string dies, and before stream, so
  // closing a half-opened stream still reports into the slot.
  struct Reset {
    ~Reset() { t_open_error = nullptr; }
  } reset;
  auto stream = std::make_unique<Stream>();
  stream->ring = ring;
  try {
    stream->audio = std::make_unique<RtAudio>(api);
    // RtAudio falls back to another API when the requested one is not compiled in, so the one it
    // chose is checked.
    if (stream->audio->getCurrentApi() != api) return Error("the audio layer is not available");
    // Its warnings would go to standard error; the failure that ends an
    // open is returned instead.
    stream->audio->showWarnings(false);
    if (api == RtAudio::UNIX_JACK) {
      // RtAudio's JACK device count is 0 exactly when no server answers.
      if (stream->audio->getDeviceCount() == 0) return std::optional<std::unique_ptr<Stream>>();
    }
    const unsigned int device = capture_device(*stream->audio, api);
    const RtAudio::DeviceInfo info = stream->audio->getDeviceInfo(device);
    RtAudio::StreamParameters parameters;
    parameters.deviceId = device;
    parameters.nChannels = 1;
    parameters.firstChannel = 0;
    RtAudio::StreamOptions options;
    options.streamName = kClientName;
    unsigned int rate = info.preferredSampleRate > 0 ? info.preferredSampleRate : 48000;
    // RtAudio may change this to the size it really uses. That does no harm, as the reader cuts
    // the ring into its own buffers.
    unsigned int frames = static_cast<unsigned int>(kBufferFrames);
    stream->audio->openStream(nullptr, &parameters, RTAUDIO_FLOAT32, rate, &frames, &on_audio, ring.get(), &options,
                              &on_stream_error);
    // With an error callback set, a failure can be reported there without a throw, so the stream's
    // state is tested as well.
    if (!stream->audio->isStreamOpen()) return Error(error.empty() ? "the stream did not open" : error);
    if (api == RtAudio::UNIX_JACK) foundation::close_sockets_on_exec();
    stream->rate = static_cast<double>(stream->audio->getStreamSampleRate());
    if (stream->rate <= 0.0) stream->rate = rate;
    {
      // Set before the start: the stream's own threads have no t_open_error, so their errors need
      // the ring from the first callback on.
      std::lock_guard guard(stream_ring_lock);
      stream_ring = ring;
    }
    stream->audio->startStream();
    if (!stream->audio->isStreamRunning()) return Error(error.empty() ? "the stream did not start" : error);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  return std::optional<std::unique_ptr<Stream>>(std::move(stream));
}

class Microphone final : public Input {
 public:
  // The rate is copied so that rate() need not touch the stream. It is read through stream_, which
  // is declared first and so already initialised; the parameter has been moved from by then.
  Microphone(std::shared_ptr<std::unique_ptr<Stream>> stream, bool on_jack)
      : stream_(std::move(stream)), on_jack_(on_jack), rate_((*stream_)->rate) {}
  ~Microphone() override {
    // JACK's client closes on the process's JACK lane; a server that does
    // not answer keeps it until the lane gets to it.
    if (on_jack_) {
      (void)jack_client::run([stream = stream_] { stream->reset(); });
    } else {
      stream_->reset();
    }
  }
  double rate() const override { return rate_; }

 private:
  std::shared_ptr<std::unique_ptr<Stream>> stream_;
  bool on_jack_;
  double rate_;
};

// ---- a WAV file --------------------------------------------------------------------

class WavInput final : public Input {
 public:
  WavInput(std::shared_ptr<AudioRing> ring, std::vector<float> samples, double rate, bool paced)
      : rate_(rate), stop_(std::make_shared<std::atomic<bool>>(false)) {
    thread_ = foundation::start_thread(
        "dictation-wav", [ring = std::move(ring), samples = std::move(samples), rate, paced, stop = stop_] {
          std::vector<float> buffer(kBufferFrames);
          const auto start = std::chrono::steady_clock::now();
          std::size_t at = 0;
          for (std::uint64_t n = 0; !stop->load(std::memory_order_acquire); ++n) {
            // For 2500 samples the takes are 1024, 1024 and 452, the last padded with 572 zeros.
            // After that take is 0 and each buffer is silence, until stop.
            const std::size_t take = at < samples.size() ? std::min(kBufferFrames, samples.size() - at) : 0;
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), take, buffer.begin());
            std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(take), buffer.end(), 0.0f);
            at += take;
            if (paced) {
              // Each deadline is counted from start, so late wakes do not add up. At 48000 Hz the
              // third buffer (n = 2) is due at 3 * 1024 / 48000 s = 64 ms, once its audio would
              // have been recorded.
              const double seconds = static_cast<double>((n + 1) * kBufferFrames) / rate;
              std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>(seconds)));
            } else {
              // Waiting for room keeps push from dropping samples. stop is tested here too,
              // because a ring that nobody reads any more would otherwise hold up the join in the
              // destructor.
              while (ring->free_space() < kBufferFrames && !stop->load(std::memory_order_acquire)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
            }
            ring->push(buffer);
          }
        });
  }
  ~WavInput() override {
    stop_->store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
  }
  double rate() const override { return rate_; }

 private:
  double rate_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<Input>> open_microphone(std::shared_ptr<AudioRing> ring) {
  if (compiled(RtAudio::UNIX_JACK)) {
    // The holder is shared by the opening job, the callback that empties it and the Microphone, so
    // the stream can be handed over or reset without the caller moving it.
    auto holder = std::make_shared<std::unique_ptr<Stream>>();
    auto opened = jack_client::call<bool>(
        [ring, holder]() -> Result<bool> {
          auto stream = open_stream(RtAudio::UNIX_JACK, ring);
          if (!stream) return stream.error();
          if (!*stream) return false;
          *holder = std::move(**stream);
          return true;
        },
        [holder](Result<bool>&) { holder->reset(); });
    // Only a false result, meaning no server, goes on to PulseAudio; a JACK server that answers
    // but cannot give a stream ends the attempt with its error.
    if (!opened) return opened.error();
    if (*opened) return std::unique_ptr<Input>(std::make_unique<Microphone>(holder, true));
  }
  if (!compiled(RtAudio::LINUX_PULSE)) return Error("no JACK server answers and PulseAudio is not built in");
  auto stream = open_stream(RtAudio::LINUX_PULSE, ring);
  if (!stream) return stream.error();
  if (!*stream) return Error("PulseAudio did not answer");
  auto holder = std::make_shared<std::unique_ptr<Stream>>(std::move(**stream));
  return std::unique_ptr<Input>(std::make_unique<Microphone>(holder, false));
}

InputOpener wav_input(std::filesystem::path file, bool paced) {
  // The file is read whole at each opening, not when the opener is made, so a missing or bad file
  // shows up as the capture's input error.
  return [file = std::move(file), paced](std::shared_ptr<AudioRing> ring) -> Result<std::unique_ptr<Input>> {
    auto wav = wav_io::read_wav(file);
    if (!wav) return wav.error();
    if (wav->channels == 0 || wav->sample_rate == 0) return Error(file.string() + ": no audio");
    std::vector<float> first(wav->frames());
    // Samples are interleaved: in a stereo file, frame 3 of the first channel is sample 6.
    for (std::size_t f = 0; f < first.size(); ++f) first[f] = wav->samples[f * wav->channels];
    try {
      return std::unique_ptr<Input>(
          std::make_unique<WavInput>(std::move(ring), std::move(first), static_cast<double>(wav->sample_rate), paced));
    } catch (const std::exception& e) {
      return Error(e.what());
    }
  };
}

}  // namespace torvex::dictation
