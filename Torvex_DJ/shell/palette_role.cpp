/*
 * Maps a colour role to its palette field name and to its colour in a given palette, through two
 * parallel switches. A new role needs a case in both.
 */
#include "shell/palette_role.h"

namespace torvex::models {

std::string_view roleName(PaletteRole role) noexcept {
  switch (role) {
    case PaletteRole::bg:
      return "bg";
    case PaletteRole::panel:
      return "panel";
    case PaletteRole::panelHi:
      return "panelHi";
    case PaletteRole::stroke:
      return "stroke";
    case PaletteRole::text:
      return "text";
    case PaletteRole::textDim:
      return "textDim";
    case PaletteRole::accent:
      return "accent";
    case PaletteRole::accentB:
      return "accentB";
    case PaletteRole::good:
      return "good";
    case PaletteRole::warn:
      return "warn";
    case PaletteRole::kill:
      return "kill";
  }
  // Reached only by a value outside the enumerators, such as a cast integer. Without a default
  // case, a compiler that warns on unhandled enumerators can point out a missing role.
  return "text";
}

QColor roleColor(const ThemePalette& palette, PaletteRole role) {
  switch (role) {
    case PaletteRole::bg:
      return palette.bg;
    case PaletteRole::panel:
      return palette.panel;
    case PaletteRole::panelHi:
      return palette.panelHi;
    case PaletteRole::stroke:
      return palette.stroke;
    case PaletteRole::text:
      return palette.text;
    case PaletteRole::textDim:
      return palette.textDim;
    case PaletteRole::accent:
      return palette.accent;
    case PaletteRole::accentB:
      return palette.accentB;
    case PaletteRole::good:
      return palette.good;
    case PaletteRole::warn:
      return palette.warn;
    case PaletteRole::kill:
      return palette.kill;
  }
  // Same fallback as roleName, so an out-of-range role gets the name and the colour of text
  // together.
  return palette.text;
}

}  // namespace torvex::models
