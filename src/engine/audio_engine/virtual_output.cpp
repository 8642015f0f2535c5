/*
 * Simulates an audio server by calling each started stream's renderer into a preallocated buffer,
 * from a paced clock thread or from the caller of render_buffers. The back end and its streams
 * share one clock state, whose single mutex guards the stream list, the options and every render
 * call. Opening a stream adds an entry that stays idle until start(), and destroying the stream
 * removes it. Changes that can make the clock thread run or rest set their flag under the mutex
 * and then notify it.
 */
#include "audio_engine/virtual_output.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "audio_engine/realtime_engine.h"
#include "foundation/thread.h"

namespace torvex::audio_engine {

using foundation::Error;
using foundation::Result;

namespace detail {

// One open stream of a virtual back end.
struct VirtualStreamEntry {
  // Borrowed, not owned: render_all calls through it until the stream's destructor removes the
  // entry, so the renderer must outlive the stream.
  OutputRenderer* renderer = nullptr;
  std::string device;
  bool is_cue = false;
  std::uint16_t channels = 2;
  bool running = false;
  bool underflow_pending = false;
  std::uint64_t buffers_rendered = 0;
  // One device buffer, allocated at open so a render call allocates nothing.
  std::vector<float> buffer;
};

// The state of a virtual back end, its streams and its clock thread.
struct VirtualClock {
  explicit VirtualClock(VirtualOutputBackend::Options o) : options(std::move(o)) {}

  // Setting the flag under the mutex keeps the clock thread from missing it between testing its
  // condition and going to sleep. The lock is released before the join, because the thread needs
  // the mutex to wake and leave its loop. With a manual clock there is no thread to join.
  ~VirtualClock() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }

  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  // Takes no lock itself; the caller must hold the mutex.
  bool any_running() const {
    return std::any_of(streams.begin(), streams.end(), [](const auto& s) { return s->running; });
  }

  // One device buffer on every running stream. Holds `mutex`.
  std::size_t render_all() {
    std::size_t calls = 0;
    for (const auto& s : streams) {
      if (!s->running) continue;
      // Reads and clears the flag in one step, so one simulated underflow is reported to exactly
      // one render call.
      const bool underflow = std::exchange(s->underflow_pending, false);
      s->renderer->render(s->buffer.data(), options.buffer_frames, s->channels, underflow);
      ++s->buffers_rendered;
      ++calls;
    }
    return calls;
  }

  // The clock thread: buffer n of a run is due n buffer periods after the
  // run began (exact in integer nanoseconds, so the rate does not drift).
  void run() {
    using clock = std::chrono::steady_clock;
    const auto due = [this](clock::time_point epoch, std::uint64_t n) {
      // Counting from the epoch keeps rounding from adding up: with 128 frames, buffer 1 is due at
      // 2,666,666 ns and buffer 3 at exactly 8,000,000 ns.
      return epoch + std::chrono::nanoseconds(n * options.buffer_frames * 1'000'000'000ull / kEngineSampleRate);
    };
    constexpr std::uint64_t kMaxBacklog = 4;
    std::unique_lock lock(mutex);
    auto epoch = clock::now();
    std::uint64_t n = 1;
    while (!stop) {
      if (paused || !any_running()) {
        wake.wait(lock, [&] { return stop || (!paused && any_running()); });
        // Restarting the count here means idle or paused time is not made up with a burst of
        // buffers.
        epoch = clock::now();
        n = 1;
        continue;
      }
      // The wait releases the mutex, which lets control calls in. True means the state changed, so
      // the loop looks again without rendering; false means the buffer is due. A due time already
      // past returns at once, which is how a small backlog is caught up.
      if (wake.wait_until(lock, due(epoch, n), [&] { return stop || paused || !any_running(); })) continue;
      render_all();
      ++n;
      const auto now = clock::now();
      // Here n is already the next buffer. After buffer 1 of 128 frames, n is 2, so the backlog is
      // dropped once now is past the due time of buffer 6, 16 ms after the epoch; the next buffer
      // is then due one period from now.
      if (now > due(epoch, n + kMaxBacklog)) {
        epoch = now;
        n = 1;
      }
    }
  }

  mutable std::mutex mutex;
  std::condition_variable wake;
  VirtualOutputBackend::Options options;
  std::optional<std::string> open_error;
  std::vector<std::shared_ptr<VirtualStreamEntry>> streams;
  bool paused = false;
  bool stop = false;
  std::thread thread;
};

}  // namespace detail

namespace {

class VirtualStream final : public BackendStream {
 public:
  VirtualStream(std::shared_ptr<detail::VirtualClock> clock, std::shared_ptr<detail::VirtualStreamEntry> entry)
      : clock_(std::move(clock)), entry_(std::move(entry)) {}

  ~VirtualStream() override {
    {
      // The inner scope must end before the members are destroyed: this stream may hold the last
      // reference to the clock state, whose destructor locks the same mutex and joins the thread.
      std::lock_guard lock(clock_->mutex);
      auto& streams = clock_->streams;
      streams.erase(std::remove(streams.begin(), streams.end(), entry_), streams.end());
    }
    clock_->wake.notify_all();
  }

  VirtualStream(const VirtualStream&) = delete;
  VirtualStream& operator=(const VirtualStream&) = delete;

  Result<void> start() override {
    {
      std::lock_guard lock(clock_->mutex);
      entry_->running = true;
    }
    clock_->wake.notify_all();
    return {};
  }

  std::uint16_t channels() const noexcept override { return entry_->channels; }
  std::uint32_t buffer_frames() const noexcept override { return clock_->options.buffer_frames; }
  std::string api_name() const override { return std::string(kVirtualApiName); }

 private:
  std::shared_ptr<detail::VirtualClock> clock_;
  std::shared_ptr<detail::VirtualStreamEntry> entry_;
};

}  // namespace

VirtualOutputBackend::VirtualOutputBackend() : VirtualOutputBackend(Options{}) {}

VirtualOutputBackend::VirtualOutputBackend(Options options)
    : clock_(std::make_shared<detail::VirtualClock>(std::move(options))) {
  // Zero frames would make every buffer due at the epoch and the clock thread spin, so the default
  // is put in before the thread starts.
  if (clock_->options.buffer_frames == 0) clock_->options.buffer_frames = static_cast<std::uint32_t>(kBufferFrames);
  // The thread gets a raw pointer because a shared one would keep the state alive from its own
  // thread, and the destructor that stops it would never run.
  if (clock_->options.clock == Clock::Paced) {
    // The thread uses the clock state only; that state joins it when it goes.
    clock_->thread = foundation::start_thread("torvex-virt-out", [state = clock_.get()] { state->run(); });
  }
}

VirtualOutputBackend::~VirtualOutputBackend() = default;

void VirtualOutputBackend::set_devices(std::vector<VirtualDevice> devices, std::optional<std::size_t> default_device) {
  std::lock_guard lock(clock_->mutex);
  clock_->options.devices = std::move(devices);
  clock_->options.default_device = default_device;
}

void VirtualOutputBackend::fail_opens(std::optional<std::string> error) {
  std::lock_guard lock(clock_->mutex);
  clock_->open_error = std::move(error);
}

void VirtualOutputBackend::pause() {
  {
    std::lock_guard lock(clock_->mutex);
    clock_->paused = true;
  }
  clock_->wake.notify_all();
}

void VirtualOutputBackend::resume() {
  {
    std::lock_guard lock(clock_->mutex);
    clock_->paused = false;
  }
  clock_->wake.notify_all();
}

void VirtualOutputBackend::simulate_underflow() {
  std::lock_guard lock(clock_->mutex);
  for (const auto& s : clock_->streams) {
    if (s->running) s->underflow_pending = true;
  }
}

// The mutex is held for the whole batch, so a renderer must not call back into this back end. Each
// round renders one buffer per running stream: 3 buffers with 2 running streams return 6.
std::size_t VirtualOutputBackend::render_buffers(std::size_t buffers) {
  std::lock_guard lock(clock_->mutex);
  std::size_t calls = 0;
  for (std::size_t i = 0; i < buffers; ++i) calls += clock_->render_all();
  return calls;
}

std::vector<VirtualOutputBackend::StreamInfo> VirtualOutputBackend::streams() const {
  std::lock_guard lock(clock_->mutex);
  std::vector<StreamInfo> out;
  for (const auto& s : clock_->streams) {
    out.push_back(StreamInfo{s->device, s->is_cue, s->running, s->channels, s->buffers_rendered, s->buffer});
  }
  return out;
}

Result<OpenedOutput> VirtualOutputBackend::open(const StreamRequest& request, OutputRenderer& renderer) {
  VirtualDevice device;
  std::shared_ptr<detail::VirtualStreamEntry> entry;
  {
    std::lock_guard lock(clock_->mutex);
    if (clock_->open_error) return Error(*clock_->open_error);
    const auto& devices = clock_->options.devices;
    if (request.device_name) {
      // Names match byte for byte, as on the audio layer.
      auto found = std::find_if(devices.begin(), devices.end(),
                                [&](const VirtualDevice& d) { return d.name == *request.device_name; });
      if (found == devices.end()) return Error("output device not found: " + *request.device_name);
      device = *found;
    } else {
      const auto index = clock_->options.default_device;
      // The index is checked at each open because set_devices stores it without comparing it to
      // the list's size.
      if (!index || *index >= devices.size()) return Error("no default output device available");
      device = devices[*index];
    }
    entry = std::make_shared<detail::VirtualStreamEntry>();
    entry->renderer = &renderer;
    entry->device = device.name;
    entry->is_cue = request.is_cue;
    entry->channels = stream_channel_count(device.channels);
    entry->buffer.assign(static_cast<std::size_t>(clock_->options.buffer_frames) * entry->channels, 0.0f);
    clock_->streams.push_back(entry);
  }
  if (request.device_name_slot) request.device_name_slot->set(device.name);
  return OpenedOutput{std::make_unique<VirtualStream>(clock_, std::move(entry)), device.native_sample_rate};
}

Result<std::vector<AudioDeviceInfo>> VirtualOutputBackend::list_devices() {
  std::lock_guard lock(clock_->mutex);
  std::vector<AudioDeviceInfo> out;
  const auto& devices = clock_->options.devices;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // An empty default compares unequal to every index, so no device is then marked as the
    // default.
    out.push_back({devices[i].name, clock_->options.default_device == i});
  }
  return out;
}

}  // namespace torvex::audio_engine
