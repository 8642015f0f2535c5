/*
 * Opens the default microphone on JACK or, when no JACK server is found, on PulseAudio, and
 * carries its sound to the listener as mono float buffers. An audio layer's thread runs
 * gather_period or on_pulse_audio, which hand vectors to Channel::offer; the listener takes them
 * with Channel::pop and frees them. The channel is shared by stream and listener, while the state
 * behind a callback's raw pointer must live until its client or stream is closed. Both backends
 * finish all setup before they start the flow of audio, because callbacks may run from that moment
 * on.
 */
#include "wakeword/input.h"

#include <jack/jack.h>
#include <pulse/simple.h>

#include <RtAudio.h>

#include <atomic>

#include "jack_client/jack_client.h"

namespace torvex::wakeword::input {

using foundation::Error;
using foundation::Result;

// The queue holds raw pointers, so buffers nobody popped are freed here.
Channel::~Channel() {
  std::vector<float>* left = nullptr;
  while (buffers_.pop(left)) delete left;
}

void Channel::offer(std::vector<float>&& buffer) noexcept {
  // After close a buffer is discarded without counting as dropped.
  if (closed_.load(std::memory_order_acquire)) return;
  std::vector<float>* item = nullptr;
  try {
    item = new std::vector<float>(std::move(buffer));
  } catch (...) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // The queue takes only the pointer, so on a full queue the buffer still belongs to this call and
  // must be deleted here.
  if (!buffers_.push(item)) {
    delete item;
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Released only after the push, so that a permit taken in pop finds its buffer already queued.
  ready_.release();
}

// Buffers queued before a close are still delivered, since each has its own permit. The permit
// added by close has no buffer behind it: the inner pop then fails and the answer is Closed.
// Without a permit the full wait passes first, and `out` is left untouched.
Channel::Pop Channel::pop(std::chrono::milliseconds wait, std::vector<float>& out) {
  if (ready_.try_acquire_for(wait)) {
    std::vector<float>* item = nullptr;
    if (buffers_.pop(item)) {
      out = std::move(*item);
      delete item;
      return Pop::Buffer;
    }
  }
  return closed_.load(std::memory_order_acquire) ? Pop::Closed : Pop::Timeout;
}

void Channel::close() {
  // The flag must be set before the permit is released; a listener woken by it would otherwise
  // read the old flag and report Timeout.
  closed_.store(true, std::memory_order_release);
  ready_.release();
}

namespace {

// ---- JACK ------------------------------------------------------------------

// The server's periods are short (128 frames on the test server): they are
// gathered into buffers of at least this many frames, so that the channel's
// 64 buffers hold more than a second of audio.
constexpr std::size_t kGatherFrames = 1024;

struct JackInput {
  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;
  std::shared_ptr<Channel> channel;
  std::function<void(std::string)> on_error;
  // Set by the first shutdown notice, so that on_error is called at most once.
  std::atomic<bool> gone{false};
  std::vector<float> gathered;  // the process thread's alone
};

// Collects periods until 1024 frames are there, then offers them as one buffer. With periods of
// 128 frames the eighth completes a buffer; a period of 2048 goes out by itself.
int gather_period(jack_nframes_t frames, void* arg) noexcept {
  auto& shared = *static_cast<JackInput*>(arg);
  const auto* in = static_cast<const float*>(jack_port_get_buffer(shared.port, frames));
  try {
    // Fewer than 1024 frames are waiting here, so this capacity takes any period of this size
    // without reallocating. It allocates only at first or when the period has grown.
    if (shared.gathered.capacity() < kGatherFrames + frames) shared.gathered.reserve(kGatherFrames + frames);
    shared.gathered.insert(shared.gathered.end(), in, in + frames);
    if (shared.gathered.size() >= kGatherFrames) {
      std::vector<float> buffer;
      buffer.reserve(kGatherFrames + frames);
      // The swap leaves the newly reserved, empty vector in `gathered`, ready for the next period.
      buffer.swap(shared.gathered);
      shared.channel->offer(std::move(buffer));
    }
  } catch (...) {
    // No memory for the buffer: the period is lost.
    shared.gathered.clear();
  }
  return 0;
}

void mark_gone(void* arg) noexcept {
  auto& shared = *static_cast<JackInput*>(arg);
  if (shared.gone.exchange(true)) return;
  if (shared.on_error) shared.on_error("the JACK server shut the stream down");
}

// The library's callbacks (see jack_client::uncancelled).
int on_process(jack_nframes_t frames, void* arg) {
  return jack_client::uncancelled([&]() noexcept { return gather_period(frames, arg); });
}

void on_shutdown(void* arg) {
  jack_client::uncancelled([&]() noexcept { mark_gone(arg); });
}

// Clearing the pointer makes a second call do nothing, so the failure paths and the cleanup
// handler may both come here.
void close_jack(JackInput& shared) noexcept {
  if (shared.client == nullptr) return;
  jack_client::close_client(shared.client);
  shared.client = nullptr;
}

class JackStream final : public Stream {
 public:
  JackStream(std::shared_ptr<JackInput> shared, Device device) : shared_(std::move(shared)), device_(std::move(device)) {}
  ~JackStream() override {
    // The work holds its own reference to the shared state, so the callbacks' argument stays valid
    // until the client is closed, even if this stream is gone by then.
    auto closed = jack_client::run([shared = shared_] { close_jack(*shared); });
    (void)closed;  // a server that does not answer keeps the client; the worker closes it when it can
  }
  const Device& device() const override { return device_; }

 private:
  std::shared_ptr<JackInput> shared_;
  Device device_;
};

// With both flags false the client is active and connected, and `device` is filled in.
struct JackOpen {
  bool no_server = false;
  bool no_device = false;
  Device device;
};

// The answer has three layers. An outer nullopt means no server, and the caller tries PulseAudio.
// An error, or a result holding an empty optional (a server without a capture port), is final.
std::optional<Result<std::optional<std::unique_ptr<Stream>>>> open_jack(std::shared_ptr<Channel> channel,
                                                                        std::function<void(std::string)> on_error) {
  auto shared = std::make_shared<JackInput>();
  shared->channel = std::move(channel);
  shared->on_error = std::move(on_error);
  auto opened = jack_client::call<JackOpen>(
      [shared]() -> Result<JackOpen> {
        shared->client = jack_client::open_client("torvex-wake");
        if (shared->client == nullptr) return JackOpen{true, false, {}};
        auto fail = [&](Error error) -> Result<JackOpen> {
          close_jack(*shared);
          return error;
        };
        // Seen from JACK a microphone is an output: physical capture ports send sound into the
        // graph.
        const char** sources =
            jack_get_ports(shared->client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | JackPortIsPhysical);
        // The name is copied before the array is freed.
        std::string source = sources != nullptr && sources[0] != nullptr ? sources[0] : "";
        if (sources != nullptr) jack_free(sources);
        if (source.empty()) {
          close_jack(*shared);
          return JackOpen{false, true, {}};
        }
        Device device;
        // "system:capture_1" gives "system"; a name without a colon is kept whole.
        device.name = source.substr(0, source.find(':'));
        if (device.name.empty()) device.name = "unknown input";
        device.channels = 1;
        device.sample_rate = static_cast<double>(jack_get_sample_rate(shared->client));
        if (device.sample_rate <= 0.0) return fail(Error("input config: the JACK server reports no sample rate"));
        // Registered before the callback is set, because gather_period reads the port in each
        // period.
        shared->port = jack_port_register(shared->client, "inport 0", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (shared->port == nullptr) return fail(Error("input stream: register port inport 0"));
        if (jack_set_process_callback(shared->client, &on_process, shared.get()) != 0) {
          return fail(Error("input stream: set the process callback"));
        }
        jack_on_shutdown(shared->client, &on_shutdown, shared.get());
        if (jack_activate(shared->client) != 0) return fail(Error("input stream start: the JACK server refused the stream"));
        // Connecting comes after activation, as JACK refuses to connect ports of an inactive
        // client. EEXIST means the connection already stands, which counts as success.
        const int rc = jack_connect(shared->client, source.c_str(), jack_port_name(shared->port));
        if (rc != 0 && rc != EEXIST) return fail(Error("input stream start: connect " + source));
        return JackOpen{false, false, device};
      },
      [shared](Result<JackOpen>&) { close_jack(*shared); });
  if (!opened) {
    if (opened.error().message() == jack_client::kNotResponding) {
      return Result<std::optional<std::unique_ptr<Stream>>>(Error("input stream", opened.error()));
    }
    return Result<std::optional<std::unique_ptr<Stream>>>(opened.error());
  }
  if (opened->no_server) return std::nullopt;
  if (opened->no_device) return Result<std::optional<std::unique_ptr<Stream>>>(std::optional<std::unique_ptr<Stream>>());
  return Result<std::optional<std::unique_ptr<Stream>>>(
      std::optional<std::unique_ptr<Stream>>(std::make_unique<JackStream>(shared, opened->device)));
}

// ---- PulseAudio through RtAudio -------------------------------------------

struct PulseShared {
  std::shared_ptr<Channel> channel;
  unsigned channels = 1;
};

// Averages the interleaved channels of each frame: a stereo pair of 0.5 and 0.1 becomes 0.3.
// Returning 0 keeps the stream running, also when there was no input.
int on_pulse_audio(void*, void* input, unsigned int frames, double, RtAudioStreamStatus, void* arg) {
  auto& shared = *static_cast<PulseShared*>(arg);
  if (input == nullptr) return 0;
  const auto* in = static_cast<const float*>(input);
  try {
    std::vector<float> mono(frames);
    for (unsigned f = 0; f < frames; ++f) {
      float sum = 0.0f;
      for (unsigned c = 0; c < shared.channels; ++c) sum += in[f * shared.channels + c];
      mono[f] = sum / static_cast<float>(shared.channels);
    }
    shared.channel->offer(std::move(mono));
  } catch (...) {
  }
  return 0;
}

// RtAudio's error callback takes no context: the one stream's reporter.
std::mutex pulse_error_lock;
// Guarded by pulse_error_lock and replaced by each open_pulse before it opens its stream, so
// errors during the opening are reported too.
std::function<void(std::string)> pulse_error_reporter;

void on_pulse_error(RtAudioError::Type, const std::string& text) {
  std::lock_guard guard(pulse_error_lock);
  if (pulse_error_reporter) pulse_error_reporter(text);
}

class PulseStream final : public Stream {
 public:
  PulseStream(std::unique_ptr<RtAudio> audio, std::unique_ptr<PulseShared> shared, Device device)
      : audio_(std::move(audio)), shared_(std::move(shared)), device_(std::move(device)) {}
  ~PulseStream() override {
    // Closed here explicitly, since members are destroyed in reverse order and shared_, the
    // callback's argument, would go before audio_.
    try {
      if (audio_->isStreamOpen()) audio_->closeStream();
    } catch (...) {
    }
  }
  const Device& device() const override { return device_; }

 private:
  std::unique_ptr<RtAudio> audio_;
  std::unique_ptr<PulseShared> shared_;
  Device device_;
};

// Tries a short recording on the default source. A failure makes open_pulse answer "no device"
// instead of an error.
bool pulse_server_answers() {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 16000, 1};
  int error = 0;
  pa_simple* probe = pa_simple_new(nullptr, "torvex-wake", PA_STREAM_RECORD, nullptr, "probe", &spec, nullptr, nullptr, &error);
  if (probe == nullptr) return false;
  pa_simple_free(probe);
  return true;
}

Result<std::optional<std::unique_ptr<Stream>>> open_pulse(std::shared_ptr<Channel> channel,
                                                          std::function<void(std::string)> on_error) {
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  if (std::find(apis.begin(), apis.end(), RtAudio::LINUX_PULSE) == apis.end() || !pulse_server_answers()) {
    return std::optional<std::unique_ptr<Stream>>();
  }
  auto shared = std::make_unique<PulseShared>();
  shared->channel = std::move(channel);
  Device device;
  // Declared after `shared`, so on an early return the audio object is destroyed first, while the
  // callback's argument still exists.
  std::unique_ptr<RtAudio> audio;
  try {
    audio = std::make_unique<RtAudio>(RtAudio::LINUX_PULSE);
    if (audio->getDeviceCount() == 0) return std::optional<std::unique_ptr<Stream>>();
    const unsigned int id = audio->getDefaultInputDevice();
    const RtAudio::DeviceInfo info = audio->getDeviceInfo(id);
    if (!info.probed || info.inputChannels == 0) return Error("input config: the default input reports no channels");
    device.name = info.name.empty() ? "unknown input" : info.name;
    device.channels = info.inputChannels;
    device.sample_rate = info.preferredSampleRate > 0 ? info.preferredSampleRate : 48000.0;
  } catch (const std::exception& e) {
    return Error(std::string("input config: ") + e.what());
  }
  // The callback divides by this count and uses it as the stride, so it must equal the nChannels
  // requested below.
  shared->channels = device.channels;
  {
    std::lock_guard guard(pulse_error_lock);
    pulse_error_reporter = std::move(on_error);
  }
  try {
    RtAudio::StreamParameters parameters;
    parameters.deviceId = audio->getDefaultInputDevice();
    parameters.nChannels = device.channels;
    RtAudio::StreamOptions options;
    options.streamName = "torvex-wake";
    unsigned int frames = 512;
    // The pointer stays valid when `shared` moves into the PulseStream, as only its owner changes.
    audio->openStream(nullptr, &parameters, RTAUDIO_FLOAT32, static_cast<unsigned int>(device.sample_rate), &frames,
                      &on_pulse_audio, shared.get(), &options, &on_pulse_error);
  } catch (const std::exception& e) {
    return Error(std::string("input stream: ") + e.what());
  }
  try {
    audio->startStream();
  } catch (const std::exception& e) {
    return Error(std::string("input stream start: ") + e.what());
  }
  return std::optional<std::unique_ptr<Stream>>(
      std::make_unique<PulseStream>(std::move(audio), std::move(shared), std::move(device)));
}

}  // namespace

Result<std::optional<std::unique_ptr<Stream>>> open_default(std::shared_ptr<Channel> channel,
                                                            std::function<void(std::string)> on_error) {
  // Passed as copies, because PulseAudio still needs both when no JACK server is found.
  if (auto jack = open_jack(channel, on_error)) return std::move(*jack);
  return open_pulse(std::move(channel), std::move(on_error));
}

}  // namespace torvex::wakeword::input
