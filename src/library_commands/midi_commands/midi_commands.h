#pragma once

// The web-view shell's MIDI path: one input manager (midi::MidiInputManager)
// and one action dispatcher (midi_mapping::MidiActionDispatcher) in two
// process-wide slots, a thread that turns every controller message into
// "midi:event", "midi:action" and "midi:learn_captured" events, and the
// commands to list, connect and disconnect input ports, set, store and load
// the active mapping, import the two built-in presets and drive MIDI learn.
// The actions only reach the web front end; nothing here performs them.
//
// A command holds at most one slot's lock, from its first look at the slot
// to its end; the thread holds the dispatcher slot's lock while it
// dispatches. Events are queued without waiting (ShellHandle::emit).
//
// Threads: any.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "midi_mapping/midi_mapping.h"
#include "shell_handle/shell_handle.h"

namespace torvex::midi_commands {

using webshell::CommandAnswer;

inline constexpr std::string_view kNotInitialized = "MIDI subsystem not initialized";

// Fills both slots (replacing what they held) and starts the event thread;
// a thread of an earlier call ends. The learn clock is the monotonic clock
// unless one is given. The manager's or the thread's error on failure (the
// slots then stay as they were).
foundation::Result<void, std::string> init_midi_subsystem(const webshell::ShellHandle& shell,
                                                          midi_mapping::MidiLearnManager::Clock learn_clock = {});

// The built-in presets' names, and their mapping texts.
const std::vector<std::string_view>& preset_names();
std::optional<std::string_view> preset_text(std::string_view name);

// Reads a "config" argument as a mapping record; the reader's text.
foundation::Result<midi_mapping::MappingConfig, std::string> read_mapping(std::string_view json_text);

CommandAnswer list_presets();
// The preset's mapping, made the active one.
CommandAnswer import_preset(std::string_view preset_name);
// {"devices": [{"id", "name", "connected"}]}; works before initialisation.
CommandAnswer list_midi_devices();
CommandAnswer connect_midi_device(const webshell::ShellHandle& shell, const std::string& device_id);
CommandAnswer disconnect_midi_device(const webshell::ShellHandle& shell, const std::string& device_id);
CommandAnswer get_connected_devices();
CommandAnswer get_active_mappings();
// The newest active stored mapping of the device, made the active one. The
// library database is always the one read: `db_path` is not used as a path.
CommandAnswer load_mapping_config(const webshell::ShellHandle& shell, std::string_view device_id,
                                  std::string_view db_path);
// Makes the mapping the active one, and with a `db_path` stores it under the
// device id "default" in the library database (never in the file named).
CommandAnswer save_mapping_config(const webshell::ShellHandle& shell, const midi_mapping::MappingConfig& config,
                                  const std::optional<std::string>& db_path);
CommandAnswer start_midi_learn(std::string action_id);
CommandAnswer cancel_midi_learn();
// "inactive", "listening" or "captured".
CommandAnswer get_midi_learn_state();

}  // namespace torvex::midi_commands
