// The copilot end to end, as torvex-dj runs it: the application's shell on
// a data folder of its own, the real core on the run's JACK dummy server and
// X server, and a stand-in chat endpoint on 127.0.0.1 (port chosen by the
// system). An example prompt sent from the panel comes back as one finished
// tool row and one bubble; a slow stream stopped from the panel ends
// "Stopped."; the smoke variable's text reaches the endpoint. The autopilot
// strip engaged on a library of two tracks shows the set it runs.

#include <QQuickItem>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Torvex_DJ/support/gui_test_support.h"
#include "Torvex_DJ/support/library_rows.h"
#include "Torvex_DJ/support/window_settled.h"
#include "app/shell.h"
#include "assistants/autopilot_model.h"
#include "assistants/copilot_core.h"
#include "assistants/copilot_model.h"
#include "shell/chrome_paths.h"
#include "support/env.h"
#include "support/http_stand_in.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "view_shot.h"

namespace torvex::app {
namespace copilot_e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::findItem;
using torvex::test::spinUntil;

std::string textLine(const std::string& text) {
  return "data: " + json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

std::string callLine(const std::string& name, const json& args) {
  return "data: " +
         json{{"choices",
               {{{"delta", {{"tool_calls", {{{"index", 0}, {"id", "c0"}, {"function", {{"name", name}, {"arguments", args.dump()}}}}}}}}}}}}
             .dump() +
         "\n\n";
}

torvex::test::StandInAnswer stream(std::string body) {
  torvex::test::StandInAnswer a;
  a.content_type = "text/event-stream";
  a.body = std::move(body);
  return a;
}

QString textOf(QQuickWindow* window, const QString& name) {
  QQuickItem* item = findItem(window->contentItem(), name);
  return item == nullptr ? QString("<no item %1>").arg(name) : item->property("text").toString();
}

void click(QQuickWindow* window, const QString& name) {
  QQuickItem* item = findItem(window->contentItem(), name);
  ASSERT_NE(item, nullptr) << name.toStdString();
  ASSERT_TRUE(QMetaObject::invokeMethod(item, "clicked"));
}

void save(QQuickWindow* window, const std::string& name) {
  ASSERT_TRUE(spinUntil([&] { return test::windowSettled(window); })) << name;
  const QImage image = window->grabWindow();
  ASSERT_FALSE(viewshot::isBlank(image));
  EXPECT_TRUE(image.save(QString::fromStdString(torvex::test::screenshotFile(name + ".png")), "PNG"));
}

// The shell on a fresh data folder with the copilot pointed at `endpoint`
// and its panel open.
class CopilotEndToEnd : public ::testing::Test {
 protected:
  void start(const std::string& endpoint) {
    ASSERT_TRUE(models::ChromePaths::useDataDir(data.string()));
    ShellOptions options;
    options.preferencesPath = QString::fromStdString((tmp / "preferences.ini").string());
    options.dataDir = data.string();
    shell = std::make_unique<Shell>(std::move(options));
    shell->preferences().setValue("ui.copilotOpen", true);
    shell->showMain();
    window = shell->mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(spinUntil([&] { return shell->model().started() && shell->model().running(); }));
    models::CopilotCore::shared()->setConfig(endpoint, "stand-in-model");
    models::CopilotModel::shared().refreshConfig();
    ASSERT_TRUE(spinUntil([] { return models::CopilotModel::shared().configured(); }));
  }

  torvex::test::TempDir tmp;
  fs::path data = tmp / "data";
  std::unique_ptr<Shell> shell;
  QQuickWindow* window = nullptr;
};

TEST_F(CopilotEndToEnd, AnExampleSentFromThePanelShowsItsToolRowAndOneBubble) {
  torvex::test::HttpStandIn chat([count = std::make_shared<int>(0)](const torvex::test::RecordedRequest&) {
    if ((*count)++ == 0) return stream(callLine("library_search", {{"query", "Sunrise"}}));
    return stream(textLine("Nothing ") + textLine("is loaded yet."));
  });
  start(chat.url());
  click(window, "copilot.example0");
  ASSERT_EQ(models::CopilotModel::shared().draft(), "What's playing right now?");
  click(window, "copilot.send");
  const auto& copilot = models::CopilotModel::shared();
  ASSERT_TRUE(spinUntil([&] { return copilot.entries().count() == 3 && !copilot.running(); }, 30000))
      << copilot.entries().count();
  EXPECT_EQ(textOf(window, "copilot.entry0.text"), "What's playing right now?");
  EXPECT_EQ(textOf(window, "copilot.entry1.tool"), "library_search");
  EXPECT_EQ(findItem(window->contentItem(), "copilot.entry1.state")->property("text").toString(), "ok");
  EXPECT_EQ(textOf(window, "copilot.entry2.text"), "Nothing is loaded yet.");
  EXPECT_EQ(textOf(window, "copilot.actions"), "ACTIONS 1");
  EXPECT_FALSE(copilot.statusText().has_value()) << copilot.statusText()->toStdString();
  ASSERT_GE(chat.request_count(), 1u);
  EXPECT_NE(chat.requests()[0].body.find("What's playing right now?"), std::string::npos);
  save(window, "e2e_copilot_turn");
}

TEST_F(CopilotEndToEnd, StopDuringASlowStreamEndsStopped) {
  torvex::test::HttpStandIn slow([](const torvex::test::RecordedRequest&) {
    // A piece every 200 ms for 20 s: the turn is still streaming when stopped.
    torvex::test::StandInAnswer a = stream("");
    a.pieces = {{textLine("Let me think"), 0ms}};
    for (int i = 0; i < 100; ++i) a.pieces.push_back({textLine("."), 200ms});
    return a;
  });
  start(slow.url());
  models::CopilotModel::shared().setDraft("build me a set");
  click(window, "copilot.send");
  const auto& copilot = models::CopilotModel::shared();
  ASSERT_TRUE(spinUntil([&] { return copilot.entries().count() == 2; }, 30000)) << "the first text streams in";
  ASSERT_TRUE(copilot.running());
  click(window, "copilot.stop");
  ASSERT_TRUE(spinUntil([&] { return !copilot.running(); }, 30000));
  EXPECT_EQ(copilot.statusText(), QString("Stopped."));
  EXPECT_EQ(textOf(window, "copilot.status"), "Stopped.");
  EXPECT_TRUE(textOf(window, "copilot.entry1.text").startsWith("Let me think"));
  save(window, "e2e_copilot_stopped");
}

TEST_F(CopilotEndToEnd, TheSmokeVariablesTextReachesTheEndpoint) {
  torvex::test::HttpStandIn chat([](const torvex::test::RecordedRequest&) { return stream(textLine("Smoke heard.")); });
  start(chat.url());
  // The hook's 2.5 s start when the model is made, here before the test has
  // pointed the copilot at its stand-in (a loaded machine can take longer to
  // start the shell): the variable is set afterwards and the hook run again.
  torvex::test::ScopedEnv smoke("TORVEX_COPILOT_SMOKE", "smoke check from the booth");
  models::CopilotModel::shared().runSmokeIfRequested();
  ASSERT_TRUE(spinUntil([&] { return chat.request_count() >= 1; }, 30000));
  EXPECT_NE(chat.requests()[0].body.find("smoke check from the booth"), std::string::npos);
  const auto& copilot = models::CopilotModel::shared();
  ASSERT_TRUE(spinUntil([&] { return copilot.entries().count() == 2 && !copilot.running(); }, 30000));
  EXPECT_EQ(textOf(window, "copilot.entry1.text"), "Smoke heard.");
}

// Two analysed tracks in the library before the shell starts: engaged from
// the strip, the autopilot plans, loads an opener and plays it, and the
// strip's state line names the track on air.
TEST_F(CopilotEndToEnd, TheAutopilotStripEngagedOnTwoTracksShowsARunningSet) {
  fs::create_directories(data);
  for (const auto& [title, bpm] : {std::pair{"Opener", 124.0}, std::pair{"Follower", 125.0}})
    ASSERT_TRUE(torvex::test::add_analysed_row(data / "music_library.db", data / "music", {title, "Booth", bpm}));
  torvex::test::HttpStandIn chat([](const torvex::test::RecordedRequest&) { return stream(textLine("unused")); });
  start(chat.url());
  auto& autopilot = models::AutopilotModel::shared();
  ASSERT_EQ(autopilot.state(), "off");
  click(window, "autopilot.engage");
  ASSERT_TRUE(spinUntil([&] { return autopilot.state() == "playing" && autopilot.stateTextValue().contains("Booth"); },
                        60000))
      << autopilot.state().toStdString() << ": " << autopilot.stateTextValue().toStdString();
  const QString line = textOf(window, "autopilot.state");
  EXPECT_TRUE(line.contains(QStringLiteral("Booth \u2014 Opener")) || line.contains(QStringLiteral("Booth \u2014 Follower")))
      << line.toStdString();
  save(window, "e2e_autopilot_running");
  click(window, "autopilot.engage");
  ASSERT_TRUE(spinUntil([&] { return autopilot.state() == "off"; }, 30000)) << autopilot.state().toStdString();
}

}  // namespace copilot_e2e_test
}  // namespace torvex::app
