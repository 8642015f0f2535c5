#pragma once

// MIDI input ports: listing the ports of the platform's MIDI service
// (RtMidi on the ALSA sequencer, else JACK's own client library), opening
// and closing them by port id, and the message path from a port's callback
// to one bounded queue of parsed events.
//
// Under JACK the message callback runs on the server's real-time thread, so
// it takes no lock, allocates nothing and formats no text: events are keyed
// by a number, the debounce keeps atomic last-seen times, and the queue is a
// fixed-size lock-free queue with a semaphore that wakes the consumer.
//
// Each open port's messages are queued under a connection number that stays
// with the connection for its life; the manager keeps which port id each
// number stands for, so a connection can be given a new id (its port moved
// down the listing) without being closed and opened again.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/result.h"
#include "midi_mapping/midi_mapping.h"

namespace torvex::midi {

using midi_mapping::MidiEvent;

// ---- messages ----------------------------------------------------------------

// The channel message in the first three bytes; none for everything that is
// not note off/on, control change or pitch bend with three bytes.
std::optional<MidiEvent> from_bytes(const unsigned char* bytes, std::size_t size) noexcept;
inline std::optional<MidiEvent> from_bytes(const std::vector<unsigned char>& bytes) noexcept {
  return from_bytes(bytes.data(), bytes.size());
}

// "note_on_<ch>_<note>", "note_off_<ch>_<note>", "cc_<ch>_<cc>", "pb_<ch>".
std::string event_id(const MidiEvent& event);

// The event id as a number below kEventKeys: equal for equal ids.
inline constexpr std::size_t kEventKeys = 4 * 16 * 256;
std::size_t event_key(const MidiEvent& event) noexcept;

// {"type": "NoteOn", "note", "velocity", "channel"} and the other variants.
nlohmann::ordered_json event_to_json(const MidiEvent& event);
std::optional<MidiEvent> event_from_json(const nlohmann::json& value);

// ---- ports ---------------------------------------------------------------------

struct MidiDevice {
  std::string id;
  std::string name;
  bool connected = false;
  // What tells this port from an earlier one of the same name: under JACK
  // the port's uuid, under ALSA its sequencer address. Empty when the
  // service does not say (or for an opened port's record). Not written to
  // JSON.
  std::string identity;

  friend bool operator==(const MidiDevice&, const MidiDevice&) = default;
};
nlohmann::ordered_json device_to_json(const MidiDevice& device);

// "midi_device_" + position.
std::string port_id(std::size_t position);
// The position named by a port id ("midi_device_" and a decimal number; a
// leading "+" is taken); none otherwise.
std::optional<std::size_t> parse_port_id(std::string_view id);

// An ALSA port name without the trailing " client:port" address, which
// changes when the device is plugged in again. Other names are kept.
std::string strip_alsa_address(std::string_view name);
// "Torvex DJ - " + the port name, cut (at a character boundary) to the
// longest port name JACK accepts.
std::string connection_name(std::string_view port_name);

// The platform interface in use: "alsa" or "jack" once a client could be
// made, empty before.
std::string active_api();

// ---- the queue -----------------------------------------------------------------

struct QueuedEvent {
  std::uint32_t port = 0;  // the connection number (a bare queue: the port's position)
  MidiEvent event;
};

// A bounded multi-producer, multi-consumer queue of parsed events. Pushing
// never blocks and never allocates; a full queue drops.
class EventQueue {
 public:
  static constexpr std::size_t kCapacity = 1000;

  EventQueue();
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // False when full or closed (the event is dropped).
  bool push(const QueuedEvent& event) noexcept;
  // Waits for an event; none once the queue is closed and empty.
  std::optional<QueuedEvent> pop();
  // Waits at most `timeout`.
  std::optional<QueuedEvent> pop_for(std::chrono::milliseconds timeout);
  // Wakes every waiting consumer; later pushes are refused.
  void close() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The last-seen times of each event key: a message passes when no message
// of its key passed less than the interval before. Thread-safe, lock-free.
class Debounce {
 public:
  explicit Debounce(std::chrono::milliseconds interval);
  bool admit(std::size_t key, std::chrono::steady_clock::time_point now) noexcept;

 private:
  std::int64_t interval_ns_;
  std::unique_ptr<std::atomic<std::int64_t>[]> last_;  // 0: never seen
};

// What a port's callback does with one raw message: parse, debounce, queue.
// Returns whether it was queued. Only notes are debounced (a contact that
// bounces sends a note twice within a few milliseconds); control changes and
// pitch bends are streams in which every message counts (a jog wheel's
// relative steps, a fader's last position), so they always pass.
bool admit_message(const unsigned char* bytes, std::size_t size, std::uint32_t port, Debounce& debounce,
                   EventQueue& queue, std::chrono::steady_clock::time_point now) noexcept;

// Which port id each open connection's number stands for.
class ConnectionRoutes {
 public:
  std::uint32_t add(const std::string& id);
  void remove(std::uint32_t connection);
  void rename(std::uint32_t connection, const std::string& id);
  // None once the connection is closed.
  std::optional<std::string> id_of(std::uint32_t connection) const;

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 0;
  std::map<std::uint32_t, std::string> ids_;
};

// A receiving end: (port id, event) in arrival order. With routes, a
// message whose connection has been closed meanwhile is skipped; without,
// the queued number is taken as the port's position.
class EventReceiver {
 public:
  explicit EventReceiver(std::shared_ptr<EventQueue> queue, std::shared_ptr<const ConnectionRoutes> routes = {})
      : queue_(std::move(queue)), routes_(std::move(routes)) {}
  std::optional<std::pair<std::string, MidiEvent>> receive();
  std::optional<std::pair<std::string, MidiEvent>> receive_for(std::chrono::milliseconds timeout);

  // The queued message as it is, and the port id of its connection now:
  // for a consumer that must look the id up under a lock of its own (one
  // that is also held while connections are given new ids).
  std::optional<QueuedEvent> receive_queued() { return queue_->pop(); }
  std::optional<std::string> id_of(std::uint32_t connection) const;

 private:
  std::shared_ptr<EventQueue> queue_;
  std::shared_ptr<const ConnectionRoutes> routes_;
};

// ---- the manager -------------------------------------------------------------------

class MidiInputManager {
 public:
  // Debounce interval 10 ms unless given.
  explicit MidiInputManager(std::optional<std::uint32_t> debounce_ms = std::nullopt);
  ~MidiInputManager();
  MidiInputManager(const MidiInputManager&) = delete;
  MidiInputManager& operator=(const MidiInputManager&) = delete;

  // The input ports in the service's order; empty (with a log line) when no
  // scan can be made.
  std::vector<MidiDevice> list_devices();
  foundation::Result<MidiDevice> connect_device(const std::string& id);
  foundation::Result<void> disconnect_device(const std::string& id);
  void disconnect_all();
  // Gives open connections new ids, all at once (old id, new id): a port
  // that moved down the listing keeps its connection. Ids that are not open
  // are passed over; an open connection already under a new id that does not
  // move itself is closed.
  void move_devices(const std::vector<std::pair<std::string, std::string>>& moves);
  bool is_device_connected(const std::string& id) const;
  std::vector<MidiDevice> get_connected_devices() const;
  EventReceiver get_event_receiver() const { return EventReceiver(queue_, routes_); }

 private:
  struct Connection;
  struct Scanner;

  std::shared_ptr<EventQueue> queue_;
  std::shared_ptr<ConnectionRoutes> routes_;
  std::shared_ptr<Debounce> debounce_;
  mutable std::mutex connections_mutex_;
  std::map<std::string, std::unique_ptr<Connection>> connections_;
  std::mutex scanner_mutex_;
  // Shared with a scan on the service's lane, which may outlive its caller.
  std::shared_ptr<std::unique_ptr<Scanner>> scanner_;
};

}  // namespace torvex::midi
