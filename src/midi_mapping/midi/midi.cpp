#include "midi/midi.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <boost/lockfree/queue.hpp>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <utility>

#include "foundation/log.h"
#include "jack_client/jack_client.h"

namespace torvex::midi {

namespace {

constexpr std::string_view kIdPrefix = "midi_device_";
constexpr const char* kScannerName = "Torvex DJ MIDI Scanner";
constexpr const char* kInputClientName = "Torvex DJ MIDI Input";

}  // namespace

// ---- messages ------------------------------------------------------------------

std::optional<MidiEvent> from_bytes(const unsigned char* bytes, std::size_t size) noexcept {
  if (size < 3) return std::nullopt;
  const auto status = bytes[0];
  const auto channel = static_cast<std::uint8_t>(status & 0x0F);
  const std::uint8_t a = bytes[1];
  const std::uint8_t b = bytes[2];
  switch (status & 0xF0) {
    case 0x80:
      return MidiEvent::note_off(a, b, channel);
    case 0x90:
      return b == 0 ? MidiEvent::note_off(a, 0, channel) : MidiEvent::note_on(a, b, channel);
    case 0xB0:
      return MidiEvent::control_change(a, b, channel);
    case 0xE0:
      return MidiEvent::pitch_bend(channel, static_cast<std::int16_t>(b * 128 + a - 8192));
    default:
      return std::nullopt;
  }
}

std::string event_id(const MidiEvent& event) {
  const auto ch = std::to_string(event.channel);
  const auto n = std::to_string(event.number);
  switch (event.kind) {
    case MidiEvent::Kind::NoteOn:
      return "note_on_" + ch + "_" + n;
    case MidiEvent::Kind::NoteOff:
      return "note_off_" + ch + "_" + n;
    case MidiEvent::Kind::ControlChange:
      return "cc_" + ch + "_" + n;
    case MidiEvent::Kind::PitchBend:
      break;
  }
  return "pb_" + ch;
}

std::size_t event_key(const MidiEvent& event) noexcept {
  const std::size_t number = event.kind == MidiEvent::Kind::PitchBend ? 0 : event.number;
  return (static_cast<std::size_t>(event.kind) * 16 + (event.channel & 0x0Fu)) * 256 + number;
}

nlohmann::ordered_json event_to_json(const MidiEvent& event) {
  nlohmann::ordered_json out;
  switch (event.kind) {
    case MidiEvent::Kind::NoteOn:
    case MidiEvent::Kind::NoteOff:
      out["type"] = event.kind == MidiEvent::Kind::NoteOn ? "NoteOn" : "NoteOff";
      out["note"] = event.number;
      out["velocity"] = event.value;
      break;
    case MidiEvent::Kind::ControlChange:
      out["type"] = "ControlChange";
      out["controller"] = event.number;
      out["value"] = event.value;
      break;
    case MidiEvent::Kind::PitchBend:
      out["type"] = "PitchBend";
      out["value"] = event.bend;
      break;
  }
  out["channel"] = event.channel;
  return out;
}

std::optional<MidiEvent> event_from_json(const nlohmann::json& value) {
  if (!value.is_object() || !value.contains("type") || !value["type"].is_string()) return std::nullopt;
  auto byte = [&](const char* key) -> std::optional<std::uint8_t> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 255) return std::nullopt;
    return static_cast<std::uint8_t>(it->get<std::uint64_t>());
  };
  const auto type = value["type"].get<std::string>();
  const auto channel = byte("channel");
  if (!channel) return std::nullopt;
  if (type == "NoteOn" || type == "NoteOff") {
    auto note = byte("note");
    auto velocity = byte("velocity");
    if (!note || !velocity) return std::nullopt;
    return type == "NoteOn" ? MidiEvent::note_on(*note, *velocity, *channel)
                            : MidiEvent::note_off(*note, *velocity, *channel);
  }
  if (type == "ControlChange") {
    auto controller = byte("controller");
    auto v = byte("value");
    if (!controller || !v) return std::nullopt;
    return MidiEvent::control_change(*controller, *v, *channel);
  }
  if (type == "PitchBend") {
    auto it = value.find("value");
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    const auto bend = it->get<std::int64_t>();
    if (bend < -8192 || bend > 8191) return std::nullopt;
    return MidiEvent::pitch_bend(*channel, static_cast<std::int16_t>(bend));
  }
  return std::nullopt;
}

// ---- ports ----------------------------------------------------------------------

nlohmann::ordered_json device_to_json(const MidiDevice& device) {
  nlohmann::ordered_json out;
  out["id"] = device.id;
  out["name"] = device.name;
  out["connected"] = device.connected;
  return out;
}

std::string port_id(std::size_t position) { return std::string(kIdPrefix) + std::to_string(position); }

std::optional<std::size_t> parse_port_id(std::string_view id) {
  if (id.substr(0, kIdPrefix.size()) != kIdPrefix) return std::nullopt;
  auto digits = id.substr(kIdPrefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string strip_alsa_address(std::string_view name) {
  // "... 24:0": a space, digits, a colon, digits at the end.
  const auto space = name.rfind(' ');
  if (space == std::string_view::npos) return std::string(name);
  const auto tail = name.substr(space + 1);
  const auto colon = tail.find(':');
  auto all_digits = [](std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (colon == std::string_view::npos || !all_digits(tail.substr(0, colon)) || !all_digits(tail.substr(colon + 1)))
    return std::string(name);
  return std::string(name.substr(0, space));
}

std::string connection_name(std::string_view port_name) {
  std::string name = "Torvex DJ - ";
  name += port_name;
  // A full JACK port name is "client:port" within jack_port_name_size()
  // bytes (with its terminator); the client part may take up to
  // jack_client_name_size() bytes.
  const auto limit = static_cast<std::size_t>(jack_port_name_size() - jack_client_name_size() - 1);
  if (name.size() <= limit) return name;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name;
}

// ---- the platform interface -----------------------------------------------------

// What the manager's connections hold: named, not file-local, since
// MidiInputManager's members hold them.
namespace detail {

// RtMidi's warnings and errors go to the log as "[midi]" lines; a flag tells
// the caller that the last call met one.
struct ErrorSink {
  std::atomic<bool> failed{false};
};

// Runs on the service's thread (JACK's real-time thread).
struct CallbackContext {
  std::uint32_t connection = 0;
  std::shared_ptr<Debounce> debounce;
  std::shared_ptr<EventQueue> queue;
};

// Under JACK, a connection's own client with one MIDI input port, joined to
// its source by name. Opened, used and closed on the JACK lane.
struct JackInput {
  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;
  const CallbackContext* context = nullptr;
  bool active = false;

  JackInput() = default;
  JackInput(const JackInput&) = delete;
  JackInput& operator=(const JackInput&) = delete;
  // Registers the input port `port_name`, starts the client and joins
  // `source` (a full port name) to the port. Throws what went wrong.
  void open(const std::string& source, const std::string& port_name, const CallbackContext& callback_context);
  // Deactivating ends the callbacks, before the context they use goes.
  ~JackInput() {
    if (client == nullptr) return;
    if (active) jack_deactivate(client);
    jack_client::close_client(client);
  }
};

}  // namespace detail

using detail::CallbackContext;
using detail::ErrorSink;
using detail::JackInput;

namespace {

void on_rtmidi_error(RtMidiError::Type type, const std::string& text, void* user) {
  if (user != nullptr) static_cast<ErrorSink*>(user)->failed.store(true, std::memory_order_relaxed);
  if (type == RtMidiError::DEBUG_WARNING) return;
  foundation::log_tagged("midi", text);
}

std::mutex api_mutex;
std::optional<RtMidi::Api> chosen_api;

// Whether client calls reach JACK's client library: before the first client
// is made, the choice may still fall on JACK.
bool on_jack() {
  std::lock_guard lock(api_mutex);
  return !chosen_api || *chosen_api == RtMidi::UNIX_JACK;
}

// Runs client work where the platform wants it: under JACK on the process's
// one JACK lane (jack_client::run), which the audio output shares, so that
// no two clients of the process open or close at once and a server that
// stops answering costs a deadline, not the hot-plug thread; under ALSA in
// place. `work` must hold what it touches by value or shared pointer.
template <class T>
foundation::Result<T> on_service(std::function<foundation::Result<T>()> work,
                                 std::function<void(foundation::Result<T>&)> after_abandon = {}) {
  if (!on_jack()) return work();
  return jack_client::call<T>(std::move(work), std::move(after_abandon));
}

// An RtMidi client on the ALSA sequencer, or none when the interface is
// JACK. The first call chooses: the ALSA sequencer when a client can be
// made on it (tried explicitly: the default choice throws when the
// sequencer is missing), else JACK.
//
// JACK's clients are this file's own, opened on the JACK lane
// (jack_client::open_client), not RtMidi's: those are active from their
// open on, out of reach of the exit handler that deactivates the lane's
// clients, and a process that ends with active clients holds its server up
// for one client timeout (jackd -t) for each of them but one, every other
// client's calls waiting meanwhile.
std::unique_ptr<RtMidiIn> make_alsa_client(const char* name) {
  std::lock_guard lock(api_mutex);
  if (chosen_api == RtMidi::UNIX_JACK) return nullptr;
  if (chosen_api) return std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, name);
  try {
    auto client = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, name);
    chosen_api = RtMidi::LINUX_ALSA;
    return client;
  } catch (const std::exception& e) {
    foundation::log_tagged("midi", std::string("ALSA sequencer unavailable (") + e.what() + "); using JACK");
  }
  chosen_api = RtMidi::UNIX_JACK;
  return nullptr;
}

// The server's MIDI output ports in its order, as RtMidi lists a JACK
// server's inputs. Inside the JACK lane.
std::vector<std::string> jack_midi_sources(jack_client_t* client) {
  std::vector<std::string> out;
  const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
  for (const char** p = ports; p != nullptr && *p != nullptr; ++p) out.emplace_back(*p);
  if (ports != nullptr) jack_free(static_cast<void*>(ports));
  return out;
}

// Drops what `holder` owns on the service's lane (closing its client there).
// Without a lane to run on it is dropped here.
template <class T>
void drop_on_service(std::shared_ptr<std::unique_ptr<T>> holder) {
  if (!holder || !*holder) return;
  (void)on_service<bool>([holder]() -> foundation::Result<bool> {
    holder->reset();
    return true;
  });
}

// An ALSA port's name without its sequencer address.
std::string port_display_name(RtMidiIn& client, unsigned int position) {
  return strip_alsa_address(client.getPortName(position));
}

// RtMidi's input thread of an ALSA port.
void on_message(double, std::vector<unsigned char>* message, void* user) {
  auto* context = static_cast<CallbackContext*>(user);
  if (message == nullptr || context == nullptr) return;
  admit_message(message->data(), message->size(), context->connection, *context->debounce, *context->queue,
                std::chrono::steady_clock::now());
}

// JACK's process thread of a connection's client: each MIDI event of the
// period, as RtMidi hands on each one. The library cancels this thread at
// deactivation and close (see jack_client::uncancelled).
int jack_midi_period(jack_nframes_t frames, const JackInput& input) noexcept {
  void* buffer = jack_port_get_buffer(input.port, frames);
  const auto now = std::chrono::steady_clock::now();
  const jack_nframes_t count = jack_midi_get_event_count(buffer);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
    admit_message(event.buffer, event.size, input.context->connection, *input.context->debounce, *input.context->queue,
                  now);
  }
  return 0;
}

int on_jack_midi(jack_nframes_t frames, void* arg) {
  return jack_client::uncancelled(
      [&]() noexcept { return jack_midi_period(frames, *static_cast<const JackInput*>(arg)); });
}

}  // namespace

void detail::JackInput::open(const std::string& source, const std::string& port_name,
                             const CallbackContext& callback_context) {
  context = &callback_context;
  port = jack_port_register(client, port_name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (port == nullptr || jack_set_process_callback(client, &on_jack_midi, this) != 0 || jack_activate(client) != 0)
    throw std::runtime_error("the port did not open");
  active = true;
  const int done = jack_connect(client, source.c_str(), jack_port_name(port));
  if (done != 0 && done != EEXIST) throw std::runtime_error("the audio server did not connect " + source);
}

std::string active_api() {
  std::lock_guard lock(api_mutex);
  if (!chosen_api) return {};
  return *chosen_api == RtMidi::LINUX_ALSA ? "alsa" : "jack";
}

// ---- the queue ---------------------------------------------------------------------

struct EventQueue::Impl {
  boost::lockfree::queue<QueuedEvent, boost::lockfree::capacity<kCapacity>> queue;
  std::counting_semaphore<> ready{0};
  std::atomic<bool> closed{false};
};

EventQueue::EventQueue() : impl_(std::make_unique<Impl>()) {}
EventQueue::~EventQueue() = default;

bool EventQueue::push(const QueuedEvent& event) noexcept {
  if (impl_->closed.load(std::memory_order_acquire)) return false;
  if (!impl_->queue.bounded_push(event)) return false;
  impl_->ready.release();
  return true;
}

std::optional<QueuedEvent> EventQueue::pop() {
  for (;;) {
    impl_->ready.acquire();
    QueuedEvent out;
    if (impl_->queue.pop(out)) return out;
    if (impl_->closed.load(std::memory_order_acquire)) {
      impl_->ready.release();  // the next waiter sees the close too
      return std::nullopt;
    }
  }
}

std::optional<QueuedEvent> EventQueue::pop_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (!impl_->ready.try_acquire_until(deadline)) return std::nullopt;
    QueuedEvent out;
    if (impl_->queue.pop(out)) return out;
    if (impl_->closed.load(std::memory_order_acquire)) {
      impl_->ready.release();
      return std::nullopt;
    }
  }
}

void EventQueue::close() noexcept {
  impl_->closed.store(true, std::memory_order_release);
  impl_->ready.release();
}

Debounce::Debounce(std::chrono::milliseconds interval)
    : interval_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count()),
      last_(std::make_unique<std::atomic<std::int64_t>[]>(kEventKeys)) {}

bool Debounce::admit(std::size_t key, std::chrono::steady_clock::time_point now) noexcept {
  if (key >= kEventKeys) return false;
  // 0 marks "never seen"; a time of 0 is stored as 1.
  auto stamp = now.time_since_epoch().count();
  if (stamp == 0) stamp = 1;
  auto& slot = last_[key];
  auto seen = slot.load(std::memory_order_relaxed);
  for (;;) {
    if (seen != 0 && stamp - seen < interval_ns_) return false;
    if (slot.compare_exchange_weak(seen, stamp, std::memory_order_relaxed)) return true;
  }
}

bool admit_message(const unsigned char* bytes, std::size_t size, std::uint32_t port, Debounce& debounce,
                   EventQueue& queue, std::chrono::steady_clock::time_point now) noexcept {
  const auto event = from_bytes(bytes, size);
  if (!event) return false;
  const bool note = event->kind == MidiEvent::Kind::NoteOn || event->kind == MidiEvent::Kind::NoteOff;
  if (note && !debounce.admit(event_key(*event), now)) return false;
  return queue.push(QueuedEvent{port, *event});
}

std::uint32_t ConnectionRoutes::add(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto number = next_++;
  ids_[number] = id;
  return number;
}

void ConnectionRoutes::remove(std::uint32_t connection) {
  std::lock_guard lock(mutex_);
  ids_.erase(connection);
}

void ConnectionRoutes::rename(std::uint32_t connection, const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = ids_.find(connection);
  if (it != ids_.end()) it->second = id;
}

std::optional<std::string> ConnectionRoutes::id_of(std::uint32_t connection) const {
  std::lock_guard lock(mutex_);
  auto it = ids_.find(connection);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> EventReceiver::id_of(std::uint32_t connection) const {
  if (!routes_) return port_id(connection);
  return routes_->id_of(connection);
}

std::optional<std::pair<std::string, MidiEvent>> EventReceiver::receive() {
  for (;;) {
    auto item = queue_->pop();
    if (!item) return std::nullopt;
    if (auto id = id_of(item->port)) return std::pair{std::move(*id), item->event};
  }
}

std::optional<std::pair<std::string, MidiEvent>> EventReceiver::receive_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto item = queue_->pop_for(std::max(left, std::chrono::milliseconds(0)));
    if (!item) return std::nullopt;
    if (auto id = id_of(item->port)) return std::pair{std::move(*id), item->event};
  }
}

// ---- the manager ---------------------------------------------------------------------

struct MidiInputManager::Connection {
  // The client goes first: closing its port ends the callbacks before the
  // context they use goes away.
  std::unique_ptr<CallbackContext> context;
  std::unique_ptr<ErrorSink> sink;
  std::unique_ptr<RtMidiIn> client;  // on the ALSA sequencer
  std::unique_ptr<JackInput> jack;   // on JACK
  MidiDevice device;
  // The number its messages are queued under, while routed.
  std::shared_ptr<ConnectionRoutes> routes;
  std::uint32_t number = 0;

  void unroute() {
    if (routes) routes->remove(number);
    routes.reset();
  }
  ~Connection() {
    client.reset();
    jack.reset();
    unroute();
  }
};

// The scanning client, kept between scans: RtMidi's on the ALSA sequencer,
// a plain one under JACK, which also looks up each listed port's uuid.
struct MidiInputManager::Scanner {
  ErrorSink sink;
  std::unique_ptr<RtMidiIn> client;  // on the ALSA sequencer
  jack_client_t* jack = nullptr;     // on JACK

  Scanner() = default;
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;
  // On the service's lane, as every client close is.
  ~Scanner() {
    if (jack != nullptr) jack_client::close_client(jack);
  }

  // The ports' names in the service's order (an ALSA port's without its
  // address; empty where the service gives none).
  std::vector<std::string> list() {
    std::vector<std::string> names;
    if (client) {
      sink.failed.store(false, std::memory_order_relaxed);
      const unsigned int count = client->getPortCount();
      if (sink.failed.load(std::memory_order_relaxed))
        throw std::runtime_error("the MIDI service refused the port listing");
      names.reserve(count);
      for (unsigned int i = 0; i < count; ++i) names.push_back(port_display_name(*client, i));
      return names;
    }
    if (jack == nullptr) jack = jack_client::open_client(kScannerName);
    if (jack == nullptr) throw std::runtime_error("the MIDI service refused the port listing");
    return jack_midi_sources(jack);
  }

  // Under JACK the uuid of the port's client (the server numbers clients
  // as they open, never twice) and the port's own (which names its slot, so
  // a port of the same client may get it again); under ALSA the port's full
  // name, with its sequencer address. Empty when unknown.
  std::string identity(unsigned int position, const std::string& listed_name) {
    if (client) return client->getPortName(position);
    if (jack == nullptr) return {};
    const jack_port_t* port = jack_port_by_name(jack, listed_name.c_str());
    if (port == nullptr) return {};
    std::string out;
    const auto colon = listed_name.find(':');
    if (colon != std::string::npos) {
      if (char* uuid = jack_get_uuid_for_client_name(jack, listed_name.substr(0, colon).c_str())) {
        out = uuid;
        jack_free(uuid);
      }
    }
    return out + "/" + std::to_string(jack_port_uuid(port));
  }
};

MidiInputManager::MidiInputManager(std::optional<std::uint32_t> debounce_ms)
    : queue_(std::make_shared<EventQueue>()),
      routes_(std::make_shared<ConnectionRoutes>()),
      debounce_(std::make_shared<Debounce>(std::chrono::milliseconds(debounce_ms.value_or(10)))) {}

MidiInputManager::~MidiInputManager() {
  disconnect_all();
  std::lock_guard lock(scanner_mutex_);
  drop_on_service(std::move(scanner_));
  queue_->close();
}

std::vector<MidiDevice> MidiInputManager::list_devices() {
  std::lock_guard lock(scanner_mutex_);
  // The scanning client is kept between scans (making one costs a new
  // connection to the service each time) and made again after a failure.
  if (!scanner_) scanner_ = std::make_shared<std::unique_ptr<Scanner>>();
  auto scanner = scanner_;
  auto listed = on_service<std::vector<MidiDevice>>(
      [scanner]() -> foundation::Result<std::vector<MidiDevice>> {
        try {
          if (!*scanner) {
            auto fresh = std::make_unique<Scanner>();
            fresh->client = make_alsa_client(kScannerName);
            if (fresh->client) fresh->client->setErrorCallback(&on_rtmidi_error, &fresh->sink);
            *scanner = std::move(fresh);
          }
          auto& current = **scanner;
          auto names = current.list();
          std::vector<MidiDevice> out;
          out.reserve(names.size());
          for (unsigned int i = 0; i < names.size(); ++i) {
            auto name = std::move(names[i]);
            std::string identity;
            if (name.empty()) {
              name = "Unknown Device " + std::to_string(i);
            } else {
              identity = current.identity(i, name);
            }
            out.push_back(MidiDevice{port_id(i), std::move(name), false, std::move(identity)});
          }
          return out;
        } catch (const std::exception& e) {
          scanner->reset();
          return foundation::Error(e.what());
        }
      },
      // A scan that outlasted the deadline still owns its client.
      [scanner](foundation::Result<std::vector<MidiDevice>>&) { drop_on_service(scanner); });
  if (!listed) {
    // A scan abandoned on its way keeps the old scanner; the next one starts afresh.
    scanner_.reset();
    std::fprintf(stderr, "MIDI device scan unavailable; returning empty device list: %s\n",
                 listed.error().to_string().c_str());
    return {};
  }
  return std::move(*listed);
}

foundation::Result<MidiDevice> MidiInputManager::connect_device(const std::string& id) {
  {
    std::lock_guard lock(connections_mutex_);
    if (connections_.count(id) != 0) return foundation::Error("Device " + id + " is already connected");
  }
  const auto position = parse_port_id(id);
  if (!position) return foundation::Error("Invalid device ID format: " + id);
  auto holder = std::make_shared<std::unique_ptr<Connection>>(std::make_unique<Connection>());
  (*holder)->routes = routes_;
  (*holder)->number = routes_->add(id);
  auto opened = on_service<MidiDevice>(
      [holder, id, position = *position, debounce = debounce_, queue = queue_]() -> foundation::Result<MidiDevice> {
        auto& connection = **holder;
        connection.sink = std::make_unique<ErrorSink>();
        try {
          connection.client = make_alsa_client(kInputClientName);
          if (connection.client) connection.client->setErrorCallback(&on_rtmidi_error, connection.sink.get());
        } catch (const std::exception& e) {
          holder->reset();
          return foundation::Error("Failed to create MIDI input", foundation::Error(e.what()));
        }
        std::string name;
        try {
          // The port at the position of the service's listing; none past
          // its end (or without a JACK server, which lists nothing).
          std::optional<std::string> listed;
          if (connection.client) {
            if (position < connection.client->getPortCount())
              listed = port_display_name(*connection.client, static_cast<unsigned int>(position));
          } else {
            connection.jack = std::make_unique<JackInput>();
            connection.jack->client = jack_client::open_client(kInputClientName);
            if (connection.jack->client != nullptr) {
              auto sources = jack_midi_sources(connection.jack->client);
              if (position < sources.size()) listed = std::move(sources[position]);
            }
          }
          if (!listed) {
            holder->reset();
            return foundation::Error("Device not found: " + id);
          }
          name = listed->empty() ? "Unknown Device" : std::move(*listed);
          connection.context = std::make_unique<CallbackContext>(CallbackContext{connection.number, debounce, queue});
          if (connection.client) {
            connection.client->setCallback(&on_message, connection.context.get());
            connection.client->openPort(static_cast<unsigned int>(position), connection_name(name));
            if (!connection.client->isPortOpen()) throw std::runtime_error("the port did not open");
          } else {
            connection.jack->open(name, connection_name(name), *connection.context);
          }
        } catch (const std::exception& e) {
          holder->reset();
          return foundation::Error(std::string("Failed to connect to MIDI device: ") + e.what());
        }
        connection.device = MidiDevice{id, name, true, {}};
        return connection.device;
      },
      // Opened after its caller gave up: closed again, on the lane.
      [holder](foundation::Result<MidiDevice>&) { drop_on_service(holder); });
  if (!opened) return opened.error();
  std::lock_guard lock(connections_mutex_);
  connections_[id] = std::move(*holder);
  return std::move(*opened);
}

foundation::Result<void> MidiInputManager::disconnect_device(const std::string& id) {
  auto gone = std::make_shared<std::unique_ptr<Connection>>();
  {
    std::lock_guard lock(connections_mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return foundation::Error("Device " + id + " is not connected");
    *gone = std::move(it->second);
    connections_.erase(it);
    // Its messages still queued are no longer any port's.
    (*gone)->unroute();
  }
  drop_on_service(std::move(gone));
  return {};
}

void MidiInputManager::disconnect_all() {
  std::map<std::string, std::unique_ptr<Connection>> gone;
  {
    std::lock_guard lock(connections_mutex_);
    gone.swap(connections_);
  }
  for (auto& [id, connection] : gone) {
    connection->unroute();
    drop_on_service(std::make_shared<std::unique_ptr<Connection>>(std::move(connection)));
  }
}

void MidiInputManager::move_devices(const std::vector<std::pair<std::string, std::string>>& moves) {
  std::vector<std::unique_ptr<Connection>> displaced;
  {
    std::lock_guard lock(connections_mutex_);
    std::vector<std::pair<std::string, std::unique_ptr<Connection>>> moving;
    for (const auto& [from, to] : moves) {
      auto it = connections_.find(from);
      if (it == connections_.end() || from == to) continue;
      moving.emplace_back(to, std::move(it->second));
      connections_.erase(it);
    }
    for (auto& [to, connection] : moving) {
      connection->device.id = to;
      routes_->rename(connection->number, to);
      auto& slot = connections_[to];
      if (slot) {
        slot->unroute();
        displaced.push_back(std::move(slot));
      }
      slot = std::move(connection);
    }
  }
  for (auto& connection : displaced)
    drop_on_service(std::make_shared<std::unique_ptr<Connection>>(std::move(connection)));
}

bool MidiInputManager::is_device_connected(const std::string& id) const {
  std::lock_guard lock(connections_mutex_);
  return connections_.count(id) != 0;
}

std::vector<MidiDevice> MidiInputManager::get_connected_devices() const {
  std::lock_guard lock(connections_mutex_);
  std::vector<MidiDevice> out;
  for (const auto& [id, connection] : connections_) out.push_back(connection->device);
  return out;
}

}  // namespace torvex::midi
