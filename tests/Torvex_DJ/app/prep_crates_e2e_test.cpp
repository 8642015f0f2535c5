// The preparation workspace end to end: the real core on a temporary data
// folder, Qt on the run's X server. Six FLAC files (House, Techno and Disco,
// each 10 and 20 s) are picked on the import screen and imported, the job
// panel following the job to its end; on the crates screen the rule sheet
// previews Genre is House together with Duration between 5 and 15 s as one
// track, and with "any" as four, and the smart crate it creates lists those
// four in its detail. The window lands in build/screenshots/.

#include <QProcess>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Torvex_DJ/support/gui_test_support.h"
#include "Torvex_DJ/support/window_settled.h"
#include "app/shell.h"
#include "prep/prep_model.h"
#include "shell/chrome_paths.h"
#include "shell/open_panel_script.h"
#include "shell/prep_core.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"

namespace torvex::app {
namespace prep_crates_e2e_test {

namespace fs = std::filesystem;
using test::findItem;
using torvex::test::runQueued;
using torvex::test::spinUntil;

// Runs a program to its end; its exit status 0 is success.
bool run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(program, arguments);
  if (!process.waitForFinished(60000)) return false;
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << ": " << process.readAll().toStdString();
    return false;
  }
  return true;
}

// A stereo sine of `seconds` as FLAC, tagged with title, artist and genre.
bool writeTaggedFlac(const fs::path& path, double seconds, int hz, const QString& genre, const QString& title) {
  const QString file = QString::fromStdString(path.string());
  return run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", file, "synth", QString::number(seconds), "sine",
                     QString::number(hz), "vol", "0.3"}) &&
         run("metaflac", {"--set-tag=TITLE=" + title, "--set-tag=ARTIST=Fixture " + genre, "--set-tag=GENRE=" + genre,
                          "--", file});
}

QPoint middleOf(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The workspace in a window of its own, over the given model from its start
// (the workspace tells the model it appeared as it is made).
class WorkspaceWindow {
 public:
  WorkspaceWindow(Shell& shell, models::PrepModel& model) {
    QQmlComponent component(&shell.engine());
    component.setData(R"(
import QtQuick
import QtQuick.Window
import TorvexDJ.Shell
import TorvexDJ.Prep
Window {
    property PrepModel prepModel
    width: 1360
    height: 800
    visible: true
    color: Theme.bg
    PrepView {
        anchors.fill: parent
        anchors.margins: 12
        model: prepModel
    }
}
)",
                      QUrl("qrc:/prep_workspace_e2e.qml"));
    QObject* made = component.createWithInitialProperties({{"prepModel", QVariant::fromValue(&model)}});
    if (made == nullptr) ADD_FAILURE() << component.errorString().toStdString();
    window_.reset(qobject_cast<QQuickWindow*>(made));
  }
  QQuickWindow* get() const { return window_.get(); }
  QQuickItem* item(const QString& name) const {
    QQuickItem* found = findItem(window_->contentItem(), name);
    if (found != nullptr) return found;
    // Popups live in the window's overlay.
    return findItem(window_->contentItem()->parentItem(), name);
  }
  QString text(const QString& name) const {
    QQuickItem* i = item(name);
    return i == nullptr ? "<no item " + name + ">" : i->property("text").toString();
  }
  bool shown(const QString& name) const {
    QQuickItem* i = item(name);
    return i != nullptr && i->isVisible();
  }
  void click(const QString& name) const {
    QQuickItem* i = item(name);
    ASSERT_NE(i, nullptr) << name.toStdString();
    QTest::mouseClick(window_.get(), Qt::LeftButton, Qt::NoModifier, middleOf(i));
    runQueued();
  }
  void type(const QString& name, const QString& keys) const {
    QQuickItem* i = item(name);
    ASSERT_NE(i, nullptr) << name.toStdString();
    i->forceActiveFocus();
    for (const QChar c : keys) QTest::keyClick(window_.get(), c.toLatin1());
    runQueued();
  }
  // Picks an option of a combo box as a person would, by its index.
  void choose(const QString& name, int index) const {
    QQuickItem* i = item(name);
    ASSERT_NE(i, nullptr) << name.toStdString();
    i->setProperty("currentIndex", index);
    QMetaObject::invokeMethod(i, "activated", Q_ARG(int, index));
    runQueued();
  }
  void shoot(const char* file) const {
    EXPECT_TRUE(spinUntil([&] { return test::windowSettled(window_.get()); })) << file;
    const QImage image = window_->grabWindow();
    EXPECT_FALSE(viewshot::isBlank(image));
    EXPECT_TRUE(image.save(QString::fromStdString(torvex::test::screenshotFile(file))));
  }

 private:
  std::unique_ptr<QQuickWindow> window_;
};

TEST(PrepCratesEndToEnd, TheRuleSheetPreviewsTheImportedTracksAndItsSmartCrateListsThem) {
  torvex::test::TempDir tmp;
  const fs::path data = tmp / "data";
  ASSERT_TRUE(models::ChromePaths::useDataDir(data.string()));
  const fs::path music = tmp / "music";
  fs::create_directories(music);
  int hz = 330;
  for (const char* genre : {"House", "Techno", "Disco"}) {
    for (const double seconds : {10.0, 20.0}) {
      const QString title = QString("%1 %2s").arg(genre).arg(seconds);
      ASSERT_TRUE(writeTaggedFlac(music / (title.toStdString() + ".flac"), seconds, hz += 55, genre, title));
    }
  }

  ShellOptions options;
  options.preferencesPath = QString::fromStdString((tmp / "preferences.ini").string());
  options.dataDir = data.string();
  options.startModel = false;
  Shell shell(std::move(options));
  models::PrepModel model(&shell.preferences(), models::PrepCore::shared(), data.string());
  WorkspaceWindow window(shell, model);
  ASSERT_NE(window.get(), nullptr);

  // The folder picked on the import screen, then "Import Now"; the job panel
  // follows the job to its end.
  models::OpenPanelScript::shared().append({QString::fromStdString(music.string())});
  window.click("prep.section.importer");
  ASSERT_TRUE(spinUntil([&] { return window.shown("import.addFolder"); }));
  window.click("import.addFolder");
  ASSERT_TRUE(spinUntil([&] { return window.shown("import.folder0"); }));
  models::OpenPanelScript::shared().clear();
  EXPECT_EQ(window.text("import.folder0.path"), QString::fromStdString(music.string()));
  window.click("import.importNow");
  ASSERT_TRUE(spinUntil([&] { return window.text("jobPanel.title") == "Importing — done"; }, 60000))
      << window.text("jobPanel.title").toStdString() << " / " << model.lastError().value_or("no error");
  EXPECT_EQ(window.text("jobPanel.summary"), "6 done");
  EXPECT_EQ(model.lastFinishedJob()->done, 6u);
  EXPECT_EQ(model.lastFinishedJob()->succeeded, 6u);
  EXPECT_FALSE(model.lastError().has_value()) << *model.lastError();
  window.shoot("prep_import_e2e_done.png");
  window.click("jobPanel.dismiss");

  window.click("prep.section.crates");
  ASSERT_TRUE(spinUntil([&] { return window.shown("crates.empty"); }));

  window.click("crates.smart");
  ASSERT_TRUE(spinUntil([&] { return window.shown("ruleSheet.save"); }));
  EXPECT_EQ(window.text("ruleSheet.previewText"), "Fill in at least one rule to preview matches.");
  window.type("ruleSheet.name", "Short House");
  window.choose("ruleSheet.row0.field", 8);  // Genre, operator fitted to "is"
  window.type("ruleSheet.row0.v1", "House");
  ASSERT_TRUE(spinUntil([&] { return window.text("ruleSheet.previewText") == "2 matching tracks right now"; }))
      << window.text("ruleSheet.previewText").toStdString() << " / preview "
      << (model.rulePreview() ? std::to_string(model.rulePreview()->total) : "none") << " / error "
      << model.rulePreviewError().value_or("none") << " / " << model.lastError().value_or("no error");
  window.click("ruleSheet.addRule");
  ASSERT_TRUE(spinUntil([&] { return window.shown("ruleSheet.row1.field"); }));
  window.choose("ruleSheet.row1.field", 3);  // Duration (s); "between" stays
  window.type("ruleSheet.row1.v1", "5");
  window.type("ruleSheet.row1.v2", "15");
  ASSERT_TRUE(spinUntil([&] { return window.text("ruleSheet.previewText") == "1 matching track right now"; }))
      << window.text("ruleSheet.previewText").toStdString();
  EXPECT_EQ(window.text("ruleSheet.example"), "e.g. Fixture House — House 10s");
  window.shoot("prep_crates_e2e_sheet_all.png");

  window.click("ruleSheet.match.any");
  ASSERT_TRUE(spinUntil([&] { return window.text("ruleSheet.previewText") == "4 matching tracks right now"; }))
      << window.text("ruleSheet.previewText").toStdString();
  window.shoot("prep_crates_e2e_sheet_any.png");

  window.click("ruleSheet.save");
  ASSERT_TRUE(spinUntil([&] { return !window.shown("ruleSheet.save"); }));
  ASSERT_TRUE(spinUntil([&] { return model.crates().size() == 1 && model.crateTracks().size() == 4; }))
      << model.lastError().value_or("");
  const models::PrepCrate crate = model.crates()[0];
  EXPECT_EQ(crate.name, "Short House");
  EXPECT_TRUE(crate.isSmart);
  EXPECT_EQ(crate.trackCount, 4);
  EXPECT_EQ(model.selectedCrateId(), crate.id);
  EXPECT_FALSE(model.rulePreview().has_value()) << "saving clears the preview";
  const QString row = "crates.row" + QString::number(crate.id);
  ASSERT_TRUE(spinUntil([&] { return window.shown("crateDetail.row3"); }));
  EXPECT_EQ(window.text(row + ".name"), "Short House");
  EXPECT_EQ(window.text(row + ".count"), "4");
  EXPECT_EQ(window.text("crateDetail.name"), "Short House");
  EXPECT_TRUE(window.shown("crateDetail.smartNote"));
  EXPECT_FALSE(window.shown("crateDetail.row0.handle"));
  EXPECT_FALSE(window.shown("crateDetail.row0.remove"));
  std::vector<std::string> titles;
  for (const models::PrepTrack& t : model.crateTracks()) titles.push_back(t.title);
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Disco 10s", "House 10s", "House 20s", "Techno 10s"}));
  window.shoot("prep_crates_e2e_smart_crate.png");
}

}  // namespace prep_crates_e2e_test
}  // namespace torvex::app
