#pragma once

// The listener's microphone: the default input device as a stream of mono
// buffers at the device's rate (±1.0 scale) into a bounded channel.
//
// On a JACK server (while one answers) the stream is the client
// "torvex-wake" with the input port "inport 0", connected to the server's
// first physical capture port; the device is that port's client ("system").
// Without one it is PulseAudio's default source through RtAudio. Every JACK
// call goes through jack_client::run.
//
// The audio callbacks never block: a buffer that finds the channel full (64
// waiting) is dropped. JACK's periods are gathered into buffers of
// 1024 frames or more first.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include <boost/lockfree/spsc_queue.hpp>

#include "foundation/result.h"

namespace torvex::wakeword::input {

inline constexpr std::size_t kChannelBuffers = 64;

// One audio thread offers, the listener pops: a lock-free queue of 64
// buffers and a semaphore counting them.
class Channel {
 public:
  Channel() = default;
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Audio thread: hands the buffer over unless the channel is full.
  void offer(std::vector<float>&& buffer) noexcept;
  enum class Pop { Buffer, Timeout, Closed };
  // Waits up to `wait` for a buffer.
  Pop pop(std::chrono::milliseconds wait, std::vector<float>& out);
  void close();
  // Buffers dropped so far: the channel was full, or no memory to hand one
  // over. Any thread.
  std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  boost::lockfree::spsc_queue<std::vector<float>*, boost::lockfree::capacity<kChannelBuffers>> buffers_;
  std::counting_semaphore<> ready_{0};
  std::atomic<bool> closed_{false};
  std::atomic<std::uint64_t> dropped_{0};
};

struct Device {
  std::string name;
  unsigned channels = 1;
  double sample_rate = 48000.0;
};

class Stream {
 public:
  virtual ~Stream() = default;
  virtual const Device& device() const = 0;
};

// The opened default input, none when there is no input device, or the
// failure: "input config: ...", "input stream: ..." or "input stream
// start: ...". `on_error` gets the stream's later errors (a server that
// went away), on an audio layer's thread.
foundation::Result<std::optional<std::unique_ptr<Stream>>> open_default(std::shared_ptr<Channel> channel,
                                                                       std::function<void(std::string)> on_error);

}  // namespace torvex::wakeword::input
