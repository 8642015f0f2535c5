// Every view's imports as the program resolves them at run time, and Qt
// Quick's real file and folder panels as the window opens them, on the
// run's X server: each QML file of every front-end module is compiled once
// in the application's engine, and each panel is shown and then cancelled
// with Escape, or answered with its Open button. Qt builds its panels from
// QML modules of its own only when one first opens, so a missing module
// package shows nowhere else.
//
// TORVEX_TEST_QML_IMPORT_PATH, when set, takes the place of the engine's
// folders of installed QML modules (the compiled-in ones stay): pointed at a
// copy of the system's folder without a module, it shows what a machine
// without that package does.

#include <QDir>
#include <QDirIterator>
#include <QLibraryInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Torvex_DJ/support/gui_test_support.h"
#include "Torvex_DJ/support/window_settled.h"
#include "app/shell.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"

namespace torvex::app {
namespace dialogs_test {

namespace fs = std::filesystem;
using torvex::test::spinUntil;

// A core that never starts: the panels need no engine.
class UnstartedCore : public models::FacadeEngineCore {
 public:
  bool initialize(const std::string&) override { return false; }
};

// The engine's import folders with the installed modules' folders replaced
// by `folder` (the compiled-in modules, under qrc:, stay).
void importModulesFrom(QQmlEngine& engine, const QString& folder) {
  QStringList paths{folder};
  for (const QString& p : engine.importPathList()) {
    if (p.startsWith(QLatin1String("qrc:")) || p.startsWith(QLatin1Char(':'))) paths << p;
  }
  engine.setImportPathList(paths);
}

// A copy of the system's QML module folder, as links, without the Qt.*
// modules (Qt.labs.folderlistmodel, which the panels list folders with).
void linkModulesWithoutQtLabs(const fs::path& to) {
  const fs::path from = QLibraryInfo::path(QLibraryInfo::QmlImportsPath).toStdString();
  fs::create_directories(to);
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    if (entry.path().filename() != "Qt") fs::create_directory_symlink(entry.path(), to / entry.path().filename());
  }
}

// The visible popup of Qt Quick's own file or folder panel in `window`.
QObject* shownPanel(QQuickWindow* window) {
  for (QQuickItem* layer : window->contentItem()->childItems()) {
    if (!layer->inherits("QQuickOverlay")) continue;
    for (QQuickItem* item : layer->childItems()) {
      QObject* popup = item->parent();
      if (popup != nullptr && item->isVisible() && popup->property("visible").toBool() &&
          (popup->inherits("QQuickFileDialogImpl") || popup->inherits("QQuickFolderDialogImpl")))
        return popup;
    }
  }
  return nullptr;
}

// Whether the folder list of Qt's panel `panel` has read `folder`
// (Qt.labs.folderlistmodel's status Ready is 1).
bool folderListed(QObject* panel, const QUrl& folder) {
  for (QObject* o : panel->findChildren<QObject*>()) {
    if (o->inherits("QQuickFolderListModel"))
      return o->property("folder").toUrl() == folder && o->property("status").toInt() == 1;
  }
  return false;
}

// The first visible button under `item` whose text is `text`.
QQuickItem* buttonNamed(QQuickItem* item, const QString& text) {
  if (item == nullptr) return nullptr;
  if (item->inherits("QQuickAbstractButton") && item->isVisible() && item->property("text").toString() == text)
    return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = buttonNamed(child, text)) return found;
  }
  return nullptr;
}

// The titles of the notes of panels that could not open, shown under `item`.
QStringList notesShown(QQuickItem* item) {
  QStringList out;
  if (item->objectName() == "panelFailure.title" && item->isVisible()) out << item->property("text").toString();
  for (QQuickItem* child : item->childItems()) out << notesShown(child);
  return out;
}

// The window as a person sees it, as <name>.png in the build's screenshots.
void saveShot(QQuickWindow* window, const std::string& name) {
  EXPECT_TRUE(spinUntil([&] { return test::windowSettled(window); })) << name;
  const std::string out = torvex::test::screenshotFile(name + ".png");
  EXPECT_TRUE(window->grabWindow().save(QString::fromStdString(out), "PNG")) << out;
}

class Panels : public ::testing::Test {
 protected:
  void SetUp() override { start(std::getenv("TORVEX_TEST_QML_IMPORT_PATH")); }
  void TearDown() override {
    for (QObject* o : made) delete o;
    shell.reset();
  }

  void start(const char* importPath) {
    ShellOptions options;
    options.core = std::make_shared<UnstartedCore>();
    options.preferencesPath = QString::fromStdString((tmp / "preferences.ini").string());
    shell = std::make_unique<Shell>(std::move(options));
    if (importPath != nullptr && *importPath != '\0') importModulesFrom(shell->engine(), QString(importPath));
    shell->showMain();
    window = shell->mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }

  // One of the window's pickers, made from its module in the window, with
  // go() asking it for an answer that it counts and keeps.
  QQuickItem* picker(const QString& module, const QString& type, const QString& settings, const QString& call) {
    QQmlComponent component(&shell->engine());
    component.setData(("import QtQuick\nimport " + module + "\n" + type + " {\n" + settings +
                       "\nproperty int answers: 0\nproperty string chosen\n"
                       "function go() { " +
                       call + "(function(url) { answers++; chosen = url.toString() }) }\n}")
                          .toUtf8(),
                      QUrl());
    auto* item = qobject_cast<QQuickItem*>(component.create());
    EXPECT_NE(item, nullptr) << component.errorString().toStdString();
    if (item == nullptr) return nullptr;
    item->setParentItem(window->contentItem());
    made.push_back(item);
    return item;
  }

  torvex::test::TempDir tmp;
  std::unique_ptr<Shell> shell;
  QQuickWindow* window = nullptr;
  std::vector<QObject*> made;
};

TEST_F(Panels, EveryViewOfEveryModuleResolvesItsImports) {
  QStringList files;
  QDirIterator it(QStringLiteral(":/qt/qml/TorvexDJ"), {QStringLiteral("*.qml")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  files.sort();
  // Every module's views: the main window's, and those of the shell, the
  // decks, the library, the preparation screens, the recorder, the settings
  // and the assistants.
  for (const char* module : {"TorvexDJ/Main.qml", "TorvexDJ/Shell/", "TorvexDJ/Perform/", "TorvexDJ/Library/",
                             "TorvexDJ/Prep/", "TorvexDJ/Recording/", "TorvexDJ/Settings/", "TorvexDJ/Assistants/"}) {
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const QString& f) {
      return f.contains(QLatin1String(module));
    })) << module;
  }
  EXPECT_GE(files.size(), 100) << files.join('\n').toStdString();

  QStringList failures;
  for (const QString& file : files) {
    QQmlComponent component(&shell->engine(), QUrl(QStringLiteral("qrc") + file));
    ASSERT_TRUE(spinUntil([&] { return !component.isLoading(); })) << file.toStdString();
    for (const QQmlError& e : component.errors()) failures << e.toString();
  }
  EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

TEST_F(Panels, EachFileAndFolderPanelOfTheWindowOpensAndEscapeCancelsIt) {
  const QString folder = QUrl::fromLocalFile(QString::fromStdString(tmp.path().string())).toString();
  struct Case {
    QString module, type, settings, call;
    bool answersCancel;  // a cancelled panel still answers (with nothing)
  };
  const Case cases[] = {
      {"TorvexDJ.Shell", "FilePicker", "", "pick", false},
      {"TorvexDJ.Shell", "FilePicker", "folders: true", "pick", false},
      {"TorvexDJ.Shell", "FilePicker", "save: true; proposedName: \"set.m3u8\"; folder: \"" + folder + "\"", "pick",
       false},
      {"TorvexDJ.Settings", "FolderPicker", "", "pick", false},
      {"TorvexDJ.Prep", "PrepSavePanel", "folder: \"" + folder + "\"", "ask.bind(null, \"Export\", \"set.xml\")", true},
  };
  for (const Case& c : cases) {
    const std::string name = (c.type + " " + c.settings).toStdString();
    QQuickItem* item = picker(c.module, c.type, c.settings, c.call);
    ASSERT_NE(item, nullptr) << name;
    QMetaObject::invokeMethod(item, "go");
    ASSERT_TRUE(spinUntil([&] { return shownPanel(window) != nullptr; }, 5000)) << name << ": no panel opened";
    QQuickItem* note = test::findItem(window->contentItem(), "panelFailure.title");
    EXPECT_TRUE(note == nullptr || !note->isVisible()) << name;
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return shownPanel(window) == nullptr; }, 5000)) << name;
    EXPECT_EQ(item->property("answers").toInt(), c.answersCancel ? 1 : 0) << name;
    EXPECT_EQ(item->property("chosen").toString(), "") << name;
  }
}

TEST_F(Panels, TheFolderPanelsOpenChoosesTheFolderItShowsWhenNoneIsSelected) {
  const fs::path shown = tmp / "Music";
  fs::create_directories(shown);
  std::ofstream(shown / "track.wav") << "RIFF";
  const QUrl shownUrl = QUrl::fromLocalFile(QString::fromStdString(shown.string()));
  for (const auto& [module, type, settings, accept] :
       {std::tuple{"TorvexDJ.Shell", "FilePicker", "folders: true", "Open"},
        std::tuple{"TorvexDJ.Settings", "FolderPicker", "", "Choose"}}) {
    QQuickItem* item = picker(module, type, settings, "pick");
    ASSERT_NE(item, nullptr) << type;
    QMetaObject::invokeMethod(item, "go");
    QObject* panel = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (panel = shownPanel(window)) != nullptr; }, 5000)) << type;
    // The panel has come in (its opening transition is over).
    ASSERT_TRUE(spinUntil([&] { return panel->property("opened").toBool(); }, 5000)) << type;
    panel->setProperty("currentFolder", shownUrl);
    // The panel lists the folder in the background: its list shows the
    // folder's contents (no folders to select) once its model is ready.
    ASSERT_TRUE(spinUntil([&] { return folderListed(panel, shownUrl); }, 5000)) << type;
    QQuickItem* open = nullptr;
    ASSERT_TRUE(spinUntil([&] {
      open = buttonNamed(panel->property("footer").value<QQuickItem*>(), accept);
      return open != nullptr && open->isEnabled();
    })) << type
        << ": no " << accept;
    // A press lands where the drawn frame shows the button: the panel's
    // layout has had its pass. Until then the button can lie outside the
    // panel's bounds, and a press there closes the panel as cancelled.
    ASSERT_TRUE(spinUntil([&] { return test::windowSettled(window); })) << type;
    saveShot(window, std::string("folder_panel_") + type);
    const QPointF centre = open->mapToScene(QPointF(open->width() / 2, open->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    EXPECT_TRUE(spinUntil([&] { return item->property("answers").toInt() == 1; }, 5000)) << type;
    EXPECT_EQ(QUrl(item->property("chosen").toString()), shownUrl) << type;
    EXPECT_TRUE(spinUntil([&] { return shownPanel(window) == nullptr; }, 5000)) << type;
  }
}

// Without the modules Qt's panels are built from, a panel that cannot open
// says so in the window, and the picker waits for no answer.
class PanelsWithoutQtLabs : public Panels {
 protected:
  void SetUp() override {
    linkModulesWithoutQtLabs(tmp / "qml");
    start((tmp / "qml").c_str());
  }
};

TEST_F(PanelsWithoutQtLabs, APanelThatCannotOpenSaysSoInTheWindow) {
  // The file panel of Qt 6.4 crashed the program here when it was opened.
  for (const auto& [settings, what] : {std::pair{"folders: true", "folder panel"}, std::pair{"", "file panel"}}) {
    QQuickItem* item = picker("TorvexDJ.Shell", "FilePicker", settings, "pick");
    ASSERT_NE(item, nullptr) << what;
    QMetaObject::invokeMethod(item, "go");
    EXPECT_TRUE(spinUntil([&] {
      return notesShown(window->contentItem()).contains(QString("Failed to open the ") + what);
    })) << what
        << ": " << notesShown(window->contentItem()).join(" | ").toStdString();
    EXPECT_EQ(shownPanel(window), nullptr) << what;
    EXPECT_EQ(item->property("answers").toInt(), 0) << what;
  }
  saveShot(window, "panel_cannot_open");
}

}  // namespace dialogs_test
}  // namespace torvex::app
