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
//
// A receiver that waits (receive_for) sleeps in the kernel until a value
// arrives, the last sender goes or its time is up: a send, and the end of the
// last sender, wake it. The wake is a futex wake, made only while a receiver
// sleeps; it never waits, so the render callback may still send.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/lockfree/policies.hpp>
#include <boost/lockfree/queue.hpp>

namespace torvex::audio_engine {

enum class SendStatus : std::uint8_t { Sent, Full, Closed };

namespace detail {

// The futex word the channel's receiver sleeps on (Linux). wake() never
// blocks and makes a system call only while someone sleeps.
class WakeWord {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                    std::atomic<std::uint32_t>::is_always_lock_free,
                "the futex needs a plain 32-bit word");

 public:
  // The value to pass to sleep(): read it, then check the condition, then sleep.
  std::uint32_t prepare() noexcept {
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    return word_.load(std::memory_order_seq_cst);
  }
  // Sleeps while the word still holds `seen`, at most `timeout`; then
  // finishes what prepare() began.
  void sleep(std::uint32_t seen, std::chrono::nanoseconds timeout) noexcept;
  // Ends a prepare() that found its condition already true.
  void cancel() noexcept { sleepers_.fetch_sub(1, std::memory_order_seq_cst); }
  // Any thread, audio threads included.
  void wake() noexcept {
    word_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) wake_all();
  }

 private:
  void wake_all() noexcept;
  std::atomic<std::uint32_t> word_{0};
  std::atomic<std::uint32_t> sleepers_{0};
};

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
    wake.wake();
    return SendStatus::Sent;
  }

  bool has_ready() const noexcept { return !ready_.empty(); }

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
  WakeWord wake;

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
    // The last sender wakes a waiting receiver, which then sees the channel end.
    if (state_ && state_->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) state_->wake.wake();
  }

  // Never waits. On Sent the value has been moved into the channel; on Full or
  // Closed it is left untouched with the caller. Any thread; real-time safe.
  SendStatus try_send(T& value) noexcept {
    if (!state_) return SendStatus::Closed;
    return state_->try_send(value);
  }
  SendStatus try_send(T&& value) noexcept { return try_send(value); }

  // Whether values sent are still waiting for the receiver.
  bool has_pending() const noexcept { return state_ && state_->has_ready(); }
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

  // The next value, sleeping up to `timeout` until one arrives. None on
  // time-out or once the channel is disconnected. Not for audio threads.
  std::optional<T> receive_for(std::chrono::milliseconds timeout) {
    if (!state_) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto value = try_receive()) return value;
      // A last send may land just before the final sender goes away: look once more.
      if (senders_gone()) return try_receive();
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::nullopt;
      const std::uint32_t seen = state_->wake.prepare();
      if (state_->has_ready() || senders_gone()) {
        state_->wake.cancel();
        continue;
      }
      state_->wake.sleep(seen, deadline - now);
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
