// The sampler model on the real core, with its engine on the run's JACK
// dummy server: a generated WAV loads, is named and launches; a text file
// named .wav shows the core's error on its slot.

#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>

#include "perform/perform_model.h"
// After the application model, whose clock type it uses.
#include "Torvex_DJ/support/model_test_support.h"
#include "shell/preferences.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"

namespace torvex::models {
namespace {

using test::spinUntil;

TEST(ClipsOnTheServer, AWavLoadsNamedAndLaunchesAndATextFileShowsTheCoresError) {
  torvex::test::TempDir tmp;
  Preferences prefs{QString::fromStdString((tmp / "preferences.ini").string())};
  auto core = std::make_shared<FacadeEngineCore>();
  AppModel model{&prefs, core, steadyClock(), (tmp / "data").string()};
  PerformModel perform{&model};
  model.start();
  ASSERT_TRUE(model.running()) << "the engine must start on the test server";
  if (model.pollTimer() != nullptr) model.pollTimer()->stop();
  ClipsModel& clips = *perform.clips();
  const auto pollOnce = [&] {
    model.poll();
    ASSERT_TRUE(spinUntil([&] { return !model.pollInFlight(); }));
  };

  const auto wav = tmp / "Tone 1.wav";
  torvex::test::write_tone_wav(wav, 2.0);
  clips.loadFile(0, QUrl::fromLocalFile(QString::fromStdString(wav.string())));
  ASSERT_TRUE(spinUntil([&] { return clips.slots()[0].isLoaded; }));
  pollOnce();
  EXPECT_TRUE(clips.hydrated());
  EXPECT_TRUE(clips.slots()[0].isLoaded);
  EXPECT_EQ(clips.slots()[0].name, "Tone 1");
  EXPECT_EQ(clips.slots()[0].loadError, std::nullopt);

  clips.launch(0);
  EXPECT_TRUE(clips.slots()[0].isPlaying);
  // The audio thread takes the launch at its next cycle.
  const auto slot0State = [&] {
    const auto state = core->clipsSnapshot();
    return state && state->slots && !state->slots->empty() ? state->slots->front().state : std::string();
  };
  ASSERT_TRUE(spinUntil([&] { return slot0State() != "idle"; }, 3000)) << slot0State();
  pollOnce();
  EXPECT_TRUE(clips.slots()[0].isPlaying);

  const auto text = tmp / "notes.wav";
  std::ofstream(text) << "these are not samples\n";
  clips.loadFile(1, QUrl::fromLocalFile(QString::fromStdString(text.string())));
  ASSERT_TRUE(spinUntil([&] { return clips.slots()[1].loadError.has_value(); }));
  EXPECT_FALSE(clips.slots()[1].isLoaded);
  EXPECT_FALSE(clips.slots()[1].loadError->empty());
  const std::string shown = *clips.slots()[1].loadError;
  // The next poll brings the core's own record of the failure.
  pollOnce();
  ASSERT_TRUE(clips.slots()[1].loadError.has_value());
  EXPECT_EQ(*clips.slots()[1].loadError, shown);
}

}  // namespace
}  // namespace torvex::models
