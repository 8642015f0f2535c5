#pragma once

// The front end's interface preferences ("ui.theme", "ui.showFourDecks",
// "sampler.expanded" ...), kept in one INI file:
// $XDG_CONFIG_HOME/app.torvex.dj/preferences.ini (~/.config when unset).
//
// A key that was never written is absent, which is not the same as false:
// every reader names its own default. Every write, from any window or view,
// announces the key through changed(key), so all readers of a key follow it.
//
// Main thread only.

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace torvex::models {

class Preferences : public QObject {
  Q_OBJECT
  // Moves on every write; a QML binding that reads it re-reads its keys.
  Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

 public:
  // The default file (see above).
  explicit Preferences(QObject* parent = nullptr);
  // A file of the caller's choosing (tests, the view tool).
  explicit Preferences(const QString& iniPath, QObject* parent = nullptr);
  ~Preferences() override;

  static QString defaultPath();
  int revision() const { return revision_; }
  QString path() const;

  Q_INVOKABLE bool contains(const QString& key) const;
  // The stored value, or absent.
  std::optional<QVariant> value(const QString& key) const;
  // Typed readers with the caller's default for an absent key. A stored text
  // "true"/"false" (as the INI file holds booleans) reads as the boolean.
  Q_INVOKABLE bool boolValue(const QString& key, bool fallback) const;
  Q_INVOKABLE QString stringValue(const QString& key, const QString& fallback) const;
  // Writes and announces the key (also when the value is unchanged).
  Q_INVOKABLE void setValue(const QString& key, const QVariant& value);
  Q_INVOKABLE void remove(const QString& key);

 Q_SIGNALS:
  void changed(const QString& key);
  void revisionChanged();

 private:
  int revision_ = 0;
  std::unique_ptr<QSettings> settings_;
};

}  // namespace torvex::models
