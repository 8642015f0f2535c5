/*
 * Keeps the entries in a variant map, filled from build macros or by the caller, and reads them
 * through one lookup that yields nothing for an unusable entry, leaving each getter to supply its
 * own fallback. Replacing the map emits the one signal that all three properties share.
 */
#include "shell/app_info.h"

#include <QMetaType>

namespace torvex::models {

QString AppInfo::fixedCopyright() { return QStringLiteral("\u00a9 Torvex Audio"); }

AppInfo::AppInfo(QObject* parent) : AppInfo(buildEntries(), parent) {}

AppInfo::AppInfo(QVariantMap entries, QObject* parent) : QObject(parent), entries_(std::move(entries)) {}

QVariantMap AppInfo::buildEntries() {
  QVariantMap m;
#ifdef TORVEX_DJ_VERSION
  m[kVersionKey] = QStringLiteral(TORVEX_DJ_VERSION);
#endif
#ifdef TORVEX_DJ_BUILD
  m[kBuildKey] = QStringLiteral(TORVEX_DJ_BUILD);
#endif
#ifdef TORVEX_DJ_COPYRIGHT
  m[kCopyrightKey] = QString::fromUtf8(TORVEX_DJ_COPYRIGHT);
#endif
  return m;
}

std::optional<QString> AppInfo::entry(const char* key) const {
  const auto it = entries_.constFind(QString::fromLatin1(key));
  // The type is checked first because toString would turn a number 7 into "7". An empty text still
  // counts as present, so no fallback replaces it.
  if (it == entries_.constEnd() || it->typeId() != QMetaType::QString) return std::nullopt;
  return it->toString();
}

QString AppInfo::versionLine() const {
  return QStringLiteral("Version ") + entry(kVersionKey).value_or(QStringLiteral("0.0")) + QStringLiteral(" (") +
         entry(kBuildKey).value_or(QStringLiteral("0")) + QStringLiteral(")");
}

QString AppInfo::copyright() const { return entry(kCopyrightKey).value_or(fixedCopyright()); }

QString AppInfo::currentVersion() const { return entry(kVersionKey).value_or(QStringLiteral("0.0.0")); }

void AppInfo::setEntries(QVariantMap entries) {
  entries_ = std::move(entries);
  Q_EMIT changed();
}

}  // namespace torvex::models
