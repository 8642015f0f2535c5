// The preparation model as QML declares it: created by the engine, handed
// the shared preferences, its lists reached as list models and its ids
// taken from JavaScript exactly (a decimal text keeps a 64-bit id that a
// JavaScript number cannot). Nothing here reaches the core but the one
// selection read, which fails on the uninitialised prep side.

#include <qqml.h>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

#include "prep/prep_model.h"
#include "shell/qml_singletons.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"

Q_IMPORT_QML_PLUGIN(TorvexDJ_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TorvexDJ_PrepPlugin)

namespace torvex::models {
namespace {

TEST(PrepModelInQml, TakesThePreferencesShowsItsListsAndKeepsIdsExact) {
  torvex::test::TempDir dir;
  Preferences prefs(QString::fromStdString((dir / "preferences.ini").string()));
  prefs.setValue(QStringLiteral("library.folders"), QStringLiteral(R"(["/m/a"])"));
  PrefsSingleton::instance = &prefs;

  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  // The model is the root: no view is needed.
  component.setData(R"(
      import TorvexDJ.Shell
      import TorvexDJ.Prep
      PrepModel {
          objectName: "prepModel"
          preferences: Prefs
          property int crateCount: crates.count
          property int trackRows: crateTracks.rowCount()
          property var selected: selectedCrateId
          property var failure: lastError
          function pick() { selectCrate("9007199254740993") }
      })",
                    QUrl());
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  auto* model = qobject_cast<PrepModel*>(root.get());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->objectName(), "prepModel");
  EXPECT_EQ(model->preferences(), &prefs);
  model->reloadFolders();
  EXPECT_EQ(model->folders(), std::vector<std::string>{"/m/a"});
  EXPECT_EQ(root->property("crateCount").toInt(), 0);
  EXPECT_EQ(root->property("trackRows").toInt(), 0);
  EXPECT_TRUE(root->property("selected").isNull());
  EXPECT_TRUE(root->property("failure").isNull());

  QMetaObject::invokeMethod(root.get(), "pick");
  EXPECT_EQ(model->selectedCrateId(), std::optional<std::int64_t>(9007199254740993));
  ASSERT_TRUE(test::spinUntil([&] { return model->lastError().has_value(); }));
  EXPECT_EQ(model->lastError()->rfind("crate tracks: NotInitialized(", 0), 0u) << *model->lastError();
  EXPECT_EQ(root->property("failure").toString().toStdString(), *model->lastError());
  root.reset();
  PrefsSingleton::instance = nullptr;
}

}  // namespace
}  // namespace torvex::models
