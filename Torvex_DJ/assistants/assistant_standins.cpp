/*
 * Refuses dictation where no recogniser is present, while press() and setState() give a subclass
 * the button's toggling and the change signal.
 */
#include "assistants/assistant_standins.h"

namespace torvex::models {

void VoiceInput::start(std::function<void(const QString&)> /*onFinal*/) {
  if (listening()) return;
  setState(State::denied, QStringLiteral("Dictation is not available in this build."));
}

void VoiceInput::press() {
  if (listening()) {
    setState(State::idle);
    return;
  }
  // start() is virtual, so a subclass's capture begins here and its final text leaves as
  // transcribed().
  start([this](const QString& text) { Q_EMIT transcribed(text); });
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
  // A repeated refusal with the same message, such as a second press here, emits nothing.
  if (state == state_ && message == deniedMessage_) return;
  state_ = state;
  deniedMessage_ = std::move(message);
  Q_EMIT stateChanged();
}

}  // namespace torvex::models
