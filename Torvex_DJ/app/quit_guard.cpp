#include "app/quit_guard.h"

#include <QEvent>
#include <QMetaObject>

#include <utility>

namespace torvex::app {

namespace {

// "Deck A", "Deck A and Deck B", "Deck A, Deck B and Deck C".
QString listed(const QStringList& names) {
  if (names.size() <= 1) return names.join(QString());
  return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
}

}  // namespace

QuitGuard::QuitGuard(PlayingDecks playing, models::RecordingModel* recording, Quit quit, QObject* parent)
    : QObject(parent), playing_(std::move(playing)), recording_(recording), quit_(std::move(quit)) {}

QuitGuard::~QuitGuard() {
  disconnect(busyWatch_);
  if (main_ != nullptr) main_->removeEventFilter(this);
}

void QuitGuard::watch(QWindow* main) {
  if (main_ != nullptr) main_->removeEventFilter(this);
  main_ = main;
  if (main_ != nullptr) {
    main_->installEventFilter(this);
    // The window may go before the guard.
    connect(main_, &QObject::destroyed, this, [this] { main_ = nullptr; });
  }
}

QString QuitGuard::confirmText() const {
  if (!error_.isEmpty()) return recordingAtAsk_ ? QStringLiteral("Quit Anyway") : QStringLiteral("Quit");
  return recordingAtAsk_ ? QStringLiteral("Stop and Quit") : QStringLiteral("Quit");
}

bool QuitGuard::eventFilter(QObject* watched, QEvent* event) {
  if (watched != main_ || event->type() != QEvent::Close || quitting_) return QObject::eventFilter(watched, event);
  if (asking_ || somethingAtStake()) {
    if (!asking_) ask();
    event->ignore();
    return true;  // the window stays
  }
  // Nothing to lose: the window closes and the application ends.
  quitNow();
  return QObject::eventFilter(watched, event);
}

bool QuitGuard::somethingAtStake() {
  playingAtAsk_ = playing_ ? playing_() : QStringList();
  recordingAtAsk_ = false;
  if (recording_ != nullptr) {
    recording_->poll();
    // The guard reads the status when it needs it; no poll timer of its own.
    recording_->stopTimer();
    recordingAtAsk_ = recording_->isRecording();
  }
  return recordingAtAsk_ || !playingAtAsk_.isEmpty();
}

void QuitGuard::ask() {
  const QString decks = listed(playingAtAsk_);
  const QString verb = playingAtAsk_.size() > 1 ? QStringLiteral(" are playing") : QStringLiteral(" is playing");
  if (recordingAtAsk_) {
    text_ = (decks.isEmpty() ? QStringLiteral("A set is being recorded.")
                             : QStringLiteral("A set is being recorded and ") + decks + verb + '.') +
            QStringLiteral(" Quitting stops the recording and keeps it, with its chapters, CUE sheet and tracklist.");
  } else {
    text_ = decks + verb + QStringLiteral(". Quitting stops the music.");
  }
  error_.clear();
  asking_ = true;
  Q_EMIT changed();
}

void QuitGuard::requestQuit() {
  if (quitting_ || asking_) return;
  if (somethingAtStake()) {
    ask();
  } else {
    quitNow();
  }
}

void QuitGuard::confirm() {
  if (!asking_ || stopping_ || quitting_) return;
  // After a failed stop the user chose to quit as things stand.
  if (!error_.isEmpty()) {
    quitNow();
    return;
  }
  stopRecordingThenQuit();
}

void QuitGuard::cancel() {
  if (!asking_ || stopping_) return;
  asking_ = false;
  error_.clear();
  Q_EMIT changed();
}

void QuitGuard::quitBySignal() {
  if (quitting_) return;
  bySignal_ = true;
  if (stopping_) return;
  // A stop failed earlier: the question offers "Quit Anyway", taken here.
  if (asking_ && !error_.isEmpty()) {
    quitNow();
    return;
  }
  stopRecordingThenQuit();
}

void QuitGuard::stopRecordingThenQuit() {
  // The set may have been stopped since the question went up.
  if (recording_ == nullptr || !somethingAtStake() || !recording_->isRecording()) {
    quitNow();
    return;
  }
  stopping_ = true;
  text_ = QStringLiteral("Stopping the recording\u2026");
  Q_EMIT changed();
  // The model drops `busy` before it writes the stop's error: the answer is
  // read once its handling has run.
  busyWatch_ = connect(recording_, &models::RecordingModel::busyChanged, this, [this] {
    if (recording_->busy()) return;
    disconnect(busyWatch_);
    QMetaObject::invokeMethod(this, &QuitGuard::stopAnswered, Qt::QueuedConnection);
  });
  recording_->toggleRecord();
}

void QuitGuard::stopAnswered() {
  stopping_ = false;
  recording_->stopTimer();
  const std::optional<std::string> failure = recording_->lastError();
  if (!failure || bySignal_) {
    quitNow();
    return;
  }
  // The failure is shown before anything ends; the recording may still run.
  somethingAtStake();
  error_ = QString::fromStdString(*failure);
  text_ = recordingAtAsk_ ? QStringLiteral("The set is still being recorded.")
                          : QStringLiteral("The recording has stopped.");
  Q_EMIT changed();
}

void QuitGuard::quitNow() {
  if (quitting_) return;
  quitting_ = true;
  asking_ = false;
  Q_EMIT changed();
  if (quit_) quit_();
}

}  // namespace torvex::app
