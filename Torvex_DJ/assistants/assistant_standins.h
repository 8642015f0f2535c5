#pragma once

// What the application model needs of the copilot, the dictation and the
// microphone permission, while the assistants themselves are not in this
// build: the shared copilot model with its turn flag, draft and status line,
// the shared dictation object, and the permission (Linux asks none: granted).
// Their members are virtual so tests can stand in for the missing parts.
//
// Main thread only.

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace torvex::models {

class CopilotModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)
  Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
  Q_PROPERTY(QVariant statusText READ statusTextValue NOTIFY statusTextChanged)

 public:
  // The one process-wide copilot, made on first use.
  static CopilotModel& shared();

  using QObject::QObject;

  // A turn is in progress.
  virtual bool running() const { return false; }
  const QString& draft() const { return draft_; }
  void setDraft(const QString& draft);
  const std::optional<QString>& statusText() const { return statusText_; }
  void setStatusText(std::optional<QString> text);
  // Ignored while a turn runs; otherwise starts a turn with the text. No
  // copilot is built yet: the text is only announced.
  Q_INVOKABLE virtual void sendText(const QString& text);

  QVariant statusTextValue() const { return statusText_ ? QVariant(*statusText_) : QVariant(); }

 Q_SIGNALS:
  void runningChanged();
  void draftChanged();
  void statusTextChanged();
  void textSent(const QString& text);

 private:
  QString draft_;
  std::optional<QString> statusText_;
};

class VoiceInput : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString state READ stateName NOTIFY stateChanged)

 public:
  enum class State { idle, listening, denied };

  // The one dictation object, made on first use.
  static VoiceInput& shared();

  using QObject::QObject;

  virtual State state() const { return state_; }
  // Why dictation is denied (empty otherwise).
  virtual QString deniedMessage() const { return deniedMessage_; }
  bool listening() const { return state() == State::listening; }
  // Run when a capture ends without speech; replaced by each caller.
  std::function<void()> onNothingHeard;
  // Starts a capture that ends in `onFinal` with the text; does nothing
  // while listening. This build has no recogniser: dictation is denied.
  virtual void start(std::function<void(const QString&)> onFinal);

  QString stateName() const;

 Q_SIGNALS:
  void stateChanged();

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
