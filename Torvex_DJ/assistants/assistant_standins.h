#pragma once

// What the copilot panel and the wake word need of the dictation and the
// microphone permission: the shared dictation object (a Dictation over the
// on-device recogniser, assistants/dictation.h), and the permission (Linux
// asks none: granted). Their members are virtual so tests can stand in for
// them.
//
// Main thread only.

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace torvex::models {

class VoiceInput : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString state READ stateName NOTIFY stateChanged)
  Q_PROPERTY(QString deniedText READ deniedMessage NOTIFY stateChanged)
  Q_PROPERTY(bool listening READ listening NOTIFY stateChanged)
  Q_PROPERTY(double level READ level NOTIFY levelChanged)

 public:
  enum class State { idle, listening, denied };

  // The one dictation object, made on first use (on the main thread): the
  // Dictation over the microphone's recogniser.
  static VoiceInput& shared();

  using QObject::QObject;

  virtual State state() const { return state_; }
  // Why dictation is denied (empty otherwise).
  virtual QString deniedMessage() const { return deniedMessage_; }
  bool listening() const { return state() == State::listening; }
  // Run when a capture ends without speech; replaced by each caller.
  std::function<void()> onNothingHeard;
  // Starts a capture that ends in `onFinal` with the text; does nothing
  // while listening. Without a recogniser (this base) dictation is denied.
  virtual void start(std::function<void(const QString&)> onFinal);

  // The input level of the running capture, 0 to 1; none here.
  virtual double level() const { return 0.0; }

  // The dictation button: while listening ends the capture; otherwise
  // starts one. Either way the final text comes as transcribed().
  Q_INVOKABLE virtual void press();

  QString stateName() const;

 Q_SIGNALS:
  void stateChanged();
  void levelChanged();
  void transcribed(const QString& text);

 protected:
  void setState(State state, QString message = {});

 private:
  State state_ = State::idle;
  QString deniedMessage_;
};

class MicPermission {
 public:
  enum class Status { granted, undecided, refused };

  virtual ~MicPermission() = default;
  // Linux has no microphone permission: granted.
  virtual Status status() const { return Status::granted; }
  // Asks for it; `answer` may run on any thread.
  virtual void request(std::function<void(bool granted)> answer) { answer(true); }
};

}  // namespace torvex::models
