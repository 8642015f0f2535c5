#include "assistants/assistant_standins.h"

namespace torvex::models {

CopilotModel& CopilotModel::shared() {
  static CopilotModel* const instance = new CopilotModel;  // lives as long as the process
  return *instance;
}

void CopilotModel::setDraft(const QString& draft) {
  if (draft == draft_) return;
  draft_ = draft;
  Q_EMIT draftChanged();
}

void CopilotModel::setStatusText(std::optional<QString> text) {
  if (text == statusText_) return;
  statusText_ = std::move(text);
  Q_EMIT statusTextChanged();
}

void CopilotModel::sendText(const QString& text) {
  if (running()) return;
  Q_EMIT textSent(text);
}

VoiceInput& VoiceInput::shared() {
  static VoiceInput* const instance = new VoiceInput;  // lives as long as the process
  return *instance;
}

void VoiceInput::start(std::function<void(const QString&)> /*onFinal*/) {
  if (listening()) return;
  setState(State::denied, QStringLiteral("Dictation is not available in this build."));
}

QString VoiceInput::stateName() const {
  switch (state()) {
    case State::idle: return QStringLiteral("idle");
    case State::listening: return QStringLiteral("listening");
    case State::denied: return QStringLiteral("denied");
  }
  return QStringLiteral("idle");
}

void VoiceInput::setState(State state, QString message) {
  if (state == state_ && message == deniedMessage_) return;
  state_ = state;
  deniedMessage_ = std::move(message);
  Q_EMIT stateChanged();
}

}  // namespace torvex::models
