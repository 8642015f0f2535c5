#include "audio_engine/output_stream.h"

#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "audio_engine/jack_output.h"
#include "audio_engine/realtime_engine.h"
#include "foundation/log.h"
#include "foundation/thread.h"
#include "foundation/worker_group.h"
#include "jack_client/jack_client.h"

namespace torvex::audio_engine {

using foundation::Error;
using foundation::Result;

std::optional<std::string> DeviceNameSlot::get() {
  auto guard = mutex.lock();
  if (mutex.poisoned()) return std::nullopt;
  return name;
}

void DeviceNameSlot::set(std::optional<std::string> value) {
  auto guard = mutex.lock();
  name = std::move(value);
}

namespace {

// RtAudio reports errors through a plain function pointer without a context.
// Calls made on a control thread (open, start, device queries) collect their
// error text here, so the caller can return it; errors raised later on an
// audio thread have no collector and are written to standard error.
thread_local std::string* t_error_sink = nullptr;

class ErrorCollector {
 public:
  ErrorCollector() : previous_(t_error_sink) { t_error_sink = &text_; }
  ~ErrorCollector() { t_error_sink = previous_; }
  ErrorCollector(const ErrorCollector&) = delete;
  ErrorCollector& operator=(const ErrorCollector&) = delete;
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
  std::string* previous_;
};

void on_layer_error(RtAudioError::Type type, const std::string& text) {
  if (t_error_sink != nullptr) {
    if (type != RtAudioError::WARNING || t_error_sink->empty()) *t_error_sink = text;
    return;
  }
  // Warnings (an ALSA under-run, say) can repeat every buffer: only the first
  // of the process is written. Errors end the stream, so each comes once.
  static std::atomic<bool> warned{false};
  if (type == RtAudioError::WARNING && warned.exchange(true)) return;
  foundation::log_tagged("audio", "output stream error: " + text);
}

std::string layer_message(const std::string& collected, const char* fallback) {
  return collected.empty() ? std::string(fallback) : collected;
}

}  // namespace

namespace detail {

// The engine's side of a stream: its render core and the render path every
// back end calls.
struct StreamState final : OutputRenderer {
  StreamState(StreamWiring wiring, bool cue)
      : core(std::move(wiring.params), std::move(wiring.effects), std::move(wiring.commands), std::move(wiring.drop_tx),
             std::move(wiring.cells), std::move(wiring.log), std::move(wiring.capture_tap), wiring.generation),
        backend_underflows(wiring.backend_underflows ? std::move(wiring.backend_underflows)
                                                     : std::make_shared<std::atomic<std::uint64_t>>(0)),
        is_cue(cue) {}

  // Stop the callbacks before the core they use goes away.
  ~StreamState() { stream.reset(); }

  // Audio thread. The device buffer is rendered in sub-blocks of at most 128
  // frames, so a layer that grants a larger buffer changes nothing about the
  // engine's timing.
  void render(float* out, std::uint32_t frames, std::uint16_t channels, bool underflow) noexcept override {
    if (underflow) backend_underflows->fetch_add(1, std::memory_order_relaxed);
    std::size_t done = 0;
    while (done < frames) {
      const std::size_t block = std::min<std::size_t>(kBufferFrames, frames - done);
      core.render_interleaved_f32(std::span<float>(out + done * channels, block * channels), channels, is_cue);
      done += block;
    }
  }

  RenderCore core;
  std::shared_ptr<std::atomic<std::uint64_t>> backend_underflows;
  std::unique_ptr<BackendStream> stream;
  bool is_cue = false;
};

}  // namespace detail

namespace {

// A stream of the system's audio layer.
class RtAudioStream final : public BackendStream {
 public:
  explicit RtAudioStream(OutputRenderer& target) : renderer(target) {}

  ~RtAudioStream() override {
    try {
      ErrorCollector quiet;
      // abortStream, not stopStream: a stop waits for the callback to
      // drain, which never comes when the device went away.
      if (audio && audio->isStreamOpen()) {
        if (audio->isStreamRunning()) audio->abortStream();
        audio->closeStream();
      }
    } catch (...) {}
  }

  Result<void> start() override {
    ErrorCollector errors;
    try {
      audio->startStream();
    } catch (const RtAudioError& e) {
      return Error(e.getMessage());
    }
    if (!audio->isStreamRunning()) return Error(layer_message(errors.text(), "the stream did not start"));
    return {};
  }

  std::uint16_t channels() const noexcept override { return channel_count; }
  std::uint32_t buffer_frames() const noexcept override { return granted_frames; }
  std::string api_name() const override { return audio ? RtAudio::getApiName(audio->getCurrentApi()) : std::string(); }

  std::unique_ptr<RtAudio> audio;
  OutputRenderer& renderer;
  std::uint16_t channel_count = 2;
  std::uint32_t granted_frames = static_cast<std::uint32_t>(kBufferFrames);
};

// Audio thread: hands the device buffer to the engine's render path.
int render_callback(void* output, void* /*input*/, unsigned int frames, double /*time*/, RtAudioStreamStatus status,
                    void* user) {
  auto* stream = static_cast<RtAudioStream*>(user);
  stream->renderer.render(static_cast<float*>(output), frames, stream->channel_count,
                          (status & RTAUDIO_OUTPUT_UNDERFLOW) != 0);
  return 0;
}

// The index of the device, or an error. Devices that cannot be probed are skipped.
Result<unsigned int> choose_device(RtAudio& audio, const std::optional<std::string>& name) {
  ErrorCollector errors;
  try {
    const unsigned int count = audio.getDeviceCount();
    if (name) {
      for (unsigned int i = 0; i < count; ++i) {
        RtAudio::DeviceInfo info;
        try {
          info = audio.getDeviceInfo(i);
        } catch (const RtAudioError&) {
          continue;
        }
        if (!info.probed || info.outputChannels == 0) continue;
        if (info.name == *name) return i;
      }
      if (!errors.text().empty() && count == 0) return Error(errors.text());
      return Error("output device not found: " + *name);
    }
    if (count == 0) return Error("no default output device available");
    const unsigned int index = audio.getDefaultOutputDevice();
    if (index >= count) return Error("no default output device available");
    return index;
  } catch (const RtAudioError& e) {
    return Error(e.getMessage());
  }
}

}  // namespace

OutputStream::OutputStream() = default;
OutputStream::OutputStream(std::unique_ptr<detail::StreamState> state) : state_(std::move(state)) {}
OutputStream::OutputStream(OutputStream&&) noexcept = default;
OutputStream& OutputStream::operator=(OutputStream&&) noexcept = default;
OutputStream::~OutputStream() = default;

Result<void> OutputStream::start() {
  if (!state_ || !state_->stream) return Error("output stream was not built");
  return state_->stream->start();
}

std::uint16_t OutputStream::channels() const noexcept {
  return state_ && state_->stream ? state_->stream->channels() : 0;
}
std::uint32_t OutputStream::device_buffer_frames() const noexcept {
  return state_ && state_->stream ? state_->stream->buffer_frames() : 0;
}
std::string OutputStream::api_name() const {
  return state_ && state_->stream ? state_->stream->api_name() : std::string();
}

namespace {

// RtAudio on the first of its APIs, other than JACK (which the JACK back end
// serves itself), that sees an output device; the last one tried when none
// does.
std::unique_ptr<RtAudio> make_layer() {
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  std::unique_ptr<RtAudio> layer;
  for (RtAudio::Api api : apis) {
    if (api == RtAudio::UNIX_JACK || api == RtAudio::RTAUDIO_DUMMY) continue;
    layer = std::make_unique<RtAudio>(api);
    if (layer->getDeviceCount() > 0) break;
  }
  if (!layer) layer = std::make_unique<RtAudio>(RtAudio::RTAUDIO_DUMMY);
  return layer;
}

// One attempt on a fresh instance of the layer (its API is chosen when it is
// made, from the devices it sees at that moment).
Result<std::uint32_t> open_on_device(RtAudioStream& state, const std::optional<std::string>& device_name, bool is_cue,
                                     DeviceNameSlot* name_slot) {
  try {
    ErrorCollector quiet;
    state.audio = make_layer();
  } catch (const RtAudioError& e) {
    return Error(e.getMessage()).context("open the audio output layer");
  }
  RtAudio& audio = *state.audio;

  auto index = choose_device(audio, device_name);
  if (!index) return index.error();

  RtAudio::DeviceInfo info;
  {
    ErrorCollector errors;
    try {
      info = audio.getDeviceInfo(*index);
    } catch (const RtAudioError& e) {
      if (name_slot) name_slot->set(std::string());
      return Error(e.getMessage());
    }
    if (name_slot) name_slot->set(info.probed ? info.name : std::string());
    if (!info.probed) return Error(layer_message(errors.text(), "the device's output configuration cannot be read"));
  }

  state.channel_count = stream_channel_count(info.outputChannels);
  const std::uint32_t native_rate =
      info.preferredSampleRate != 0 ? info.preferredSampleRate : static_cast<std::uint32_t>(kEngineSampleRate);

  RtAudio::StreamParameters parameters;
  parameters.deviceId = *index;
  parameters.nChannels = state.channel_count;
  parameters.firstChannel = 0;
  RtAudio::StreamOptions options;
  options.streamName = is_cue ? "torvex-cue" : "torvex";
  options.numberOfBuffers = 2;
  unsigned int buffer_frames = static_cast<unsigned int>(kBufferFrames);
  {
    ErrorCollector errors;
    try {
      audio.openStream(&parameters, nullptr, RTAUDIO_FLOAT32, kEngineSampleRate, &buffer_frames, &render_callback,
                       &state, &options, &on_layer_error);
    } catch (const RtAudioError& e) {
      return Error("build float output stream", Error(e.getMessage()));
    }
    if (!audio.isStreamOpen()) {
      return Error("build float output stream", Error(layer_message(errors.text(), "the stream did not open")));
    }
  }
  state.granted_frames = buffer_frames;
  return native_rate;
}

// The system's audio layer: a JACK server while one answers, else RtAudio.
class SystemBackend final : public OutputBackend {
 public:
  Result<OpenedOutput> open(const StreamRequest& request, OutputRenderer& renderer) override {
    if (auto on_jack = open_jack_output(request, renderer)) return std::move(*on_jack);
    auto stream = std::make_unique<RtAudioStream>(renderer);
    auto opened = open_on_device(*stream, request.device_name, request.is_cue, request.device_name_slot);
    if (!opened) return opened.error();
    return OpenedOutput{std::move(stream), *opened};
  }

  Result<std::vector<AudioDeviceInfo>> list_devices() override { return list_output_devices(); }
};

}  // namespace

std::shared_ptr<OutputBackend> system_output_backend() {
  // Never destroyed, like the engine that uses it.
  static auto* backend = new std::shared_ptr<OutputBackend>(std::make_shared<SystemBackend>());  // NOLINT
  return *backend;
}

Result<BuiltStream> build_stream(OutputBackend& backend, const std::optional<std::string>& device_name, bool is_cue,
                                 StreamWiring wiring) {
  // The slot outlives the wiring, which the render core takes apart.
  auto name_slot = wiring.device_name;
  auto state = std::make_unique<detail::StreamState>(std::move(wiring), is_cue);
  auto opened = backend.open(StreamRequest{device_name, is_cue, name_slot.get()}, *state);
  if (!opened) return opened.error();
  state->stream = std::move(opened->stream);
  return BuiltStream{OutputStream(std::move(state)), opened->native_sample_rate};
}

Result<BuiltStream> build_stream(const std::optional<std::string>& device_name, bool is_cue, StreamWiring wiring) {
  return build_stream(*system_output_backend(), device_name, is_cue, std::move(wiring));
}

namespace {

Result<std::vector<AudioDeviceInfo>> scan_output_devices() {
  if (auto on_jack = list_jack_outputs()) return std::move(*on_jack);
  ErrorCollector errors;
  try {
    auto layer = make_layer();
    RtAudio& audio = *layer;
    const unsigned int count = audio.getDeviceCount();
    std::string default_name;
    if (count > 0) {
      const unsigned int index = audio.getDefaultOutputDevice();
      if (index < count) {
        try {
          auto info = audio.getDeviceInfo(index);
          if (info.probed && info.outputChannels > 0) default_name = info.name;
        } catch (const RtAudioError&) {}
      }
    }
    std::vector<AudioDeviceInfo> devices;
    for (unsigned int i = 0; i < count; ++i) {
      RtAudio::DeviceInfo info;
      bool readable = true;
      try {
        info = audio.getDeviceInfo(i);
      } catch (const RtAudioError&) {
        readable = false;
      }
      if (readable && info.probed && info.outputChannels == 0) continue;
      if (!readable || !info.probed) {
        // A device that does not answer its query may still be an output.
        devices.push_back({"Unknown output", false});
        continue;
      }
      devices.push_back({info.name, !default_name.empty() && info.name == default_name});
    }
    return devices;
  } catch (const RtAudioError& e) {
    return Error(e.getMessage());
  }
}

}  // namespace

Result<std::vector<AudioDeviceInfo>> list_output_devices() {
  using Outcome = Result<std::vector<AudioDeviceInfo>>;
  // The audio server calls' deadline: 5 s, longer in the test runs.
  const auto wait = jack_client::default_deadline();
  // The promise lives with the scan thread: a scan that outlasts the wait
  // finishes into a result nobody reads.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  // A scan blocks in the audio layer and cannot be cut short: an exit waits
  // for it at most the exit's limit, then leaves it (it holds only its
  // promise and the audio layer's own state).
  static auto* const scans = new foundation::WorkerGroup("output-device-scan");  // NOLINT: intentionally leaked
  try {
    const bool started = scans->start("output-device-scan", [promise](std::stop_token) {
      try {
        promise->set_value(scan_output_devices());
      } catch (...) {
        try {
          promise->set_value(Outcome(Error("output device scan failed")));
        } catch (...) {}
      }
    });
    if (!started) return Error("spawn output device scan", Error("the process is exiting"));
  } catch (const std::exception& e) {
    return Error("spawn output device scan", Error(e.what()));
  }
  if (future.wait_for(wait) != std::future_status::ready) {
    const auto ms = wait.count();
    const std::string waited = ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
    foundation::log_tagged("audio", "output device scan exceeded " + waited +
                                        " — some audio device is not responding (an orphaned dock or virtual "
                                        "driver is the usual cause). Returning an empty device list so the app "
                                        "stays usable; reconnect or quit that device's helper, then rescan.");
    return std::vector<AudioDeviceInfo>{};
  }
  return future.get();
}

Result<std::vector<AudioDeviceInfo>> list_output_devices(OutputBackend& backend) { return backend.list_devices(); }

StreamReleaser::~StreamReleaser() { finish(); }

void StreamReleaser::release(OutputStream stream) {
  {
    std::lock_guard lock(mutex_);
    if (!finished_) {
      bool running = thread_.joinable();
      if (!running) {
        try {
          thread_ = foundation::start_thread("torvex-stream-release", [this] { run(); });
          running = true;
        } catch (const std::exception&) {
          // No thread: the stream is released below, on this one.
        }
      }
      if (running) {
        waiting_.push_back(std::move(stream));
        wake_.notify_one();
        return;
      }
    }
  }
  stream = OutputStream();
}

void StreamReleaser::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !waiting_.empty() || finished_; });
    if (waiting_.empty()) return;
    OutputStream stream = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    // Stops the callbacks, closes the device, then frees the render core.
    stream = OutputStream();
    lock.lock();
  }
}

void StreamReleaser::finish() noexcept {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    wake_.notify_one();
    thread = std::move(thread_);
  }
  // The thread releases everything still waiting before it ends.
  if (thread.joinable()) thread.join();
}

}  // namespace torvex::audio_engine
