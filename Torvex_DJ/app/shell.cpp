#include "app/shell.h"

#include <QtQml/qqmlextensionplugin.h>
#include <qqml.h>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QQuickStyle>
#include <QThreadPool>

#include "models/chrome_paths.h"
#include "models/log.h"
#include "models/menu_table.h"
#include "models/prep_crates_qml.h"
#include "models/prep_model.h"
#include "models/rule_sheet_state.h"
#include "views/deck_bridge.h"
#include "views/library_types.h"

Q_IMPORT_QML_PLUGIN(TorvexDJPlugin)

namespace torvex::app {

void configureLook() {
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

void registerPrepTypes() {
  // The content view keeps one for the preparation workspace.
  qmlRegisterType<models::PrepModel>("Torvex", 1, 0, "PrepModel");
  // The crates screen's choices and the rule sheet's rows.
  qmlRegisterType<models::RuleSheetState>("Torvex", 1, 0, "RuleSheetState");
  qmlRegisterSingletonType<models::PrepCratesQml>("Torvex", 1, 0, "PrepCratesLogic",
                                                  [](QQmlEngine*, QJSEngine*) { return new models::PrepCratesQml(); });
}

Shell::Shell(ShellOptions options) : options_(std::move(options)) {
  prefs_ = options_.preferencesPath.isEmpty() ? std::make_unique<models::Preferences>()
                                              : std::make_unique<models::Preferences>(options_.preferencesPath);
  theme_ = std::make_unique<models::Theme>(prefs_.get());
  popouts_ = std::make_unique<models::PanelPopoutState>();
  menus_ = std::make_unique<models::MenuTable>();
  appInfo_ = options_.appEntries ? std::make_unique<models::AppInfo>(*options_.appEntries)
                                 : std::make_unique<models::AppInfo>();
  updates_ = std::make_unique<models::UpdateChecker>(
      options_.updateEndpoint, [info = appInfo_.get()] { return info->currentVersion(); }, options_.updateLimit);
  updateAlerts_ = std::make_unique<models::UpdateAlerts>(updates_.get());
  std::shared_ptr<models::EngineCore> core =
      options_.core ? options_.core : std::make_shared<models::FacadeEngineCore>();
  model_ = options_.dataDir.empty()
               ? std::make_unique<models::AppModel>(prefs_.get(), std::move(core))
               : std::make_unique<models::AppModel>(prefs_.get(), std::move(core), models::steadyClock(),
                                                    options_.dataDir);
  engine_ = std::make_unique<QQmlApplicationEngine>();
  engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
  windows_ = std::make_unique<WindowRegistry>(engine_.get());

  qmlRegisterSingletonInstance("Torvex", 1, 0, "App", model_.get());
  qmlRegisterSingletonInstance("Torvex", 1, 0, "Prefs", prefs_.get());
  qmlRegisterSingletonInstance("Torvex", 1, 0, "Theme", theme_.get());
  qmlRegisterSingletonInstance("Torvex", 1, 0, "Popouts", popouts_.get());
  qmlRegisterSingletonInstance("Torvex", 1, 0, "Windows", windows_.get());
  qmlRegisterSingletonInstance("Torvex", 1, 0, "Menus", menus_.get());
  qmlRegisterSingletonInstance("Torvex", 1, 0, "AppInfo", appInfo_.get());
  qmlRegisterSingletonInstance("Torvex", 1, 0, "Updates", updates_.get());
  qmlRegisterSingletonInstance("Torvex", 1, 0, "UpdateAlerts", updateAlerts_.get());
  qmlRegisterUncreatableType<models::ClipsModel>("Torvex", 1, 0, "ClipsModel", "owned by App");
  registerPrepTypes();
  views::registerViewTypes();
  views::registerLibraryTypes();
}

Shell::~Shell() {
  // Windows go before the objects their bindings read.
  engine_.reset();
}

void Shell::showMain() {
  if (main_ == nullptr) {
    engine_->load(QUrl(QStringLiteral("qrc:/qt/qml/TorvexDJ/Main.qml")));
    const QList<QObject*> roots = engine_->rootObjects();
    main_ = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (main_ == nullptr) {
      models::logLine("[Chrome] the main window did not load");
      return;
    }
    windows_->adoptMain(main_);
    if (options_.initialSize.isValid()) main_->resize(options_.initialSize);
    guard_ = new MainWindowSizeGuard(main_);
    if (options_.startModel) {
      connect(
          main_, &QQuickWindow::frameSwapped, this, [this] { startAfterFirstFrame(); }, Qt::QueuedConnection);
    }
  }
  main_->show();
}

void Shell::startAfterFirstFrame() {
  if (firstFrameSeen_) return;
  firstFrameSeen_ = true;
  QTimer::singleShot(0, this, [this] {
    model_->start();
    Q_EMIT modelStarted();
    applyBootChrome();
    if (options_.afterStart) options_.afterStart();
  });
}

void Shell::applyBootChrome() {
  if (bootChromeTimer_ != nullptr) return;
  bootChromeChecks_ = 0;
  bootChromeTimer_ = new QTimer(this);
  bootChromeTimer_->setInterval(100);
  const auto check = [this] {
    if (!model_->running()) {
      if (++bootChromeChecks_ < 50) return;  // check again in 100 ms
      bootChromeTimer_->stop();              // the engine never came up: nothing to apply
      return;
    }
    bootChromeTimer_->stop();
    QPointer<Shell> self(this);
    std::shared_ptr<models::EngineCore> core =
        options_.core ? options_.core : std::make_shared<models::FacadeEngineCore>();
    QThreadPool::globalInstance()->start([self, core] {
      std::string answer;
      try {
        answer = core->chromeApplyBootDevices(models::ChromePaths::dataDir());
      } catch (...) {
        return;
      }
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
  bootChromeTimer_->start();
  check();
}

}  // namespace torvex::app
