#pragma once

// The copilot's core operations: start a turn, poll and cancel it, clear the
// conversation, list the tools, read and change the endpoint, model and key,
// and list an endpoint's models. Settings "copilot.endpoint" and
// "copilot.model" in the library, the key in the keychain as
// "copilot_api_key". The key leaves only for the endpoint of its own kind:
// a gateway key for the gateway, any other key for any other endpoint.
// Any thread; list_models blocks for its request.

#include <cstdint>
#include <string>
#include <string_view>

#include "ffi_common/ffi_error.h"

namespace torvex::ffi_agent {

ffi::FfiResult<std::uint64_t> ffi_copilot_send(std::string_view text);
ffi::FfiResult<std::string> ffi_copilot_poll(std::uint64_t turn_id);
ffi::FfiResult<void> ffi_copilot_cancel(std::uint64_t turn_id);
ffi::FfiResult<void> ffi_copilot_clear_history();
ffi::FfiResult<void> ffi_copilot_set_config(std::string_view endpoint, std::string_view model);
ffi::FfiResult<void> ffi_copilot_set_api_key(std::string_view key);
std::string ffi_copilot_config_status();
ffi::FfiResult<std::string> ffi_copilot_list_models(std::string_view endpoint);
std::string ffi_copilot_tools();

// StateUnavailable with the text.
ffi::FfiError state_error(std::string text);

}  // namespace torvex::ffi_agent
