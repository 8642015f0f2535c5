#pragma once

// The tool families' branches, as the dispatcher finds them: each family's
// source file defines its table of (name, branch). A branch reads its
// arguments, takes its handles, calls its operation and shapes the answer;
// it may throw (a JSON type error, bad_alloc), which the dispatcher turns
// into the tool's internal error.

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent_loop/agent_loop.h"

namespace torvex::agent_loop {

struct ToolBranch {
  std::string_view name;
  ToolAnswer (*run)(const nlohmann::json& args);
};

// {"ok": true}.
nlohmann::json ok_answer();

std::span<const ToolBranch> library_branches();   // library and track lookup
std::span<const ToolBranch> deck_branches();      // decks
std::span<const ToolBranch> fx_branches();        // stems, EQ and effects
std::span<const ToolBranch> mixer_branches();     // mixer and session
std::span<const ToolBranch> clip_branches();      // sampler clips
std::span<const ToolBranch> settings_branches();  // output devices and settings
std::span<const ToolBranch> prep_branches();      // preparation jobs and duplicates
std::span<const ToolBranch> organise_branches();  // playlists, crates, tags and colours
std::span<const ToolBranch> record_branches();    // set recording, MIDI, voice and autopilot

}  // namespace torvex::agent_loop
