#pragma once

// One view of the front end over an application model that is never
// started, set from a JSON state, drawn in a real window and grabbed.
//
// The state file holds AppModel member names: "running", "abiVersion",
// "deviceName", "deckA" .. "deckD" (DeckState members; "snapshot", "loop",
// "motion" in the core's JSON), "tracks" (core track rows), "clips" (the
// core's sampler answer, adopted through the sampler model), plus "prefs"
// (preference keys and values), "popouts" (PanelPopoutState flags),
// "mixer" (MixerUI members, channels as "a" and "b"), "vu" (the meters),
// "app" (the application's "version", "build" and "copyright" entries) and
// "updates" (the update check's "state", with "version", "download" and
// "notes" for an available update).
// "settings" seeds every SettingsModel the view makes ("devices": [{name,
// isDefault}], "stats": the "realtime_stats" object of a session snapshot,
// "masterSelection", "cueSelection", "deviceError", "switching",
// "recordingConfig": an ffi_record_config answer, "recordingError"), and
// "recording" every RecordingModel ("status": an ffi_record_status answer,
// "sessions": an ffi_record_sessions answer, "lastError", "busy",
// "copiedSessionId"); a seeded model reads nothing from the core.
// Anything not named keeps its initial value.
//
// With a live data folder the application model is started on it (the real
// core and engine) and the steps run in their order once the view shows.
//
// Needs a QGuiApplication; main thread only.

#include <QImage>
#include <QSize>
#include <QString>

#include <utility>
#include <vector>

namespace torvex::viewshot {

struct Step {
  enum class Kind { play, click, choose, wait, texts };
  Kind kind = Kind::wait;
  // play: "deck=path"; click: an objectName; choose: "picker=option text";
  // wait: milliseconds; texts: none.
  QString argument;
};

struct Options {
  // "main" (the main window) or a view file name ("DeckView", "HeaderBar" ...).
  QString view = "main";
  // The view's "side"; empty for a view that has none.
  QString side = "a";
  QString statePath;
  // objectName of an item to click once the view shows.
  QString click;
  int waitMs = 300;
  // A sampler slot: the view's slotIndex, and the pad "pad<n>" opens its
  // inspector once the view shows; -1: none.
  int slot = -1;
  // The window's size before it is first shown; the view's own when empty.
  QSize size;
  // A data folder: the application model starts on it.
  QString liveDir;
  // Run in order once the view shows (then click and slot above are unused).
  std::vector<Step> steps;
};

struct Result {
  bool ok = false;
  QString error;
  QImage image;
  QSize windowSize;
  // objectName and text of every visible item that has both, with
  // "<name>.tooltip" for an item's tooltip, "<name>.option<i>" for a
  // picker's options and "clipboard" for the clipboard's text; one such
  // list per texts step, each opened by ("#texts", its number), or one at
  // the end without steps.
  std::vector<std::pair<QString, QString>> texts;
};

Result run(const Options& options);

// True when every pixel of the image has the same colour (or it is empty).
bool isBlank(const QImage& image);

}  // namespace torvex::viewshot
