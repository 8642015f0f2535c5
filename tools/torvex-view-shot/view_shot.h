#pragma once

// One view of the front end over an application model that is never
// started, set from a JSON state, drawn in a real window and grabbed.
//
// The state file holds the models' member names: "running", "abiVersion",
// "deviceName" (the application model), "deckA" .. "deckD" (the PERFORM
// model's DeckState members; "snapshot", "loop", "motion" in the core's
// JSON), "tracks" (core track rows) and "query" (the library search's text),
// "clips" (the core's sampler answer, adopted through the sampler model),
// plus "prefs"
// (preference keys and values), "popouts" (PanelPopoutState flags),
// "mixer" (MixerUI members, channels as "a" and "b"), "vu" (the meters),
// "app" (the application's "version", "build" and "copyright" entries) and
// "updates" (the update check's "state", with "version", "download" and
// "notes" for an available update).
// "settings" seeds every SettingsModel the view makes ("devices": [{name,
// isDefault}], "stats": the "realtime_stats" object of a session snapshot,
// "masterSelection", "cueSelection", "deviceError", "switching",
// "recordingConfig": an ffi_record_config answer, "recordingError", "midi":
// an ffi_midi_status answer, object or text), and
// "recording" every RecordingModel ("status": an ffi_record_status answer,
// "sessions": an ffi_record_sessions answer, "lastError", "busy",
// "copiedSessionId"); a seeded model reads nothing from the core.
// "voice" seeds every voice settings tab's core ("config": an
// ffi_voice_config_get answer, "announceStatus": the test's status answer,
// "wakeState": the wake-word state, and "saveError", "keyError",
// "testError", "wakeError": texts that make those calls fail), "account"
// every gateway account section's ("status", "start", "poll": the answers
// of the status, sign-in start and poll calls, "startError"), "mcp" every
// local MCP server panel's ("status": the status record every call answers,
// "actionError": a text that makes enable, port and rotate fail), and
// "dictation" the dictation button's recogniser ("beginError": why it
// cannot start; "press": true starts a capture, which hears "partial" and
// "buffers" buffers at the root mean square "rms").
// "sidebar" and "importer" seed every library panel's two models:
// "sidebar": {"crates": [crate objects of the crate list], "tags": [tag
// objects], "filter": "all" | {"crate": id} | {"tag": "name"},
// "crateTracks": {"<id>": [core track rows]}, "tagTracks": {"<name>": [core
// track rows]}} and "importer": {"activeJob": a job status object (followed
// while its state is "running"), "message": "text"}. Without a live data
// folder the library models always run on these seeds (empty when absent)
// and call no core operation; the application model is never started, so
// its searches ask nothing and "tracks" stays as given.
// "prep" scripts the preparation core of every PrepModel the views make
// (the content view's, or the one a preparation screen drawn on its own is
// given): {"answers": {"<PrepCore member>": a JSON value (written compact) or
// a text (taken as it stands)}, "failures": {"<PrepCore member>": "message"}}
// (a failure throws the core's state_unavailable error with the message).
// Members without an answer give empty answers; no core call is made.
// "ruleSheet" opens the crates screen's smart-crate rule sheet once the view
// shows: {"mode": "create" | "edit", "parentId": id (create), "crate": a
// crate as the screen hands it (edit: crateId, name, isSmart, hasRules ...),
// "name": the new crate's name, "matchAll": bool, "rows": [{"field": a field
// id ("genre"), "op": an operator id ("eq"), "v1": text, "v2": text}]}; an
// edited crate with rules reads them back first, as the sheet does.
// "crateDetail": {"select": a crate id to select, "searchQuery": text (the
// picker opened and the text searched as by Return), "picked": [track ids]}.
// "playlistDetail": {"select": a playlist id to select, "searchQuery": text
// (the picker opened and the text searched as by Return), "picked": [track
// ids]}; on the playlists screen of the workspace.
// The crates screen drawn on its own ("PrepCratesView") loads its crate and
// tag lists once it shows, as the workspace does for its section.
// "midiCore" scripts the MIDI core of the MIDI tab, the learn sheet and the
// controller notices without a live data folder: {"<key>": an answer or a
// list of answers in turn}, keys as ScriptedMidiCore names them ("status",
// "loadMap", "importMap", "exportMap", "events", "learn.start",
// "learn.next", "learn.assign", "learn.stop"); an object answer is written
// compact, a text taken as it stands; without an answer "{}".
// "copilot" scripts the copilot's core (the shared copilot model, every copilot
// panel and settings tab) and "autopilot" the autopilot's, as "prep" does:
// {"answers": {"<member>": a value, or {"sequence": [...]} answered in order,
// the last repeating}, "failures": {"<member>": "message"}}; "copilot" may
// also hold "draft" (the input field's text) and "send" (a message sent once
// the view shows). "wake" sets the wake word's state: {"enabled", "running",
// "phase", "device", "error"}.
// Anything not named keeps its initial value.
//
// With a live data folder the application model is started on it (the real
// core and engine), the library models use the real core, and the steps run
// in their order once the view shows.
//
// Needs a QGuiApplication; main thread only.

#include <QCommandLineParser>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace torvex::viewshot {

struct Step {
  enum class Kind { play, click, choose, wait, texts, drop, pick };
  Kind kind = Kind::wait;
  // play: "deck=path"; click: an objectName; choose: "picker=option text"
  // (a menu's objectName picks its item of that text, a text field's takes
  // the text as if typed);
  // wait: milliseconds; texts: none; drop: "item=path,path..." (the paths'
  // file URLs dropped on the middle of the named item, as a drag from a
  // file manager); pick: "path,path..." (the answers of the next open
  // panels, one per panel in turn; an empty path, or none left, cancels).
  QString argument;
};

struct Options {
  // "main" (the main window), a view of the front end's modules by name
  // ("DeckView", "HeaderBar" ...) or a QML file by path.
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
  // A preparation workspace section by its case name ("dashboard",
  // "importer", "duplicates", "playlists", "crates"), chosen once the view
  // shows, before the steps or the click; the main window switches to PREP
  // for it.
  QString section;
  // Run in order once the view shows (then click and slot above are unused).
  std::vector<Step> steps;
};

struct Result {
  bool ok = false;
  QString error;
  QImage image;
  QSize windowSize;
  // objectName and text of every visible item that has both (a bundled
  // symbol's text is its name, with "<name>.color" its colour; a field that
  // hides its text gives "<name>.placeholder" and its placeholder instead), with
  // "<name>.tooltip" for an item's tooltip, "<name>.option<i>" for a
  // picker's options and "clipboard" for the clipboard's text; one such
  // list per texts step, each opened by ("#texts", its number), or one at
  // the end without steps.
  std::vector<std::pair<QString, QString>> texts;
  // In step order: "panel<TAB>title<TAB>proposed name" for each open panel
  // that was answered (or cancelled) and "drop<TAB>item<TAB>taken" or
  // "...refused" for each drop.
  std::vector<QString> lines;
  // Without a live data folder: the scripted MIDI core's calls in order, as
  // ScriptedMidiCore writes them.
  std::vector<QString> midiCalls;
};

// The command line's options of torvex-view-shot (main.cpp describes them).
void declareOptions(QCommandLineParser& parser);
// The options of a command line the parser read: with steps, each --wait,
// --click, --texts ... in their order, and the settling wait once the view
// shows the default one.
Options optionsFrom(const QCommandLineParser& parser, const QStringList& arguments);

Result run(const Options& options);

// The calls the scripted copilot and autopilot cores of the last run
// without a live data folder received so far, in order, as
// "copilot<TAB>call" and "autopilot<TAB>call".
std::vector<QString> scriptedCalls();

// True when every pixel of the image has the same colour (or it is empty).
bool isBlank(const QImage& image);

}  // namespace torvex::viewshot
