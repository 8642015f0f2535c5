#pragma once

// The shell's objects as the singletons of TorvexDJ.Shell (App, Prefs,
// Theme, Popouts, Windows, Menus, AppInfo, Updates, UpdateAlerts,
// OpenPanels). Each is made and owned by the application object (or a test
// harness), which sets `instance` before the first QML engine reads the
// singleton; every engine then gets that object, never a copy, and never
// deletes it. OpenPanels is the process's one file-panel script.

#include <QJSEngine>
#include <qqml.h>

#include "shell/app_info.h"
#include "shell/app_model.h"
#include "shell/menu_table.h"
#include "shell/open_panel_script.h"
#include "shell/panel_popout_state.h"
#include "shell/preferences.h"
#include "shell/theme.h"
#include "shell/update_checker.h"
#include "shell/window_registry.h"

namespace torvex::models {

// `object` as an engine's singleton: owned by C++.
template <class T>
T* cppOwnedSingleton(T* object) {
  if (object != nullptr) QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
  return object;
}

struct AppSingleton {
  Q_GADGET
  QML_FOREIGN(torvex::models::AppModel)
  QML_NAMED_ELEMENT(App)
  QML_SINGLETON

 public:
  static inline AppModel* instance = nullptr;
  static AppModel* create(QQmlEngine*, QJSEngine*) { return cppOwnedSingleton(instance); }
};

struct PrefsSingleton {
  Q_GADGET
  QML_FOREIGN(torvex::models::Preferences)
  QML_NAMED_ELEMENT(Prefs)
  QML_SINGLETON

 public:
  static inline Preferences* instance = nullptr;
  static Preferences* create(QQmlEngine*, QJSEngine*) { return cppOwnedSingleton(instance); }
};

struct ThemeSingleton {
  Q_GADGET
  QML_FOREIGN(torvex::models::Theme)
  QML_NAMED_ELEMENT(Theme)
  QML_SINGLETON

 public:
  static inline Theme* instance = nullptr;
  static Theme* create(QQmlEngine*, QJSEngine*) { return cppOwnedSingleton(instance); }
};

struct PopoutsSingleton {
  Q_GADGET
  QML_FOREIGN(torvex::models::PanelPopoutState)
  QML_NAMED_ELEMENT(Popouts)
  QML_SINGLETON

 public:
  static inline PanelPopoutState* instance = nullptr;
  static PanelPopoutState* create(QQmlEngine*, QJSEngine*) { return cppOwnedSingleton(instance); }
};

struct WindowsSingleton {
  Q_GADGET
  QML_FOREIGN(torvex::app::WindowRegistry)
  QML_NAMED_ELEMENT(Windows)
  QML_SINGLETON

 public:
  static inline app::WindowRegistry* instance = nullptr;
  static app::WindowRegistry* create(QQmlEngine*, QJSEngine*) { return cppOwnedSingleton(instance); }
};

struct MenusSingleton {
  Q_GADGET
  QML_FOREIGN(torvex::models::MenuTable)
  QML_NAMED_ELEMENT(Menus)
  QML_SINGLETON

 public:
  static inline MenuTable* instance = nullptr;
  static MenuTable* create(QQmlEngine*, QJSEngine*) { return cppOwnedSingleton(instance); }
};

struct AppInfoSingleton {
  Q_GADGET
  QML_FOREIGN(torvex::models::AppInfo)
  QML_NAMED_ELEMENT(AppInfo)
  QML_SINGLETON

 public:
  static inline AppInfo* instance = nullptr;
  static AppInfo* create(QQmlEngine*, QJSEngine*) { return cppOwnedSingleton(instance); }
};

struct UpdatesSingleton {
  Q_GADGET
  QML_FOREIGN(torvex::models::UpdateChecker)
  QML_NAMED_ELEMENT(Updates)
  QML_SINGLETON

 public:
  static inline UpdateChecker* instance = nullptr;
  static UpdateChecker* create(QQmlEngine*, QJSEngine*) { return cppOwnedSingleton(instance); }
};

struct UpdateAlertsSingleton {
  Q_GADGET
  QML_FOREIGN(torvex::models::UpdateAlerts)
  QML_NAMED_ELEMENT(UpdateAlerts)
  QML_SINGLETON

 public:
  static inline UpdateAlerts* instance = nullptr;
  static UpdateAlerts* create(QQmlEngine*, QJSEngine*) { return cppOwnedSingleton(instance); }
};

struct OpenPanelsSingleton {
  Q_GADGET
  QML_FOREIGN(torvex::models::OpenPanelScript)
  QML_NAMED_ELEMENT(OpenPanels)
  QML_SINGLETON

 public:
  static OpenPanelScript* create(QQmlEngine*, QJSEngine*) { return cppOwnedSingleton(&OpenPanelScript::shared()); }
};

}  // namespace torvex::models
