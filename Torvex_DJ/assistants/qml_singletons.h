#pragma once

// The singletons of TorvexDJ.Assistants: WakeWord, made and owned by the
// application object (or a test harness), which sets `instance` before the
// first QML engine reads it; Copilot and Autopilot, the process's shared
// copilot and autopilot models; Dictation, the shared dictation object.

#include <qqml.h>

#include "assistants/assistant_standins.h"
#include "assistants/autopilot_model.h"
#include "assistants/copilot_model.h"
#include "assistants/wake_word.h"
#include "shell/qml_singletons.h"

namespace torvex::models {

struct WakeWordSingleton {
  Q_GADGET
  QML_FOREIGN(torvex::models::WakeWordModel)
  QML_NAMED_ELEMENT(WakeWord)
  QML_SINGLETON

 public:
  static inline WakeWordModel* instance = nullptr;
  static WakeWordModel* create(QQmlEngine*, QJSEngine*) { return cppOwnedSingleton(instance); }
};

struct CopilotSingleton {
  Q_GADGET
  QML_FOREIGN(torvex::models::CopilotModel)
  QML_NAMED_ELEMENT(Copilot)
  QML_SINGLETON

 public:
  static CopilotModel* create(QQmlEngine*, QJSEngine*) { return cppOwnedSingleton(&CopilotModel::shared()); }
};

struct AutopilotSingleton {
  Q_GADGET
  QML_FOREIGN(torvex::models::AutopilotModel)
  QML_NAMED_ELEMENT(Autopilot)
  QML_SINGLETON

 public:
  static AutopilotModel* create(QQmlEngine*, QJSEngine*) { return cppOwnedSingleton(&AutopilotModel::shared()); }
};

struct DictationSingleton {
  Q_GADGET
  QML_FOREIGN(torvex::models::VoiceInput)
  QML_NAMED_ELEMENT(Dictation)
  QML_SINGLETON

 public:
  static VoiceInput* create(QQmlEngine*, QJSEngine*) { return cppOwnedSingleton(&VoiceInput::shared()); }
};

}  // namespace torvex::models
