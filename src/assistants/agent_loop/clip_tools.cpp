// The sampler's tools: load, launch, stop and clear a pad, edit its
// settings, and set the sampler-wide launch quantize and bus gain. Every
// tool calls the core's sampler operation, which checks the slot and the
// engine, clamps and stores; the slot's state and the bus gain are read
// back from the engine where a tool answers them.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent_loop/branches.h"
#include "audio_engine/realtime_engine.h"
#include "ffi/clip_ops.h"
#include "ffi_common/numbers.h"

namespace torvex::agent_loop {
namespace {

using nlohmann::json;

// The slot as the sampler operations take it: a slot beyond their 8-bit
// argument reaches them as 255, which they refuse, never as its low bits.
std::uint8_t clip_read_slot(const json& args) { return saturate_u8(arg_u64(args, "slot")); }

// The core's refusal of a slot above 15, for the one tool that may call no
// slot operation at all before it reads the slot's state.
ToolResult<void> clip_check_slot(std::uint8_t slot) {
  if (slot < clip_engine::kClipSlots) return {};
  return ffi_err(ffi::FfiError(
      ffi::FfiErrorKind::InvalidArgument,
      "slot must be 0-" + std::to_string(clip_engine::kClipSlots - 1) + " (got " + std::to_string(slot) + ")"));
}

ToolAnswer clip_answer_slot(std::uint8_t slot) {
  auto engine = engine_handle();
  if (!engine) return engine.error();
  return ffi::clip_slot_json(**engine, slot);
}

ToolAnswer clip_load(const json& args) {
  const std::uint8_t slot = clip_read_slot(args);
  const std::string path = arg_str(args, "path");
  auto loaded = ffi::ffi_clip_load(slot, path);
  if (!loaded) return ffi_err(loaded.error());
  return parse_json(*loaded);
}

ToolAnswer clip_launch(const json& args) {
  const std::uint8_t slot = clip_read_slot(args);
  if (auto launched = ffi::ffi_clip_launch(slot, std::nullopt); !launched) return ffi_err(launched.error());
  bool quantized = false;
  if (const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine())
    quantized = engine->params().clip_quantize() != clip_engine::ClipQuantize::Off;
  json out = ok_answer();
  out["quantized"] = quantized;
  out["slot"] = slot;
  return out;
}

ToolAnswer clip_stop(const json& args) {
  const std::uint8_t slot = clip_read_slot(args);
  if (auto stopped = ffi::ffi_clip_stop(slot); !stopped) return ffi_err(stopped.error());
  json out = ok_answer();
  out["slot"] = slot;
  return out;
}

ToolAnswer clip_clear(const json& args) {
  const std::uint8_t slot = clip_read_slot(args);
  if (auto cleared = ffi::ffi_clip_clear(slot); !cleared) return ffi_err(cleared.error());
  return clip_answer_slot(slot);
}

// A partial update: each key present with its kind is applied in a fixed
// order; the first failure answers at once and leaves the earlier ones set.
ToolAnswer clips_set(const json& args) {
  const std::uint8_t slot = clip_read_slot(args);
  // Arguments with none of the keys reach no setter, which would otherwise
  // be the one to refuse the slot before its state is read.
  if (auto valid = clip_check_slot(slot); !valid) return valid.error();
  if (const auto volume = arg_num(args, "volume")) {
    if (auto set = ffi::ffi_clip_set_volume(slot, ffi::saturating_f32(*volume)); !set) return ffi_err(set.error());
  }
  if (const auto pitch = arg_num(args, "pitchSemitones")) {
    if (auto set = ffi::ffi_clip_set_pitch(slot, ffi::saturating_f32(*pitch)); !set) return ffi_err(set.error());
  }
  if (const auto mode = arg_text(args, "mode")) {
    if (auto set = ffi::ffi_clip_set_mode(slot, *mode); !set) return ffi_err(set.error());
  }
  if (const auto name = arg_text(args, "name")) {
    if (auto set = ffi::ffi_clip_set_name(slot, *name); !set) return ffi_err(set.error());
  }
  if (const auto color = arg_uint(args, "colorIndex")) {
    if (auto set = ffi::ffi_clip_set_color(slot, saturate_u8(*color)); !set) return ffi_err(set.error());
  }
  return clip_answer_slot(slot);
}

ToolAnswer clips_quantize(const json& args) {
  const std::string mode = arg_str(args, "mode");
  if (auto set = ffi::ffi_clips_set_quantize(mode); !set) return ffi_err(set.error());
  json out = ok_answer();
  out["quantize"] = mode;
  return out;
}

ToolAnswer clips_bus_gain(const json& args) {
  const double gain = arg_f64(args, "gain");
  if (auto set = ffi::ffi_clips_set_bus_gain(ffi::saturating_f32(gain)); !set) return ffi_err(set.error());
  auto engine = engine_handle();
  if (!engine) return engine.error();
  json out = ok_answer();
  out["gain"] = static_cast<double>((*engine)->params().load().clips.bus_gain);
  return out;
}

constexpr std::array kClipBranches = {
    ToolBranch{"clip_load", &clip_load},           ToolBranch{"clip_launch", &clip_launch},
    ToolBranch{"clip_stop", &clip_stop},           ToolBranch{"clip_clear", &clip_clear},
    ToolBranch{"clips_set", &clips_set},           ToolBranch{"clips_quantize", &clips_quantize},
    ToolBranch{"clips_bus_gain", &clips_bus_gain},
};

}  // namespace

std::span<const ToolBranch> clip_branches() { return kClipBranches; }

}  // namespace torvex::agent_loop
