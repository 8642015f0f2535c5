/*
 * Plays the engine's audio through a JACK server and lists the clients it can play to. Opening
 * scans the server's input ports, groups them by owning client, picks one, registers output ports
 * and installs callbacks; a later start() activates the client and connects the ports. From then
 * on the process callback pulls interleaved frames from the renderer and spreads them over the
 * port buffers. The stream, the JACK callbacks and the worker jobs share one JackShared block,
 * held by shared pointers so that a job outrunning its caller still finds it. Teardown shuts the
 * render gate first and closes the client second.
 */
#include "audio_engine/jack_output.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "foundation/log.h"
#include "jack_client/jack_client.h"

namespace torvex::audio_engine {

using foundation::Error;
using foundation::Result;

namespace {

// The render calls in flight, and whether new ones may start. The callback
// enters and leaves without locking; shut() waits for the calls in flight.
class RenderGate {
 public:
  // Counts the caller in before looking at the old value's shut bit, so shut() cannot miss a call
  // that got past the check. A refused caller takes its count back and must not call leave().
  bool enter() noexcept {
    if (state_.fetch_add(1, std::memory_order_acquire) & kShut) {
      state_.fetch_sub(1, std::memory_order_release);
      return false;
    }
    return true;
  }
  void leave() noexcept { state_.fetch_sub(1, std::memory_order_release); }

  // Control thread. Once this returns no render call runs or follows.
  void shut() noexcept {
    // The bit goes in before the wait, so late callers turn back and the count can only drain.
    // With one call in flight the word reads 0x80000001, and the loop ends when it reads
    // 0x80000000. Nothing clears the bit: a shut gate stays shut.
    state_.fetch_or(kShut, std::memory_order_acq_rel);
    while ((state_.load(std::memory_order_acquire) & ~kShut) != 0) std::this_thread::yield();
  }

 private:
  // The top bit is the flag and the lower 31 bits count the calls in flight, so one atomic
  // operation covers both.
  static constexpr std::uint32_t kShut = 1u << 31;
  std::atomic<std::uint32_t> state_{0};
};

// The name of the client that owns a port ("system" of "system:playback_1").
std::string client_of(const char* port) {
  const char* colon = std::strchr(port, ':');
  return colon ? std::string(port, static_cast<std::size_t>(colon - port)) : std::string(port);
}

// The ports keep their full "client:port" names, the form jack_connect takes. One physical port is
// enough to make the whole device physical.
struct JackDevice {
  std::string name;
  std::vector<std::string> ports;
  bool physical = false;
};

// The server's output devices in port order. Inside jack_client::run.
std::vector<JackDevice> scan_devices(jack_client_t* client) {
  std::vector<JackDevice> devices;
  // Playback devices show up as input ports, because they take audio in from the server's point of
  // view. A null answer means no port matched and yields an empty list.
  const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
  if (ports == nullptr) return devices;
  const std::string own = jack_get_client_name(client);
  for (const char** p = ports; *p != nullptr; ++p) {
    std::string owner = client_of(*p);
    if (owner == own) continue;
    // Looks the owner up among all devices found so far, so a client's ports are grouped even if
    // another client's lie between them, and devices keep the order of their first port.
    auto it = std::find_if(devices.begin(), devices.end(), [&](const JackDevice& d) { return d.name == owner; });
    if (it == devices.end()) {
      devices.push_back(JackDevice{std::move(owner), {}, false});
      // push_back may move the vector's storage, so the iterator is taken afresh.
      it = std::prev(devices.end());
    }
    it->ports.emplace_back(*p);
    if (jack_port_t* port = jack_port_by_name(client, *p); port && (jack_port_flags(port) & JackPortIsPhysical)) {
      it->physical = true;
    }
  }
  // The array belongs to the JACK library and goes back through jack_free; the names were copied
  // into strings above.
  jack_free(static_cast<void*>(ports));
  return devices;
}

// Prefers the first device with a physical port, then the first of any kind, and answers null for
// an empty list. The pointer refers into the caller's vector and lasts only as long as that does.
const JackDevice* default_device(const std::vector<JackDevice>& devices) {
  auto physical = std::find_if(devices.begin(), devices.end(), [](const JackDevice& d) { return d.physical; });
  if (physical != devices.end()) return &*physical;
  return devices.empty() ? nullptr : &devices.front();
}

// What the JACK threads share with the stream. Owned by the stream and by
// any close still running on a worker, so it outlives both.
struct JackShared {
  jack_client_t* client = nullptr;
  std::vector<jack_port_t*> ports;
  // Entry i is the device port that ports[i] is connected to in start().
  std::vector<std::string> destinations;
  // Sized while opening, so that the process thread only overwrites entries and never allocates.
  std::vector<float*> port_buffers;
  std::vector<float> interleaved;
  std::uint32_t capacity_frames = 0;
  std::uint16_t channels = 2;
  // Not owned. It is used only between the gate's enter() and leave(), which is what lets its
  // owner drop it after shut().
  OutputRenderer* renderer = nullptr;
  RenderGate gate;
  std::atomic<bool> xrun{false};
  std::atomic<bool> server_gone{false};
  bool active = false;
};

// The server's process thread, once per period.
int process_period(jack_nframes_t frames, void* arg) noexcept {
  auto& shared = *static_cast<JackShared*>(arg);
  // The buffers are fetched anew each period, as JACK does not keep them valid between cycles, and
  // before the gate is tried, because the refused path needs them to write silence.
  for (std::size_t c = 0; c < shared.ports.size(); ++c) {
    shared.port_buffers[c] = static_cast<float*>(jack_port_get_buffer(shared.ports[c], frames));
  }
  if (!shared.gate.enter()) {
    for (float* buffer : shared.port_buffers) std::fill_n(buffer, frames, 0.0f);
    return 0;
  }
  const std::size_t channels = shared.channels;
  std::uint32_t done = 0;
  while (done < frames) {
    // A period of 5000 frames with room for 2048 is rendered as 2048, 2048 and 904.
    const std::uint32_t chunk = std::min(shared.capacity_frames, frames - done);
    // The exchange clears the xrun flag as it reads it, so one xrun is reported to one render
    // call, not to every piece of the period.
    shared.renderer->render(shared.interleaved.data(), chunk, shared.channels,
                            shared.xrun.exchange(false, std::memory_order_relaxed));
    for (std::size_t c = 0; c < channels; ++c) {
      float* out = shared.port_buffers[c] + done;
      // Frame f of channel c sits at f * channels + c: in stereo, the right sample of frame 3 is
      // number 7.
      for (std::uint32_t f = 0; f < chunk; ++f) out[f] = shared.interleaved[f * channels + c];
    }
    done += chunk;
  }
  shared.gate.leave();
  return 0;
}

// The server is going away: mark the stream dead. Closing it is its owner's
// business alone.
void mark_server_gone(void* arg) noexcept {
  auto& shared = *static_cast<JackShared*>(arg);
  // The exchange lets only the first notice through, so the loss is logged once.
  if (shared.server_gone.exchange(true)) return;
  foundation::log_tagged("audio", "output stream error: the JACK server shut the stream down");
}

// The library's callbacks (see jack_client::uncancelled).
int on_process(jack_nframes_t frames, void* arg) {
  return jack_client::uncancelled([&]() noexcept { return process_period(frames, arg); });
}

int on_xrun(void* arg) {
  return jack_client::uncancelled([&]() noexcept {
    static_cast<JackShared*>(arg)->xrun.store(true, std::memory_order_relaxed);
    return 0;
  });
}

void on_shutdown(void* arg) {
  jack_client::uncancelled([&]() noexcept { mark_server_gone(arg); });
}

// Inside jack_client::run, and on abandoned opens.
void close_client(JackShared& shared) noexcept {
  if (shared.client == nullptr) return;
  jack_client::close_client(shared.client);
  // The null marks the client as closed and turns a second call into a no-op.
  shared.client = nullptr;
}

class JackStream final : public BackendStream {
 public:
  explicit JackStream(std::shared_ptr<JackShared> shared) : shared_(std::move(shared)) {}

  ~JackStream() override {
    shared_->gate.shut();
    // The job captures its own reference to the shared state, which must outlive this stream if
    // the close is still running when the wait ends.
    auto closed = jack_client::run([shared = shared_] { close_client(*shared); });
    if (!closed) foundation::log_tagged("audio", "close output stream: " + closed.error().to_string());
  }

  Result<void> start() override {
    auto started = jack_client::call<bool>([shared = shared_]() -> Result<bool> {
      if (shared->server_gone.load()) return Error("the JACK server shut the stream down");
      // Activation comes before the connections because JACK connects ports only for an active
      // client. The process callback can therefore run before any port is connected.
      if (jack_activate(shared->client) != 0) return Error("the JACK server refused to start the stream");
      shared->active = true;
      std::size_t connected = 0;
      const std::size_t count = std::min(shared->ports.size(), shared->destinations.size());
      for (std::size_t i = 0; i < count; ++i) {
        const int rc = jack_connect(shared->client, jack_port_name(shared->ports[i]), shared->destinations[i].c_str());
        // EEXIST means the connection is already there, which serves as well as a new one. A
        // single connected port is enough for the start to succeed.
        if (rc == 0 || rc == EEXIST) ++connected;
      }
      if (connected == 0 && count > 0) return Error("connect the stream to the device's ports");
      return true;
    });
    if (!started) return started.error();
    return {};
  }

  std::uint16_t channels() const noexcept override { return shared_->channels; }
  std::uint32_t buffer_frames() const noexcept override { return granted_frames_; }
  std::string api_name() const override { return "jack"; }

  std::uint32_t granted_frames_ = static_cast<std::uint32_t>(kBufferFrames);

 private:
  std::shared_ptr<JackShared> shared_;
};

// Enough room for any period the server is likely to pick; a larger one is
// rendered in pieces of this size.
constexpr std::uint32_t kMinCapacityFrames = 2048;

// no_server is kept apart from an error so that the caller can tell an absent server, answered
// with nullopt, from one that refused the stream.
struct OpenAnswer {
  bool no_server = false;
  std::uint32_t buffer_frames = 0;
  std::uint32_t sample_rate = 0;
};

}  // namespace

std::optional<Result<OpenedOutput>> open_jack_output(const StreamRequest& request, OutputRenderer& renderer) {
  auto shared = std::make_shared<JackShared>();
  shared->renderer = &renderer;
  const std::string client_name = request.is_cue ? "torvex-cue" : "torvex";
  // Copied because the job may outlive this call, and the request with it, once the wait is given
  // up.
  const std::optional<std::string> wanted = request.device_name;
  // The slot is the engine's and outlives this call only while we wait:
  // the worker hands the name back, and it is stored here.
  auto chosen_name = std::make_shared<std::optional<std::string>>();

  auto opened = jack_client::call<OpenAnswer>(
      [shared, client_name, wanted, chosen_name]() -> Result<OpenAnswer> {
        shared->client = jack_client::open_client(client_name);
        if (shared->client == nullptr) return OpenAnswer{true, 0, 0};
        // Every failure after the client is opened leaves through here, so that no client stays
        // behind on the server.
        auto fail = [&](Error error) -> Result<OpenAnswer> {
          close_client(*shared);
          return error;
        };
        const auto devices = scan_devices(shared->client);
        const JackDevice* device = nullptr;
        if (wanted) {
          auto it =
              std::find_if(devices.begin(), devices.end(), [&](const JackDevice& d) { return d.name == *wanted; });
          // A device asked for by name is never replaced by the default one.
          if (it == devices.end()) return fail(Error("output device not found: " + *wanted));
          device = &*it;
        } else {
          device = default_device(devices);
          if (device == nullptr) return fail(Error("no default output device available"));
        }
        *chosen_name = device->name;

        const jack_nframes_t rate = jack_get_sample_rate(shared->client);
        // Nothing here resamples, so the server's rate has to equal the engine's exactly.
        if (rate != kEngineSampleRate) {
          return fail(
              Error("build float output stream", Error("the JACK server runs at " + std::to_string(rate) + " Hz, not " +
                                                       std::to_string(kEngineSampleRate) + " Hz")));
        }
        // A stream has at least two channels; a device with fewer ports
        // cannot take one, as with any other audio layer.
        if (device->ports.size() < 2) {
          return fail(Error("build float output stream",
                            Error("requested number of channels (2) + offset (0) not found for specified device (" +
                                  device->name + ")")));
        }
        shared->channels = stream_channel_count(static_cast<unsigned int>(device->ports.size()));
        shared->destinations = device->ports;
        for (std::uint16_t c = 0; c < shared->channels; ++c) {
          const std::string port_name = "out_" + std::to_string(c + 1);
          jack_port_t* port =
              jack_port_register(shared->client, port_name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
          if (port == nullptr) return fail(Error("build float output stream", Error("register port " + port_name)));
          shared->ports.push_back(port);
        }
        shared->port_buffers.assign(shared->ports.size(), nullptr);
        const jack_nframes_t period = jack_get_buffer_size(shared->client);
        // A period of 256 still gets room for 2048 frames, 4096 floats in stereo; a period of 4096
        // gets 4096.
        shared->capacity_frames = std::max<std::uint32_t>(period, kMinCapacityFrames);
        shared->interleaved.assign(std::size_t{shared->capacity_frames} * shared->channels, 0.0f);
        // The callbacks are installed before the client is activated, and after the buffers they
        // use have been sized. They receive a bare pointer, so the shared state must live until
        // the client is closed.
        if (jack_set_process_callback(shared->client, &on_process, shared.get()) != 0 ||
            jack_set_xrun_callback(shared->client, &on_xrun, shared.get()) != 0) {
          return fail(Error("build float output stream", Error("the JACK server refused the stream's callbacks")));
        }
        jack_on_shutdown(shared->client, &on_shutdown, shared.get());
        return OpenAnswer{false, period, rate};
      },
      // Nobody waits for this open any more: the client is ours alone.
      [shared](Result<OpenAnswer>&) { close_client(*shared); });

  if (!opened && opened.error().message() == jack_client::kNotResponding) {
    // The worker may still be running: leave what it writes alone.
    return Result<OpenedOutput>(Error("open the audio output", opened.error()));
  }
  // The name was stored as soon as the device was found, so the slot is set even if a later step,
  // such as the rate check, failed.
  if (request.device_name_slot && chosen_name->has_value()) request.device_name_slot->set(**chosen_name);
  if (!opened) return Result<OpenedOutput>(opened.error());
  if (opened->no_server) return std::nullopt;
  auto stream = std::make_unique<JackStream>(shared);
  stream->granted_frames_ = opened->buffer_frames;
  return Result<OpenedOutput>(OpenedOutput{std::move(stream), opened->sample_rate});
}

std::optional<Result<std::vector<AudioDeviceInfo>>> list_jack_outputs() {
  using Devices = std::vector<AudioDeviceInfo>;
  struct Answer {
    bool no_server = false;
    Devices devices;
  };
  auto scanned = jack_client::call<Answer>([]() -> Result<Answer> {
    jack_client_t* client = jack_client::open_client("torvex-scan");
    if (client == nullptr) return Answer{true, {}};
    const auto devices = scan_devices(client);
    jack_client::close_client(client);
    const JackDevice* fallback = default_device(devices);
    Answer answer;
    // Device names are unique after the scan's grouping, so exactly one entry is marked as the
    // default. The fallback is null only for an empty list, where this loop does not run.
    for (const auto& d : devices) answer.devices.push_back({d.name, fallback != nullptr && d.name == fallback->name});
    return answer;
  });
  if (!scanned) return Result<Devices>(Error("scan the output devices", scanned.error()));
  if (scanned->no_server) return std::nullopt;
  return Result<Devices>(std::move(scanned->devices));
}

}  // namespace torvex::audio_engine
