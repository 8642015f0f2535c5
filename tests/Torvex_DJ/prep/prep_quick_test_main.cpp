// The preparation workspace's views in real QML under QtQuickTest (tests in
// quick/), on the run's X server. The model is the real PrepModel; below
// it a scripted core answers from a table and records every call, one line
// per call ("playlistReorder 7 2,3,1"), which a test reads through the
// PrepRecorder singleton of TorvexTest. No core and no engine are started.

#include <qqml.h>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQuickTest>

#include <memory>
#include <string>

#include "Torvex_DJ/support/window_focus.h"
#include "app/shell.h"
#include "prep/prep_model.h"
#include "prep/testing/scripted_prep_core.h"
#include "shell/qml_singletons.h"
#include "support/keep_window_focus.h"
#include "support/pace_frames.h"

class PrepRecorder : public QObject {
  Q_OBJECT
  // A PrepModel over this recorder's scripted core; reset() makes a new pair.
  Q_PROPERTY(torvex::models::PrepModel* model READ model NOTIFY modelChanged)

 public:
  PrepRecorder(torvex::models::Preferences* prefs, QString dataDir) : prefs_(prefs), dataDir_(std::move(dataDir)) {
    reset();
  }

  torvex::models::PrepModel* model() const { return model_.get(); }

  // A fresh model over a fresh core: no answers, no failures, no calls. The
  // old model finishes its queue before it goes.
  Q_INVOKABLE void reset() {
    core_ = std::make_shared<torvex::models::ScriptedPrepCore>();
    auto next = std::make_unique<torvex::models::PrepModel>(prefs_, core_, dataDir_.toStdString());
    std::swap(model_, next);
    Q_EMIT modelChanged();
    next.reset();
  }
  // What the core member `op` answers from now on (decimal text for an id).
  Q_INVOKABLE void answer(const QString& op, const QString& text) {
    core_->clearFailure(op.toStdString());
    core_->setAnswer(op.toStdString(), text.toStdString());
  }
  // The core member `op` fails from now on with the message
  // (state_unavailable, as a busy core answers).
  Q_INVOKABLE void fail(const QString& op, const QString& message) {
    core_->setFailure(op.toStdString(), message.toStdString());
  }
  Q_INVOKABLE QStringList calls() const {
    QStringList out;
    for (const std::string& c : core_->calls()) out << QString::fromStdString(c);
    return out;
  }
  Q_INVOKABLE void clearCalls() { core_->clearCalls(); }

 Q_SIGNALS:
  void modelChanged();

 private:
  torvex::models::Preferences* prefs_;
  QString dataDir_;
  std::shared_ptr<torvex::models::ScriptedPrepCore> core_;
  std::unique_ptr<torvex::models::PrepModel> model_;
};

// Gives each test file's view the focus inside the program once it is
// exposed, while no window of the program has it. Tests that send keys wait
// for an active view, and on the run's shared X server the view's own
// request for the input focus can lose to another program's for good: the
// server ignores a request older than its last focus change.
class FocusShownViews final : public QObject {
 public:
  static void install() {
    static FocusShownViews filter;
    QCoreApplication::instance()->installEventFilter(&filter);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && qobject_cast<QQuickWindow*>(watched) != nullptr) {
      QTimer::singleShot(0, this, [window = QPointer<QQuickWindow>(static_cast<QQuickWindow*>(watched))] {
        if (window && window->isExposed() && QGuiApplication::focusWindow() == nullptr) {
          torvex::test::giveWindowFocus(window);
        }
      });
    }
    return false;
  }
};

class Setup : public QObject {
  Q_OBJECT

 public Q_SLOTS:
  void applicationAvailable() {
    torvex::test::KeepWindowFocus::install();
    FocusShownViews::install();
    torvex::test::PaceFrames::install();
    torvex::app::configureLook();
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    prefs_ = std::make_unique<torvex::models::Preferences>(dir_.filePath("preferences.ini"));
    theme_ = std::make_unique<torvex::models::Theme>(prefs_.get());
    popouts_ = std::make_unique<torvex::models::PanelPopoutState>();
    recorder_ = std::make_unique<PrepRecorder>(prefs_.get(), dir_.filePath("data"));
    torvex::models::PrefsSingleton::instance = prefs_.get();
    torvex::models::ThemeSingleton::instance = theme_.get();
    torvex::models::PopoutsSingleton::instance = popouts_.get();
    qmlRegisterSingletonInstance("TorvexTest", 1, 0, "PrepRecorder", recorder_.get());
  }
  void cleanupTestCase() {
    // The model's queue joins before the preferences it reads go.
    recorder_.reset();
  }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<torvex::models::Preferences> prefs_;
  std::unique_ptr<torvex::models::Theme> theme_;
  std::unique_ptr<torvex::models::PanelPopoutState> popouts_;
  std::unique_ptr<PrepRecorder> recorder_;
};

QUICK_TEST_MAIN_WITH_SETUP(prep_views, Setup)

#include "prep_quick_test_main.moc"
