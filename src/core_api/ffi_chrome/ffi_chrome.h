#pragma once

// The front end's chrome operations of the core call surface.
//
// The remembered output devices: ffi_chrome_persisted_devices and
// ffi_chrome_apply_boot_devices. Both open the library in the given data
// folder with a connection of their own (independent of ffi_initialize) and
// never fail: a boot must go on whatever happens. Caller's thread.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace torvex::ffi_chrome {

// {"cue": text or null, "master": text or null}: the stored choices; an
// unreadable row or library counts as none.
std::string ffi_chrome_persisted_devices(std::string_view data_dir);
// Re-applies the stored choices to the engine, master first:
// {"cue": report, "master": report}, each {"applied", "error", "persisted"}.
// A stored name is applied trimmed and reported as stored.
std::string ffi_chrome_apply_boot_devices(std::string_view data_dir);

// The MIDI operations (midi_ops.cpp): mapping files, learn, the controller
// event log, one status snapshot, pinning a map to a port, and export and
// import. Each answers a compact JSON text (keys sorted) and never fails at
// the boundary: problems come back as {"error": text}. None starts the MIDI
// runtime. The helpers they answer through are the assistants' tools' own
// (mcp_ops).

std::string to_json_string(const nlohmann::json& value);

std::string ffi_midi_maps(const std::string& data_dir);
std::string ffi_midi_learn(const std::string& data_dir, const std::string& mode, const std::string& params_json);
std::string ffi_midi_events(std::uint64_t since);
std::string ffi_midi_status(const std::string& data_dir);
std::string ffi_midi_load_map(const std::string& data_dir, const std::string& device, const std::string& map);
std::string ffi_midi_export_map(const std::string& data_dir, const std::string& map, const std::string& dest_path);
std::string ffi_midi_import_map(const std::string& data_dir, const std::string& src_path, bool overwrite);

}  // namespace torvex::ffi_chrome
