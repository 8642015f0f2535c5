#pragma once

// The application object: it owns the one AppModel of the process with its
// parts (the PERFORM model, the library search, the wake word), the
// preferences, the theme, the pop-out flags and the window registry, makes
// them the singletons of the feature modules (TorvexDJ.Shell: App, Prefs,
// Theme, Popouts, Windows, Menus, AppInfo, Updates, UpdateAlerts;
// TorvexDJ.Perform: Perform; TorvexDJ.Library: Library;
// TorvexDJ.Assistants: WakeWord; TorvexDJ: QuitGuard, Modals), builds the main
// window, whose closing the quit guard watches, and starts the
// model once, after the window's first frame, so the window is never blank
// while the core comes up. Once started it re-applies the saved output
// devices when the engine runs (applyBootChrome).
//
// Main thread only.

#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSize>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <chrono>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/modal_gate.h"
#include "app/quit_guard.h"
#include "assistants/wake_word.h"
#include "library/library_search.h"
#include "perform/perform_model.h"
#include "recording/recording_model.h"
#include "shell/app_info.h"
#include "shell/app_model.h"
#include "shell/menu_table.h"
#include "shell/panel_popout_state.h"
#include "shell/preferences.h"
#include "shell/size_guard.h"
#include "shell/theme.h"
#include "shell/update_checker.h"
#include "shell/window_registry.h"

namespace torvex::app {

// Fusion with a dark palette and the bundled font: Qt cannot force dark
// window chrome, so the content is dark throughout. Call before any window.
void configureLook();

// The library panel loads through the decks, a deck looks a dropped track
// up in the panel's list first, and a file the decks put into the library
// brings the panel's whole list back. Both must outlive the other's use.
void connectLibraryAndDecks(models::LibrarySearch& library, models::PerformModel& perform);

struct ShellOptions {
  // The core the model talks to; the facade's when empty.
  std::shared_ptr<models::EngineCore> core;
  // The preferences file; the default one when empty.
  QString preferencesPath;
  // The data folder the model hands the core; the default one when empty.
  std::string dataDir;
  // Whether the model starts after the first frame (the view tool: no).
  bool startModel = true;
  // The main window's size before it is first shown, kept even where the
  // screen is smaller; when empty, 1440 x 920 made to fit the screen.
  QSize initialSize;
  // Runs after start and the first frame (the end-to-end driver).
  std::function<void()> afterStart;
  // The application's version, build and copyright entries; this build's
  // when empty.
  std::optional<QVariantMap> appEntries;
  // The update check's document; chosen by the checker's own rule when empty.
  std::optional<QUrl> updateEndpoint;
  std::chrono::milliseconds updateLimit = models::UpdateChecker::kLimit;
  // Ends the application once the quit guard lets it; QCoreApplication::quit
  // when empty.
  std::function<void()> quit;
};

class Shell : public QObject {
  Q_OBJECT

 public:
  explicit Shell(ShellOptions options);
  ~Shell() override;

  models::AppModel& model() { return *model_; }
  models::PerformModel& perform() { return *perform_; }
  models::LibrarySearch& library() { return *library_; }
  models::WakeWordModel& wakeWord() { return *wake_; }
  models::Preferences& preferences() { return *prefs_; }
  models::Theme& theme() { return *theme_; }
  models::PanelPopoutState& popouts() { return *popouts_; }
  WindowRegistry& windows() { return *windows_; }
  models::AppInfo& appInfo() { return *appInfo_; }
  models::UpdateChecker& updates() { return *updates_; }
  models::UpdateAlerts& updateAlerts() { return *updateAlerts_; }
  QuitGuard& quitGuard() { return *quitGuard_; }
  QQmlApplicationEngine& engine() { return *engine_; }
  QQuickWindow* mainWindow() const { return main_; }
  MainWindowSizeGuard* sizeGuard() const { return guard_; }

  // Builds the main window (once) and shows it.
  void showMain();
  // From now on SIGTERM, SIGINT and SIGHUP quit as a confirmed quit does
  // (QuitGuard::quitBySignal), a second of them at once
  // (quit_signals/quit_signals.h). Once; the program calls it first thing.
  void quitOnSignals();
  // Waits for the engine (every 100 ms, at most 50 checks), then has the
  // core re-apply the saved devices on a background thread and logs
  // "[Chrome] boot device apply: <answer>".
  void applyBootChrome();

 Q_SIGNALS:
  void modelStarted();
  void bootChromeApplied(const QString& answer);

 private:
  void startAfterFirstFrame();

  ShellOptions options_;
  std::unique_ptr<models::Preferences> prefs_;
  std::unique_ptr<models::Theme> theme_;
  std::unique_ptr<models::PanelPopoutState> popouts_;
  std::unique_ptr<models::MenuTable> menus_;
  std::unique_ptr<models::AppInfo> appInfo_;
  std::unique_ptr<models::UpdateChecker> updates_;
  std::unique_ptr<models::UpdateAlerts> updateAlerts_;
  std::unique_ptr<models::AppModel> model_;
  // The parts go before the model they belong to.
  std::unique_ptr<models::LibrarySearch> library_;
  std::unique_ptr<models::PerformModel> perform_;
  std::unique_ptr<models::WakeWordModel> wake_;
  // The quit guard's own view of the recording, before the guard.
  std::unique_ptr<models::RecordingModel> quitRecording_;
  std::unique_ptr<QuitGuard> quitGuard_;
  std::unique_ptr<ModalGate> modals_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  std::unique_ptr<WindowRegistry> windows_;
  QQuickWindow* main_ = nullptr;
  MainWindowSizeGuard* guard_ = nullptr;
  bool firstFrameSeen_ = false;
  QTimer* bootChromeTimer_ = nullptr;
  QSocketNotifier* quitSignals_ = nullptr;
  int bootChromeChecks_ = 0;
};

}  // namespace torvex::app
