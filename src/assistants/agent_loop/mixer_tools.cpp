// The session readers and the mixer setters.
//
// The readers take the core's session snapshot apart and never fail:
// without an engine its own null form comes through. The setters are the
// front end's mixer operations, which check the deck letter or curve name
// and the engine and clamp the value; the answers echo the arguments as they
// were read, not the clamped values.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "agent_loop/branches.h"
#include "ffi/mixer_ops.h"
#include "ffi/session_snapshot.h"
#include "prep_jobs/prep_jobs.h"

namespace torvex::agent_loop {

namespace {

using nlohmann::json;

json mixer_snapshot() { return parse_json(ffi::ffi_session_snapshot()); }

// A copy of the snapshot's member, or null when there is none.
json mixer_snapshot_member(const json& snapshot, const char* key) {
  if (!snapshot.is_object()) return nullptr;
  const auto it = snapshot.find(key);
  return it == snapshot.end() ? json(nullptr) : *it;
}

// The library's preparation counters from a connection of its own; null
// when the library cannot be opened or read.
json mixer_library_counters() {
  auto db = shared_db();
  if (!db) return nullptr;
  auto stats = prep_jobs::library_stats(*db);
  if (!stats) return nullptr;
  return std::move(stats).value();
}

ToolAnswer mixer_session_now(const json&) {
  json snapshot = mixer_snapshot();
  if (snapshot.is_object()) snapshot["library"] = mixer_library_counters();
  return snapshot;
}

ToolAnswer mixer_state(const json&) { return mixer_snapshot_member(mixer_snapshot(), "params"); }

ToolAnswer mixer_vu_stats(const json&) {
  json stats = mixer_snapshot_member(mixer_snapshot(), "realtime_stats");
  const std::vector<float> meters = ffi::ffi_vu();
  // Six values in their fixed order; a shorter list reads as silence.
  const auto meter = [&](std::size_t i) { return i < meters.size() ? static_cast<double>(meters[i]) : 0.0; };
  json vu = {{"deck_a", json::array({meter(0), meter(1)})},
             {"deck_b", json::array({meter(2), meter(3)})},
             {"master", json::array({meter(4), meter(5)})}};
  return json{{"stats", std::move(stats)}, {"vu", std::move(vu)}};
}

ToolAnswer mixer_crossfader(const json& args) {
  const double position = arg_f64(args, "position");
  // The tool's 0 (deck A) .. 1 (deck B) onto the engine's -1 .. 1.
  const auto engine_position = static_cast<float>(2.0 * std::clamp(position, 0.0, 1.0) - 1.0);
  if (auto done = ffi::ffi_mixer_crossfader(engine_position); !done) return ffi_err(done.error());
  json answer = ok_answer();
  answer["position"] = position;
  return answer;
}

ToolAnswer mixer_crossfader_curve(const json& args) {
  const std::string curve = arg_str(args, "curve");
  if (auto done = ffi::ffi_mixer_crossfader_curve(curve); !done) return ffi_err(done.error());
  json answer = ok_answer();
  answer["curve"] = curve;
  return answer;
}

ToolAnswer mixer_deck_volume(const json& args) {
  if (auto done = ffi::ffi_mixer_deck_volume(arg_str(args, "deck"), arg_f64(args, "volume")); !done)
    return ffi_err(done.error());
  return ok_answer();
}

ToolAnswer mixer_deck_gain(const json& args) {
  if (auto done = ffi::ffi_mixer_deck_gain(arg_str(args, "deck"), arg_f64(args, "gainDb")); !done)
    return ffi_err(done.error());
  return ok_answer();
}

ToolAnswer mixer_deck_trim(const json& args) {
  if (auto done = ffi::ffi_mixer_deck_trim(arg_str(args, "deck"), arg_f64(args, "trimDb")); !done)
    return ffi_err(done.error());
  return ok_answer();
}

ToolAnswer mixer_headphone_cue(const json& args) {
  if (auto done = ffi::ffi_mixer_headphone_cue(arg_str(args, "deck"), arg_bool(args, "enabled", false)); !done)
    return ffi_err(done.error());
  return ok_answer();
}

ToolAnswer mixer_cue_mix(const json& args) {
  const double mix = arg_f64(args, "mix");
  if (auto done = ffi::ffi_mixer_cue_mix(mix); !done) return ffi_err(done.error());
  json answer = ok_answer();
  answer["mix"] = mix;
  return answer;
}

ToolAnswer mixer_master_volume(const json& args) {
  const double volume = arg_f64(args, "volume");
  if (auto done = ffi::ffi_mixer_master_volume(volume); !done) return ffi_err(done.error());
  json answer = ok_answer();
  answer["volume"] = volume;
  return answer;
}

constexpr ToolBranch kMixerBranches[] = {
    {"session_now", &mixer_session_now},
    {"mixer_state", &mixer_state},
    {"vu_stats", &mixer_vu_stats},
    {"mixer_crossfader", &mixer_crossfader},
    {"mixer_crossfader_curve", &mixer_crossfader_curve},
    {"mixer_deck_volume", &mixer_deck_volume},
    {"mixer_deck_gain", &mixer_deck_gain},
    {"mixer_deck_trim", &mixer_deck_trim},
    {"mixer_headphone_cue", &mixer_headphone_cue},
    {"mixer_cue_mix", &mixer_cue_mix},
    {"mixer_master_volume", &mixer_master_volume},
};

}  // namespace

std::span<const ToolBranch> mixer_branches() { return kMixerBranches; }

}  // namespace torvex::agent_loop
