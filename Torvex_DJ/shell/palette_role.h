#pragma once

// The colour roles of the active palette, for logic that picks a colour
// without a window: the readiness ring, the job panel's state icon, the
// duplicate cards' confidence badge. A role is resolved against whatever
// palette is current when the view draws, so a theme change recolours it.
// Any thread (plain values); roleColor reads the palette it is given.

#include <QColor>

#include <string_view>

#include "shell/theme.h"

namespace torvex::models {

// The eleven colour fields of ThemePalette, in its order.
enum class PaletteRole { bg, panel, panelHi, stroke, text, textDim, accent, accentB, good, warn, kill };

// The ThemePalette field name ("warn", "panelHi" ...), which is also the
// name of the Theme singleton's property in QML (Theme[roleName(role)]).
std::string_view roleName(PaletteRole role) noexcept;

// The role's colour in the given palette.
QColor roleColor(const ThemePalette& palette, PaletteRole role);

}  // namespace torvex::models
