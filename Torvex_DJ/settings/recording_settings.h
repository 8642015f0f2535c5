#pragma once

// The state of the recording settings section: the folder and format the
// core records into, read with ffi_record_config and written with
// ffi_record_set_config, and the text of the last failed save. A failed
// read keeps what is shown; a failed save shows "Could not save recording
// settings: " and the error's text form and keeps the values shown.
//
// Main thread only: both calls are quick settings-table reads and writes.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <qqml.h>

#include <functional>
#include <optional>
#include <string>

namespace torvex::models {

class RecordingSettings : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The chosen folder; empty while the default folder is used.
  Q_PROPERTY(QString directory READ directoryText NOTIFY changed)
  Q_PROPERTY(bool hasDirectory READ hasDirectory NOTIFY changed)
  Q_PROPERTY(QString effectiveDirectory READ effectiveDirectoryText NOTIFY changed)
  Q_PROPERTY(QString format READ formatText NOTIFY changed)
  Q_PROPERTY(QString error READ errorText NOTIFY changed)

 public:
  using ReadConfig = std::function<std::string()>;
  using WriteConfig = std::function<void(const std::string& directory, const std::string& format)>;

  // What the view tool shows in place of the core: a section made over the
  // wrappers while a seed is installed reads its record configuration from
  // it and saves nothing.
  struct ViewSeed {
    std::string configJson;
    std::optional<std::string> error;
  };
  static void installViewSeed(std::optional<ViewSeed> seed);

  // Over the core's wrappers.
  explicit RecordingSettings(QObject* parent = nullptr);
  RecordingSettings(ReadConfig read, WriteConfig write, QObject* parent = nullptr);

  const std::optional<std::string>& directory() const { return directory_; }
  const std::string& effectiveDirectory() const { return effectiveDirectory_; }
  const std::string& format() const { return format_; }
  const std::optional<std::string>& error() const { return error_; }

  Q_INVOKABLE void load();
  Q_INVOKABLE void save(const QString& directory, const QString& format);
  // The folder panel's answer: saves its local path with the current format.
  Q_INVOKABLE void chooseFolder(const QUrl& folder);
  // Back to the default folder, keeping the format.
  Q_INVOKABLE void reset();
  // The format picker's write: saves it with the current folder.
  Q_INVOKABLE void pickFormat(const QString& format);

  // The values a view shows without the core (the view tool).
  void setForView(std::optional<std::string> directory, std::string effective, std::string format,
                  std::optional<std::string> error);

 Q_SIGNALS:
  void changed();

 private:
  QString directoryText() const;
  bool hasDirectory() const { return directory_.has_value(); }
  QString effectiveDirectoryText() const { return QString::fromStdString(effectiveDirectory_); }
  QString formatText() const { return QString::fromStdString(format_); }
  QString errorText() const;

  ReadConfig read_;
  WriteConfig write_;
  std::optional<std::string> directory_;
  std::string effectiveDirectory_;
  std::string format_ = "wav";
  std::optional<std::string> error_;
};

}  // namespace torvex::models
