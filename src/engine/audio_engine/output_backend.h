#pragma once

// The output back end: what the engine opens its output streams through.
//
// An OutputBackend finds a device (by name, or the default output), opens a
// 48000 Hz 32-bit float stream on it and, once started, calls the stream's
// OutputRenderer on its own audio thread once per device buffer. Everything
// the engine does with those buffers (splitting them into 128-frame render
// calls, counting the back end's underflows, feeding the render core) is the
// engine's own code in output_stream.cpp, the same whichever back end runs.
//
// Two back ends exist: the system's audio layer (system_output_backend(),
// JACK or RtAudio; what the program always uses) and VirtualOutputBackend
// (virtual_output.h), a device without sound for tests.
//
// Threads: open, start, list_devices and the stream's destructor run on a
// control thread and may block. render runs on the back end's audio thread.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_engine/render_core.h"
#include "foundation/poison_mutex.h"
#include "foundation/result.h"

namespace torvex::audio_engine {

// A device-name slot: the name of the device a stream plays on. Readers copy
// it under the lock; a poisoned lock reads as no name.
struct DeviceNameSlot {
  foundation::PoisonMutex mutex;
  std::optional<std::string> name;

  std::optional<std::string> get();
  void set(std::optional<std::string> value);
};

// One entry of the device list.
struct AudioDeviceInfo {
  std::string name;
  bool is_default = false;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("name", s.name);
    v("is_default", s.is_default);
  }
  bool operator==(const AudioDeviceInfo&) const = default;
};

// The channel count of a stream on a device whose default output has
// `device_channels`: at least 2 (the mix), at most 64.
inline std::uint16_t stream_channel_count(unsigned int device_channels) noexcept {
  return static_cast<std::uint16_t>(std::clamp<unsigned int>(device_channels, 2, 64));
}

// The engine's side of an opened stream.
class OutputRenderer {
 public:
  // Audio thread, once per device buffer: fills all `frames` frames of
  // `interleaved`, `channels` samples each. `underflow`: the back end reports
  // that the device ran out of output before this buffer. Real-time safe.
  virtual void render(float* interleaved, std::uint32_t frames, std::uint16_t channels, bool underflow) noexcept = 0;

 protected:
  ~OutputRenderer() = default;
};

// A stream a back end opened, not yet running. Destroying it stops and
// closes it: once the destructor returns, no render call runs or follows.
class BackendStream {
 public:
  virtual ~BackendStream() = default;

  // Begins the render calls.
  virtual foundation::Result<void> start() = 0;
  // The stream's channel count (the mix is on the first two).
  virtual std::uint16_t channels() const noexcept = 0;
  // Frames per device buffer as the device granted them.
  virtual std::uint32_t buffer_frames() const noexcept = 0;
  // The name of the back end's API ("jack", "pulse", "alsa", "virtual").
  virtual std::string api_name() const = 0;
};

// What to open.
struct StreamRequest {
  // None: the default output device.
  std::optional<std::string> device_name;
  bool is_cue = false;
  // Receives the chosen device's reported name as soon as the device is
  // chosen (before its configuration is read, so a later failure keeps it).
  DeviceNameSlot* device_name_slot = nullptr;
};

struct OpenedOutput {
  std::unique_ptr<BackendStream> stream;
  // The device's native rate (what it reports as its preferred rate).
  std::uint32_t native_sample_rate = kEngineSampleRate;
};

class OutputBackend {
 public:
  virtual ~OutputBackend() = default;

  // Opens (does not start) a stream on the requested device with
  // stream_channel_count() channels, asking for 128-frame buffers. Errors:
  // "output device not found: {name}", "no default output device available",
  // the device's own. `renderer` must outlive the stream.
  virtual foundation::Result<OpenedOutput> open(const StreamRequest& request, OutputRenderer& renderer) = 0;

  // The output devices in the back end's order, the default marked.
  virtual foundation::Result<std::vector<AudioDeviceInfo>> list_devices() = 0;
};

// The system's audio layer (a JACK server while one answers, else RtAudio).
// One instance for the process, never destroyed.
std::shared_ptr<OutputBackend> system_output_backend();

}  // namespace torvex::audio_engine
