#pragma once

// The five colour palettes and the process-wide current one. Theme follows
// the "ui.theme" preference (default "quillon"; an unknown id gives
// quillon) and announces a new palette through changed(); every QML binding
// to a Theme colour then recolours in place, so views keep their state.
//
// Main thread only.

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <vector>

namespace torvex::models {

class Preferences;

struct ThemePalette {
  QString id;
  QString name;
  QColor bg, panel, panelHi, stroke, text, textDim, accent, accentB, good, warn, kill;

  bool operator==(const ThemePalette&) const = default;

  static const ThemePalette& quillon();
  static const ThemePalette& midnight();
  static const ThemePalette& ember();
  static const ThemePalette& jade();
  static const ThemePalette& chrome();
  // quillon, midnight, ember, jade, chrome.
  static const std::vector<ThemePalette>& all();
  // The palette with exactly this id (case-sensitive, no trimming), else quillon.
  static const ThemePalette& palette(const QString& id);
};

class Theme : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString id READ id NOTIFY changed)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(QColor bg READ bg NOTIFY changed)
  Q_PROPERTY(QColor panel READ panel NOTIFY changed)
  Q_PROPERTY(QColor panelHi READ panelHi NOTIFY changed)
  Q_PROPERTY(QColor stroke READ stroke NOTIFY changed)
  Q_PROPERTY(QColor text READ text NOTIFY changed)
  Q_PROPERTY(QColor textDim READ textDim NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent NOTIFY changed)
  Q_PROPERTY(QColor accentB READ accentB NOTIFY changed)
  Q_PROPERTY(QColor good READ good NOTIFY changed)
  Q_PROPERTY(QColor warn READ warn NOTIFY changed)
  Q_PROPERTY(QColor kill READ kill NOTIFY changed)
  Q_PROPERTY(QVariantList palettes READ palettes CONSTANT)
  // The platform's standard red, one colour whatever the palette.
  Q_PROPERTY(QColor standardRed READ standardRed CONSTANT)

 public:
  static constexpr const char* kDefaultId = "quillon";

  explicit Theme(Preferences* prefs, QObject* parent = nullptr);

  const ThemePalette& current() const { return current_; }
  // The palette of the theme that last chose one in this process; quillon
  // before any Theme exists.
  static const ThemePalette& processCurrent();

  QString id() const { return current_.id; }
  QString name() const { return current_.name; }
  QColor bg() const { return current_.bg; }
  QColor panel() const { return current_.panel; }
  QColor panelHi() const { return current_.panelHi; }
  QColor stroke() const { return current_.stroke; }
  QColor text() const { return current_.text; }
  QColor textDim() const { return current_.textDim; }
  QColor accent() const { return current_.accent; }
  QColor accentB() const { return current_.accentB; }
  QColor good() const { return current_.good; }
  QColor warn() const { return current_.warn; }
  QColor kill() const { return current_.kill; }
  // {id, name} and the swatch colours of each palette, in order.
  QVariantList palettes() const;
  QColor standardRed() const { return ThemePalette::quillon().kill; }

  // Writes "ui.theme"; the palette follows through the preference.
  Q_INVOKABLE void choose(const QString& id);

 Q_SIGNALS:
  void changed();

 private:
  void follow();

  Preferences* prefs_;
  ThemePalette current_;
};

}  // namespace torvex::models
