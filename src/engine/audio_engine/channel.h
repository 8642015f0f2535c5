#pragma once

// Bounded many-producer, one-consumer channels for the render path.
//
// Values live in a pool of slots allocated when the channel is made; two
// Boost.Lockfree queues of slot numbers (free and ready) move them between
// senders and the receiver. Sending and receiving therefore never allocate,
// never lock and never wait, so both ends may be used on an audio thread.
// A send that finds no free slot (or no receiver) reports it and leaves the
// value with the caller, which matters for the render core: a buffer that
// could not be handed on must not be destroyed on the audio thread.
//
// Senders are copyable handles; the receiver is one movable handle. The
// channel closes for senders when the receiver is gone and for the receiver
// when every sender is gone and nothing is left in it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/lockfree/policies.hpp>
#include <boost/lockfree/queue.hpp>

namespace torvex::audio_engine {

enum class SendStatus : std::uint8_t { Sent, Full, Closed };

namespace detail {

// Defined beside the sanitizer settings of the channels (channel.cpp), so
// that every program that makes a channel links them. Does nothing.
void link_channel_support() noexcept;

template <class T>
class ChannelState {
 public:
  explicit ChannelState(std::size_t capacity) : slots_(capacity), free_(capacity), ready_(capacity) {
    for (std::uint32_t i = 0; i < capacity; ++i) free_.bounded_push(i);
  }

  SendStatus try_send(T& value) noexcept {
    if (!receiver_alive_.load(std::memory_order_acquire)) return SendStatus::Closed;
    std::uint32_t slot = 0;
    if (!free_.pop(slot)) return SendStatus::Full;
    slots_[slot].emplace(std::move(value));
    // Cannot fail: at most `capacity` slot numbers exist.
    ready_.bounded_push(slot);
    return SendStatus::Sent;
  }

  std::optional<T> try_receive() noexcept {
    std::uint32_t slot = 0;
    if (!ready_.pop(slot)) return std::nullopt;
    std::optional<T> out(std::move(*slots_[slot]));
    slots_[slot].reset();
    free_.bounded_push(slot);
    return out;
  }

  std::size_t capacity() const noexcept { return slots_.size(); }

  std::atomic<std::size_t> senders{0};
  std::atomic<bool> receiver_alive_{true};

 private:
  using IndexQueue = boost::lockfree::queue<std::uint32_t, boost::lockfree::fixed_sized<true>>;
  std::vector<std::optional<T>> slots_;
  IndexQueue free_;
  IndexQueue ready_;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    if (state_) state_->senders.fetch_add(1, std::memory_order_relaxed);
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (state_) state_->senders.fetch_sub(1, std::memory_order_acq_rel);
  }

  // Never waits. On Sent the value has been moved into the channel; on Full or
  // Closed it is left untouched with the caller. Any thread; real-time safe.
  SendStatus try_send(T& value) noexcept {
    if (!state_) return SendStatus::Closed;
    return state_->try_send(value);
  }
  SendStatus try_send(T&& value) noexcept { return try_send(value); }

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value, or none when the channel is empty. Never waits; the
  // receiving thread only; real-time safe.
  std::optional<T> try_receive() noexcept {
    if (!state_) return std::nullopt;
    return state_->try_receive();
  }

  // The next value, waiting up to `timeout` (polling; not for audio threads).
  // None on time-out or once the channel is disconnected.
  std::optional<T> receive_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(50);
    for (;;) {
      if (auto value = try_receive()) return value;
      // A last send may land just before the final sender goes away: look once more.
      if (senders_gone()) return try_receive();
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
  }

  // True when every sender is gone (values may still be waiting).
  bool senders_gone() const noexcept { return !state_ || state_->senders.load(std::memory_order_acquire) == 0; }
  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  void close() noexcept {
    if (state_) state_->receiver_alive_.store(false, std::memory_order_release);
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A bounded channel of `capacity` values (at least 1, at most 65535).
// Allocates its whole pool here, on the calling thread.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  if (capacity < 1) capacity = 1;
  if (capacity > 65535) capacity = 65535;
  detail::link_channel_support();
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace torvex::audio_engine
