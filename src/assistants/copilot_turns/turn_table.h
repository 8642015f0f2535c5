#pragma once

// The process-wide table of turns, shared by the module's files.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "copilot_turns/copilot_turns.h"

namespace torvex::agent_loop::detail {

struct TurnTable {
  std::mutex mutex;
  // Oldest first.
  std::deque<std::pair<std::uint64_t, std::shared_ptr<TurnHandle>>> turns;
};

// Made on first use, kept for the process.
TurnTable& turn_table();

}  // namespace torvex::agent_loop::detail
