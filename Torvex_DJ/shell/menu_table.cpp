/*
 * Builds the menu table once and serves it in several shapes. Small helpers make each entry,
 * build() lists them in menu order, and menuEntries() keeps the result for the life of the
 * process. The QML methods filter that one list and turn entries into maps, so the order of the
 * push_back calls is the order the views receive.
 */
#include "shell/menu_table.h"

namespace torvex::models {

namespace {

using K = MenuItemKind;

MenuEntry item(QString menu, QString title, K kind, QString keys, QString command, QString argument = {}) {
  MenuEntry e;
  e.menu = std::move(menu);
  e.title = std::move(title);
  e.kind = kind;
  e.keys = std::move(keys);
  e.command = std::move(command);
  e.argument = std::move(argument);
  return e;
}

// Title, keys and command stay empty, so a separator drops out of shortcuts() but is still listed
// by entries().
MenuEntry separator(QString menu, bool fourDecksOnly = false) {
  MenuEntry e;
  e.menu = std::move(menu);
  e.kind = K::separator;
  e.fourDecksOnly = fourDecksOnly;
  return e;
}

// Wraps a finished item to record the designed key and the reason it is not used. The key that
// works remains the one given to item().
MenuEntry fallback(MenuEntry e, QString preferredKeys, QString note) {
  e.preferredKeys = std::move(preferredKeys);
  e.note = std::move(note);
  return e;
}

MenuEntry fourDecks(MenuEntry e) {
  e.fourDecksOnly = true;
  return e;
}

// The menu names here must match menuNames() letter for letter, because entries() selects by
// comparing that text.
std::vector<MenuEntry> build() {
  const QString app = QStringLiteral("Torvex DJ");
  const QString file = QStringLiteral("File");
  const QString panels = QStringLiteral("Panels");
  const QString deck = QStringLiteral("Deck");
  const QString mixer = QStringLiteral("Mixer");
  const QString clips = QStringLiteral("Clips");
  const QString view = QStringLiteral("View");
  const QString help = QStringLiteral("Help");

  std::vector<MenuEntry> t;
  t.push_back(item(app, "About Torvex DJ", K::button, "", "open", "about"));
  t.push_back(item(app, "Check for Updates\u2026", K::button, "", "checkUpdates"));
  t.push_back(separator(app));
  t.push_back(item(app, "Settings\u2026", K::button, "Ctrl+,", "open", "settings"));
  t.push_back(separator(app));
  t.push_back(item(app, "Quit Torvex DJ", K::button, "Ctrl+Q", "quit"));

  t.push_back(item(file, "Reveal Library Folder", K::button, "Ctrl+Shift+L", "revealLibrary"));
  t.push_back(separator(file));
  t.push_back(item(file, "Close Window", K::button, "Ctrl+W", "closeWindow"));

  t.push_back(fallback(item(panels, "Pop Out Library", K::button, "Ctrl+Alt+B", "popout", "library"), "Ctrl+Alt+L",
                       "Ctrl+Alt+L locks the screen on many desktops"));
  t.push_back(item(panels, "Pop Out Mixer", K::button, "Ctrl+Alt+M", "popout", "mixer"));
  t.push_back(item(panels, "Pop Out Deck A", K::button, "", "popout", "deckA"));
  t.push_back(item(panels, "Pop Out Deck B", K::button, "", "popout", "deckB"));
  // With no working key this item is left out of shortcuts(), so "Ctrl+Alt+S" is carried only as
  // information and stays free for the sampler panel toggle in the Clips menu.
  t.push_back(fallback(item(panels, "Pop Out Sampler", K::button, "", "popout", "sampler"), "Ctrl+Alt+S",
                       "Ctrl+Alt+S shows and hides the sampler panel: Qt runs neither of two items sharing a key"));
  t.push_back(item(panels, "Pop Out Copilot", K::button, "Ctrl+Alt+J", "popout", "copilot"));

  t.push_back(item(deck, "Play/Pause Deck A", K::button, "Space", "togglePlay", "a"));
  t.push_back(item(deck, "Play/Pause Deck B", K::button, "Shift+Space", "togglePlay", "b"));
  t.push_back(item(deck, "Return Deck A to Start", K::button, "Ctrl+Left", "returnToStart", "a"));
  t.push_back(fallback(item(deck, "Return Deck B to Start", K::button, "Ctrl+Shift+Left", "returnToStart", "b"),
                       "Ctrl+Alt+Left", "Ctrl+Alt+Left switches workspaces on many desktops"));
  t.push_back(separator(deck));
  t.push_back(item(deck, "Sync Deck A", K::button, "", "toggleSync", "a"));
  t.push_back(item(deck, "Sync Deck B", K::button, "", "toggleSync", "b"));
  t.push_back(separator(deck));
  t.push_back(item(deck, "Keylock Deck A", K::toggle, "Ctrl+K", "toggleKeylock", "a"));
  t.push_back(item(deck, "Keylock Deck B", K::toggle, "Ctrl+Alt+K", "toggleKeylock", "b"));
  // This separator belongs to the four-deck group, so the rule appears and disappears together
  // with the deck C and D items below it.
  t.push_back(separator(deck, true));
  t.push_back(fourDecks(item(deck, "Play/Pause Deck C", K::button, "", "togglePlay", "c")));
  t.push_back(fourDecks(item(deck, "Play/Pause Deck D", K::button, "", "togglePlay", "d")));
  t.push_back(fourDecks(item(deck, "Return Deck C to Start", K::button, "", "returnToStart", "c")));
  t.push_back(fourDecks(item(deck, "Return Deck D to Start", K::button, "", "returnToStart", "d")));
  t.push_back(fourDecks(item(deck, "Sync Deck C", K::button, "", "toggleSync", "c")));
  t.push_back(fourDecks(item(deck, "Sync Deck D", K::button, "", "toggleSync", "d")));
  t.push_back(fourDecks(item(deck, "Keylock Deck C", K::toggle, "", "toggleKeylock", "c")));
  t.push_back(fourDecks(item(deck, "Keylock Deck D", K::toggle, "", "toggleKeylock", "d")));

  // Built apart from the other items because item() has no parameter for choices, which must be
  // filled in before the entry is copied into the table.
  MenuEntry curve = item(mixer, "Crossfader Curve", K::picker, "", "crossfaderCurve");
  curve.choices = {{"Linear", "linear"}, {"Smooth", "smooth"}, {"Sharp", "sharp"}};
  t.push_back(curve);
  t.push_back(separator(mixer));
  // The mix level travels as text, like every other argument; whoever runs the command has to turn
  // "0.5" into a number.
  t.push_back(item(mixer, "Cue Mix: Cue Only", K::button, "", "cueMix", "0.0"));
  t.push_back(item(mixer, "Cue Mix: Blend", K::button, "", "cueMix", "0.5"));
  t.push_back(item(mixer, "Cue Mix: Master Only", K::button, "", "cueMix", "1.0"));

  t.push_back(item(clips, "Stop All Clips", K::button, "Ctrl+Alt+.", "stopAllClips"));
  // For "preference" items the argument is the stored preference's key, not a value to write.
  t.push_back(item(clips, "Show Sampler Panel", K::toggle, "Ctrl+Alt+S", "preference", "sampler.expanded"));

  t.push_back(item(view, "Show Platters", K::toggle, "Ctrl+Alt+P", "preference", "ui.showPlatters"));
  t.push_back(item(view, "Show 4 Decks", K::toggle, "Ctrl+Alt+4", "preference", "ui.showFourDecks"));
  t.push_back(separator(view));
  t.push_back(item(view, "Hands-Free Wake Word (\u201cHey Torvex\u201d)", K::toggle, "", "wakeWord"));
  t.push_back(separator(view));
  // Its choices stay empty in this table, unlike those of the crossfader curve; the views take
  // them from elsewhere.
  t.push_back(item(view, "Theme", K::picker, "", "theme"));

  t.push_back(item(help, "Keyboard Shortcuts\u2026", K::button, "Ctrl+/", "open", "shortcuts"));
  return t;
}

}  // namespace

// The local static is built on the first call, and C++ makes that initialisation thread-safe.
// Later calls return the same vector, so references to its entries stay valid.
const std::vector<MenuEntry>& menuEntries() {
  static const std::vector<MenuEntry> table = build();
  return table;
}

// Kept by hand next to build(): a new menu has to be added in both places, or its entries exist
// without a name to ask for them by.
const QStringList& menuNames() {
  static const QStringList names{"Torvex DJ", "File", "Panels", "Deck", "Mixer", "Clips", "View", "Help"};
  return names;
}

const char* menuItemKindName(MenuItemKind kind) {
  switch (kind) {
    case MenuItemKind::button: return "button";
    case MenuItemKind::toggle: return "toggle";
    case MenuItemKind::picker: return "picker";
    case MenuItemKind::separator: return "separator";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so compilers can
  // warn when a new kind is not handled.
  return "button";
}

// The map's keys are the names QML reads, so renaming one breaks views without a compile error.
// Each map carries all ten keys, with empty values where a field does not apply.
QVariantMap menuEntryMap(const MenuEntry& e) {
  QVariantList choices;
  for (const MenuChoice& c : e.choices) choices.push_back(QVariantMap{{"title", c.title}, {"value", c.value}});
  return QVariantMap{
      {"menu", e.menu},
      {"title", e.title},
      {"kind", QString::fromLatin1(menuItemKindName(e.kind))},
      {"keys", e.keys},
      {"preferredKeys", e.preferredKeys},
      {"command", e.command},
      {"argument", e.argument},
      {"fourDecksOnly", e.fourDecksOnly},
      {"choices", choices},
      {"note", e.note},
  };
}

QVariantList MenuTable::items() const {
  QVariantList out;
  for (const MenuEntry& e : menuEntries()) out.push_back(menuEntryMap(e));
  return out;
}

QVariantList MenuTable::entries(const QString& menu, bool fourDecks) const {
  QVariantList out;
  for (const MenuEntry& e : menuEntries()) {
    // The flag selects one group and does not widen the result. For "Deck", true gives the
    // separator and eight items for decks C and D, and false gives the other ten entries; a caller
    // needs both calls for the full menu. For a menu without four-deck entries, true gives an
    // empty list.
    if (e.menu == menu && e.fourDecksOnly == fourDecks) out.push_back(menuEntryMap(e));
  }
  return out;
}

QVariantList MenuTable::shortcuts() const {
  QVariantList out;
  for (const MenuEntry& e : menuEntries()) {
    // Tests the working key, not preferredKeys, and does not look at fourDecksOnly.
    if (!e.keys.isEmpty()) out.push_back(menuEntryMap(e));
  }
  return out;
}

}  // namespace torvex::models
