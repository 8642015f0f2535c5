#pragma once

// What stands between a stray key and a lost set: every way of quitting
// the application (the Quit command, closing the main window with its
// title-bar control or the Close command) comes here. With no deck playing
// and no set being recorded the application quits at once; otherwise the
// guard asks "Stop the set and quit?" (the QuitDialog of the main window
// shows the question while `asking` is true) and quits only once the user
// confirms. A confirmed quit stops the recording first, as the record
// button does, so that the set's WAV header, chapters, CUE sheet and
// tracklist are written before the process ends; the application quits
// once the stop has answered. A stop that fails leaves the question up with
// the failure and "Quit Anyway".
//
// Closing the main window quits the application, pop-out windows and all.
//
// SIGTERM, SIGINT and SIGHUP (quitBySignal) are a confirmed quit: nobody is
// asked, a set being recorded is finished as the confirmation finishes it,
// and the application quits once the stop has answered, even when it
// failed (nobody is there to choose "Quit Anyway").
//
// Main thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QWindow>
#include <qqml.h>

#include <functional>

#include "recording/recording_model.h"

namespace torvex::app {

class QuitGuard : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool asking READ asking NOTIFY changed)
  Q_PROPERTY(bool stopping READ stopping NOTIFY changed)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(QString confirmText READ confirmText NOTIFY changed)

 public:
  // The names of the decks that play now ("Deck A" ...), in deck order.
  using PlayingDecks = std::function<QStringList()>;
  // Ends the application (QCoreApplication::quit in the program).
  using Quit = std::function<void()>;

  static constexpr const char* kTitle = "Stop the set and quit?";

  // `recording` asks whether a set is being recorded and stops it; it must
  // outlive the guard, and is polled only when a quit is asked for.
  QuitGuard(PlayingDecks playing, models::RecordingModel* recording, Quit quit, QObject* parent = nullptr);
  ~QuitGuard() override;

  // Closing `main` asks as the Quit command does; a close that goes ahead
  // quits the application.
  void watch(QWindow* main);

  bool asking() const { return asking_; }
  bool stopping() const { return stopping_; }
  QString title() const { return QString::fromUtf8(kTitle); }
  const QString& text() const { return text_; }
  const QString& error() const { return error_; }
  QString confirmText() const;
  // Whether the quit function has run.
  bool quitting() const { return quitting_; }

  // The Quit command: quits at once with nothing at stake, else asks. While
  // the question is up it does nothing (a second press is no answer).
  Q_INVOKABLE void requestQuit();
  // The question's confirm button: stops a recording that runs, then quits.
  Q_INVOKABLE void confirm();
  // The question's cancel button (and Escape): everything goes on.
  Q_INVOKABLE void cancel();
  // A quit asked by a signal: as confirm(), asked or not. During a stop
  // that runs already its answer quits.
  void quitBySignal();

 Q_SIGNALS:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Reads the decks and the recording; true when something would be lost.
  bool somethingAtStake();
  void ask();
  void stopRecordingThenQuit();
  void stopAnswered();
  void quitNow();

  PlayingDecks playing_;
  models::RecordingModel* recording_;
  Quit quit_;
  QWindow* main_ = nullptr;
  bool asking_ = false;
  bool stopping_ = false;
  bool quitting_ = false;
  bool recordingAtAsk_ = false;
  bool bySignal_ = false;
  QStringList playingAtAsk_;
  QString text_;
  QString error_;
  QMetaObject::Connection busyWatch_;
};

}  // namespace torvex::app
