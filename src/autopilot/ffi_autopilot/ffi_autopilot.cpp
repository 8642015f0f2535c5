/*
 * Turns boundary calls into calls on the single autopilot object and its failures into FfiError
 * values. Text arguments are parsed completely before anything is started or changed, and blank
 * text means the caller gave no value.
 */
#include "ffi_autopilot/ffi_autopilot.h"

#include <utility>

#include "autopilot/autopilot.h"
#include "engine_start/engine_start.h"
#include "ffi_common/core_state.h"
#include "foundation/unicode.h"

namespace torvex::ffi_autopilot {

using ffi::FfiError;
using ffi::FfiErrorKind;

ffi::FfiResult<void> ffi_autopilot_start(std::string_view opts_json) {
  autopilot::StartOptions options;
  const std::string_view text = foundation::trim_unicode_space(opts_json);
  if (!text.empty()) {
    // Read before the data folder and the engine are touched, so malformed options start nothing.
    auto read = autopilot::read_start_options_text(text);
    if (!read) return ffi::invalid_argument(std::string(kBadOptions) + read.error().to_string());
    options = std::move(*read);
  }
  auto dir = ffi::data_dir();
  if (!dir) return dir.error();
  // The engine must be up before the autopilot is engaged; its own error is passed on unchanged,
  // while a refusal by the autopilot becomes StateUnavailable.
  if (auto engine = ffi::ffi_engine_start(); !engine) return engine.error();
  if (auto started = autopilot::autopilot().start(*dir, options); !started) {
    return FfiError(FfiErrorKind::StateUnavailable, started.error().to_string());
  }
  return {};
}

ffi::FfiResult<void> ffi_autopilot_stop() {
  autopilot::autopilot().stop();
  return {};
}

ffi::FfiResult<void> ffi_autopilot_pause() {
  autopilot::autopilot().pause("paused by user");
  return {};
}

ffi::FfiResult<void> ffi_autopilot_resume() {
  autopilot::autopilot().resume();
  return {};
}

ffi::FfiResult<void> ffi_autopilot_skip_next() {
  autopilot::autopilot().skip_next();
  return {};
}

ffi::FfiResult<void> ffi_autopilot_configure(std::string_view energy_arc, std::optional<bool> announce,
                                             std::string_view announce_style) {
  // Both names are parsed before the single configure call, so a valid arc is not applied when the
  // style beside it is unknown. An unset value stands for no change.
  std::optional<autopilot::EnergyArc> arc;
  if (!foundation::trim_unicode_space(energy_arc).empty()) {
    arc = autopilot::parse_energy_arc(energy_arc);
    if (!arc) return ffi::invalid_argument("unknown energy arc '" + std::string(energy_arc) + "'");
  }
  std::optional<autopilot::AnnounceStyle> style;
  if (!foundation::trim_unicode_space(announce_style).empty()) {
    style = autopilot::parse_announce_style(announce_style);
    if (!style) return ffi::invalid_argument("unknown announce style '" + std::string(announce_style) + "'");
  }
  // Unlike in start, a missing data folder is no error here: configure then receives no folder.
  std::optional<std::filesystem::path> dir;
  if (auto known = ffi::data_dir()) dir = std::move(*known);
  autopilot::autopilot().configure(arc, announce, style, std::move(dir));
  return {};
}

ffi::FfiResult<void> ffi_autopilot_set_queue_override(std::vector<std::int64_t> track_ids) {
  autopilot::autopilot().set_queue_override(std::move(track_ids));
  return {};
}

std::string ffi_autopilot_status() {
  try {
    // Dumping throws on strings that are not valid UTF-8, for example, and no exception may leave
    // this function, so an empty object is returned instead.
    return autopilot::autopilot().status_json().dump();
  } catch (...) {
    return "{}";
  }
}

}  // namespace torvex::ffi_autopilot
