/*
 * Maps a label number to one of seven fixed colours. The QML face first reduces a loosely typed
 * value to a whole number, then defers to the plain function, so the 1 to 7 range is checked in
 * one place.
 */
#include "shell/color_label_palette.h"

#include <cmath>

#include "foundation/numbers.h"

namespace torvex::models {

namespace ColorLabelPalette {

std::optional<QColor> color(std::optional<std::int64_t> label) {
  struct Rgb {
    float r, g, b;
  };
  static constexpr std::array<Rgb, 7> kColors = {{{0.91f, 0.30f, 0.24f},
                                                  {0.90f, 0.49f, 0.13f},
                                                  {0.95f, 0.77f, 0.06f},
                                                  {0.18f, 0.80f, 0.44f},
                                                  {0.20f, 0.60f, 0.86f},
                                                  {0.61f, 0.35f, 0.71f},
                                                  {1.00f, 0.41f, 0.71f}}};
  // Must precede the lookup: label 1 reads index 0 and label 7 reads index 6, the last entry.
  if (!label || *label < 1 || *label > 7) return std::nullopt;
  const Rgb& c = kColors[static_cast<std::size_t>(*label - 1)];
  return QColor::fromRgbF(c.r, c.g, c.b, 1.0f);
}

}  // namespace ColorLabelPalette

QStringList ColorLabelPaletteQml::names() const {
  QStringList list;
  for (std::string_view n : ColorLabelPalette::names) {
    list.push_back(QString::fromUtf8(n.data(), static_cast<qsizetype>(n.size())));
  }
  return list;
}

QVariant ColorLabelPaletteQml::color(const QVariant& label) const {
  if (!label.isValid() || label.isNull()) return {};
  bool ok = false;
  const double value = label.toDouble(&ok);
  // 3.0 passes as label 3, while 2.5, NaN and infinity end here.
  if (!ok || !std::isfinite(value) || std::trunc(value) != value) return {};
  // Saturating keeps a huge number such as 1e300 defined; it lands far outside 1 to 7 and so has
  // no colour.
  const auto c = ColorLabelPalette::color(foundation::saturating_cast<std::int64_t>(value));
  return c ? QVariant(*c) : QVariant();
}

}  // namespace torvex::models
