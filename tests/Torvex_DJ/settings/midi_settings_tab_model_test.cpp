// The MIDI tab's rules over a scripted MIDI core, the window's real
// SettingsModel reading its status from that core, and timers on a clock
// the test moves: badges, port details, the pickers' values, the reports of
// pins, imports (with the replace question) and exports, the 4 s clear, the
// mappings folder, and a status read asked for while one is out.

#include <QDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Torvex_DJ/settings/manual_timers.h"
#include "settings/midi_settings_tab_model.h"
#include "settings/settings_model.h"
#include "settings/testing/scripted_midi_core.h"
#include "shell/chrome_paths.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"

namespace torvex::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using torvex::test::spinUntil;
using Badge = MidiSettingsTabModel::Badge;
using Kind = MidiSettingsTabModel::PortDetail::Kind;

// The data folder of this process (each test runs in its own).
const std::string& dataDir() {
  // Declared before dir, which is built from it. The lambda runs on the first call alone, so the
  // data folder is set once and later calls just return the path.
  static torvex::test::TempDir tmp;
  static const std::string dir = [] {
    const std::string d = (tmp / "data").string();
    ChromePaths::useDataDir(d);
    return d;
  }();
  return dir;
}

json port(const std::string& name, json extra = json::object()) {
  // A connected port with no map and no pin. Keys in extra are added or replace these, so
  // {"override", "none"} makes it a pinned one.
  json p{{"id", "midi_device_" + name}, {"name", name}, {"connected", true}};
  p.update(extra);
  return p;
}

json mapRow(const std::string& file, const std::string& device, json extra = json::object()) {
  // Bundled, with 12 mappings and no "tested" key, so its test state is unknown unless extra gives
  // one.
  json m{{"file", file}, {"device_name", device}, {"source", "bundled"}, {"mappings", 12}};
  m.update(extra);
  return m;
}

json statusWith(json ports, json maps, json extra = json::object()) {
  // Whatever extra holds wins, also with a wrong type, as with a mappings_dir of 7. The update is
  // shallow: a "learn" in extra replaces that whole object.
  json s{{"devices", std::move(ports)}, {"maps", std::move(maps)}, {"mappings_dir", "/maps"}, {"learn", {{"active", false}}}};
  s.update(extra);
  return s;
}

// The pickers list the maps in this order, after three fixed entries, so the Pioneer map is choice
// 3 and "My Pad" choice 4.
const json kTwoMaps = json::array({mapRow("ddj-flx4.toml", "Pioneer DDJ-FLX4", {{"tested", true}}),
                                   mapRow("mine.toml", "My Pad", {{"source", "user"}})});

// The tab is declared last and destroyed first, because it keeps a pointer to settings and its
// callback writes to opened.
struct Tab {
  std::shared_ptr<ScriptedMidiCore> core = std::make_shared<ScriptedMidiCore>();
  std::shared_ptr<test::ManualTimers> timers = std::make_shared<test::ManualTimers>();
  std::vector<QString> opened;
  SettingsModel settings;
  MidiSettingsTabModel tab{core, timers, [this](const QString& folder) { opened.push_back(folder); }};

  Tab() {
    (void)dataDir();
    // The window's model and the tab share one core, so status reads and the tab's actions land in
    // the same list of calls.
    settings.setMidiCore(core);
    tab.setSettings(&settings);
  }
  // The status the window reads next, read now.
  void read(const json& status) {
    core->setAnswer("status", status.dump());
    // The wait below needs a status call beyond this count and no read still out, since the call
    // is logged before its answer has been applied. On a timeout the ASSERT leaves this helper
    // only; the test goes on with the failure recorded.
    const std::size_t before = core->callsOf("status").size();
    settings.refreshLive();
    ASSERT_TRUE(spinUntil([&] { return core->callsOf("status").size() > before && !settings.midiReading(); }, 10000));
  }
  std::string report() const { return tab.actionStatus().value_or("<none>"); }
};

TEST(MidiSettingsTab, BadgesFollowTheTestStateAndTheOrigin) {
  const std::string untested = "Built from vendor MIDI docs; not yet verified on real hardware";
  EXPECT_EQ(MidiSettingsTabModel::testedBadge(true), (Badge{"TESTED", PaletteRole::good, "Verified on real hardware"}));
  EXPECT_EQ(MidiSettingsTabModel::testedBadge(false), (Badge{"UNTESTED", PaletteRole::warn, untested}));
  // An unknown test state has no badge at all, which differs from "UNTESTED".
  EXPECT_EQ(MidiSettingsTabModel::testedBadge(std::nullopt), std::nullopt);
  // A bundled map is the ordinary case and gets no origin badge.
  EXPECT_EQ(MidiSettingsTabModel::sourceBadge("bundled"), std::nullopt);
  EXPECT_EQ(MidiSettingsTabModel::sourceBadge("user"), (Badge{"USER", PaletteRole::accent, std::nullopt}));
  EXPECT_EQ(MidiSettingsTabModel::sourceBadge("user_override"),
            (Badge{"CUSTOMIZED", PaletteRole::accent, "A user file overrides the bundled map of the same device name"}));
  EXPECT_EQ(MidiSettingsTabModel::sourceBadge("User"), std::nullopt) << "exactly \"user\"";
  EXPECT_EQ(MidiSettingsTabModel::sourceBadge(""), std::nullopt);

  // Both untested and unsupported: the reason decides, and becomes the tooltip.
  SettingsModel::MidiMapRow unsupported{"s4.toml", "S4", "bundled", false, 0, "HID only"};
  EXPECT_EQ(MidiSettingsTabModel::mapStateBadge(unsupported), (Badge{"UNSUPPORTED", PaletteRole::warn, "HID only"}))
      << "the reason, never the test badge";
  SettingsModel::MidiMapRow plain{"a.toml", "A", "user", false, 3, std::nullopt};
  EXPECT_EQ(MidiSettingsTabModel::mapStateBadge(plain), MidiSettingsTabModel::testedBadge(false));
}

TEST(MidiSettingsTab, APortShowsItsReasonOverItsMapAndNoMappingWithNeither) {
  using Port = SettingsModel::MidiPort;
  // Has a map, a test state and a reason. The reason alone is shown, without a badge.
  const Port reasonAndMap{"1", "S4", true, "Native S4", "bundled", false, "HID only", std::nullopt};
  const Port mapOnly{"2", "FLX4", true, "Pioneer DDJ-FLX4", "bundled", true, std::nullopt, std::nullopt};
  // The test state is unknown, so the map's name stands without a badge.
  const Port untestedMap{"3", "FLX2", true, "Pioneer DDJ-FLX2", "bundled", std::nullopt, std::nullopt, std::nullopt};
  // Marked as tested but without a map: the badge belongs to a map, so there is none here.
  const Port neither{"4", "Pad", false, std::nullopt, std::nullopt, true, std::nullopt, std::nullopt};
  EXPECT_EQ(MidiSettingsTabModel::portDetail(reasonAndMap), (MidiSettingsTabModel::PortDetail{Kind::reason, "HID only", {}}));
  EXPECT_EQ(MidiSettingsTabModel::portDetail(mapOnly),
            (MidiSettingsTabModel::PortDetail{Kind::map, "Pioneer DDJ-FLX4", MidiSettingsTabModel::testedBadge(true)}));
  EXPECT_EQ(MidiSettingsTabModel::portDetail(untestedMap),
            (MidiSettingsTabModel::PortDetail{Kind::map, "Pioneer DDJ-FLX2", std::nullopt}));
  EXPECT_EQ(MidiSettingsTabModel::portDetail(neither), (MidiSettingsTabModel::PortDetail{Kind::none, "No mapping", {}}));
}

TEST(MidiSettingsTab, PickersShowThePinAutoWithoutOneAndNoChoiceForAPinNamingNoListedMap) {
  Tab t;
  // Before a first status the tab has no rows, not rows with defaults.
  EXPECT_FALSE(t.tab.hasStatus());
  EXPECT_TRUE(t.tab.portRows().isEmpty());
  t.read(statusWith({port("a"), port("b", {{"override", "none"}}), port("c", {{"override", "My Pad"}}),
                     port("d", {{"override", "mine.toml"}}), port("e", {{"override", nullptr}})},
                    kTwoMaps));
  const QVariantList rows = t.tab.portRows();
  ASSERT_EQ(rows.size(), 5);
  // Index 0 is Auto, 1 None, 2 the divider, and the maps start at 3. A pin is matched by device
  // name, so "My Pad" is found at 4, while "mine.toml", that map's file name, is not: the value is
  // kept and the index is -1. A null pin counts as none.
  const std::pair<const char*, int> expected[] = {{"auto", 0}, {"none", 1}, {"My Pad", 4}, {"mine.toml", -1}, {"auto", 0}};
  for (int i = 0; i < 5; ++i) {
    const QVariantMap row = rows[i].toMap();
    EXPECT_EQ(row["pickerValue"].toString().toStdString(), expected[i].first) << i;
    EXPECT_EQ(row["pickerIndex"].toInt(), expected[i].second) << i;
  }
  // The choices: Auto, None, the divider, then every map by device name.
  const QVariantList choices = t.tab.pickerChoicesList();
  ASSERT_EQ(choices.size(), 5);
  EXPECT_EQ(choices[0].toMap()["value"], "auto");
  EXPECT_EQ(choices[1].toMap()["text"], "None");
  EXPECT_TRUE(choices[2].toMap()["separator"].toBool());
  EXPECT_EQ(choices[4].toMap()["value"], "My Pad");
  EXPECT_EQ(t.tab.portNames(), (QStringList{"a", "b", "c", "d", "e"}));
}

TEST(MidiSettingsTab, EveryStatusRepublishesTheRowsSoAMovedPickerShowsThePinAgain) {
  Tab t;
  const json status = statusWith({port("a", {{"override", "none"}})}, kTwoMaps);
  // Read once before the counters are connected, so they count just the two repeats below.
  t.read(status);
  int rows = 0;
  int choices = 0;
  QObject::connect(&t.tab, &MidiSettingsTabModel::rowsChanged, [&] { ++rows; });
  QObject::connect(&t.tab, &MidiSettingsTabModel::choicesChanged, [&] { ++choices; });
  t.read(status);
  t.read(status);
  EXPECT_EQ(rows, 2) << "the same status republishes the rows";
  EXPECT_EQ(choices, 0) << "the pickers' choices change only with the maps";
}

TEST(MidiSettingsTab, PinsReportTheirOwnTextsAndAFailureTheCoreText) {
  Tab t;
  t.read(statusWith({port("DDJ-FLX4 MIDI 1")}, kTwoMaps));
  // Stays in force for the three pins that follow.
  t.core->setAnswer("loadMap", R"({"ok": true})");
  t.tab.pick("DDJ-FLX4 MIDI 1", "auto");
  EXPECT_EQ(t.report(), "DDJ-FLX4 MIDI 1 returned to auto-detect");
  EXPECT_FALSE(t.tab.actionIsError());
  t.tab.pick("DDJ-FLX4 MIDI 1", "none");
  EXPECT_EQ(t.report(), "Pinned none to DDJ-FLX4 MIDI 1");
  t.tab.pick("DDJ-FLX4 MIDI 1", "My Pad");
  EXPECT_EQ(t.report(), "Pinned My Pad to DDJ-FLX4 MIDI 1");
  // The divider's value is empty, and picking it asks nothing of the core: the list below holds
  // the three calls made before it.
  t.tab.pick("DDJ-FLX4 MIDI 1", "");  // the divider
  EXPECT_EQ(t.core->callsOf("loadMap"), (std::vector<std::string>{"loadMap DDJ-FLX4 MIDI 1 auto",
                                                                  "loadMap DDJ-FLX4 MIDI 1 none",
                                                                  "loadMap DDJ-FLX4 MIDI 1 My Pad"}));
  t.core->setAnswer("loadMap", R"({"error": "MIDI runtime is not running"})");
  t.tab.pick("DDJ-FLX4 MIDI 1", "Auto");
  EXPECT_EQ(t.report(), "MIDI runtime is not running");
  EXPECT_TRUE(t.tab.actionIsError());
  // "Auto" is not exactly "auto": it reads as a pin.
  t.core->setAnswer("loadMap", "{}");
  // Success is the absence of an error, so an empty object is enough.
  t.tab.pick("DDJ-FLX4 MIDI 1", "Auto");
  EXPECT_EQ(t.report(), "Pinned Auto to DDJ-FLX4 MIDI 1");
}

TEST(MidiSettingsTab, ErrorInReadsOnlyATextualErrorOfAnObject) {
  // A text under "error" is an error even when it is empty, while a number or null there is
  // ignored. Anything that is not a JSON object, a bare "error" text included, gives "unreadable
  // response".
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"error": "no mapping named \"x\""})", "no mapping named \"x\""},
      {R"({"error": ""})", ""},
      {R"({"ok": true})", std::nullopt},
      {R"({"error": 3})", std::nullopt},
      {R"({"error": null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["error"])", "unreadable response"},
      {R"("error")", "unreadable response"},
      {"not json", "unreadable response"},
      {"", "unreadable response"},
  };
  for (const auto& [answer, error] : cases) EXPECT_EQ(MidiSettingsTabModel::errorIn(answer), error) << answer;

  Tab t;
  t.core->setAnswer("exportMap", R"({"error": 404})");
  // The report takes the map's device name and the last part of the path, flx4.toml, while the
  // core gets the map's file name and the full path.
  t.tab.exportMap("ddj-flx4.toml", "Pioneer DDJ-FLX4", "/tmp/out/flx4.toml");
  EXPECT_EQ(t.report(), "Exported Pioneer DDJ-FLX4 to flx4.toml") << "a numeric error counts as success";
  EXPECT_EQ(t.core->callsOf("exportMap"), (std::vector<std::string>{"exportMap ddj-flx4.toml /tmp/out/flx4.toml"}));
  // Valid JSON, but a list: it has no keys to look up, so it counts as a failure.
  t.core->setAnswer("exportMap", "[1]");
  t.tab.exportMap("ddj-flx4.toml", "Pioneer DDJ-FLX4", "/tmp/out/flx4.toml");
  EXPECT_EQ(t.report(), "unreadable response");
  EXPECT_TRUE(t.tab.actionIsError());
}

TEST(MidiSettingsTab, AnImportThatWouldReplaceAsksFirstAndCancelLeavesNoReport) {
  // What the core answers when a user file of that name exists. The tab turns this error into a
  // question instead of a report.
  const std::string clash =
      R"({"error": "a user mapping named pad.toml already exists \u2014 confirm overwrite to replace it"})";
  Tab t;
  // One answer per import. The cancel below makes no second call, so the second answer is left
  // over.
  t.core->setAnswers("importMap", {clash, R"({"ok": true, "file": "pad.toml"})"});
  t.tab.importFile("/home/me/maps/pad.toml");
  ASSERT_TRUE(t.tab.replaceAsked());
  EXPECT_EQ(t.tab.replaceMessage().toStdString(), "Replace existing mapping?");
  EXPECT_EQ(t.tab.replaceDetail(), "A user mapping named pad.toml already exists. Replace it with the imported file?");
  EXPECT_EQ(t.report(), "<none>");
  t.tab.cancelReplace();
  EXPECT_FALSE(t.tab.replaceAsked());
  EXPECT_EQ(t.report(), "<none>");
  // The 0 at the end is the overwrite flag: the first attempt does not ask to replace.
  EXPECT_EQ(t.core->callsOf("importMap"), (std::vector<std::string>{"importMap /home/me/maps/pad.toml 0"}));

  // Replaces the answers left from above; were they kept in front, this import would succeed at
  // once and no question would come.
  t.core->setAnswers("importMap", {clash, R"({"ok": true, "file": "pad.toml"})"});
  t.tab.importFile("/home/me/maps/pad.toml");
  ASSERT_TRUE(t.tab.replaceAsked());
  // Sends the remembered path again, now with the flag at 1.
  t.tab.confirmReplace();
  EXPECT_FALSE(t.tab.replaceAsked());
  EXPECT_EQ(t.report(), "Imported pad.toml (replaced)");
  EXPECT_FALSE(t.tab.actionIsError());
  // The cancelled import, the second one that asked, and its confirmed repeat.
  EXPECT_EQ(t.core->callsOf("importMap"),
            (std::vector<std::string>{"importMap /home/me/maps/pad.toml 0", "importMap /home/me/maps/pad.toml 0",
                                      "importMap /home/me/maps/pad.toml 1"}));
}

TEST(MidiSettingsTab, AnImportThatIsNoMappingShowsTheCoreTextWithoutAQuestion) {
  Tab t;
  t.core->setAnswer("importMap", R"({"error": "/x/notes.toml is not a valid Torvex DJ MIDI mapping"})");
  // A file chosen in a dialog comes as a URL. The core must get the plain local path, as the last
  // check shows for a name with a space.
  t.tab.importChosen(QUrl::fromLocalFile("/x/notes.toml"));
  EXPECT_FALSE(t.tab.replaceAsked());
  EXPECT_EQ(t.report(), "/x/notes.toml is not a valid Torvex DJ MIDI mapping");
  EXPECT_TRUE(t.tab.actionIsError());
  t.core->setAnswer("importMap", R"({"ok": true})");
  t.tab.importChosen(QUrl::fromLocalFile("/x/good pad.toml"));
  // The answer names no file, so the report takes the name from the chosen path.
  EXPECT_EQ(t.report(), "Imported good pad.toml \u2014 loaded live");
  EXPECT_EQ(t.core->callsOf("importMap").back(), "importMap /x/good pad.toml 0");
}

TEST(MidiSettingsTab, AReportClearsAfterFourSecondsAndTheEarlierClearTakesALaterReport) {
  Tab t;
  t.core->setAnswer("loadMap", "{}");
  // Time 0: this report's clear is due at 4000 ms.
  t.tab.loadMap("p", "none");
  t.timers->advance(3000);
  t.core->setAnswer("loadMap", R"({"error": "boom"})");
  // Time 3000: its own clear is due at 7000, but the one from the first report is still waiting.
  t.tab.loadMap("p", "auto");
  EXPECT_EQ(t.report(), "boom");
  t.timers->advance(999);
  EXPECT_EQ(t.report(), "boom");
  t.timers->advance(1);
  EXPECT_EQ(t.report(), "<none>") << "the first report's clear, 1 s after the second came";
  EXPECT_TRUE(t.tab.actionIsError()) << "the clear leaves the error flag";
  // Time 4000, with the same scripted error: a third report, whose own clear is due at 8000.
  t.tab.loadMap("p", "auto");
  // Reaches 7000, where the second report's clear falls due, so the third lasted 3 s.
  t.timers->advance(3000);
  EXPECT_EQ(t.report(), "<none>") << "the second report's clear took the third";
  // Reaches 8000. The last clear finds nothing to remove, and no step is left waiting.
  t.timers->advance(1000);
  EXPECT_EQ(t.timers->pending(), 0);
}

TEST(MidiSettingsTab, EveryReportRefreshesTheStatusSoTheRowsShowTheNewPin) {
  Tab t;
  t.read(statusWith({port("p")}, kTwoMaps));
  t.core->setAnswer("loadMap", "{}");
  // Set before the pick, so the refresh that follows the report is the first read to see the pin.
  t.core->setAnswer("status", statusWith({port("p", {{"override", "none"}})}, kTwoMaps).dump());
  const std::size_t reads = t.core->callsOf("status").size();
  t.tab.pick("p", "none");
  // Index 1 is None. The new status arrives through the event loop, so the row is waited for;
  // value(0) gives an empty entry instead of failing while there is no row.
  ASSERT_TRUE(spinUntil([&] { return t.tab.portRows().value(0).toMap()["pickerIndex"].toInt() == 1; }, 10000));
  // One pick, one read.
  EXPECT_EQ(t.core->callsOf("status").size(), reads + 1);
}

TEST(MidiSettingsTab, TheMappingsFolderIsTheStatusOneElseTheDataFoldersAndIsMadeBeforeItOpens) {
  Tab t;
  const std::string fallback = dataDir() + "/midi-mappings";
  EXPECT_EQ(t.tab.mappingsFolder(), fallback) << "no status yet";
  // Works before a first status as well: the folder is made first, then handed to the callback.
  t.tab.revealMappingsFolder();
  ASSERT_EQ(t.opened.size(), 1u);
  EXPECT_EQ(t.opened[0].toStdString(), fallback);
  EXPECT_TRUE(fs::is_directory(fallback));
  EXPECT_EQ(t.report(), "<none>") << "a reveal shows no report";

  t.read(statusWith(json::array(), json::array(), {{"mappings_dir", ""}}));
  EXPECT_EQ(t.tab.mappingsFolder(), fallback) << "an empty folder would open \"\"";
  // A folder that is not a text is treated like an empty one.
  t.read(statusWith(json::array(), json::array(), {{"mappings_dir", 7}}));
  EXPECT_EQ(t.tab.mappingsFolder(), fallback);
  torvex::test::TempDir other;
  // Neither level exists yet, so making the folder must make its parent too.
  const std::string own = (other / "deep" / "maps").string();
  t.read(statusWith(json::array(), json::array(), {{"mappings_dir", own}}));
  t.tab.revealMappingsFolder();
  EXPECT_EQ(t.opened.back().toStdString(), own);
  EXPECT_TRUE(fs::is_directory(own));
  // A folder that cannot be made is opened all the same.
  t.read(statusWith(json::array(), json::array(), {{"mappings_dir", "/proc/no/such"}}));
  // Linux allows no new folders under /proc, so making this one fails. The failure must not throw
  // or hold back the opening.
  t.tab.revealMappingsFolder();
  EXPECT_EQ(t.opened.back().toStdString(), "/proc/no/such");
}

TEST(MidiSettingsTab, TheRowsOfTheMapsCarryTheirBadgesCountsAndTooltips) {
  Tab t;
  // The first map is untested and unsupported, the second customized, tested and with a fractional
  // count, so each rule shows in one row.
  t.read(statusWith({port("a")}, {mapRow("s4.toml", "S4", {{"tested", false}, {"unsupported_reason", "HID only"}}),
                                  mapRow("mine.toml", "My Pad", {{"source", "user_override"}, {"tested", true},
                                                                 {"mappings", 2.9}})}));
  const QVariantList maps = t.tab.mapRows();
  ASSERT_EQ(maps.size(), 2);
  const QVariantMap s4 = maps[0].toMap();
  // Null and not an empty map: bundled maps have no origin badge to draw.
  EXPECT_TRUE(s4["origin"].isNull());
  EXPECT_EQ(s4["badge"].toMap()["text"], "UNSUPPORTED");
  EXPECT_EQ(s4["badge"].toMap()["tooltip"], "HID only");
  EXPECT_EQ(s4["badge"].toMap()["role"], "warn");
  // The 12 comes from mapRow's defaults.
  EXPECT_EQ(s4["countTooltip"], "12 bindings");
  const QVariantMap mine = maps[1].toMap();
  EXPECT_EQ(mine["origin"].toMap()["text"], "CUSTOMIZED");
  EXPECT_EQ(mine["badge"].toMap()["text"], "TESTED");
  // 2.9 is truncated to 2, and the row holds it as text.
  EXPECT_EQ(mine["mappings"], "2");
}

// The window's model: a refresh asked for while a status read is out reads
// once more when that one ends (the one out may predate a pin just made);
// more asks in the meantime still make one more read.
TEST(SettingsModelMidi, ARefreshWhileAReadIsOutReadsOnceMoreWhenItEnds) {
  (void)dataDir();
  auto core = std::make_shared<ScriptedMidiCore>();
  SettingsModel model;
  model.setMidiCore(core);
  // The first answer has no pin and the next one has, so the override checked at the end tells
  // which read was applied last.
  core->setAnswer("status", statusWith({port("p")}, json::array()).dump());
  model.refreshLive();
  // The read's result comes back through the event loop: it is still out.
  core->setAnswer("status", statusWith({port("p", {{"override", "none"}})}, json::array()).dump());
  // Both asks come while the first read is out and merge into a single further read: two in all,
  // not three.
  model.refreshLive();
  model.refreshLive();
  // The second read's answer has been applied, and nothing asked for
  // another: that would be out by now.
  ASSERT_TRUE(spinUntil([&] { return core->callsOf("status").size() == 2 && !model.midiReading(); }, 10000));
  EXPECT_EQ(core->callsOf("status").size(), 2u);
  ASSERT_TRUE(model.midi().has_value());
  ASSERT_EQ(model.midi()->ports.size(), 1u);
  EXPECT_EQ(model.midi()->ports[0].overrideValue.value_or(""), "none");
}

TEST(SettingsModelMidi, TheStatusReachesQmlAsMapsAndNullWithoutOne) {
  (void)dataDir();
  auto core = std::make_shared<ScriptedMidiCore>();
  SettingsModel model;
  model.setMidiCore(core);
  // Before a status QML sees null, not a map of empty values.
  EXPECT_TRUE(model.property("midi").isNull());
  // The second map has no device_name, so that one of the two must be left out.
  core->setAnswer("status", statusWith({port("p", {{"map", "M"}, {"tested", false}})},
                                       {mapRow("m.toml", "M"), {{"file", "nameless.toml"}}},
                                       {{"learn", {{"active", true}}}})
                                .dump());
  model.refreshLive();
  ASSERT_TRUE(spinUntil([&] { return model.midi().has_value(); }, 10000));
  const QVariantMap midi = model.property("midi").toMap();
  EXPECT_EQ(midi["mappingsDir"], "/maps");
  EXPECT_EQ(midi["learnActive"], true);
  const QVariantMap p = midi["ports"].toList().value(0).toMap();
  EXPECT_EQ(p["name"], "p");
  EXPECT_EQ(p["map"], "M");
  EXPECT_EQ(p["tested"], false);
  EXPECT_TRUE(p["overrideValue"].isNull());
  EXPECT_EQ(midi["maps"].toList().size(), 1) << "a map without a device name is dropped";
  // Valid JSON but no object: the status shown so far is dropped, not kept, and the property goes
  // back to null.
  core->setAnswer("status", "[]");
  model.refreshLive();
  // The wait is for the old value to go, since the model still holds it until the new answer has
  // been applied.
  ASSERT_TRUE(spinUntil([&] { return !model.midi().has_value(); }, 10000));
  EXPECT_TRUE(model.property("midi").isNull());
}

}  // namespace
}  // namespace torvex::models
