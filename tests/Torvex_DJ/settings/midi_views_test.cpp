// The MIDI tab, the learn sheet and the controller notices in real QML on
// the run's X server, over a seeded settings model and a scripted MIDI core
// (no core call); each look is saved as a PNG in build/screenshots/.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "shell/theme.h"
#include "Torvex_DJ/support/gui_test_support.h"
#include "view_shot.h"

namespace torvex::viewshot {
namespace midi_views_test {

using Kind = Step::Kind;
using test::textOr;

// Renders the MIDI settings tab, the learn sheet and the toasts from JSON state, and compares what
// they show with what the core was asked. A test builds Options whose steps run in order, passes
// them with the state to shootAndSave, and checks the texts and the logged core calls in the
// Result. Texts are read through textsOf or, where the steps contain kTexts, through snapshotsOf,
// which numbers the snapshots from 1. callsOf picks the log entries of one call by name and keeps
// their order.
std::vector<std::string> callsOf(const Result& r, const std::string& key) {
  std::vector<std::string> out;
  for (const QString& c : r.midiCalls) {
    const std::string call = c.toStdString();
    // The added space makes the key match a whole call name, and rfind from position 0 accepts it
    // only at the start of the entry. An entry logged as a bare name, with no space after it,
    // isn't counted.
    if (call.rfind(key + " ", 0) == 0) out.push_back(call);
  }
  return out;
}

Options settingsWindow(std::vector<Step> steps = {}) {
  Options o;
  o.view = "SettingsRootView";
  o.size = QSize(620, 720);
  o.steps = std::move(steps);
  return o;
}

Step click(const char* name) { return {Kind::click, name}; }
Step pause(int ms) { return {Kind::wait, QString::number(ms)}; }
// Records the texts shown at that point of the steps, so it belongs after the pause that lets a
// click or choice take effect.
const Step kTexts{Kind::texts, {}};

constexpr const char* kPorts = R"J([
  {"id": "midi_device_0", "name": "DDJ-FLX4 MIDI 1", "connected": true, "map": "Pioneer DDJ-FLX4", "tested": true},
  {"id": "midi_device_1", "name": "Traktor Kontrol S4 MK3", "connected": true, "map": "Native Instruments Traktor Kontrol S4 MK3",
   "tested": false, "unsupported_reason": "The Kontrol S4 MK3 has no MIDI mode (HID protocol only) \u2014 it cannot be driven over MIDI."},
  {"id": "midi_device_2", "name": "Launchpad X", "connected": false, "override": "none"},
  {"id": "midi_device_3", "name": "DDJ-FLX2 MIDI 1", "connected": true, "map": "Pioneer DDJ-FLX2", "tested": false,
   "override": "ddj-flx2.toml"}])J";

// The three sources each occur, as they give different origin badges. The third map has no tested
// field, and the last has both tested false and an unsupported reason, to show which of the two
// wins.
constexpr const char* kMaps = R"J([
  {"file": "ddj-flx4.toml", "device_name": "Pioneer DDJ-FLX4", "source": "bundled", "tested": true, "mappings": 112},
  {"file": "ddj-flx2.toml", "device_name": "Pioneer DDJ-FLX2", "source": "user_override", "tested": false, "mappings": 98},
  {"file": "my-pad.toml", "device_name": "My Pad", "source": "user", "mappings": 4},
  {"file": "native-instruments-kontrol-s4-mk3.toml", "device_name": "Native Instruments Traktor Kontrol S4 MK3",
   "source": "bundled", "tested": false, "mappings": 0, "unsupported_reason": "No MIDI mode: HID only."}])J";

// The arguments are pasted in as they are, so each must be valid JSON by itself. The default "{}"
// scripts no core answers, which is enough for tests that only look at the tab.
std::string midiState(const std::string& devices, const std::string& maps, const std::string& midiCore = "{}") {
  return std::string(R"J({"prefs": {"ui.settingsTab": "midi"}, "settings": {"midi": {"devices": )J") + devices +
         R"J(, "maps": )J" + maps + R"J(, "mappings_dir": "/maps", "learn": {"active": false}}}, "midiCore": )J" +
         midiCore + "}";
}

TEST(MidiViews, WithoutAStatusTheTabSaysThereAreNoInputsAndKeepsItsButtons) {
  const Result r = test::shootAndSave("midi_tab_no_status", R"J({"prefs": {"ui.settingsTab": "midi"}, "settings": {}})J",
                         settingsWindow());
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = test::textsOf(r);
  EXPECT_EQ(textOr(t, "midi.empty"),
            "No MIDI inputs present. Plug a controller in \u2014 hot-plug is polled every 1.5 s.");
  // "<absent>" is what textOr gives for a key that isn't on screen. It differs from an empty
  // string, which means the item is there but has no text.
  EXPECT_EQ(textOr(t, "midi.port0.name"), "<absent>");
  EXPECT_EQ(textOr(t, "midi.map0.name"), "<absent>");
  EXPECT_EQ(textOr(t, "midi.import"), "Import\u2026");
  EXPECT_EQ(textOr(t, "midi.reveal"), "Reveal Mappings Folder");
  EXPECT_EQ(textOr(t, "midi.learn"), "MIDI Learn\u2026");
  EXPECT_EQ(textOr(t, "midi.status"), "<absent>");
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(r.midiCalls.empty()) << r.midiCalls.front().toStdString();
}

TEST(MidiViews, PortsAndMapsShowTheirDetailsBadgesAndPins) {
  const Result r = test::shootAndSave("midi_tab_ports_and_maps", midiState(kPorts, kMaps), settingsWindow());
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = test::textsOf(r);
  EXPECT_EQ(textOr(t, "midi.empty"), "<absent>");
  EXPECT_EQ(textOr(t, "midi.port0.name"), "DDJ-FLX4 MIDI 1");
  EXPECT_EQ(textOr(t, "midi.port0.detail"), "Pioneer DDJ-FLX4");
  EXPECT_EQ(textOr(t, "midi.port0.badge"), "TESTED");
  EXPECT_EQ(textOr(t, "midi.port0.badge.tooltip"), "Verified on real hardware");
  // This port has no override in the state, which the picker shows as Auto.
  EXPECT_EQ(textOr(t, "midi.port0.picker"), "Auto");
  EXPECT_EQ(textOr(t, "midi.port0.picker.tooltip"), "Pin a mapping to this port (persisted; beats auto-detect)");
  EXPECT_EQ(textOr(t, "midi.port0.picker.option1"), "None");
  // The four maps take options 3 to 6: the first in kMaps is option 3 and the last is option 6.
  EXPECT_EQ(textOr(t, "midi.port0.picker.option3"), "Pioneer DDJ-FLX4");
  EXPECT_EQ(textOr(t, "midi.port0.picker.option6"), "Native Instruments Traktor Kontrol S4 MK3");
  // The reason wins over the map, and shows no badge.
  EXPECT_EQ(textOr(t, "midi.port1.detail"),
            "The Kontrol S4 MK3 has no MIDI mode (HID protocol only) \u2014 it cannot be driven over MIDI.");
  EXPECT_EQ(textOr(t, "midi.port1.badge"), "<absent>");
  // This port has no map field at all, and its override of "none" is what the picker shows.
  EXPECT_EQ(textOr(t, "midi.port2.detail"), "No mapping");
  EXPECT_EQ(textOr(t, "midi.port2.picker"), "None");
  EXPECT_EQ(textOr(t, "midi.port3.badge"), "UNTESTED");
  EXPECT_EQ(textOr(t, "midi.port3.picker"), "") << "a pin by file name shows no choice";

  // A bundled map has no origin badge; only user_override and user get one.
  EXPECT_EQ(textOr(t, "midi.map0.origin"), "<absent>");
  EXPECT_EQ(textOr(t, "midi.map0.badge"), "TESTED");
  EXPECT_EQ(textOr(t, "midi.map0.count"), "112");
  EXPECT_EQ(textOr(t, "midi.map0.count.tooltip"), "112 bindings");
  EXPECT_EQ(textOr(t, "midi.map0.export"), "Export\u2026");
  EXPECT_EQ(textOr(t, "midi.map1.origin"), "CUSTOMIZED");
  EXPECT_EQ(textOr(t, "midi.map1.origin.tooltip"), "A user file overrides the bundled map of the same device name");
  EXPECT_EQ(textOr(t, "midi.map2.origin"), "USER");
  EXPECT_EQ(textOr(t, "midi.map2.origin.tooltip"), "");
  // A missing tested gives no badge, unlike false, which gives UNTESTED on the fourth port.
  EXPECT_EQ(textOr(t, "midi.map2.badge"), "<absent>");
  // The unsupported reason beats tested false and becomes the tooltip.
  EXPECT_EQ(textOr(t, "midi.map3.badge"), "UNSUPPORTED");
  EXPECT_EQ(textOr(t, "midi.map3.badge.tooltip"), "No MIDI mode: HID only.");

  // Maps but no ports: the missing-inputs text and every map.
  const Result maps = test::shootAndSave("midi_tab_maps_only", midiState("[]", kMaps), settingsWindow());
  ASSERT_TRUE(maps.ok) << maps.error.toStdString();
  const auto m = test::textsOf(maps);
  EXPECT_NE(textOr(m, "midi.empty"), "<absent>");
  EXPECT_EQ(textOr(m, "midi.map3.name"), "Native Instruments Traktor Kontrol S4 MK3");
}

TEST(MidiViews, APinAndAnImportReportTheirOutcomeAndAClashAsksFirst) {
  // The importMap answers are used in order, one for each call: a clash, then success for the
  // confirmed overwrite, then an invalid file. Adding or moving an import step shifts which answer
  // it gets.
  const std::string core = R"J({"loadMap": {"ok": true},
      "importMap": [{"error": "a user mapping named pad.toml already exists \u2014 confirm overwrite to replace it"},
                    {"ok": true}, {"error": "/maps/in/notes.toml is not a valid Torvex DJ MIDI mapping"}],
      "exportMap": {"ok": true}})J";
  // Each pick comes before the click that opens the file panel, because it supplies the path the
  // panel will return. The five kTexts become snapshots 1 to 5 below.
  Options o = settingsWindow({{Kind::choose, "midi.port0.picker=None"}, pause(200), kTexts,
                              {Kind::pick, "/maps/in/pad.toml"}, click("midi.import"), pause(300), kTexts,
                              click("midi.replace.replace"), pause(300), kTexts,
                              {Kind::pick, "/maps/in/notes.toml"}, click("midi.import"), pause(300), kTexts,
                              {Kind::pick, "/out/flx4 copy.toml"}, click("midi.map0.export"), pause(300), kTexts});
  const Result r = test::shootAndSave("midi_tab_report", midiState(kPorts, kMaps, core), o);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto s = test::snapshotsOf(r);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(textOr(s.at(1), "midi.status"), "Pinned none to DDJ-FLX4 MIDI 1");
  // The clash arrives as an error from the core, but it is shown as a question and not as the
  // status.
  EXPECT_EQ(textOr(s.at(2), "midi.replace.message"), "Replace existing mapping?");
  EXPECT_EQ(textOr(s.at(2), "midi.replace.detail"),
            "A user mapping named pad.toml already exists. Replace it with the imported file?");
  EXPECT_EQ(textOr(s.at(2), "midi.replace.replace"), "Replace");
  EXPECT_EQ(textOr(s.at(2), "midi.replace.cancel"), "Cancel");
  EXPECT_EQ(textOr(s.at(3), "midi.status"), "Imported pad.toml (replaced)");
  EXPECT_EQ(textOr(s.at(3), "midi.replace.message"), "<absent>");
  EXPECT_EQ(textOr(s.at(4), "midi.status"), "/maps/in/notes.toml is not a valid Torvex DJ MIDI mapping");
  EXPECT_EQ(textOr(s.at(4), "midi.replace.message"), "<absent>") << "no question for an invalid file";
  // The status names the map by its device name and the target by its file name alone, while the
  // core is given the map's file and the full path.
  EXPECT_EQ(textOr(s.at(5), "midi.status"), "Exported Pioneer DDJ-FLX4 to flx4 copy.toml");
  EXPECT_EQ(callsOf(r, "loadMap"), (std::vector<std::string>{"loadMap DDJ-FLX4 MIDI 1 none"}));
  // The last argument is the overwrite flag. It is 1 only for the call after Replace, and the next
  // import starts at 0 again, so one confirmation doesn't cover later files.
  EXPECT_EQ(callsOf(r, "importMap"),
            (std::vector<std::string>{"importMap /maps/in/pad.toml 0", "importMap /maps/in/pad.toml 1",
                                      "importMap /maps/in/notes.toml 0"}));
  EXPECT_EQ(callsOf(r, "exportMap"), (std::vector<std::string>{"exportMap ddj-flx4.toml /out/flx4 copy.toml"}));
  // The panels asked with their titles, the save panel with the map's file name.
  EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "panel\tImport MIDI Mapping\t"), r.lines.end());
  // A panel entry has the title and the suggested file name, separated by tabs. The import panel's
  // entry ends with a tab because it suggests no name.
  EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "panel\tExport MIDI Mapping\tddj-flx4.toml"), r.lines.end());

  // Cancel asks nothing more and reports nothing.
  o.steps = {{Kind::pick, "/maps/in/pad.toml"}, click("midi.import"), pause(300), click("midi.replace.cancel"),
             pause(300), kTexts};
  // This run starts the core script from its first answer, the clash, so the question comes up
  // again.
  const Result cancelled = test::shootAndSave("midi_tab_replace_cancelled", midiState(kPorts, kMaps, core), o);
  ASSERT_TRUE(cancelled.ok) << cancelled.error.toStdString();
  EXPECT_EQ(textOr(test::snapshotsOf(cancelled).at(1), "midi.status"), "<absent>");
  EXPECT_EQ(textOr(test::snapshotsOf(cancelled).at(1), "midi.replace.message"), "<absent>");
  // One call means that Cancel sent no second import with the overwrite flag.
  EXPECT_EQ(callsOf(cancelled, "importMap").size(), 1u);
}

// A learn session that captures nothing, and one that captures a control
// at its second poll and cannot assign it.
const char* kWaitingCore = R"J({"learn.start": {"listening": true, "hint": "move exactly one control"},
    "learn.next": {"captured": null, "hint": "nothing received"}})J";
// The control is captured only at the second learn.next, so a test must wait for two polls before
// it can assign. The assign then fails, which lets the sheet be seen with a capture and an error
// together.
const char* kLearnCore = R"J({"learn.start": {"listening": true, "hint": "move exactly one control"},
    "learn.next": [{"captured": null, "hint": "nothing received"},
                   {"captured": {"event_type": "control_change", "channel": 0, "number": 7, "value_shape": "continuous",
                                 "device": "DDJ-FLX4 MIDI 1", "device_id": "midi_device_0"}}],
    "learn.assign": {"error": "no device \u2014 capture a control first or pass device=<port name>"}})J";

TEST(MidiViews, TheLearnSheetIdle) {
  const Result r = test::shootAndSave("midi_learn_idle", midiState(kPorts, kMaps, kLearnCore),
                         settingsWindow({click("midi.learn"), pause(400), kTexts}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = test::snapshotsOf(r).at(1);
  EXPECT_EQ(textOr(t, "learn.start"), "Start Listening");
  EXPECT_EQ(textOr(t, "learn.controller"), "Any device");
  // The list starts with "Any device", so a port's option is its index plus one: the fourth port,
  // index 3, is option 4. The unsupported and the disconnected port are therefore listed too.
  EXPECT_EQ(textOr(t, "learn.controller.option4"), "DDJ-FLX2 MIDI 1");
  EXPECT_EQ(textOr(t, "learn.action"), "Play / Pause");
  EXPECT_EQ(textOr(t, "learn.action.option16"), "Trim / gain (dB)");
  // Option numbers start at 0, so an absent 19 means that the list ends at 18 or earlier.
  EXPECT_EQ(textOr(t, "learn.action.option19"), "<absent>");
  EXPECT_EQ(textOr(t, "learn.deck.focused"), "Focused deck");
  EXPECT_EQ(textOr(t, "learn.deck.a"), "Deck A");
  EXPECT_EQ(textOr(t, "learn.deck.b"), "Deck B");
  EXPECT_EQ(textOr(t, "learn.deck.c"), "<absent>");
  EXPECT_EQ(textOr(t, "learn.listening"), "<absent>");
  EXPECT_EQ(textOr(t, "learn.waiting"), "<absent>");
  EXPECT_EQ(textOr(t, "learn.captured"), "<absent>");
  EXPECT_EQ(textOr(t, "learn.done"), "Done");
  EXPECT_TRUE(r.midiCalls.empty()) << "the sheet asks nothing before a start, nor stops at its end";
}

TEST(MidiViews, TheLearnSheetWaitingForAControl) {
  // The chosen controller is the disconnected port, which can still be picked for a session. Its
  // name goes to the core as the device argument.
  const Result r = test::shootAndSave("midi_learn_waiting", midiState(kPorts, kMaps, kWaitingCore),
                         settingsWindow({click("midi.learn"), pause(300), {Kind::choose, "learn.controller=Launchpad X"},
                                         click("learn.start"), pause(600), kTexts}));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = test::snapshotsOf(r).at(1);
  EXPECT_EQ(textOr(t, "learn.start"), "Restart Listening");
  EXPECT_EQ(textOr(t, "learn.listening"), "Move ONE control on the controller\u2026");
  // The sheet shows its own text here, not the hint "nothing received" from the core's answer.
  EXPECT_EQ(textOr(t, "learn.waiting"),
            "Nothing captured yet. Unmapped controllers connect within ~2 s of starting.");
  EXPECT_EQ(textOr(t, "learn.captured"), "<absent>");
  EXPECT_EQ(callsOf(r, "learn.start"), (std::vector<std::string>{R"(learn.start {"device":"Launchpad X"})"}));
  // The window's end took the sheet with it: its session stopped once.
  EXPECT_EQ(callsOf(r, "learn.stop"), (std::vector<std::string>{"learn.stop {}"}));
}

TEST(MidiViews, TheLearnSheetWithACapturedControlAndAFailedAssignThenDone) {
  // The steps are kept in a variable because the second run below repeats them and adds Done. The
  // pause of 1000 ms leaves time for the two polls that the capture needs.
  std::vector<Step> steps{click("midi.learn"), pause(300), click("learn.start"), pause(1000),
                          {Kind::choose, "learn.action=Crossfader"}, click("learn.deck.b"), click("learn.assign"),
                          pause(200), kTexts};
  const Result r = test::shootAndSave("midi_learn_captured", midiState(kPorts, kMaps, kLearnCore), settingsWindow(steps));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = test::snapshotsOf(r).at(1);
  // Built from the captured event's type, channel and number. The device and the value shape go
  // into the detail line.
  EXPECT_EQ(textOr(t, "learn.captured"), "control_change  \u00b7  channel 0  \u00b7  number 7");
  EXPECT_EQ(textOr(t, "learn.capturedDetail"), "DDJ-FLX4 MIDI 1  \u00b7  continuous");
  EXPECT_EQ(textOr(t, "learn.waiting"), "<absent>");
  EXPECT_EQ(textOr(t, "learn.status"), "no device \u2014 capture a control first or pass device=<port name>");
  EXPECT_EQ(textOr(t, "learn.action"), "Crossfader");
  const auto assigns = callsOf(r, "learn.assign");
  // Stops the test if the number of calls is wrong, since the checks below index the first entry.
  ASSERT_EQ(assigns.size(), 1u);
  EXPECT_NE(assigns[0].find(R"("deck":"b")"), std::string::npos) << assigns[0];
  EXPECT_NE(assigns[0].find(R"("label":"Learned: Crossfader")"), std::string::npos) << assigns[0];
  // Only parts of the logged JSON are compared, as text, so this check depends on outputMax being
  // written before outputMin. The range of -1 to 1 belongs to the chosen crossfader action.
  EXPECT_NE(assigns[0].find(R"("valueMapping":{"outputMax":1.0,"outputMin":-1.0})"), std::string::npos) << assigns[0];

  // "Done", then the sheet's closing and its end: one stop.
  steps.insert(steps.end(), {click("learn.done"), pause(300), kTexts});
  const Result done = test::shootAndSave("midi_learn_done", midiState(kPorts, kMaps, kLearnCore), settingsWindow(steps));
  ASSERT_TRUE(done.ok) << done.error.toStdString();
  // Snapshot 1 is still the one taken after the failed assign; the kTexts added after Done makes
  // snapshot 2.
  const auto after = test::snapshotsOf(done).at(2);
  EXPECT_EQ(textOr(after, "learn.done"), "<absent>") << "Done closed the sheet";
  EXPECT_EQ(textOr(after, "midi.learn"), "MIDI Learn\u2026");
  EXPECT_EQ(callsOf(done, "learn.stop"), (std::vector<std::string>{"learn.stop {}"}));
}

TEST(MidiViews, TheToastsStackOldestFirstWithTheirIconsAndGoAfterFourAndAHalfSeconds) {
  // The second answer has no events, so that later polls don't bring the same toasts back. The
  // four events include a reload in third place, before the disconnect.
  const std::string state = R"J({"midiCore": {"events": [{"next": 4, "events": [
      {"seq": 0, "kind": "map_loaded", "device": "DDJ-FLX2 MIDI 1", "map": "Pioneer DDJ-FLX2", "tested": false},
      {"seq": 1, "kind": "device_unsupported", "device": "Traktor Kontrol S4 MK3",
       "reason": "The Kontrol S4 MK3 has no MIDI mode (HID protocol only; NI community post 35764) \u2014 it cannot be driven over MIDI. HID support is a future integration."},
      {"seq": 2, "kind": "maps_reloaded"},
      {"seq": 3, "kind": "device_disconnected", "device": "DDJ-FLX4 MIDI 1"}]},
      {"next": 4, "events": []}]}})J";
  Options o;
  o.waitMs = 100;
  // Long enough for the first poll, one second after the model starts, and well short of the 4.5 s
  // after which the toasts go.
  o.steps = {pause(1600), kTexts};
  const Result r = test::shootAndSave("midi_toasts", state, o);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = test::snapshotsOf(r).at(1);
  // The colours are read from the palette instead of being written out, so the test follows a
  // change of the theme's values.
  const QString accent = models::ThemePalette::quillon().accent.name();
  const QString warn = models::ThemePalette::quillon().warn.name();
  EXPECT_EQ(textOr(t, "midiToast.row0.text"), "Loaded mapping: Pioneer DDJ-FLX2");
  EXPECT_EQ(textOr(t, "midiToast.row0.detail"), "DDJ-FLX2 MIDI 1 \u2014 untested map, report issues");
  EXPECT_EQ(textOr(t, "midiToast.row0.icon"), "pianokeys");
  EXPECT_EQ(textOr(t, "midiToast.row0.icon.color"), accent);
  EXPECT_EQ(textOr(t, "midiToast.row1.text"), "Traktor Kontrol S4 MK3 can't be used over MIDI");
  EXPECT_EQ(textOr(t, "midiToast.row1.icon"), "exclamationmark.triangle");
  EXPECT_EQ(textOr(t, "midiToast.row1.icon.color"), warn);
  // This is the event with seq 3. Rows are numbered by toast, so the reload at seq 2 leaves no
  // empty row.
  EXPECT_EQ(textOr(t, "midiToast.row2.text"), "MIDI controller disconnected");
  EXPECT_EQ(textOr(t, "midiToast.row2.detail"), "DDJ-FLX4 MIDI 1");
  EXPECT_EQ(textOr(t, "midiToast.row2.icon"), "cable.connector.slash");
  EXPECT_EQ(textOr(t, "midiToast.row3.text"), "<absent>") << "a reload makes no toast";
  // The run uses real time, so the number of polls can vary; only the first call is fixed.
  ASSERT_GE(callsOf(r, "events").size(), 1u);
  EXPECT_EQ(callsOf(r, "events")[0], "events 0");

  // 6300 ms in all. Even toasts that came as late as 1600 ms would be gone by 6100 ms.
  o.steps = {pause(1600 + 4700), kTexts};
  const Result later = test::shootAndSave("midi_toasts_gone", state, o);
  ASSERT_TRUE(later.ok) << later.error.toStdString();
  EXPECT_EQ(textOr(test::snapshotsOf(later).at(1), "midiToast.row0.text"), "<absent>");
}

}  // namespace midi_views_test
}  // namespace torvex::viewshot
