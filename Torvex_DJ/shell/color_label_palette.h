#pragma once

// The fixed colours and names of the colour labels that crates, tags and
// tracks carry: labels 1 to 7 have a colour, every other value (an absent
// label, 0, 8, negatives) has none. The palette does not follow the window
// theme. Pure functions and constants: any thread.

#include <QColor>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <qqml.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace torvex::models {

namespace ColorLabelPalette {

// By label: index 0 is the empty text, then "Red" ... "Pink" for 1 to 7.
inline constexpr std::array<std::string_view, 8> names = {"",     "Red",    "Orange", "Yellow",
                                                          "Green", "Blue", "Purple", "Pink"};

// The sRGB colour of labels 1 to 7 at full opacity; absent otherwise.
std::optional<QColor> color(std::optional<std::int64_t> label);

}  // namespace ColorLabelPalette

// The palette for QML (the singleton ColorLabelPalette of import Torvex).
class ColorLabelPaletteQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ColorLabelPalette)
  QML_SINGLETON
  Q_PROPERTY(QStringList names READ names CONSTANT)

 public:
  using QObject::QObject;

  QStringList names() const;
  // The colour of a label given as a number; undefined for no colour (also
  // for undefined, null, a fraction or anything that is not a number).
  Q_INVOKABLE QVariant color(const QVariant& label) const;
};

}  // namespace torvex::models
