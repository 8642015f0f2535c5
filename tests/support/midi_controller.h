#pragma once

// A stand-in controller for the MIDI tests: a JACK client with one MIDI
// output port on the test server, named `client`:`port`.
//
// It is written on libjack itself rather than RtMidiOut, whose JACK back end
// frees the buffer its process callback reads before it closes the client:
// a cycle that falls between the two reads freed memory (seen as a crash of
// the test at a controller's end on a loaded machine). Here the client is
// deactivated, which ends the callbacks, before anything goes.
//
// Opened and closed on the process's JACK lane (jack_client::run), as every
// client of the program is: the JACK client library can deadlock when two
// clients of one process open or close at once.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "jack_client/jack_client.h"

namespace torvex::test {

// How long a MIDI test waits for a port of the test server to open, appear,
// connect or go. Each is a call on the process's JACK lane, which may first
// wait behind another call of the program that a loaded server holds up for
// the lane's whole deadline (30 s in a test run): the bound is that deadline
// and ten seconds more.
inline std::chrono::milliseconds jack_port_bound() {
  return jack_client::default_deadline() + std::chrono::seconds(10);
}

class VirtualController {
  // One queued message: its length, then up to 15 bytes.
  static constexpr std::size_t kRecord = 16;

 public:
  VirtualController(const std::string& client, const std::string& port) : full_name(client + ":" + port) {
    auto state = state_;
    auto opened = jack_client::run([state, client, port] {
      state->client = jack_client::open_client(client);
      if (state->client == nullptr) throw std::runtime_error("no JACK client");
      state->port = jack_port_register(state->client, port.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
      if (state->port == nullptr) throw std::runtime_error("no MIDI port");
      jack_set_process_callback(state->client, &State::process, state.get());
      if (jack_activate(state->client) != 0) throw std::runtime_error("the client did not activate");
      state->active = true;
    }, {}, jack_port_bound());
    if (!opened) {
      close(state_);
      throw std::runtime_error("virtual MIDI port " + full_name + ": " + opened.error().to_string());
    }
  }
  ~VirtualController() { close(state_); }
  VirtualController(const VirtualController&) = delete;
  VirtualController& operator=(const VirtualController&) = delete;

  // Queues one message (1 to 15 bytes) for the next cycle. Caller's thread.
  void send(const std::vector<unsigned char>& bytes) {
    if (bytes.empty() || bytes.size() >= kRecord) return;
    unsigned char record[kRecord] = {};
    record[0] = static_cast<unsigned char>(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) record[i + 1] = bytes[i];
    if (jack_ringbuffer_write_space(state_->queue) < kRecord) return;
    jack_ringbuffer_write(state_->queue, reinterpret_cast<const char*>(record), kRecord);
  }

  // How many connections the port has, as the server's graph has them now
  // (read without a call to the server, which may be busy). None when the
  // lane does not answer.
  std::optional<int> connections() const {
    auto counted = jack_client::call<int>(
        [state = state_]() -> foundation::Result<int> { return jack_port_connected(state->port); }, {},
        jack_port_bound());
    if (!counted) return std::nullopt;
    return *counted;
  }

  const std::string full_name;

 private:
  // What the process callback uses; it outlives the client.
  struct State {
    State() : queue(jack_ringbuffer_create(1 << 16)) {}
    ~State() { jack_ringbuffer_free(queue); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // JACK's process thread: every queued message at frame 0.
    static int process(jack_nframes_t frames, void* arg) {
      auto* self = static_cast<State*>(arg);
      void* buffer = jack_port_get_buffer(self->port, frames);
      jack_midi_clear_buffer(buffer);
      unsigned char record[kRecord];
      while (jack_ringbuffer_read_space(self->queue) >= kRecord) {
        jack_ringbuffer_read(self->queue, reinterpret_cast<char*>(record), kRecord);
        if (unsigned char* out = jack_midi_event_reserve(buffer, 0, record[0]))
          for (std::size_t i = 0; i < record[0]; ++i) out[i] = record[i + 1];
      }
      return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    jack_ringbuffer_t* queue;
    bool active = false;
  };

  static void close(const std::shared_ptr<State>& state) {
    auto held = state;
    (void)jack_client::run([held] {
      if (held->client == nullptr) return;
      if (held->active) jack_deactivate(held->client);
      jack_client::close_client(held->client);
      held->client = nullptr;
    }, {}, jack_port_bound());
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace torvex::test
