// The argument glue of the synchronous MIDI commands.

#include <optional>
#include <string>
#include <utility>

#include "midi_commands/midi_commands.h"
#include "webshell/arg_reader.h"
#include "webshell/route_support.h"
#include "webshell/routes_sync.h"

namespace torvex::webshell::routes {

void route_cancel_midi_learn(const ShellHandle&, Invocation& call) { call.answer(midi_commands::cancel_midi_learn()); }

void route_connect_midi_device(const ShellHandle& shell, Invocation& call) {
  // The lambda captures by reference because the command needs the shell as well as the one string
  // read under "deviceId".
  with_args<std::string>(shell, call, {"deviceId"}, [&](const std::string& device_id) {
    return midi_commands::connect_midi_device(shell, device_id);
  });
}

void route_disconnect_midi_device(const ShellHandle& shell, Invocation& call) {
  with_args<std::string>(shell, call, {"deviceId"}, [&](const std::string& device_id) {
    return midi_commands::disconnect_midi_device(shell, device_id);
  });
}

void route_get_active_mappings(const ShellHandle&, Invocation& call) {
  call.answer(midi_commands::get_active_mappings());
}

void route_get_connected_devices(const ShellHandle&, Invocation& call) {
  call.answer(midi_commands::get_connected_devices());
}

void route_get_midi_learn_state(const ShellHandle&, Invocation& call) {
  call.answer(midi_commands::get_midi_learn_state());
}

void route_import_preset(const ShellHandle& shell, Invocation& call) {
  // Nothing is captured here, since the import needs the name alone and shell serves just to read
  // the argument.
  with_args<std::string>(shell, call, {"presetName"},
                         [](const std::string& name) { return midi_commands::import_preset(name); });
}

void route_list_midi_devices(const ShellHandle&, Invocation& call) { call.answer(midi_commands::list_midi_devices()); }

void route_list_presets(const ShellHandle&, Invocation& call) { call.answer(midi_commands::list_presets()); }

void route_load_mapping_config(const ShellHandle& shell, Invocation& call) {
  // Both arguments are strings, so the compiler can't catch a swap: the key order must match the
  // lambda's parameter order, "deviceId" first, then "dbPath".
  with_args<std::string, std::string>(shell, call, {"deviceId", "dbPath"},
                                      [&](const std::string& device_id, const std::string& db_path) {
                                        return midi_commands::load_mapping_config(shell, device_id, db_path);
                                      });
}

void route_save_mapping_config(const ShellHandle& shell, Invocation& call) {
  // Read by hand rather than through with_args because "config" needs its own parser,
  // midi_commands::read_mapping.
  ArgReader args(shell, call);
  auto config = args.get_text("config", &midi_commands::read_mapping);
  // Two layers of optional: the outer one is the reader's result, the inner one is the value,
  // which may be empty. The command receives the inner one.
  auto db_path = args.get<std::optional<std::string>>("dbPath");
  // This check has to stay ahead of the answer, which dereferences both results.
  if (args.failed()) return args.reject(call);
  call.answer(midi_commands::save_mapping_config(shell, *config, *db_path));
}

void route_start_midi_learn(const ShellHandle& shell, Invocation& call) {
  // The id is taken by value so that it can be moved on into the command.
  with_args<std::string>(shell, call, {"actionId"},
                         [](std::string action_id) { return midi_commands::start_midi_learn(std::move(action_id)); });
}

}  // namespace torvex::webshell::routes
