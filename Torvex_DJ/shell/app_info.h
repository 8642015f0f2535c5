#pragma once

// The application's own entries: its version, build number and copyright
// line, set by CMake (TORVEX_DJ_VERSION, TORVEX_DJ_BUILD,
// TORVEX_DJ_COPYRIGHT) and injectable for tests and the view tool. An entry
// that is missing or not text reads as its fallback: "0.0" and "0" in the
// version line, "0.0.0" for the update check, the fixed copyright line.
//
// Main thread only.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace torvex::models {

class AppInfo : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString versionLine READ versionLine NOTIFY changed)
  Q_PROPERTY(QString copyright READ copyright NOTIFY changed)
  Q_PROPERTY(QString currentVersion READ currentVersion NOTIFY changed)

 public:
  static constexpr const char* kVersionKey = "version";
  static constexpr const char* kBuildKey = "build";
  static constexpr const char* kCopyrightKey = "copyright";
  // The line shown when the build names no copyright.
  static QString fixedCopyright();

  // This build's entries.
  explicit AppInfo(QObject* parent = nullptr);
  // Entries of the caller's choosing (keys above; a value that is not a
  // text counts as missing).
  explicit AppInfo(QVariantMap entries, QObject* parent = nullptr);

  static QVariantMap buildEntries();

  // "Version " short version " (" build ")".
  QString versionLine() const;
  QString copyright() const;
  // The version the update check compares against.
  QString currentVersion() const;

  void setEntries(QVariantMap entries);

 Q_SIGNALS:
  void changed();

 private:
  std::optional<QString> entry(const char* key) const;

  QVariantMap entries_;
};

}  // namespace torvex::models
