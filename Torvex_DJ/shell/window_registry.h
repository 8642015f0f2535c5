#pragma once

// The program's ten windows: the main window and nine single windows opened
// by id ("settings", "about", "shortcuts", "panel.library", "panel.mixer",
// "panel.deckA", "panel.deckB", "panel.sampler", "panel.copilot"). open(id)
// creates a window once and otherwise brings it to the front; closing one
// destroys it, and the next open makes it anew.
//
// Main thread only.

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <map>
#include <vector>

#include "shell/size_guard.h"

class QQmlEngine;

namespace torvex::app {

class WindowRegistry : public QObject {
  Q_OBJECT
  // The least size the main window's content is laid out at (Main.qml
  // scrolls below it); the size guard's own figure.
  Q_PROPERTY(QSizeF contentMinimum READ contentMinimum CONSTANT)

 public:
  struct Definition {
    QString id;              // "main" for the main window, which the application opens itself
    QString title;           // the window title
    QString view;            // the view the window holds
    QSize size;              // default size in points; empty: its view's size
    bool fixedSize = false;  // takes its content's size, not resizable
  };

  WindowRegistry(QQmlEngine* engine, QObject* parent = nullptr);

  static const std::vector<Definition>& definitions();
  static QSizeF contentMinimum() { return QSizeF(MainWindowSizeGuard::contentMinimum); }
  static const Definition* definition(const QString& id);

  void adoptMain(QQuickWindow* window);
  // Creates the window once, else shows, raises and activates it. An
  // unknown id does nothing.
  Q_INVOKABLE void open(const QString& id);
  // Closes the window; it is deleted afterwards.
  Q_INVOKABLE void dismiss(const QString& id);
  // Closes the window that has the keyboard focus (the Close command).
  Q_INVOKABLE void closeActive();
  // The live window of an id, or null.
  QQuickWindow* window(const QString& id) const;
  // How many times a window was created for the id (tests).
  int createdCount(const QString& id) const;
  // Deletes the windows open() made that are still there. Their owner calls
  // it before the QML engine goes, since nothing else would: a window's
  // views hold models whose workers must end before the process does.
  void deleteWindows();

 private:
  QQmlEngine* engine_;
  std::map<QString, QPointer<QQuickWindow>> windows_;
  std::map<QString, int> created_;
};

}  // namespace torvex::app
