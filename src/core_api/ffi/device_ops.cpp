/*
 * Lists the audio outputs as JSON and changes the master or cue output. Both setters go through
 * choose_device and differ only in the stored target and the engine call they pass in. The
 * database is required even when no engine runs, whereas listing needs neither of them.
 */
#include "ffi/device_ops.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "audio_engine/output_stream.h"
#include "audio_engine/realtime_engine.h"
#include "ffi_common/core_state.h"
#include "ffi_common/json_text.h"
#include "foundation/json.h"
#include "mcp_ops/mcp_ops.h"

namespace torvex::ffi {
namespace {

// An empty string is blank too, as find_first_not_of finds nothing in it.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos; }

// switch_to is called at most once, before this returns, and its result must test as a bool and
// offer error().
template <class Switch>
FfiResult<void> choose_device(mcp_ops::OutputTarget target, const std::optional<std::string>& name,
                              Switch&& switch_to) {
  auto db = database();
  if (!db) return db.error();
  // A blank name means no device, for the engine as for the stored row.
  const std::optional<std::string> chosen = name && !blank(*name) ? name : std::nullopt;
  if (auto stored = mcp_ops::persist_output_device(*db, target, chosen); !stored)
    return FfiError(FfiErrorKind::DatabaseError, std::move(stored).error());
  // Holding the shared pointer keeps the engine alive until the switch has returned.
  const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine();
  if (!engine) return {};
  if (auto switched = switch_to(*engine, chosen); !switched) return audio_error(switched.error());
  return {};
}

}  // namespace

FfiResult<std::string> ffi_output_devices() {
  auto devices = audio_engine::list_output_devices();
  if (!devices) return audio_error(devices.error());
  // Made an array up front because a default json value is null, and an empty device list must
  // read as [].
  nlohmann::json out = nlohmann::json::array();
  for (const auto& d : *devices) out.push_back(foundation::to_json_value(d));
  return to_json_string(out);
}

FfiResult<void> ffi_set_output_device(const std::optional<std::string>& name) {
  return choose_device(mcp_ops::OutputTarget::Master, name, [](audio_engine::RealtimeEngine& e, const auto& n) {
    return e.set_master_output_device_name(n);
  });
}

FfiResult<void> ffi_set_cue_device(const std::optional<std::string>& name) {
  return choose_device(mcp_ops::OutputTarget::Cue, name,
                       [](audio_engine::RealtimeEngine& e, const auto& n) { return e.set_cue_output_device_name(n); });
}

}  // namespace torvex::ffi
