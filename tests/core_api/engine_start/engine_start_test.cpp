/*
 * Checks that starting the engine with TORVEX_HEADLESS set fails with the engine-unavailable
 * error, both before the core is initialised and after.
 */
#include "engine_start/engine_start.h"

#include <gtest/gtest.h>

#include "ffi_common/core_state.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace torvex::ffi {
namespace {

TEST(EngineStart, HeadlessTheEngineIsUnavailableBeforeAndAfterInitialisation) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  auto before = ffi_engine_start();
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().to_string(),
            "[engine_unavailable] realtime engine not initialized (audio output device unavailable?)");
  test::TempDir tmp;
  // Initialising must succeed without an engine; only the start call reports it missing.
  ASSERT_TRUE(initialize(tmp.path().string()));
  EXPECT_EQ(ffi_engine_start().error().kind(), FfiErrorKind::EngineUnavailable);
}

}  // namespace
}  // namespace torvex::ffi
