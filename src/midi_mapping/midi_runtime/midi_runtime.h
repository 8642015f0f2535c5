#pragma once

// The MIDI runtime: one per process, started with the data folder. Its
// hot-plug thread ("torvex-midi-hotplug") lists the input ports every 1.5 s,
// chooses a map for each new port, opens the ports that have one and forgets
// the ports that went away (known ports are followed by name, not by their
// position in the listing: a port that moved down when an earlier one went
// keeps its connection); its apply thread ("torvex-midi-apply") takes the
// parsed messages in arrival order, offers them to MIDI learn and otherwise
// runs the port's matching bindings through the applier. A bounded log of
// controller events (maps loaded, ports unsupported or gone, reloads) is
// kept for the front end's notifications.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/result.h"
#include "midi/midi.h"
#include "midi_apply/midi_apply.h"
#include "midi_config/midi_config.h"

namespace torvex::midi_runtime {

using midi_config::LoadedMap;

struct DeviceState {
  std::optional<std::size_t> map_index;
  std::string port_name;
  std::optional<std::string> unsupported_reason;
  std::optional<std::string> map_override;
  // The port's identity as listed when it was adopted (midi::MidiDevice).
  std::string identity;
};

// How the known ports meet a new listing. A known port is still there when
// a listed port has its name (and its identity, where both are known): at
// the same id if that one fits, else at the first free listed one, which it
// moves to. A known port that meets none has gone.
struct PortMatch {
  std::vector<std::pair<std::string, std::string>> moves;  // (old id, new id)
  std::vector<std::string> vanished;                       // ids
};
PortMatch match_ports(const std::map<std::string, DeviceState>& known, const std::vector<midi::MidiDevice>& listed);

struct Resolution {
  std::optional<std::size_t> map_index;
  std::optional<std::string> unsupported_reason;
  std::optional<std::string> map_override;
};

// Events with keys in alphabetical order.
using Event = nlohmann::json;

struct EventRing {
  static constexpr std::size_t kCapacity = 64;
  std::deque<std::pair<std::uint64_t, Event>> entries;
  std::uint64_t next_seq = 0;
};

// What MIDI learn lends the runtime while a session may be open.
struct LearnHooks {
  bool (*session_active)() = nullptr;
  bool (*offer)(const std::string& port_id, const std::string& port_name, const midi::MidiEvent& event) = nullptr;
};
void set_learn_hooks(LearnHooks hooks);

struct RuntimeShared {
  std::filesystem::path data_dir;
  mutable std::shared_mutex maps_mutex;
  std::vector<LoadedMap> maps;
  mutable std::mutex devices_mutex;
  std::map<std::string, DeviceState> devices;
  mutable std::mutex events_mutex;
  EventRing events;

  // The caller holds maps_mutex for reading.
  Resolution resolve(const std::vector<LoadedMap>& map_list, const std::string& port_name) const;
  // Without an identity, the one stored for the id (if any) is kept.
  void adopt_resolution(const std::string& id, const std::string& port_name, Resolution resolution,
                        std::optional<std::string> identity = std::nullopt);
  void push_event(const std::string& kind, Event event);
  std::pair<std::uint64_t, std::vector<Event>> events_since(std::uint64_t since) const;
};

// The hot-plug thread's stop: raised by the runtime's end or the process's
// exit; the thread answers once it has closed its ports.
struct StopSignal {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  bool closed = false;

  void raise();
  // Sleeps up to `period`; true once the stop is raised.
  bool wait_for(std::chrono::milliseconds period);
  void mark_closed();
  // Waits up to `limit` for the ports to be closed.
  bool wait_closed(std::chrono::milliseconds limit);
};

class MidiRuntime {
 public:
  static foundation::Result<MidiRuntime> start(const std::filesystem::path& data_dir);
  MidiRuntime(MidiRuntime&&) = default;
  MidiRuntime& operator=(MidiRuntime&&) = default;
  ~MidiRuntime();

  void reload();
  foundation::Result<void> set_override(const std::string& port_name, const std::optional<std::string>& value);
  std::pair<std::uint64_t, std::vector<Event>> events_since(std::uint64_t since) const {
    return shared_->events_since(since);
  }
  void set_focus(std::size_t deck) { applier_->set_focus(deck); }
  void stop() { stop_->raise(); }

  const std::shared_ptr<RuntimeShared>& shared() const { return shared_; }
  const std::shared_ptr<midi_apply::MidiApplier>& applier() const { return applier_; }
  const std::shared_ptr<StopSignal>& stop_signal() const { return stop_; }

 private:
  MidiRuntime() = default;
  std::shared_ptr<midi_apply::MidiApplier> applier_;
  std::shared_ptr<StopSignal> stop_;
  std::shared_ptr<RuntimeShared> shared_;
};

// Starts the runtime once for the process; later calls change nothing. A
// failure is logged and returned; the next call tries again.
foundation::Result<void> ensure_started(const std::filesystem::path& data_dir);
bool is_running();
void global_reload();
foundation::Result<void> global_set_override(const std::string& port_name, const std::optional<std::string>& value);
std::pair<std::uint64_t, std::vector<Event>> global_events_since(std::uint64_t since);
std::vector<std::tuple<std::string, DeviceState, std::optional<LoadedMap>>> global_device_states();
std::vector<std::string> global_connected_devices();
// Sets the focus deck of the running runtime's applier.
void global_set_focus(std::size_t deck);
// The pinned map key of a port from the library database, trimmed; none
// when absent, empty or unreadable.
std::optional<std::string> read_override(const std::filesystem::path& data_dir, const std::string& port_name);
// "midi.map_override." + port name.
std::string override_key(const std::string& port_name);

// The apply thread's body: takes the queued messages in arrival order until
// the queue is closed and empty, offers each to MIDI learn and runs the
// matching bindings of its port's map.
void apply_loop(midi::EventReceiver receiver, RuntimeShared& shared, midi_apply::MidiApplier& applier);

// One hot-plug period.
inline constexpr std::chrono::milliseconds kScanInterval{1500};
// The debounce of the runtime's ports (notes only).
inline constexpr std::uint32_t kDebounceMs = 3;

}  // namespace torvex::midi_runtime
