// The export menu's runner without a window: the save panel it asks for,
// its two passes through the export, the scripted panels, and a failure that
// arrives after the menu is gone. Over the real core, which this process
// never initialises, so a core export fails at once with its fixed message.

#include "prep/prep_export_runner.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThreadPool>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/open_panel_script.h"
#include "shell/preferences.h"
#include "prep/prep_list_models.h"
#include "prep/prep_model.h"
#include "prep/testing/scripted_prep_core.h"
#include "support/temp_dir.h"

namespace torvex::qml {
namespace {

namespace m = torvex::models;

// The whole line as a listener receives it: the "export: " prefix followed by the core's own error
// text. It is compared with std::string values, so the contents are compared and not the pointers.
constexpr const char* kNotInitialized =
    "export: NotInitialized(message: \"call ffi_prep_initialize(data_dir) before using prep operations\")";

// The path is built from the title, so "One" gives "/music/One.flac". These tests need no such
// file to exist, because the playlist only writes the path down.
m::PrepTrack prepTrack(std::int64_t id, const std::string& title) {
  m::PrepTrack t;
  t.trackId = id;
  t.title = title;
  t.artist = "A";
  t.duration = 60;
  t.path = "/music/" + title + ".flac";
  return t;
}

// The background export ends and its message, if any, is delivered.
void drainExports() {
  // The order matters: the pool has to be idle first, since a worker may post its message right up
  // to its end. Processing events earlier could miss that message, and without processing them it
  // would stay queued.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
}

// The panel script is one shared object for the whole process, so it is cleared before and after
// each test to keep answers and recorded requests from leaking into the next. tmp_ is declared
// first because prefs_ and model_ build their paths from it, and reverse destruction keeps the
// folder until both are gone.
class PrepExportRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tracks_.assign({prepTrack(4, "One"), prepTrack(5, "Two")});
    m::OpenPanelScript::shared().clear();
  }
  void TearDown() override { m::OpenPanelScript::shared().clear(); }

  test::TempDir tmp_;
  m::Preferences prefs_{QString::fromStdString((tmp_ / "prefs.ini").string())};
  m::PrepModel model_{&prefs_, std::make_shared<m::ScriptedPrepCore>(), (tmp_ / "data").string()};
  m::PrepRecordList<m::PrepTrack> tracks_{nullptr};
};

TEST_F(PrepExportRunnerTest, AChoiceAsksForThePanelAndACancelledPanelEndsIt) {
  PrepExportRunner runner;
  // The spies are attached before start(), because the request is emitted during that call and a
  // later spy would miss it.
  QSignalSpy asked(&runner, &PrepExportRunner::panelRequested);
  QSignalSpy errors(&runner, &PrepExportRunner::error);
  runner.start(1, &tracks_, "AC/DC: Live");
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked[0][0].toString().toStdString(), "Export \u201CAC/DC: Live\u201D");
  // The file name has the slash and the colon replaced by dashes and gets the suffix of choice 1,
  // while the panel title above keeps the name as given.
  EXPECT_EQ(asked[0][1].toString().toStdString(), "AC-DC- Live.crate");
  EXPECT_TRUE(runner.asking());
  // An empty URL stands for a cancelled panel: it ends the asking state and reports no error.
  runner.answer(QUrl());
  EXPECT_FALSE(runner.asking());
  drainExports();
  EXPECT_EQ(errors.size(), 0);
  // An answer with nothing asked does nothing.
  runner.answer(QUrl::fromLocalFile(QString::fromStdString((tmp_ / "x.crate").string())));
  drainExports();
  EXPECT_EQ(errors.size(), 0);
}

TEST_F(PrepExportRunnerTest, TheAnsweredPanelRunsTheExportOnce) {
  PrepExportRunner runner;
  QSignalSpy errors(&runner, &PrepExportRunner::error);
  const std::filesystem::path out = tmp_ / "set.m3u8";
  // Choice 4 is the M3U8 playlist, which is written without the core, so it can succeed in this
  // process.
  runner.start(4, &tracks_, "Set");
  runner.answer(QUrl::fromLocalFile(QString::fromStdString(out.string())));
  drainExports();
  EXPECT_EQ(errors.size(), 0);
  ASSERT_TRUE(std::filesystem::exists(out));
  EXPECT_EQ(std::filesystem::file_size(out), m::PrepExport::m3u8(tracks_.items()).size());
}

TEST_F(PrepExportRunnerTest, WithoutTracksNothingIsAskedAndTheFailureIsTold) {
  PrepExportRunner runner;
  m::PrepRecordList<m::PrepTrack> none(nullptr);
  QSignalSpy asked(&runner, &PrepExportRunner::panelRequested);
  QSignalSpy errors(&runner, &PrepExportRunner::error);
  runner.start(0, &none, "Empty");
  // A null list is treated like an empty one: both calls report a failure and neither asks for a
  // panel.
  runner.start(0, nullptr, "Empty");
  EXPECT_EQ(asked.size(), 0);
  ASSERT_EQ(errors.size(), 2);
  EXPECT_EQ(errors[0][0].toString().toStdString(), "export: nothing to export");
}

TEST_F(PrepExportRunnerTest, ScriptedPanelsAnswerWithoutADialog) {
  // The answer is queued before start(), which takes it in place of emitting panelRequested. The
  // script still records the request, so the proposed name can be checked below.
  m::OpenPanelScript::shared().append({QString::fromStdString((tmp_ / "never.xml").string())});
  PrepExportRunner runner;
  QSignalSpy asked(&runner, &PrepExportRunner::panelRequested);
  QSignalSpy errors(&runner, &PrepExportRunner::error);
  runner.start(0, &tracks_, "Set");
  EXPECT_EQ(asked.size(), 0);
  ASSERT_EQ(m::OpenPanelScript::shared().asked().size(), 1u);
  EXPECT_EQ(m::OpenPanelScript::shared().asked()[0].proposedName.toStdString(), "Set.xml");
  drainExports();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0][0].toString().toStdString(), kNotInitialized);
  // This runner was never given the model, so the failure goes out through its error signal alone.
  EXPECT_FALSE(model_.lastError().has_value());
}

TEST_F(PrepExportRunnerTest, AFailureAfterTheMenuIsGoneReachesTheModel) {
  m::OpenPanelScript::shared().append({QString::fromStdString((tmp_ / "never.nml").string())});
  auto runner = std::make_unique<PrepExportRunner>();
  // The model has to be set before the runner goes away, as it is what receives the failure once
  // no runner is left to emit it.
  runner->setModel(&model_);
  runner->start(2, &tracks_, "Set");
  // The runner is destroyed after the export has started but before any event is processed, so the
  // failure cannot have been delivered through it.
  runner.reset();
  drainExports();
  ASSERT_TRUE(model_.lastError().has_value());
  EXPECT_EQ(*model_.lastError(), kNotInitialized);
}

}  // namespace
}  // namespace torvex::qml
