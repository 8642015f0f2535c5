#pragma once

// Inside the announce module only.

#include <chrono>
#include <memory>

#include "announce/announce.h"

namespace torvex::announce::detail {

// The clock in use now (the steady clock and real sleeps unless a test set
// another). A caller keeps its copy for the whole of one wait.
std::shared_ptr<const Clock> current_clock();

}  // namespace torvex::announce::detail
