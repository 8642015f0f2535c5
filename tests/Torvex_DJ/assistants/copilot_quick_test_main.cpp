// The copilot panel in real QML under QtQuickTest (tests in quick/), on the
// run's X server: the application's shell (never started) provides the
// singletons, the shared copilot model runs over a scripted core, which a
// test scripts and reads through the CopilotRecorder singleton of
// TorvexTest. No core and no engine are started.

#include <qqml.h>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/shell.h"
#include "assistants/copilot_model.h"
#include "assistants/testing/scripted_assistant_cores.h"
#include "support/keep_window_focus.h"
#include "support/pace_frames.h"

class CopilotRecorder : public QObject {
  Q_OBJECT

 public:
  CopilotRecorder() { reset(); }

  // A fresh scripted core under a fresh shared model: no answers, no
  // failures, no calls, an empty transcript.
  Q_INVOKABLE void reset() {
    core_ = std::make_shared<torvex::models::ScriptedCopilotCore>();
    torvex::models::CopilotCore::install(core_);
    torvex::models::CopilotModel::shared().setCore(core_);
  }
  Q_INVOKABLE void answer(const QString& op, const QString& text) {
    core_->clearFailure(op.toStdString());
    core_->setAnswer(op.toStdString(), text.toStdString());
  }
  Q_INVOKABLE QStringList calls() const {
    QStringList out;
    for (const std::string& c : core_->calls()) out << QString::fromStdString(c);
    return out;
  }

 private:
  std::shared_ptr<torvex::models::ScriptedCopilotCore> core_;
};

class Setup : public QObject {
  Q_OBJECT

 public Q_SLOTS:
  void applicationAvailable() {
    // The shared dictation finds no speech model: its button says so.
    qputenv("TORVEX_DJ_DICTATION_MODEL", "/nonexistent/dictation-model");
    torvex::test::KeepWindowFocus::install();
    torvex::test::PaceFrames::install();
    torvex::app::configureLook();
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    torvex::app::ShellOptions options;
    options.startModel = false;
    options.preferencesPath = dir_.filePath("preferences.ini");
    options.dataDir = dir_.filePath("data").toStdString();
    shell_ = std::make_unique<torvex::app::Shell>(std::move(options));
    recorder_ = std::make_unique<CopilotRecorder>();
    qmlRegisterSingletonInstance("TorvexTest", 1, 0, "CopilotRecorder", recorder_.get());
  }
  void cleanupTestCase() {
    recorder_.reset();
    shell_.reset();
  }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<torvex::app::Shell> shell_;
  std::unique_ptr<CopilotRecorder> recorder_;
};

int main(int argc, char** argv) {
  ::setenv("TORVEX_HEADLESS", "1", 1);  // nothing here may reach an audio server
  QTEST_SET_MAIN_SOURCE_PATH
  Setup setup;
  return quick_test_main_with_setup(argc, argv, "copilot_views", nullptr, &setup);
}

#include "copilot_quick_test_main.moc"
