#pragma once

// The application's menus and keyboard shortcuts in one table: every item of
// the menu bar in menu order, its exact title, its kind, the key that runs
// it and the command it forwards to. The menu bar (AppCommands.qml) is built
// from this table, the application-wide shortcuts are declared from it, and
// the keyboard-shortcuts sheet lists it, so the three cannot drift.
//
// Keys are written the way Qt and the tooltips write them ("Ctrl+Alt+M";
// Ctrl stands where the Mac has the command key, Alt for option). Where a
// desktop commonly keeps the designed key for itself, or two items would
// share one (Qt then runs neither), `keys` holds what the item answers here,
// `preferredKeys` the designed key and `note` the reason.
//
// Immutable; any thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

namespace torvex::models {

enum class MenuItemKind {
  button,     // runs its command
  toggle,     // runs its command; shows a checkmark
  picker,     // a submenu of mutually exclusive choices
  separator,  // a horizontal rule
};

struct MenuChoice {
  QString title;
  QString value;
};

struct MenuEntry {
  QString menu;   // "Torvex DJ", "File", "Panels", "Deck", "Mixer", "Clips", "View", "Help"
  QString title;  // exact item title; empty for a separator
  MenuItemKind kind = MenuItemKind::button;
  QString keys;          // the key that runs it, e.g. "Ctrl+Alt+M"; empty: none
  QString preferredKeys;  // the designed key where it differs from `keys`; else empty
  QString command;       // what it does (see commandNames below)
  QString argument;      // the command's argument: a window id, a deck letter, a preference key ...
  bool fourDecksOnly = false;     // present only while "ui.showFourDecks" is true
  std::vector<MenuChoice> choices;  // a picker's fixed choices (the theme picker's come from Theme)
  QString note;                   // why the key differs, shown on the shortcuts sheet
};

// Commands, by name:
//   "open" <window id>          open (or raise) a single window
//   "checkUpdates"              the update check that ends in an alert
//   "revealLibrary"             show the data folder in the file browser
//   "closeWindow", "quit"       the desktop's standard window and application items
//   "popout" <panel>            set the panel's pop-out flag, then open its window
//   "togglePlay" <deck>, "returnToStart" <deck>, "toggleSync" <deck>, "toggleKeylock" <deck>
//   "crossfaderCurve"           picker over the mixer's curve
//   "cueMix" <0.0|0.5|1.0>      write the cue mix, then send it
//   "stopAllClips"              stop pads 0 to 15 in order
//   "preference" <key>          toggle bound to a stored Bool preference
//   "wakeWord"                  toggle of the hands-free wake word
//   "theme"                     picker bound to "ui.theme"

// Every item, in menu order.
const std::vector<MenuEntry>& menuEntries();
// The menus in menu-bar order.
const QStringList& menuNames();
const char* menuItemKindName(MenuItemKind kind);

// The table for QML: registered as the singleton Menus of import Torvex.
class MenuTable : public QObject {
  Q_OBJECT
  // Every entry as a map: menu, title, kind ("button", "toggle", "picker",
  // "separator"), keys, preferredKeys, command, argument, fourDecksOnly,
  // choices (list of {title, value}), note.
  Q_PROPERTY(QVariantList items READ items CONSTANT)
  Q_PROPERTY(QStringList menus READ menus CONSTANT)

 public:
  using QObject::QObject;

  QVariantList items() const;
  QStringList menus() const { return menuNames(); }
  // The entries of one menu, in order; fourDecks selects the group present
  // only with four decks (true) or the rest (false).
  Q_INVOKABLE QVariantList entries(const QString& menu, bool fourDecks) const;
  // The entries that carry a key, in menu order.
  Q_INVOKABLE QVariantList shortcuts() const;
};

QVariantMap menuEntryMap(const MenuEntry& entry);

}  // namespace torvex::models
