/*
 * Builds five fixed palettes, each on first use, and moves a Theme between them as a preference
 * changes. A choice travels in a loop: choose writes the "ui.theme" key, the preferences signal
 * the change, and follow looks the id up, copies the palette and emits changed. Each Theme keeps
 * its own copy, while one pointer shared by the process records the palette last looked up by a
 * Theme. That pointer aims at static storage, so it outlives the Theme that set it.
 */
#include "shell/theme.h"

#include "shell/preferences.h"

namespace torvex::models {

namespace {

// Channels run from 0 to 255 but opacity from 0 to 1: an opacity of 0.10 is an alpha of about 26
// out of 255.
QColor rgb8(int r, int g, int b, double opacity = 1.0) {
  QColor c(r, g, b);
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

// All four values are fractions of 0 to 1, so a channel of 0.10 is about 26 out of 255.
QColor frac(double r, double g, double b, double opacity = 1.0) {
  return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                          static_cast<float>(opacity));
}

QColor white(double opacity) { return rgb8(255, 255, 255, opacity); }

}  // namespace

// The values are positional: id, name, then the colours in the struct's order from bg to kill.
// Reordering those fields would recolour the palettes without a compile error.
const ThemePalette& ThemePalette::quillon() {
  // The standard red of the platform the palette was drawn on: 255, 59, 48.
  static const ThemePalette p{"quillon",
                              "Quillon",
                              frac(0.06, 0.06, 0.09),
                              frac(0.10, 0.10, 0.14),
                              frac(0.14, 0.14, 0.19),
                              white(0.08),
                              frac(0.92, 0.92, 0.96),
                              white(0.45),
                              frac(0.67, 0.40, 0.98),
                              frac(0.30, 0.80, 0.98),
                              frac(0.35, 0.86, 0.55),
                              frac(0.98, 0.62, 0.30),
                              rgb8(255, 59, 48)};
  return p;
}

const ThemePalette& ThemePalette::midnight() {
  static const ThemePalette p{"midnight",          "Midnight",
                              rgb8(9, 14, 27),     rgb8(17, 24, 42),
                              rgb8(24, 34, 57),    rgb8(153, 191, 255, 0.10),
                              rgb8(230, 237, 250), rgb8(189, 209, 245, 0.55),
                              rgb8(122, 204, 255), rgb8(163, 133, 255),
                              rgb8(76, 219, 158),  rgb8(252, 184, 71),
                              rgb8(255, 71, 89)};
  return p;
}

const ThemePalette& ThemePalette::ember() {
  static const ThemePalette p{"ember",
                              "Ember",
                              rgb8(20, 13, 10),
                              rgb8(32, 21, 16),
                              rgb8(45, 29, 22),
                              rgb8(255, 204, 153, 0.09),
                              rgb8(247, 237, 224),
                              rgb8(255, 217, 184, 0.50),
                              rgb8(255, 107, 41),
                              rgb8(255, 214, 64),
                              rgb8(140, 217, 102),
                              rgb8(255, 94, 82),
                              rgb8(232, 15, 46)};
  return p;
}

const ThemePalette& ThemePalette::jade() {
  static const ThemePalette p{"jade",
                              "Jade",
                              rgb8(9, 18, 13),
                              rgb8(15, 29, 22),
                              rgb8(22, 41, 31),
                              rgb8(166, 255, 204, 0.09),
                              rgb8(230, 245, 235),
                              rgb8(194, 235, 212, 0.50),
                              rgb8(51, 232, 143),
                              rgb8(255, 189, 51),
                              rgb8(107, 224, 191),
                              rgb8(255, 120, 71),
                              rgb8(255, 61, 76)};
  return p;
}

const ThemePalette& ThemePalette::chrome() {
  static const ThemePalette p{"chrome",
                              "Chrome",
                              rgb8(11, 11, 12),
                              rgb8(22, 22, 22),
                              rgb8(32, 32, 33),
                              white(0.10),
                              rgb8(230, 230, 230),
                              white(0.50),
                              rgb8(255, 255, 255),
                              rgb8(255, 224, 41),
                              rgb8(140, 224, 153),
                              rgb8(255, 166, 64),
                              rgb8(255, 59, 48)};
  return p;
}

// The list holds copies, so its first entry has another address than the object quillon() returns.
// Compare palettes by value, not by pointer.
const std::vector<ThemePalette>& ThemePalette::all() {
  static const std::vector<ThemePalette> list{quillon(), midnight(), ember(), jade(), chrome()};
  return list;
}

const ThemePalette& ThemePalette::palette(const QString& id) {
  for (const ThemePalette& p : all()) {
    if (p.id == id) return p;
  }
  return quillon();
}

namespace {
const ThemePalette* g_processCurrent = nullptr;
}  // namespace

const ThemePalette& Theme::processCurrent() {
  return g_processCurrent != nullptr ? *g_processCurrent : ThemePalette::quillon();
}

// Starting on quillon gives follow a palette to compare with. Without preferences the theme stays
// there. The connection has this object as its context, so it ends with the Theme.
Theme::Theme(Preferences* prefs, QObject* parent) : QObject(parent), prefs_(prefs), current_(ThemePalette::quillon()) {
  follow();
  if (prefs_ != nullptr) {
    connect(prefs_, &Preferences::changed, this, [this](const QString& key) {
      if (key == QLatin1String("ui.theme")) follow();
    });
  }
}

void Theme::follow() {
  const QString id = prefs_ != nullptr ? prefs_->stringValue("ui.theme", kDefaultId) : QString(kDefaultId);
  const ThemePalette& next = ThemePalette::palette(id);
  // Set before the equality test, because a Theme whose palette is unchanged must still become the
  // latest one: a new Theme on quillon replaces an earlier one's ember here.
  g_processCurrent = &next;
  if (next == current_) return;
  // Stored before the signal, since bindings read the getters again while changed() is being
  // emitted.
  current_ = next;
  Q_EMIT changed();
}

QVariantList Theme::palettes() const {
  QVariantList list;
  for (const ThemePalette& p : ThemePalette::all()) {
    QVariantMap m;
    m["id"] = p.id;
    m["name"] = p.name;
    // The colours a palette row's swatches show, whatever palette is in force.
    m["bg"] = p.bg;
    m["stroke"] = p.stroke;
    m["accent"] = p.accent;
    m["accentB"] = p.accentB;
    m["good"] = p.good;
    m["warn"] = p.warn;
    m["panelHi"] = p.panelHi;
    list.push_back(m);
  }
  return list;
}

void Theme::choose(const QString& id) {
  // The id goes out unchecked; follow turns an unknown one into quillon when the change comes
  // back. Without preferences the call does nothing.
  if (prefs_ != nullptr) prefs_->setValue("ui.theme", id);
}

}  // namespace torvex::models
