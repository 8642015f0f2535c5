#pragma once

// Output streams: one render core playing through one audio device, and the
// list of output devices.
//
// A stream is opened through an output back end (output_backend.h). The
// system's one plays on a JACK server while one answers (jack_output.h) and
// otherwise on RtAudio's first other API that sees a device (ALSA or
// PulseAudio), with an RtAudio instance per stream. Every stream runs at
// 48000 Hz in 32-bit float with 128-frame buffers; the layer converts to the
// device's own sample format. A device that insists on another buffer size
// still gets render calls of at most 128 frames: the callback splits its
// buffer into sub-blocks, so commands, fades and meters keep their 128-frame
// timing. That callback is the same for every back end.
//
// Threads: build_stream, OutputStream::start, the stream's destructor and
// list_output_devices run on a control thread and may block on the audio
// server, each for a bounded time: a JACK server that does not answer within
// 5 s fails the call with "audio server not responding" (the device list
// then comes back empty). The callback runs on the device's audio thread and
// only calls the render core. Errors the layer reports later (a server that
// went away, a device error) are written to standard error, one line per
// error; the stream then stays silent and the engine goes on answering.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_engine/channel.h"
#include "audio_engine/output_backend.h"
#include "audio_engine/params.h"
#include "audio_engine/render_command.h"
#include "audio_engine/render_core.h"
#include "audio_engine/render_log.h"
#include "capture_tap/capture_tap.h"
#include "engine_types/engine_types.h"
#include "foundation/poison_mutex.h"
#include "foundation/result.h"

namespace torvex::audio_engine {

// What a new stream's render core is built from.
struct StreamWiring {
  AtomicParams params;
  AtomicEffectsParams effects;
  Receiver<RenderCommand> commands;
  Sender<DeckAudio> drop_tx;
  RenderCells cells;
  std::shared_ptr<RenderLog> log;
  std::shared_ptr<DeviceNameSlot> device_name;
  // The main core's tap and its generation; none for a cue core.
  std::shared_ptr<set_recording::ring::CaptureTap> capture_tap;
  std::uint64_t generation = 0;
  // Counts the device buffers the back end reported as underflowed; a
  // private counter when none is given.
  std::shared_ptr<std::atomic<std::uint64_t>> backend_underflows;
};

namespace detail {
struct StreamState;
}

// A built output stream. Starts silent (not running); start() begins the
// callbacks. Destroying it stops and closes the stream and then releases
// its render core. Control thread.
class OutputStream {
 public:
  OutputStream();
  explicit OutputStream(std::unique_ptr<detail::StreamState> state);
  OutputStream(OutputStream&&) noexcept;
  OutputStream& operator=(OutputStream&&) noexcept;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  ~OutputStream();

  foundation::Result<void> start();

  // The stream's channel count (the mix is on the first two).
  std::uint16_t channels() const noexcept;
  // Frames per device buffer as the layer granted them (128 when it could).
  std::uint32_t device_buffer_frames() const noexcept;
  // The name of the back end's API ("jack", "pulse", "alsa", "virtual").
  std::string api_name() const;

 private:
  std::unique_ptr<detail::StreamState> state_;
};

// Releases replaced streams on the thread "torvex-stream-release", one
// after the other in the order handed over, so that whoever replaces a
// stream does not wait for its device to close (a JACK client's close takes
// tens of milliseconds). The thread starts with the first stream handed
// over; finish() releases every stream still waiting and joins it, and the
// destructor calls finish(). Any control thread.
class StreamReleaser {
 public:
  StreamReleaser() = default;
  StreamReleaser(const StreamReleaser&) = delete;
  StreamReleaser& operator=(const StreamReleaser&) = delete;
  ~StreamReleaser();

  // Hands the stream over; when no thread can be started (or after
  // finish()), releases it here instead.
  void release(OutputStream stream);
  // Releases what is still waiting, then joins the thread. Later streams
  // are released on their caller's thread.
  void finish() noexcept;

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<OutputStream> waiting_;
  bool finished_ = false;
  std::thread thread_;
};

struct BuiltStream {
  OutputStream stream;
  // The device's native rate (what it reports as its preferred rate).
  std::uint32_t native_sample_rate = kEngineSampleRate;
};

// Builds (does not start) a stream on the named output device, or on the
// default one without a name, through `backend`. Errors: "output device not
// found: {name}", "no default output device available", the device's
// configuration error, "build float output stream" with the layer's reason.
// The device's reported name goes into wiring.device_name once the device is
// chosen.
foundation::Result<BuiltStream> build_stream(OutputBackend& backend, const std::optional<std::string>& device_name,
                                             bool is_cue, StreamWiring wiring);
// The same through the system's audio layer.
foundation::Result<BuiltStream> build_stream(const std::optional<std::string>& device_name, bool is_cue,
                                             StreamWiring wiring);

// The output devices of the default API in its order, the default marked.
// Scans on the thread "output-device-scan" and waits at most the audio
// server calls' deadline (5 s; jack_client::default_deadline); a scan
// that takes longer is reported on standard error and gives an empty list.
foundation::Result<std::vector<AudioDeviceInfo>> list_output_devices();
// The output devices of `backend` (the system's audio layer: the list above).
foundation::Result<std::vector<AudioDeviceInfo>> list_output_devices(OutputBackend& backend);

}  // namespace torvex::audio_engine
