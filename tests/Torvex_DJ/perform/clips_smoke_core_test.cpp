// The sampler smoke check on the real core, with its engine on the run's JACK
// dummy server: TORVEX_CLIPS_SMOKE names a generated WAV; the five log lines
// come in order, each timed step at its delay, and the core's sampler state
// follows each step. A file that does not load shows its error on pad 1.

#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "perform/perform_model.h"
// After the application model, whose clock type it uses.
#include "Torvex_DJ/support/model_test_support.h"
#include "shell/log.h"
#include "shell/preferences.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"

namespace torvex::models {
namespace {

using test::spinUntil;

struct Step {
  int ms;
  std::function<void()> run;
};

// Starts a model with the smoke file set; the script's timed steps are
// kept, not scheduled, so the test runs them one by one.
struct SmokeRun {
  explicit SmokeRun(const std::string& file) : prefs(QString::fromStdString((tmp / "preferences.ini").string())) {
    ::setenv("TORVEX_CLIPS_SMOKE", file.c_str(), 1);
    setLogSink([this](const std::string& line) {
      if (line.rfind("[ClipsSmoke] ", 0) == 0) lines.push_back(line);
    });
    model = std::make_unique<AppModel>(&prefs, core, steadyClock(), (tmp / "data").string());
    perform = std::make_unique<PerformModel>(model.get());
    model->setScheduler([this](int ms, std::function<void()> step) { steps.push_back({ms, std::move(step)}); });
    model->start();
    ::unsetenv("TORVEX_CLIPS_SMOKE");
  }
  ~SmokeRun() { setLogSink({}); }

  ClipSlotSnapshot slot0() const {
    const auto state = core->clipsSnapshot();
    return state && state->slots && !state->slots->empty() ? state->slots->front() : ClipSlotSnapshot{};
  }

  torvex::test::TempDir tmp;
  Preferences prefs;
  std::shared_ptr<FacadeEngineCore> core = std::make_shared<FacadeEngineCore>();
  std::unique_ptr<AppModel> model;
  std::unique_ptr<PerformModel> perform;  // declared after the model: goes first
  std::vector<std::string> lines;
  std::vector<Step> steps;
};

TEST(ClipsSmokeOnTheServer, TheScriptLoadsLoopsStopsHoldsAndReleasesSlot0) {
  torvex::test::TempDir files;
  const auto wav = files / "smoke tone.wav";
  torvex::test::write_tone_wav(wav, 3.0);
  SmokeRun run(wav.string());
  ASSERT_TRUE(run.model->running()) << "the engine must start on the test server";
  ClipsModel& clips = *run.perform->clips();

  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], "[ClipsSmoke] loading " + wav.string() + " into slot 0");
  ASSERT_TRUE(spinUntil([&] { return run.slot0().loaded; }));
  EXPECT_EQ(run.slot0().mode, "toggle_loop");
  EXPECT_NEAR(run.slot0().volume, 0.15f, 1e-6);
  EXPECT_TRUE(spinUntil([&] { return clips.slots()[0].isLoaded; }));

  ASSERT_EQ(run.steps.size(), 4u);
  std::vector<int> delays;
  for (const Step& s : run.steps) delays.push_back(s.ms);
  EXPECT_EQ(delays, (std::vector<int>{4000, 8000, 9000, 11000})) << "all counted from the start";

  run.steps[0].run();  // launch (toggle_loop)
  ASSERT_TRUE(spinUntil([&] { return run.slot0().state != "idle"; }, 3000)) << run.slot0().state;
  run.steps[1].run();  // stop
  ASSERT_TRUE(spinUntil([&] { return run.slot0().state == "idle"; }, 3000)) << run.slot0().state;
  run.steps[2].run();  // mode=hold + launch
  ASSERT_TRUE(spinUntil([&] { return run.slot0().mode == "hold" && run.slot0().state != "idle"; }, 3000))
      << run.slot0().mode << " " << run.slot0().state;
  run.steps[3].run();  // release (hold fades out)
  ASSERT_TRUE(spinUntil([&] { return run.slot0().state == "idle"; }, 3000)) << run.slot0().state;

  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "[ClipsSmoke] loading " + wav.string() + " into slot 0",
                           "[ClipsSmoke] launch (toggle_loop)",
                           "[ClipsSmoke] stop",
                           "[ClipsSmoke] mode=hold + launch",
                           "[ClipsSmoke] release (hold fades out)",
                       }));
}

TEST(ClipsSmokeOnTheServer, AFileThatDoesNotLoadShowsItsErrorOnPad1AndTheStepsOnlyLog) {
  torvex::test::TempDir files;
  const auto text = files / "not audio.wav";
  std::ofstream(text) << "no samples here\n";
  SmokeRun run(text.string());
  ASSERT_TRUE(run.model->running());
  ClipsModel& clips = *run.perform->clips();
  ASSERT_TRUE(spinUntil([&] { return clips.slots()[0].loadError.has_value(); }));
  EXPECT_FALSE(clips.slots()[0].isLoaded);
  for (Step& s : run.steps) s.run();
  test::spinFor(200);
  EXPECT_EQ(run.slot0().state, "idle");
  EXPECT_EQ(run.lines.size(), 5u);
  EXPECT_TRUE(run.model->running());
}

}  // namespace
}  // namespace torvex::models
