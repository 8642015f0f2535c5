/*
 * Keeps the recording folder and format in step with the core through two replaceable functions,
 * read_ and write_. The user's actions go through save, which writes and then calls load, so what
 * is shown after a good save is what the core answers and not what was asked for. A single changed
 * signal covers every property.
 */
#include "settings/recording_settings.h"

#include <nlohmann/json.hpp>

#include "bindings/core_call.h"
#include "shell/json_fields.h"
#include "torvex_dj_ops.h"

namespace torvex::models {

namespace b = torvex::bindings;

namespace {
std::optional<RecordingSettings::ViewSeed>& recordingSettingsViewSeed() {
  static std::optional<RecordingSettings::ViewSeed> seed;
  return seed;
}
}  // namespace

void RecordingSettings::installViewSeed(std::optional<ViewSeed> seed) { recordingSettingsViewSeed() = std::move(seed); }

// Delegates with the core's wrappers first; an installed seed then replaces both functions. The
// seed's JSON is copied into the reader, so a later installViewSeed does not alter this object.
RecordingSettings::RecordingSettings(QObject* parent)
    : RecordingSettings([] { return b::ffiRecordConfig(); },
                        [](const std::string& d, const std::string& f) { b::ffiRecordSetConfig(d, f); }, parent) {
  if (const auto& seed = recordingSettingsViewSeed()) {
    read_ = [answer = seed->configJson] { return answer; };
    write_ = [](const std::string&, const std::string&) {};
    error_ = seed->error;
  }
}

RecordingSettings::RecordingSettings(ReadConfig read, WriteConfig write, QObject* parent)
    : QObject(parent), read_(std::move(read)), write_(std::move(write)) {}

void RecordingSettings::load() {
  if (!read_) return;
  std::string answer;
  try {
    answer = read_();
  } catch (...) {
    return;
  }
  const nlohmann::json value = nlohmann::json::parse(answer, nullptr, /*allow_exceptions=*/false);
  // Returning before the first assignment keeps the old folder and format together when the answer
  // cannot be used.
  if (value.is_discarded() || !value.is_object()) return;
  directory_ = json_fields::text(value, "directory");
  effectiveDirectory_ = json_fields::text(value, "effective_directory").value_or(std::string());
  format_ = json_fields::text(value, "format").value_or("wav");
  Q_EMIT changed();
}

void RecordingSettings::save(const QString& directory, const QString& format) {
  if (!write_) return;
  // The old error is cleared and announced before the write, so it does not stay visible beside a
  // new attempt.
  error_.reset();
  Q_EMIT changed();
  try {
    write_(directory.toStdString(), format.toStdString());
  } catch (const std::exception& e) {
    error_ = "Could not save recording settings: " + b::error_text(e);
    Q_EMIT changed();
    return;
  }
  load();
}

void RecordingSettings::chooseFolder(const QUrl& folder) {
  if (!folder.isLocalFile()) return;
  // Trailing slashes are cut, so "/Music/" is saved as "/Music", while the root "/" keeps its only
  // one.
  QString path = folder.toLocalFile();
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  save(path, QString::fromStdString(format_));
}

void RecordingSettings::reset() { save(QString(), QString::fromStdString(format_)); }

void RecordingSettings::pickFormat(const QString& format) { save(directoryText(), format); }

void RecordingSettings::setForView(std::optional<std::string> directory, std::string effective, std::string format,
                                   std::optional<std::string> error) {
  // With both functions empty, load and save return at once, so the values given here stay.
  read_ = nullptr;
  write_ = nullptr;
  directory_ = std::move(directory);
  effectiveDirectory_ = std::move(effective);
  format_ = std::move(format);
  error_ = std::move(error);
  Q_EMIT changed();
}

QString RecordingSettings::directoryText() const {
  return directory_ ? QString::fromStdString(*directory_) : QString();
}

QString RecordingSettings::errorText() const { return error_ ? QString::fromStdString(*error_) : QString(); }

}  // namespace torvex::models
