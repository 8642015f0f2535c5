#pragma once

// VirtualOutputBackend: an output back end without sound, for tests. Its
// devices are whatever the test makes them (names, channel counts, native
// rates, which one is the default), opening can be made to fail, and its
// streams run the engine's own render path from a clock of the back end
// instead of an audio server's.
//
// Clock::Paced (the default) keeps one thread, "torvex-virt-out", that
// renders one device buffer on every started stream per buffer period
// (128 frames at 48000 Hz: 2.67 ms) by the steady clock, as the JACK dummy
// server does; code that waits for positions to move behaves as it would on
// a server. The clock never runs ahead of real time; when it falls behind
// (a loaded machine) it catches up by at most four buffers and then drops
// the rest of the backlog. Clock::Manual has no thread: the test renders
// device buffers itself with render_buffers().
//
// Threads: every member may be called from any control thread. Render calls
// run on the clock thread or on the caller of render_buffers, one at a time,
// under the back end's lock; pause() and the destruction of a stream wait
// for a render call in progress, so neither returns while one runs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_engine/output_backend.h"
#include "foundation/result.h"

namespace torvex::audio_engine {

// The API name the streams of a virtual back end report.
inline constexpr std::string_view kVirtualApiName = "virtual";

// One device of a virtual back end.
struct VirtualDevice {
  std::string name;
  // The channel count of its default output configuration.
  std::uint16_t channels = 2;
  std::uint32_t native_sample_rate = kEngineSampleRate;
};

namespace detail {
struct VirtualClock;
}

class VirtualOutputBackend final : public OutputBackend {
 public:
  enum class Clock { Paced, Manual };

  struct Options {
    std::vector<VirtualDevice> devices{VirtualDevice{"system"}};
    // The index in `devices` of the default output; none: no default.
    std::optional<std::size_t> default_device = 0;
    Clock clock = Clock::Paced;
    // Frames of every device buffer.
    std::uint32_t buffer_frames = static_cast<std::uint32_t>(kBufferFrames);
  };

  // One stream as the test sees it.
  struct StreamInfo {
    std::string device;
    bool is_cue = false;
    bool running = false;
    std::uint16_t channels = 0;
    std::uint64_t buffers_rendered = 0;
    // The last device buffer it rendered, interleaved (zeros before the first).
    std::vector<float> last_buffer;
  };

  // One device "system" (2 channels, the default), paced.
  VirtualOutputBackend();
  explicit VirtualOutputBackend(Options options);
  ~VirtualOutputBackend() override;
  VirtualOutputBackend(const VirtualOutputBackend&) = delete;
  VirtualOutputBackend& operator=(const VirtualOutputBackend&) = delete;

  // --- what the test controls ---
  // Replaces the device list (a device appears or goes away); streams
  // already open play on.
  void set_devices(std::vector<VirtualDevice> devices, std::optional<std::size_t> default_device);
  // While an error is set, every open fails with its text; none: opens work.
  void fail_opens(std::optional<std::string> error);
  // Stops the clock for every stream, like a frozen server: returns once no
  // render call runs. resume() starts it again from the current time.
  void pause();
  void resume();
  // The next device buffer of every running stream reports an underflow.
  void simulate_underflow();
  // Renders `buffers` device buffers on every running stream, in the order
  // they were opened, on the calling thread; answers the render calls made.
  // Meant for the manual clock (on a paced one the buffers come on top).
  std::size_t render_buffers(std::size_t buffers);

  // --- what the test inspects ---
  // The streams open now, in the order they were opened.
  std::vector<StreamInfo> streams() const;

  // --- OutputBackend ---
  foundation::Result<OpenedOutput> open(const StreamRequest& request, OutputRenderer& renderer) override;
  foundation::Result<std::vector<AudioDeviceInfo>> list_devices() override;

 private:
  // Shared with the streams, which may outlive this object.
  std::shared_ptr<detail::VirtualClock> clock_;
};

}  // namespace torvex::audio_engine
