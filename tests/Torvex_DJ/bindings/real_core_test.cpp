// The wrappers against the real core (libtorvex_core.so). A program of its
// own: the fake table never enters this process. Every test runs headless
// (no output device), so the core answers without an engine.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bindings/core_call.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "torvex_dj_ops.h"

namespace torvex::test {
namespace {

using namespace torvex::bindings;

// Runs `call` and returns the FfiError it throws (fails the test otherwise).
template <class F>
std::optional<FfiError> ffi_error_of(F&& call) {
  try {
    call();
  } catch (const FfiError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "threw something else: " << error_text(e);
    return std::nullopt;
  }
  ADD_FAILURE() << "threw nothing";
  return std::nullopt;
}

TEST(RealCore, DeckPlayWithAnUnknownLetterFailsWithTheCoresInvalidArgument) {
  const auto error = ffi_error_of([] { ffiDeckPlay("e"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, FfiError(FfiErrorCase::InvalidArgument, "deck must be 'a', 'b', 'c', or 'd'"));
}

TEST(RealCore, EngineStartWithoutAnOutputDeviceFailsWithEngineUnavailable) {
  ScopedEnv headless("TORVEX_HEADLESS", "1");
  TempDir dir;
  ffiInitialize((dir / "data").string());
  const auto error = ffi_error_of([] { ffiEngineStart(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, FfiError(FfiErrorCase::EngineUnavailable,
                             "realtime engine not initialized (audio output device unavailable?)"));
}

TEST(RealCore, InitializeWithARelativeFolderFailsWithInvalidArgument) {
  const auto error = ffi_error_of([] { ffiInitialize("relative/folder"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, FfiError(FfiErrorCase::InvalidArgument, "data_dir must be an absolute path"));
}

TEST(RealCore, SessionSnapshotAnswersAJsonObject) {
  ScopedEnv headless("TORVEX_HEADLESS", "1");
  const auto snapshot = nlohmann::json::parse(ffiSessionSnapshot());
  ASSERT_TRUE(snapshot.is_object());
  EXPECT_TRUE(snapshot.contains("deck_a"));
  EXPECT_EQ(snapshot.value("error", ""), "realtime engine unavailable");
}

TEST(RealCore, VuAnswersSixSilentLevelsWithoutAnEngine) {
  ScopedEnv headless("TORVEX_HEADLESS", "1");
  EXPECT_EQ(ffiVu(), std::vector<float>(6, 0.0f));
  EXPECT_EQ(ffiMasterLimiterGainReductionDb(), 0.0f);
}

}  // namespace
}  // namespace torvex::test
