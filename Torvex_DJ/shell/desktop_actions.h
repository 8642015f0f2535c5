#pragma once

// What the recorded-sets list hands to the desktop: opening a set with the
// default application and revealing it in the file manager. Both take paths
// that other callers can write into the library, so they act only on an
// existing regular ".wav" or ".m4a" file, passed as a file URL.
//
// Reveal asks the file manager over D-Bus (org.freedesktop.FileManager1
// ShowItems); when it does not answer within 2 s, or answers an error, the
// file's folder is opened instead.
//
// Main thread only; the D-Bus call does not block it.

#include <QObject>
#include <QString>
#include <qqml.h>

namespace torvex::views {

class DesktopActions : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Desktop)
  QML_SINGLETON

 public:
  static constexpr int kRevealTimeoutMs = 2000;

  using QObject::QObject;

  // True when `path` is an existing regular file ending in .wav or .m4a.
  static bool isOpenableRecording(const QString& path);

  // Opens the file with the desktop's default application.
  Q_INVOKABLE bool openRecording(const QString& path);
  // Shows the file selected in the file manager (else its folder).
  Q_INVOKABLE bool revealRecording(const QString& path);
  // The clipboard's plain text (the view tool's --texts).
  Q_INVOKABLE QString clipboardText() const;

 Q_SIGNALS:
  // How a reveal ended: "file-manager" or "folder".
  void revealed(const QString& path, const QString& how);
};

}  // namespace torvex::views
