#pragma once

// A recording output device on the run's JACK server, for the tests and
// benchmarks of output switching: a JACK client with input ports, listed by
// the engine as a device under the client's name. Its process callback keeps
// the first port's samples by JACK frame time, so two sinks on one server
// share one clock and a seam between them is measured to the frame.
//
// Opens and closes go through jack_client::run like every JACK call of the
// process. Header-only; needs torvex_jack_client on the link list.

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jack_client/jack_client.h"

namespace torvex::test {

class JackSink {
 public:
  // `name` must not begin with another client's name ("system", "torvex",
  // "torvex-cue" or another sink's). Keeps up to `capacity_frames` frames.
  JackSink(std::string name, std::size_t ports, std::size_t capacity_frames = 48000 * 40)
      : shared_(std::make_shared<Shared>()) {
    shared_->samples.assign(capacity_frames, 0.0f);
    shared_->cycle_starts.assign(capacity_frames, 0);
    auto shared = shared_;
    auto opened = jack_client::call<bool>(
        [shared, name, ports]() -> foundation::Result<bool> {
          jack_client_t* client = jack_client::open_client(name);
          if (client == nullptr) return foundation::Error("no JACK server");
          shared->name = jack_get_client_name(client);
          for (std::size_t i = 0; i < ports; ++i) {
            const std::string port = "in_" + std::to_string(i + 1);
            shared->ports.push_back(
                jack_port_register(client, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
          }
          shared->client.store(client);
          jack_set_process_callback(client, &JackSink::process, shared.get());
          if (jack_activate(client) != 0) return foundation::Error("jack_activate failed");
          return true;
        },
        // An open nobody waits for any more (a server that answered too late)
        // is closed at once: its callback must not outlive this sink.
        [shared](foundation::Result<bool>&) {
          if (jack_client_t* client = shared->client.exchange(nullptr)) jack_client::close_client(client);
        });
    ok_ = static_cast<bool>(opened);
  }
  ~JackSink() { close(); }
  JackSink(const JackSink&) = delete;
  JackSink& operator=(const JackSink&) = delete;

  bool ok() const noexcept { return ok_; }
  // The client's name as the server gave it: the engine's device name.
  const std::string& name() const noexcept { return shared_->name; }

  // Closes the client: its ports go away, as an unplugged device's do.
  void close() {
    if (!shared_->client.load()) return;
    auto shared = shared_;
    auto closed = jack_client::run([shared] {
      if (jack_client_t* client = shared->client.exchange(nullptr)) jack_client::close_client(client);
    });
    (void)closed;  // a server that stopped answering has taken the client with it
  }

  // The JACK frame time of the first frame kept (none before the first period).
  std::optional<std::uint32_t> first_frame_time() const {
    if (!shared_->started.load(std::memory_order_acquire)) return std::nullopt;
    return shared_->first_time;
  }
  // The first port's samples from the first frame kept on, up to the last
  // whole period written.
  std::vector<float> samples() const {
    const std::size_t n = shared_->written.load(std::memory_order_acquire);
    return std::vector<float>(shared_->samples.begin(), shared_->samples.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Frames of server time for which this sink's callback never ran: a loaded
  // server skips whole cycles, and their frames stay silent in the record
  // whatever the engine played.
  std::size_t skipped_frames() const { return shared_->skipped.load(std::memory_order_acquire); }
  // Whether a cycle of this sink began at `frame`, following on from the
  // last or not (a skipped cycle, or a frame clock the loaded server set
  // anew).
  bool starts_cycle(std::size_t frame) const {
    (void)shared_->written.load(std::memory_order_acquire);
    return frame < shared_->cycle_starts.size() && shared_->cycle_starts[frame] != 0;
  }

 private:
  struct Shared {
    std::atomic<jack_client_t*> client{nullptr};
    std::string name;
    std::vector<jack_port_t*> ports;
    std::vector<float> samples;
    std::vector<std::uint8_t> cycle_starts;  // 1 at the first frame of each cycle
    std::uint32_t first_time = 0;
    std::atomic<bool> started{false};
    std::atomic<std::size_t> written{0};
    std::atomic<std::size_t> skipped{0};
  };

  static int process(jack_nframes_t frames, void* arg) noexcept {
    auto& s = *static_cast<Shared*>(arg);
    if (s.ports.empty() || s.ports[0] == nullptr) return 0;
    const jack_nframes_t now = jack_last_frame_time(s.client.load(std::memory_order_relaxed));
    if (!s.started.load(std::memory_order_relaxed)) {
      s.first_time = now;
      s.started.store(true, std::memory_order_release);
    }
    const std::size_t at = static_cast<std::uint32_t>(now - s.first_time);
    if (at >= s.samples.size()) return 0;
    const std::size_t expected = s.written.load(std::memory_order_relaxed);
    if (at > expected) s.skipped.fetch_add(at - expected, std::memory_order_relaxed);
    s.cycle_starts[at] = 1;
    const auto* in = static_cast<const float*>(jack_port_get_buffer(s.ports[0], frames));
    const std::size_t n = std::min<std::size_t>(frames, s.samples.size() - at);
    std::copy(in, in + n, s.samples.begin() + static_cast<std::ptrdiff_t>(at));
    s.written.store(at + n, std::memory_order_release);
    return 0;
  }

  std::shared_ptr<Shared> shared_;
  bool ok_ = false;
};

}  // namespace torvex::test

namespace torvex::test {

// Audio whose left channel encodes its own frame: frame i holds (i + 1)
// steps of kFrameStep; the right channel is silent.
inline constexpr float kFrameStep = 1.0f / 8388608.0f;  // 2^-23

// Where music passed from one sink to another.
struct Seam {
  bool found = false;
  // Frames of silence between the last sounding frame on the first sink and
  // the first on the second (negative: both sounded at once for that long).
  long long silence_frames = 0;
  // Music frames the second sink started ahead of (positive: skipped) or
  // behind (negative: repeated) where the first would have gone on.
  long long music_offset_frames = 0;
};

// The output gain of frame-encoded music: the median step between
// neighbouring sounding frames of samples[from, to). A server under load may
// skip a period, which a sink keeps as zeros: such frames are left out.
inline double frame_gain(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  std::vector<double> steps;
  for (std::size_t i = from + 1; i < to && i < samples.size(); ++i) {
    if (samples[i - 1] == 0.0f || samples[i] == 0.0f) continue;
    steps.push_back(static_cast<double>(samples[i]) - static_cast<double>(samples[i - 1]));
  }
  if (steps.empty()) return 0.0;
  std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
  return steps[steps.size() / 2] / static_cast<double>(kFrameStep);
}

// Measures the seam between `from` and `to` for frame-encoded music. The
// output gain is learnt from the first sink's steady part; the second sink's
// music frame is read past its fade-in (256 frames after it starts, or the
// first sounding frame after that).
inline Seam measure_seam(const JackSink& from, const JackSink& to) {
  Seam seam;
  const auto t_from = from.first_frame_time();
  const auto t_to = to.first_frame_time();
  if (!t_from || !t_to) return seam;
  const std::vector<float> a = from.samples();
  const std::vector<float> b = to.samples();
  constexpr float kSilent = 1e-7f;
  std::size_t a_end = a.size();
  while (a_end > 0 && std::abs(a[a_end - 1]) <= kSilent) --a_end;
  std::size_t b_start = 0;
  while (b_start < b.size() && std::abs(b[b_start]) <= kSilent) ++b_start;
  if (a_end < 6000 || b_start + 300 >= b.size()) return seam;
  const double gain = frame_gain(a, a_end - 5000, a_end);
  if (!(gain > 0.0)) return seam;
  auto music = [&](float sample) {
    return static_cast<double>(sample) / (gain * static_cast<double>(kFrameStep)) - 1.0;
  };
  std::size_t b_read = b_start + 256;
  while (b_read < b.size() && std::abs(b[b_read]) <= kSilent) ++b_read;
  if (b_read >= b.size()) return seam;
  const long long a_last_time = static_cast<long long>(*t_from) + static_cast<long long>(a_end - 1);
  const long long b_first_time = static_cast<long long>(*t_to) + static_cast<long long>(b_start);
  seam.silence_frames = b_first_time - a_last_time - 1;
  const double a_music_last = music(a[a_end - 1]);
  const double b_music_first = music(b[b_read]) - static_cast<double>(b_read - b_start);
  seam.music_offset_frames = static_cast<long long>(
      std::llround(b_music_first - (a_music_last + static_cast<double>(b_first_time - a_last_time))));
  seam.found = true;
  return seam;
}

}  // namespace torvex::test
