// Set recording, the MIDI controller runtime, the announcer and the
// autopilot: the tools that reach the program's long-running services.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent_loop/branches.h"
#include "announce/announce.h"
#include "autopilot/autopilot.h"
#include "ffi_chrome/ffi_chrome.h"
#include "ffi_common/ffi_error.h"
#include "ffi_record/ffi_record.h"
#include "ffi_voice/ffi_voice.h"
#include "foundation/utf8.h"
#include "mcp_ops/mcp_ops.h"
#include "mcp_params/assistant_params.h"
#include "set_recording/recorder.h"

namespace torvex::agent_loop {
namespace {

using nlohmann::json;

// The recorder's answer as the tool's value, its failure text unchanged.
ToolAnswer record_answer(set_recording::RecResult<json> result) {
  if (!result) return tool_error(std::move(result).error().message);
  return std::move(result).value();
}

ToolAnswer record_op_answer(mcp_ops::OpResult<json> result) {
  if (!result) return tool_error(std::move(result).error());
  return std::move(result).value();
}

// ---- set recording ----------------------------------------------------------

ToolAnswer record_start(const json& args) {
  set_recording::RecordStartOptions options;
  options.format = arg_text(args, "format");
  options.title = arg_text(args, "title");
  return record_answer(ffi_record::start(std::move(options)));
}

ToolAnswer record_stop(const json& args) {
  return record_answer(set_recording::stop_with_title(arg_text(args, "title")));
}

ToolAnswer record_status(const json&) { return set_recording::status(); }

// The older recording tools drove a recorder that belongs to the web-view
// shell; this process cannot reach it, so they are refused without touching
// the set recorder.
ToolAnswer record_refuse(std::string_view name) {
  return tool_error(std::string(name) +
                    " is not available from the in-app copilot: the recorder behind this tool lives in the web-view "
                    "shell's process and has no surface here yet; use record_start, record_stop and record_status");
}

// ---- MIDI -------------------------------------------------------------------
// The mapping files live in the data folder, so even the readers need it.

ToolAnswer record_midi_status(const json&) {
  auto dir = shared_data_dir();
  if (!dir) return std::move(dir).error();
  return parse_json(ffi_chrome::ffi_midi_status(foundation::to_utf8_lossy(dir->native())));
}

ToolAnswer record_midi_devices(const json&) {
  auto dir = shared_data_dir();
  if (!dir) return std::move(dir).error();
  return mcp_ops::midi_devices_json(*dir);
}

ToolAnswer record_midi_maps_list(const json&) {
  auto dir = shared_data_dir();
  if (!dir) return std::move(dir).error();
  return mcp_ops::midi_maps_list_json(*dir);
}

ToolAnswer record_midi_load_map(const json& args) {
  const std::string map = arg_str(args, "map");
  std::optional<std::string> device = arg_text(args, "device");
  auto dir = shared_data_dir();
  if (!dir) return std::move(dir).error();
  // The tools' form: a file it names must be an absolute .toml path, and a
  // failure tells its outermost message only, never the lines of the file.
  return record_op_answer(mcp_ops::midi_load_map_tool(*dir, map, std::move(device)));
}

ToolAnswer record_midi_learn(const json& args) {
  const std::string mode = arg_str(args, "mode");
  auto dir = shared_data_dir();
  if (!dir) return std::move(dir).error();
  return record_op_answer(mcp_ops::midi_learn_op(*dir, mode, args));
}

// ---- voice ------------------------------------------------------------------

ToolAnswer record_announce(const json& args) {
  auto params = parse_tool_args<mcp_params::AnnounceParams>(args);
  if (!params) return invalid_args("announce", params.error().text);
  auto job = announce::speak(params->text, params->into_announce_opts());
  if (!job) return tool_error("announce_error: " + job.error().to_string());
  return ffi_voice::announce_queued_answer(*job);
}

ToolAnswer record_voice_status(const json& args) {
  // A non-zero jobId names the job; otherwise the most recent one, if any.
  std::uint64_t job = arg_u64(args, "jobId");
  if (job == 0) job = announce::last_job().value_or(0);
  return ffi_voice::voice_status_answer(job != 0 ? std::optional<std::uint64_t>(job) : std::nullopt);
}

// ---- autopilot --------------------------------------------------------------
// The process-wide autopilot; start needs the data folder and reads its
// options from a copy of the arguments. Its refusals are answered unchanged.

ToolAnswer record_autopilot_status(const json&) { return autopilot::autopilot().status_json(); }

ToolAnswer record_autopilot_start(const json& args) {
  auto dir = shared_data_dir();
  if (!dir) return std::move(dir).error();
  auto options = autopilot::read_start_options(json(args));
  if (!options) return tool_error("bad options: " + options.error().to_string());
  autopilot::Autopilot& ap = autopilot::autopilot();
  if (auto started = ap.start(*dir, *options); !started) return tool_error(started.error().to_string());
  return json{{"ok", true}, {"status", ap.status_json()}};
}

ToolAnswer record_autopilot_stop(const json&) {
  autopilot::autopilot().stop();
  return json{{"ok", true}};
}

ToolAnswer record_autopilot_skip(const json&) {
  autopilot::Autopilot& ap = autopilot::autopilot();
  ap.skip_next();
  return json{{"ok", true}, {"status", ap.status_json()}};
}

constexpr std::array kRecordBranches{
    ToolBranch{"record_start", &record_start},
    ToolBranch{"record_stop", &record_stop},
    ToolBranch{"record_status", &record_status},
    ToolBranch{"recording_start", [](const json&) { return record_refuse("recording_start"); }},
    ToolBranch{"recording_stop", [](const json&) { return record_refuse("recording_stop"); }},
    ToolBranch{"recording_cancel", [](const json&) { return record_refuse("recording_cancel"); }},
    ToolBranch{"recording_state", [](const json&) { return record_refuse("recording_state"); }},
    ToolBranch{"midi_status", &record_midi_status},
    ToolBranch{"midi_devices", &record_midi_devices},
    ToolBranch{"midi_maps_list", &record_midi_maps_list},
    ToolBranch{"midi_load_map", &record_midi_load_map},
    ToolBranch{"midi_learn", &record_midi_learn},
    ToolBranch{"announce", &record_announce},
    ToolBranch{"voice_status", &record_voice_status},
    ToolBranch{"autopilot_status", &record_autopilot_status},
    ToolBranch{"autopilot_start", &record_autopilot_start},
    ToolBranch{"autopilot_stop", &record_autopilot_stop},
    ToolBranch{"autopilot_skip", &record_autopilot_skip},
};

}  // namespace

std::span<const ToolBranch> record_branches() { return kRecordBranches; }

}  // namespace torvex::agent_loop
