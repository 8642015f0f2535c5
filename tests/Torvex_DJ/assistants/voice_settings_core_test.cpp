// The voice tab on the real core with its engine on the run's JACK server:
// the stored system voice (espeak-ng) speaks the test line to its end.

#include <gtest/gtest.h>

#include "assistants/voice_settings.h"
#include "engine/engine_core.h"
#include "shell/chrome_paths.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"

namespace torvex::models {
namespace {

TEST(VoiceSettingsOnTheCore, TheSavedSystemVoiceSpeaksTheTestLineToItsEnd) {
  torvex::test::TempDir tmp;
  const std::string dir = (tmp / "data").string();
  ChromePaths::useDataDir(dir);
  FacadeEngineCore core;
  ASSERT_TRUE(core.initialize(dir));

  VoiceSettingsModel voice(VoiceCore::bindings(), nullptr, nullptr, nullptr, nullptr);
  voice.load();
  ASSERT_TRUE(torvex::test::spinUntil([&] { return voice.mode() == VoiceSettingsModel::Mode::system; }));
  voice.setVoice("en-us");
  voice.saveConfig();
  ASSERT_TRUE(torvex::test::spinUntil([&] { return voice.saveStatus().has_value() || voice.keyStatus().has_value(); }));
  ASSERT_EQ(voice.saveStatus(), "Saved") << voice.keyStatus().value_or("");

  voice.testVoice();
  ASSERT_TRUE(torvex::test::spinUntil([&] { return !voice.property("testing").toBool(); }, 40000));
  EXPECT_EQ(voice.testStatus(), "Sounded good?");
}

}  // namespace
}  // namespace torvex::models
