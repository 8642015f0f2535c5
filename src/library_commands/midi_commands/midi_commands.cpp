#include "midi_commands/midi_commands.h"

#include <atomic>
#include <iostream>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "database/database.h"
#include "foundation/worker_group.h"
#include "midi/midi.h"

namespace torvex::midi_commands {
namespace {

using midi_mapping::MappingConfig;
using midi_mapping::MidiActionDispatcher;
using nlohmann::ordered_json;

struct ManagerSlot {
  std::mutex mutex;
  std::unique_ptr<midi::MidiInputManager> manager;
};

struct DispatcherSlot {
  std::mutex mutex;
  std::unique_ptr<MidiActionDispatcher> dispatcher;
};

// Never destroyed: the event thread may still read them while the process
// ends.
ManagerSlot& manager_slot() {
  static auto* slot = new ManagerSlot;
  return *slot;
}

DispatcherSlot& dispatcher_slot() {
  static auto* slot = new DispatcherSlot;
  return *slot;
}

// Which start of the subsystem the running event thread belongs to; a
// thread of an earlier start ends.
std::atomic<std::uint64_t> g_generation{0};

constexpr webshell::LibraryOpener kMappingOpener{"", false, "", ""};

ordered_json event_payload(const std::string& device_id, const midi::MidiEvent& event) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  ordered_json payload;
  payload["device_id"] = device_id;
  payload["event"] = midi::event_to_json(event);
  payload["timestamp"] = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  return payload;
}

void run_event_thread(const std::stop_token& exit, webshell::ShellHandle shell, midi::EventReceiver receiver,
                      std::uint64_t generation) {
  while (g_generation.load(std::memory_order_acquire) == generation && !exit.stop_requested()) {
    auto got = receiver.receive_for(std::chrono::milliseconds(100));
    if (!got) continue;
    const auto& [device_id, event] = *got;
    (void)shell.emit("midi:event", event_payload(device_id, event));
    // The dispatch happens under the slot's lock; the events it gives are
    // queued once the lock is free again.
    std::vector<std::pair<std::string_view, ordered_json>> out;
    {
      auto& slot = dispatcher_slot();
      std::lock_guard lock(slot.mutex);
      if (!slot.dispatcher) continue;
      for (const auto& action : slot.dispatcher->process_event(event)) {
        out.emplace_back("midi:action", ordered_json::parse(midi_mapping::write_action_json(action)));
      }
      if (auto captured = slot.dispatcher->learn_manager()->take_captured()) {
        ordered_json payload;
        payload["action_id"] = captured->first;
        payload["event"] = midi::event_to_json(captured->second);
        out.emplace_back("midi:learn_captured", std::move(payload));
      }
    }
    for (const auto& [name, payload] : out) (void)shell.emit(name, payload);
  }
}

template <class Body>
CommandAnswer with_manager(Body body) {
  auto& slot = manager_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.manager) return std::string(kNotInitialized);
  return body(*slot.manager);
}

template <class Body>
CommandAnswer with_dispatcher(Body body) {
  auto& slot = dispatcher_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.dispatcher) return std::string(kNotInitialized);
  return body(*slot.dispatcher);
}

ordered_json mapping_json(const MappingConfig& config) {
  return ordered_json::parse(midi_mapping::write_mapping_json(config));
}

}  // namespace

foundation::Result<void, std::string> init_midi_subsystem(const webshell::ShellHandle& shell,
                                                          midi_mapping::MidiLearnManager::Clock learn_clock) {
  std::unique_ptr<midi::MidiInputManager> manager;
  try {
    manager = std::make_unique<midi::MidiInputManager>();
  } catch (const std::exception& e) {
    return std::string("Failed to create MIDI input manager: ") + e.what();
  }
  midi::EventReceiver receiver = manager->get_event_receiver();
  const std::uint64_t generation = g_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
  {
    auto& slot = manager_slot();
    std::lock_guard lock(slot.mutex);
    slot.manager = std::move(manager);
  }
  {
    auto& slot = dispatcher_slot();
    std::lock_guard lock(slot.mutex);
    slot.dispatcher = learn_clock ? std::make_unique<MidiActionDispatcher>(std::cout, std::move(learn_clock))
                                  : std::make_unique<MidiActionDispatcher>();
  }
  // The event threads end within a poll of an exit, which waits for them.
  static auto* const workers = new foundation::WorkerGroup("midi-events");  // NOLINT: intentionally leaked
  try {
    const bool started = workers->start(
        "torvex-midi-events", [shell, receiver = std::move(receiver), generation](std::stop_token exit) mutable {
          run_event_thread(exit, std::move(shell), std::move(receiver), generation);
        });
    if (!started) return std::string("Failed to start the MIDI event thread: the process is exiting");
  } catch (const std::system_error& e) {
    return std::string("Failed to start the MIDI event thread: ") + e.what();
  }
  return {};
}

foundation::Result<midi_mapping::MappingConfig, std::string> read_mapping(std::string_view json_text) {
  auto config = midi_mapping::read_mapping_json(json_text);
  if (!config) return config.error().to_string();
  return std::move(*config);
}

CommandAnswer list_presets() {
  ordered_json out = ordered_json::array();
  for (const auto name : preset_names()) out.push_back(name);
  return out;
}

CommandAnswer import_preset(std::string_view preset_name) {
  const auto text = preset_text(preset_name);
  if (!text) return "Unknown preset: " + std::string(preset_name);
  auto config = read_mapping(*text);
  if (!config) return config.error();
  return with_dispatcher([&](MidiActionDispatcher& dispatcher) -> CommandAnswer {
    dispatcher.set_config(*config);
    return mapping_json(*config);
  });
}

CommandAnswer list_midi_devices() {
  auto& slot = manager_slot();
  std::lock_guard lock(slot.mutex);
  std::vector<midi::MidiDevice> ports;
  std::vector<midi::MidiDevice> open;
  if (slot.manager) {
    ports = slot.manager->list_devices();
    open = slot.manager->get_connected_devices();
  } else {
    midi::MidiInputManager scanner;
    ports = scanner.list_devices();
  }
  ordered_json devices = ordered_json::array();
  for (auto& port : ports) {
    port.connected = false;
    for (const auto& o : open) {
      if (o.id == port.id) port.connected = true;
    }
    devices.push_back(midi::device_to_json(port));
  }
  ordered_json out;
  out["devices"] = std::move(devices);
  return out;
}

CommandAnswer connect_midi_device(const webshell::ShellHandle& shell, const std::string& device_id) {
  return with_manager([&](midi::MidiInputManager& manager) -> CommandAnswer {
    auto device = manager.connect_device(device_id);
    if (!device) return device.error().to_string();
    const ordered_json record = midi::device_to_json(*device);
    (void)shell.emit("midi:device_connected", record);
    return record;
  });
}

CommandAnswer disconnect_midi_device(const webshell::ShellHandle& shell, const std::string& device_id) {
  return with_manager([&](midi::MidiInputManager& manager) -> CommandAnswer {
    if (auto closed = manager.disconnect_device(device_id); !closed) return closed.error().to_string();
    (void)shell.emit("midi:device_disconnected", ordered_json(device_id));
    return ordered_json(nullptr);
  });
}

CommandAnswer get_connected_devices() {
  return with_manager([](midi::MidiInputManager& manager) -> CommandAnswer {
    ordered_json out = ordered_json::array();
    for (const auto& device : manager.get_connected_devices()) out.push_back(midi::device_to_json(device));
    return out;
  });
}

CommandAnswer get_active_mappings() {
  return with_dispatcher([](MidiActionDispatcher& dispatcher) -> CommandAnswer {
    const auto config = dispatcher.get_config();
    if (!config) return ordered_json(nullptr);
    return mapping_json(*config);
  });
}

CommandAnswer load_mapping_config(const webshell::ShellHandle& shell, std::string_view device_id,
                                  std::string_view /*db_path*/) {
  auto db = webshell::open_library(shell, kMappingOpener);
  if (!db) return db.error();
  auto stored = db->get_midi_mappings(device_id);
  if (!stored) return stored.error().to_string();
  auto config = read_mapping(*stored);
  if (!config) return config.error();
  return with_dispatcher([&](MidiActionDispatcher& dispatcher) -> CommandAnswer {
    dispatcher.set_config(*config);
    return mapping_json(*config);
  });
}

CommandAnswer save_mapping_config(const webshell::ShellHandle& shell, const midi_mapping::MappingConfig& config,
                                  const std::optional<std::string>& db_path) {
  return with_dispatcher([&](MidiActionDispatcher& dispatcher) -> CommandAnswer {
    dispatcher.set_config(config);
    if (!db_path) return ordered_json(nullptr);
    auto db = webshell::open_library(shell, kMappingOpener);
    if (!db) return db.error();
    if (auto saved = db->save_midi_mapping("default", midi_mapping::write_mapping_json(config)); !saved) {
      return saved.error().to_string();
    }
    return ordered_json(nullptr);
  });
}

CommandAnswer start_midi_learn(std::string action_id) {
  return with_dispatcher([&](MidiActionDispatcher& dispatcher) -> CommandAnswer {
    dispatcher.learn_manager()->start_learn(std::move(action_id));
    return ordered_json(nullptr);
  });
}

CommandAnswer cancel_midi_learn() {
  return with_dispatcher([](MidiActionDispatcher& dispatcher) -> CommandAnswer {
    dispatcher.learn_manager()->cancel_learn();
    return ordered_json(nullptr);
  });
}

CommandAnswer get_midi_learn_state() {
  return with_dispatcher([](MidiActionDispatcher& dispatcher) -> CommandAnswer {
    switch (dispatcher.learn_manager()->get_state().kind) {
      case midi_mapping::MidiLearnState::Kind::Listening:
        return ordered_json("listening");
      case midi_mapping::MidiLearnState::Kind::Captured:
        return ordered_json("captured");
      case midi_mapping::MidiLearnState::Kind::Inactive:
        break;
    }
    return ordered_json("inactive");
  });
}

}  // namespace torvex::midi_commands
