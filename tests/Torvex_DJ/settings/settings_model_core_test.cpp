// The settings window's model on the real core and the run's JACK dummy
// server: a sink with two input ports ("jackrec") is a second output device;
// the master and cue outputs switch to it and back, a device that went away
// fails with the core's text, two quick choices end on the later one, and
// the engine's callback count moves by 375 a second while the window polls,
// not at all once it is closed.

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "shell/app_model.h"
#include "Torvex_DJ/support/model_test_support.h"
#include "shell/chrome_paths.h"
#include "engine/engine_core.h"
#include "settings/settings_model.h"
#include "support/jack_sink.h"
#include "support/temp_dir.h"

namespace torvex::models {
namespace {

using test::spinFor;
using test::spinUntil;

// The connections of the server's ports as jack_lsp -c writes them. A
// client's start on a busy machine can take seconds; a listing that does
// not come is a failure of its own rather than an empty one. jack_lsp gets
// none of this process's descriptors beyond its standard streams: a JACK
// client this process opens meanwhile (the window's MIDI scans open some
// every few seconds), its connections not yet close-on-exec, would
// otherwise stay on the server while jack_lsp runs, and no longer answer
// once this process has ended.
QString jackConnections() {
  QProcess lsp;
  lsp.setChildProcessModifier([] { ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC); });
  lsp.start("jack_lsp", {"-c"});
  if (!lsp.waitForFinished(30000) || lsp.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << "jack_lsp -c did not finish";
  }
  return QString::fromUtf8(lsp.readAllStandardOutput());
}

bool listed(const SettingsModel& model, const std::string& name) {
  for (const auto& d : model.devices()) {
    if (d.name == name) return true;
  }
  return false;
}

struct Live {
  torvex::test::TempDir tmp;
  FacadeEngineCore core;
  bool running = false;

  Live() {
    const std::string dir = (tmp / "data").string();
    ChromePaths::useDataDir(dir);
    running = core.initialize(dir);
  }
};

// The live core, the second device "jackrec" on the server for as long as
// the test holds it (a client of this process: it ends with the test, and
// no clock of its own can take it away while the test still needs it), and
// the window's model polling from the moment jackrec is on the server (its
// list read then).
struct WithJackRec {
  Live live;
  std::unique_ptr<torvex::test::JackSink> rec;
  SettingsModel model;
  bool ready = false;

  WithJackRec() {
    if (!live.running) return;
    rec = std::make_unique<torvex::test::JackSink>("jackrec", 2, 48000);
    if (!rec->ok() || !spinUntil([] { return jackConnections().contains("jackrec:"); }, 10000)) return;
    model.startPolling();
    ready = listed(model, "jackrec") && listed(model, "system");
  }
  ~WithJackRec() { model.stopPolling(); }
};

bool switched(SettingsModel& model) {
  return spinUntil([&] { return !model.switching(); }, 15000);
}

TEST(SettingsModelOnJack, SwitchesTheMasterAndCueToAJackClientAndBack) {
  WithJackRec w;
  ASSERT_TRUE(w.ready);
  SettingsModel& model = w.model;
  EXPECT_FALSE(model.masterSelection().has_value());

  model.selectMaster("jackrec");
  EXPECT_TRUE(model.switching());
  EXPECT_EQ(model.masterSelection().value_or(""), "jackrec");  // shown at once
  ASSERT_TRUE(switched(model));
  EXPECT_FALSE(model.deviceError().has_value()) << model.deviceError().value_or("");
  EXPECT_EQ(model.masterSelection().value_or(""), "jackrec");
  ASSERT_TRUE(model.stats().has_value());
  EXPECT_EQ(model.stats()->mainDevice.value_or(""), "jackrec");
  EXPECT_TRUE(jackConnections().contains(QRegularExpression("torvex[^\\n]*\\n\\s+jackrec:")))
      << jackConnections().toStdString();

  // Back to the system default: the stored choice goes, while the stream
  // stays on jackrec until the next start, and the engine goes on naming
  // jackrec as the live master device (which the tab's note then names).
  model.selectMaster(std::nullopt);
  ASSERT_TRUE(switched(model));
  EXPECT_FALSE(model.deviceError().has_value());
  EXPECT_FALSE(model.masterSelection().has_value());
  ASSERT_TRUE(model.stats().has_value());
  EXPECT_EQ(model.stats()->mainDevice.value_or("<none>"), "jackrec");
  EXPECT_TRUE(jackConnections().contains(QRegularExpression("torvex[^\\n]*\\n\\s+jackrec:")));

  model.selectCue("jackrec");
  ASSERT_TRUE(switched(model));
  EXPECT_EQ(model.cueSelection().value_or(""), "jackrec");
  EXPECT_EQ(model.stats()->cueDevice.value_or(""), "jackrec");
  model.selectCue(std::nullopt);
  ASSERT_TRUE(switched(model));
  EXPECT_FALSE(model.cueSelection().has_value());
  ASSERT_TRUE(spinUntil(
      [&] {
        model.refreshLive();
        return model.stats() && !model.stats()->cueDevice.has_value();
      },
      5000));
}

TEST(SettingsModelOnJack, ADeviceThatWentAwayFailsWithTheCoreTextAndKeepsTheStreamOnSystem) {
  WithJackRec w;
  ASSERT_TRUE(w.ready);
  SettingsModel& model = w.model;
  w.rec->close();
  ASSERT_TRUE(spinUntil([] { return !jackConnections().contains("jackrec:"); }, 10000));

  model.selectMaster("jackrec");
  ASSERT_TRUE(switched(model));
  EXPECT_EQ(model.deviceError().value_or(""),
            "Could not switch master device: AudioError(message: \"output device not found: jackrec\")");
  EXPECT_EQ(model.masterSelection().value_or(""), "jackrec");  // stored before the switch failed
  ASSERT_TRUE(model.stats().has_value());
  EXPECT_EQ(model.stats()->mainDevice.value_or(""), "system");
}

TEST(SettingsModelOnJack, TwoQuickChoicesEndOnTheLaterAndSwitchingLastsUntilBothEnd) {
  WithJackRec w;
  ASSERT_TRUE(w.ready);
  SettingsModel& model = w.model;
  model.selectMaster("jackrec");
  spinFor(50);
  model.selectMaster("system");
  // The first switch may end here; "Switching…" stays for the second.
  ASSERT_TRUE(spinUntil([&] { return model.switchesInFlight() <= 1; }, 15000));
  if (model.switchesInFlight() == 1) {
    EXPECT_TRUE(model.switching());
  }
  ASSERT_TRUE(switched(model));
  EXPECT_FALSE(model.deviceError().has_value()) << model.deviceError().value_or("");
  EXPECT_EQ(model.masterSelection().value_or(""), "system");
  EXPECT_EQ(model.stats()->mainDevice.value_or(""), "system");
  model.stopPolling();
}

TEST(SettingsModelOnJack, CallbacksMoveBy375ASecondWhilePollingAndNotAfterClose) {
  Live live;
  ASSERT_TRUE(live.running);
  SettingsModel model;
  model.startPolling();
  ASSERT_TRUE(model.polling());
  ASSERT_TRUE(model.stats().has_value());
  EXPECT_EQ(model.stats()->bufferFrames, 128);
  EXPECT_EQ(model.stats()->engineSampleRate, 48000);
  EXPECT_EQ(model.stats()->mainDevice.value_or(""), "system");
  // A loaded dummy server runs behind the wall clock: the rate is taken in
  // the server's own time, the frames a sink on it was called for.
  torvex::test::JackSink sink("cbsink", 1, 48000 * 20);
  ASSERT_TRUE(sink.ok());
  ASSERT_TRUE(spinUntil([&] { return sink.first_frame_time().has_value(); }, 5000));
  // Two clocks of the server: the frames of its cycles since the sink's
  // first (which a loaded server may also set forward) and the frames of
  // the cycles the sink itself was called for (a loaded server skips a late
  // client's cycle now and then, the sink's and the engine's apart). The
  // first never runs behind the engine's cycles, the second never ahead.
  const auto elapsed = [&] { return static_cast<double>(sink.samples().size()); };
  const auto served = [&] { return elapsed() - static_cast<double>(sink.skipped_frames()); };
  struct Reading {
    double elapsed;
    double served;
    std::int64_t callbacks;
  };
  int ticks = 0;
  std::vector<Reading> readings;
  QObject::connect(&model, &SettingsModel::statsChanged, [&] {
    ++ticks;
    if (model.stats()) readings.push_back({elapsed(), served(), model.stats()->callbackCount});
  });
  // At least 3 s of served time between the first reading and the last.
  ASSERT_TRUE(spinUntil(
      [&] { return readings.size() >= 2 && readings.back().served - readings.front().served >= 3 * 48000.0; }, 12000));
  const double callbacks = static_cast<double>(readings.back().callbacks - readings.front().callbacks);
  const double elapsedSeconds = (readings.back().elapsed - readings.front().elapsed) / 48000.0;
  const double servedSeconds = (readings.back().served - readings.front().served) / 48000.0;
  // One callback per 128-frame period: 375 a second. The model's count is
  // read when its worker fetches the statistics, the sink's when they are
  // applied on this thread; the two moments drift apart by up to about
  // 0.1 s on a loaded machine (seen: 384 a second over 1.9 s). Beyond that
  // the engine's count may lag the server (its own skipped cycles, up to
  // about a tenth of them seen here) but never run ahead of it.
  const double atMost = (callbacks - 375.0 * 0.1) / elapsedSeconds;
  const double atLeast = (callbacks + 375.0 * 0.1) / servedSeconds;
  EXPECT_LE(atMost, 375.0) << callbacks << " callbacks over " << elapsedSeconds << " s of server time";
  EXPECT_GE(atLeast, 330.0) << callbacks << " callbacks over " << servedSeconds << " s of served time";

  model.stopPolling();
  EXPECT_FALSE(model.polling());
  const int closedAt = ticks;
  spinFor(1500);
  EXPECT_EQ(ticks, closedAt);
}

}  // namespace
}  // namespace torvex::models
