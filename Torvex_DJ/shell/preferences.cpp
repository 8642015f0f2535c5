/*
 * Keeps settings in an INI file through QSettings and announces each write. The typed readers go
 * through value(), which tells a missing key from a stored one. setValue and remove both store,
 * sync, raise the revision and only then signal, so a handler that reads back sees the new state.
 */
#include "shell/preferences.h"

#include <QDir>
#include <QStandardPaths>

#include "foundation/app_identity.h"

namespace torvex::models {

QString Preferences::defaultPath() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored just like an unset one, as the XDG base directory rules
  // ask.
  if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + "/.config";
  return config + "/" +
         QString::fromUtf8(foundation::kAppId.data(), static_cast<qsizetype>(foundation::kAppId.size())) +
         "/preferences.ini";
}

Preferences::Preferences(QObject* parent) : Preferences(defaultPath(), parent) {}

Preferences::Preferences(const QString& iniPath, QObject* parent)
    : QObject(parent), settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

Preferences::~Preferences() = default;

QString Preferences::path() const { return settings_->fileName(); }

bool Preferences::contains(const QString& key) const { return settings_->contains(key); }

std::optional<QVariant> Preferences::value(const QString& key) const {
  if (!settings_->contains(key)) return std::nullopt;
  return settings_->value(key);
}

bool Preferences::boolValue(const QString& key, bool fallback) const {
  const std::optional<QVariant> v = value(key);
  if (!v) return fallback;
  if (v->typeId() == QMetaType::Bool) return v->toBool();
  // A boolean read back from the INI file arrives as text. The match is exact, so "True" or "1"
  // gives the fallback.
  const QString text = v->toString();
  if (text == QLatin1String("true")) return true;
  if (text == QLatin1String("false")) return false;
  return fallback;
}

QString Preferences::stringValue(const QString& key, const QString& fallback) const {
  const std::optional<QVariant> v = value(key);
  return v ? v->toString() : fallback;
}

void Preferences::setValue(const QString& key, const QVariant& value) {
  settings_->setValue(key, value);
  settings_->sync();
  // Raised before either signal, so handlers of both read the new number.
  ++revision_;
  Q_EMIT changed(key);
  Q_EMIT revisionChanged();
}

void Preferences::remove(const QString& key) {
  settings_->remove(key);
  settings_->sync();
  ++revision_;
  Q_EMIT changed(key);
  Q_EMIT revisionChanged();
}

}  // namespace torvex::models
