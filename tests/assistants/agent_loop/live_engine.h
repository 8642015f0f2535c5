#pragma once

// The fixture of the tools' tests that need the process-wide engine: it runs
// on the virtual output, the process is not headless, and each test has a
// temporary folder of its own.

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "audio_engine/realtime_engine.h"
#include "engine/audio_engine/engine_test_support.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace torvex::test {

class LiveEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_virtual_output_for_process_engine();
    engine_ = audio_engine::running_engine();
    ASSERT_NE(engine_, nullptr) << "no engine on the virtual output";
  }

  ScopedEnv not_headless_{"TORVEX_HEADLESS", std::nullopt};
  TempDir tmp_;
  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
};

}  // namespace torvex::test
