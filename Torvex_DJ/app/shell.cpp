/*
 * Builds the application's objects in dependency order, hands them to QML through static instance
 * pointers, and starts the program in stages. Constructing a Shell loads no QML: showMain() loads
 * the window, its first swapped frame queues the model's start, and that start begins the wait for
 * the engine which ends in the device apply on a pool thread. A closing main window and a quit
 * signal both end up at the quit guard. The destructor takes the windows down before the objects
 * their bindings read.
 */
#include "app/shell.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QQuickStyle>
#include <QThreadPool>

#include "app/qml_singletons.h"
#include "assistants/qml_singletons.h"
#include "library/qml_singletons.h"
#include "perform/qml_singletons.h"
#include "quit_signals/quit_signals.h"
#include "shell/chrome_paths.h"
#include "shell/log.h"
#include "shell/qml_singletons.h"

// The modules are linked in statically: their plugins are imported here.
Q_IMPORT_QML_PLUGIN(TorvexDJPlugin)
Q_IMPORT_QML_PLUGIN(TorvexDJ_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TorvexDJ_PerformPlugin)
Q_IMPORT_QML_PLUGIN(TorvexDJ_LibraryPlugin)
Q_IMPORT_QML_PLUGIN(TorvexDJ_PrepPlugin)
Q_IMPORT_QML_PLUGIN(TorvexDJ_RecordingPlugin)
Q_IMPORT_QML_PLUGIN(TorvexDJ_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(TorvexDJ_AssistantsPlugin)

namespace torvex::app {

void configureLook() {
  // Qt Quick Controls fixes its style when QML that imports it first loads, so this must run
  // before showMain().
  QQuickStyle::setStyle(QStringLiteral("Fusion"));
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(26, 26, 36));
  dark.setColor(QPalette::WindowText, QColor(235, 235, 245));
  dark.setColor(QPalette::Base, QColor(20, 20, 28));
  dark.setColor(QPalette::AlternateBase, QColor(30, 30, 40));
  dark.setColor(QPalette::Text, QColor(235, 235, 245));
  dark.setColor(QPalette::Button, QColor(36, 36, 48));
  dark.setColor(QPalette::ButtonText, QColor(235, 235, 245));
  dark.setColor(QPalette::Highlight, QColor(171, 102, 250));
  dark.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
  dark.setColor(QPalette::ToolTipBase, QColor(36, 36, 48));
  dark.setColor(QPalette::ToolTipText, QColor(235, 235, 245));
  dark.setColor(QPalette::PlaceholderText, QColor(140, 140, 150));
  QGuiApplication::setPalette(dark);
  QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
}

void connectLibraryAndDecks(models::LibrarySearch& library, models::PerformModel& perform) {
  library.setDeckLoader(&perform);
  // The finder keeps a reference to the library. In Shell, perform_ is declared after library_ and
  // so is destroyed first, while that reference is still good.
  perform.setTrackFinder([&library](std::int64_t id) { return library.listedTrack(id); });
  QObject::connect(&perform, &models::PerformModel::libraryChanged, &library, &models::LibrarySearch::showAll);
  QObject::connect(&perform, &models::PerformModel::libraryTrackUpdated, &library,
                   &models::LibrarySearch::updateTrack);
}

Shell::Shell(ShellOptions options) : options_(std::move(options)) {
  prefs_ = options_.preferencesPath.isEmpty() ? std::make_unique<models::Preferences>()
                                              : std::make_unique<models::Preferences>(options_.preferencesPath);
  theme_ = std::make_unique<models::Theme>(prefs_.get());
  popouts_ = std::make_unique<models::PanelPopoutState>();
  menus_ = std::make_unique<models::MenuTable>();
  appInfo_ = options_.appEntries ? std::make_unique<models::AppInfo>(*options_.appEntries)
                                 : std::make_unique<models::AppInfo>();
  // The lambda keeps a bare pointer to appInfo_, which is declared before updates_ and therefore
  // outlives it; keep that order.
  updates_ = std::make_unique<models::UpdateChecker>(
      options_.updateEndpoint, [info = appInfo_.get()] { return info->currentVersion(); }, options_.updateLimit);
  updateAlerts_ = std::make_unique<models::UpdateAlerts>(updates_.get());
  std::shared_ptr<models::EngineCore> core =
      options_.core ? options_.core : std::make_shared<models::FacadeEngineCore>();
  model_ = options_.dataDir.empty()
               ? std::make_unique<models::AppModel>(prefs_.get(), std::move(core))
               : std::make_unique<models::AppModel>(prefs_.get(), std::move(core), models::steadyClock(),
                                                    options_.dataDir);
  // The parts hear start-up in this order: the library's first search, then
  // (once the poll runs) the sampler's smoke check, then the wake word.
  library_ = std::make_unique<models::LibrarySearch>(model_.get());
  perform_ = std::make_unique<models::PerformModel>(model_.get());
  wake_ = std::make_unique<models::WakeWordModel>(model_.get());
  connectLibraryAndDecks(*library_, *perform_);
  quitRecording_ = std::make_unique<models::RecordingModel>();
  // The guard gets bare pointers to perform_ and quitRecording_, both declared before it, so they
  // are still there when its destructor runs.
  quitGuard_ = std::make_unique<QuitGuard>([perform = perform_.get()] { return perform->playingDeckNames(); },
                                           quitRecording_.get(),
                                           options_.quit ? options_.quit : [] { QCoreApplication::quit(); });
  modals_ = std::make_unique<ModalGate>();
  engine_ = std::make_unique<QQmlApplicationEngine>();
  engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
  windows_ = std::make_unique<WindowRegistry>(engine_.get());

  // The QML engine asks for a singleton when it is first used, so these are set here, before
  // showMain() loads any QML. They are static, one set for the process: a second Shell alive at
  // the same time would overwrite them.
  models::AppSingleton::instance = model_.get();
  models::PrefsSingleton::instance = prefs_.get();
  models::ThemeSingleton::instance = theme_.get();
  models::PopoutsSingleton::instance = popouts_.get();
  models::WindowsSingleton::instance = windows_.get();
  models::MenusSingleton::instance = menus_.get();
  models::AppInfoSingleton::instance = appInfo_.get();
  models::UpdatesSingleton::instance = updates_.get();
  models::UpdateAlertsSingleton::instance = updateAlerts_.get();
  models::PerformSingleton::instance = perform_.get();
  models::LibrarySingleton::instance = library_.get();
  models::WakeWordSingleton::instance = wake_.get();
  QuitGuardSingleton::instance = quitGuard_.get();
  ModalsSingleton::instance = modals_.get();
}

Shell::~Shell() {
  // Windows go before the objects their bindings read: the ones the
  // registry made, then the engine's own.
  windows_->deleteWindows();
  // Reset by hand so that the QML objects are gone before the pointers below are cleared; left to
  // member destruction, the engine would go after them.
  engine_.reset();
  models::AppSingleton::instance = nullptr;
  models::PrefsSingleton::instance = nullptr;
  models::ThemeSingleton::instance = nullptr;
  models::PopoutsSingleton::instance = nullptr;
  models::WindowsSingleton::instance = nullptr;
  models::MenusSingleton::instance = nullptr;
  models::AppInfoSingleton::instance = nullptr;
  models::UpdatesSingleton::instance = nullptr;
  models::UpdateAlertsSingleton::instance = nullptr;
  models::PerformSingleton::instance = nullptr;
  models::LibrarySingleton::instance = nullptr;
  models::WakeWordSingleton::instance = nullptr;
  QuitGuardSingleton::instance = nullptr;
  ModalsSingleton::instance = nullptr;
}

void Shell::showMain() {
  if (main_ == nullptr) {
    engine_->load(QUrl(QStringLiteral("qrc:/qt/qml/TorvexDJ/Main.qml")));
    const QList<QObject*> roots = engine_->rootObjects();
    main_ = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    // A failed load, or a root that is no QQuickWindow, leaves main_ null, so the next showMain()
    // tries the load again.
    if (main_ == nullptr) {
      models::logLine("[Chrome] the main window did not load");
      return;
    }
    windows_->adoptMain(main_);
    quitGuard_->watch(main_);
    // A default QSize is -1 x -1 and thus invalid, which means no size was asked for; 1280 x 720
    // is valid and is applied before the guard is made.
    if (options_.initialSize.isValid()) main_->resize(options_.initialSize);
    guard_ = new MainWindowSizeGuard(main_, options_.initialSize.isValid());
    guard_->fitToScreen();
    if (options_.startModel) {
      // With a threaded render loop frameSwapped comes from the render thread; the queued
      // connection brings it to this object's thread. It fires for each frame, and
      // startAfterFirstFrame() ignores all but the first.
      connect(
          main_, &QQuickWindow::frameSwapped, this, [this] { startAfterFirstFrame(); }, Qt::QueuedConnection);
    }
  }
  // Shown last, so the frame connection is in place before the first frame can be drawn.
  main_->show();
}

void Shell::quitOnSignals() {
  if (quitSignals_ != nullptr) return;
  const int fd = quit_signals::install();
  if (fd < 0) return;
  // The notifier turns the signal into an ordinary event, so the quit runs in the event loop,
  // which must keep running until a recording's stop has answered.
  quitSignals_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(quitSignals_, &QSocketNotifier::activated, this, [this] {
    // The pipe stays readable: heard once.
    quitSignals_->setEnabled(false);
    models::logLine("[Chrome] " + quit_signals::signal_name(quit_signals::requested()) + ": quitting");
    quitGuard_->quitBySignal();
  });
}

void Shell::startAfterFirstFrame() {
  if (firstFrameSeen_) return;
  firstFrameSeen_ = true;
  // The zero timer goes back to the event loop before the start, and drops the call if the Shell
  // is destroyed first.
  QTimer::singleShot(0, this, [this] {
    model_->start();
    Q_EMIT modelStarted();
    applyBootChrome();
    if (options_.afterStart) options_.afterStart();
  });
}

void Shell::applyBootChrome() {
  // The timer is kept after it stops, so it also marks that this has run: later calls do nothing.
  if (bootChromeTimer_ != nullptr) return;
  bootChromeChecks_ = 0;
  bootChromeTimer_ = new QTimer(this);
  bootChromeTimer_->setInterval(100);
  const auto check = [this] {
    if (!model_->running()) {
      // The direct call below is check 1 at 0 ms, so check 50 comes at about 4.9 s; there the
      // count reaches 50, the test fails and the wait ends.
      if (++bootChromeChecks_ < 50) return;  // check again in 100 ms
      bootChromeTimer_->stop();              // the engine never came up: nothing to apply
      return;
    }
    bootChromeTimer_->stop();
    QPointer<Shell> self(this);
    // The task holds its own share of the core, so the core lives until the call returns even if
    // the Shell goes meanwhile.
    std::shared_ptr<models::EngineCore> core =
        options_.core ? options_.core : std::make_shared<models::FacadeEngineCore>();
    QThreadPool::globalInstance()->start([self, core] {
      std::string answer;
      try {
        answer = core->chromeApplyBootDevices(models::ChromePaths::dataDir());
      } catch (...) {
        // An exception must not leave a pool task, as it would end the process. The failure is
        // dropped without a log line, and bootChromeApplied is not emitted.
        return;
      }
      // The application object is the context, so the answer is logged on the main thread even
      // when the Shell is gone; only the signal needs self.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self, answer] {
            models::logLine("[Chrome] boot device apply: " + answer);
            if (self) Q_EMIT self->bootChromeApplied(QString::fromStdString(answer));
          },
          Qt::QueuedConnection);
    });
  };
  connect(bootChromeTimer_, &QTimer::timeout, this, check);
  // Started before the direct check, so that an engine already running stops the timer; the other
  // way round it would fire and apply twice.
  bootChromeTimer_->start();
  check();
}

}  // namespace torvex::app
