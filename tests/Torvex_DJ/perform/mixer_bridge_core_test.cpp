// The mixer's and the effect rack's actions against the real core: headless
// (no engine: one log line per change, nothing undone) and with the engine
// on the run's JACK dummy server (what the core's session snapshot holds
// afterwards).

#include "perform/mixer_bridge.h"

#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "perform/perform_model.h"
#include "shell/log.h"
#include "shell/preferences.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "torvex_dj_ops.h"

namespace torvex::views {
namespace {

using models::AppModel;
using nlohmann::json;

// Members are built in the order listed and destroyed in reverse, and the code depends on it. The
// preferences file lives in the temporary folder, the app takes a pointer to the preferences, and
// the model takes a pointer to the app. Each must therefore be declared after the thing it points
// to.
struct Rig {
  torvex::test::TempDir tmp;
  models::Preferences prefs{QString::fromStdString((tmp / "preferences.ini").string())};
  AppModel app{&prefs, std::make_shared<models::FacadeEngineCore>(), models::steadyClock(), (tmp / "data").string()};
  models::PerformModel model{&app};
  MixerBridge mixer{facade::TorvexEngine::shared()};
  std::vector<std::string> lines;

  Rig() {
    // The sink keeps a raw pointer to this rig, so the destructor takes it out before the list of
    // lines is destroyed.
    models::setLogSink([this](const std::string& line) { lines.push_back(line); });
  }
  ~Rig() { models::setLogSink({}); }

  std::vector<std::string> linesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }
};

json snapshot() { return json::parse(bindings::ffiSessionSnapshot()); }

// Started headless: the data folder is set up, no engine runs.
struct Headless {
  // Declared before the rig, so the variable is already set when the app is built and stays set
  // until the app is gone.
  torvex::test::ScopedEnv headless{"TORVEX_HEADLESS", "1"};
  Rig rig;
  Headless() {
    rig.app.start();
    // Drops whatever start-up logged, so the tests count only the lines of their own actions.
    rig.lines.clear();
  }
};

TEST(MixerHeadless, RevLogsOneLineAndStaysLit) {
  Headless h;
  Rig& rig = h.rig;
  ASSERT_FALSE(rig.app.running());
  // The flag is the state the switch had before the press: passing false asks for the unit to be
  // turned on.
  rig.mixer.reverbSwitch(&rig.model, false);
  EXPECT_TRUE(rig.model.mixer().reverbEnabled);
  const auto reverb = rig.linesStartingWith("[TorvexEngine] reverb: ");
  ASSERT_EQ(reverb.size(), 1u);
  // Together with the prefix check this shows that the one reverb line is the only line; the next
  // check wants some text after the prefix.
  EXPECT_EQ(rig.lines.size(), 1u);
  EXPECT_GT(reverb[0].size(), std::string("[TorvexEngine] reverb: ").size());
}

TEST(MixerHeadless, EveryRackChangeStillMovesItsValueAndLogsOnce) {
  Headless h;
  Rig& rig = h.rig;
  rig.mixer.filterMoved(&rig.model, 0.25);
  rig.mixer.delayKnob(&rig.model, "time", 0.5);
  rig.mixer.phaserSwitch(&rig.model, false);
  rig.mixer.gaterRate(&rig.model, 1.0);
  rig.mixer.rollSize(&rig.model, 0.0);
  const auto& m = rig.model.mixer();
  EXPECT_TRUE(m.filterEnabled);
  EXPECT_EQ(m.filterType, "lowpass");
  // The knob is a quarter of the way round, and the lowpass half ends at 0.475, so the cutoff is
  // 200 * 100^(0.25 / 0.475), about 2257.68 Hz.
  EXPECT_NEAR(m.filterCutoff, 2257.68, 0.01);
  // The time is 2000 to the power of the position, so the middle gives the square root of 2000.
  EXPECT_NEAR(m.delayTimeMs, 44.72, 0.01);
  EXPECT_TRUE(m.phaserEnabled);
  EXPECT_DOUBLE_EQ(m.phaserDepth, 0.7);
  EXPECT_DOUBLE_EQ(m.gaterRateHz, 16.0);
  EXPECT_DOUBLE_EQ(m.rollPeriodMs, 30.0);
  ASSERT_EQ(rig.lines.size(), 5u);
  const char* labels[] = {"filter", "delay", "phaser", "gater", "roll"};
  // The labels stand in the order of the five calls above, so this checks the order of the lines
  // as well as their prefixes.
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(rig.lines[i].rfind(std::string("[TorvexEngine] ") + labels[i] + ": ", 0), 0u) << rig.lines[i];
  }
}

// With the engine running on the test server.
struct Running : Rig {
  Running() {
    app.start();
    // With the timer stopped, no timed poll can merge the core's state into the model between an
    // action and the checks on it.
    if (app.pollTimer() != nullptr) app.pollTimer()->stop();
  }
};

TEST(MixerOnJack, TheFilterAtAQuarterIsALowpassInTheCore) {
  Running r;
  ASSERT_TRUE(r.app.running()) << "the engine must start on the test server";
  r.mixer.filterMoved(&r.model, 0.25);
  const json filter = snapshot()["effects"]["filter"];
  EXPECT_EQ(filter["enabled"], true) << filter.dump();
  EXPECT_EQ(filter["filter_type"], "lowpass") << filter.dump();
  EXPECT_NEAR(filter["cutoff_hz"].get<double>(), 2257.68, 0.01) << filter.dump();
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  // The lines were not cleared after start-up, so this covers starting the engine too.
  EXPECT_TRUE(r.lines.empty()) << r.lines.front();
}

TEST(MixerOnJack, LowKillAndCrossfaderReachTheCore) {
  Running r;
  ASSERT_TRUE(r.app.running());
  r.mixer.kill(&r.model, "a", "low");
  r.mixer.crossfader(&r.model, 0.25);
  const json s = snapshot();
  EXPECT_EQ(s["params"]["deck_a"]["low_kill"], true) << s["params"].dump();
  // The core's scale runs from -1 to 1 and the model's from 0 to 1: 0.25 * 2 - 1 = -0.5. The model
  // keeps the knob's own 0.25.
  EXPECT_DOUBLE_EQ(s["params"]["crossfader_position"].get<double>(), -0.5);
  EXPECT_DOUBLE_EQ(r.model.mixer().crossfader, 0.25);
}

TEST(MixerOnJack, ResetTurnsAllSevenOffAndKeepsTheirParameters) {
  Running r;
  ASSERT_TRUE(r.app.running());
  // Each unit is switched on, and several get a changed parameter, so that a reset which also
  // restored parameters would show up in the comparison below.
  r.mixer.filterMoved(&r.model, 0.75);
  r.mixer.delaySwitch(&r.model, false);
  r.mixer.delayKnob(&r.model, "mix", 0.4);
  r.mixer.reverbSwitch(&r.model, false);
  r.mixer.reverbKnob(&r.model, "room", 0.7);
  r.mixer.flangerSwitch(&r.model, false);
  r.mixer.flangerMix(&r.model, 0.25);
  r.mixer.phaserSwitch(&r.model, false);
  r.mixer.rollSwitch(&r.model, false);
  r.mixer.rollSize(&r.model, 0.5);
  r.mixer.gaterSwitch(&r.model, false);
  r.mixer.gaterRate(&r.model, 0.5);
  const json before = snapshot()["effects"];
  // Proves the units are on beforehand; otherwise finding them off after the reset would mean
  // nothing.
  for (const char* unit : {"filter", "delay", "reverb", "flanger", "phaser", "roll", "gater"}) {
    EXPECT_EQ(before[unit]["enabled"], true) << unit << " " << before[unit].dump();
  }
  r.mixer.resetFx(&r.model);
  const json after = snapshot()["effects"];
  for (const char* unit : {"filter", "delay", "reverb", "flanger", "phaser", "roll", "gater"}) {
    EXPECT_EQ(after[unit]["enabled"], false) << unit << " " << after[unit].dump();
    // Works on copies and removes only the switch, so every other field the snapshot holds for the
    // unit must be equal before and after.
    json kept = after[unit];
    json was = before[unit];
    kept.erase("enabled");
    was.erase("enabled");
    EXPECT_EQ(kept, was) << unit;
  }
  EXPECT_NEAR(after["delay"]["mix"].get<double>(), 0.4, 1e-6);
  // Half way between 30 and 500 ms: 30 + 0.5 * 470 = 265.
  EXPECT_NEAR(after["roll"]["period_ms"].get<double>(), 265.0, 1e-3);
  const auto& m = r.model.mixer();
  EXPECT_FALSE(m.filterEnabled || m.delayEnabled || m.reverbEnabled || m.flangerEnabled || m.phaserEnabled ||
               m.rollEnabled || m.gaterEnabled);
  EXPECT_DOUBLE_EQ(m.reverbRoom, 0.7);
  EXPECT_TRUE(r.lines.empty()) << r.lines.front();
}

}  // namespace
}  // namespace torvex::views
