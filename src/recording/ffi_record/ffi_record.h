#pragma once

// The bodies of the core operations that record live sets: start and stop a
// recording, poll its status, list and inspect past recordings, fetch a
// tracklist, delete a recording, and read or change the recording folder and
// format.
//
// Thin by design: each reads and checks its arguments, opens its own library
// connection where it needs one (closed before it returns), calls the set
// recorder and turns its answer into compact JSON text (keys in byte order),
// plain text or nothing, or into an FfiError. Any thread; mutual exclusion
// between starts, stops and status reads is the recorder's.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "ffi_common/ffi_error.h"
#include "set_recording/recorder.h"

namespace torvex::ffi_record {

// Options text to a JSON object: blank -> {}; not JSON or not an object ->
// InvalidArgument.
ffi::FfiResult<nlohmann::json> parse_options(std::string_view options_json);

// A recorder failure as AudioError, its text unchanged.
ffi::FfiError audio_error(std::string message);

// The running engine as the recorder reads it at a start: its capture tap
// and decks A and B (playing, volume, track path); none without an engine.
std::optional<set_recording::EngineRecordingView> running_engine_view();

// The recorder's start from the core: opens the library, checks the data
// folder ("[kind] message" texts when either fails) and starts from the
// running engine.
set_recording::RecResult<nlohmann::json> start(set_recording::RecordStartOptions options);

ffi::FfiResult<std::string> ffi_record_start(std::string_view options_json);
ffi::FfiResult<std::string> ffi_record_stop(std::string_view options_json);
// Never fails; opens no database.
std::string ffi_record_status();
// limit clamped to 1..500.
ffi::FfiResult<std::string> ffi_record_sessions(std::uint32_t limit);
ffi::FfiResult<std::string> ffi_record_session_detail(std::string_view session_id);
// The tracklist as plain text.
ffi::FfiResult<std::string> ffi_record_tracklist(std::string_view session_id);
ffi::FfiResult<std::string> ffi_record_delete(std::string_view session_id, bool delete_files);
// {"directory", "effective_directory", "format"}.
ffi::FfiResult<std::string> ffi_record_config();
ffi::FfiResult<void> ffi_record_set_config(std::string_view directory, std::string_view format);

}  // namespace torvex::ffi_record
