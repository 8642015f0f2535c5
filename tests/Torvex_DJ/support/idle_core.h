#pragma once

// The facade's core, never started: a shell over it shows its windows and
// asks nothing of an engine.

#include <string>

#include "engine/engine_core.h"

namespace torvex::test {

class IdleCore : public models::FacadeEngineCore {
 public:
  bool initialize(const std::string&) override { return false; }
};

}  // namespace torvex::test
