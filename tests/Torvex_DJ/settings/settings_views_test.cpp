// The settings window, the shortcuts sheet, the record control and the
// recorded sets list in real QML on the run's X server, over seeded models
// that read nothing from the core; each view is saved as a PNG in
// build/screenshots/.


#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "shell/menu_table.h"
#include "shell/theme.h"
#include "support/temp_dir.h"
#include "Torvex_DJ/support/gui_test_support.h"
#include "view_shot.h"

namespace torvex::viewshot {
namespace settings_views_test {

namespace fs = std::filesystem;

using test::textOr;
using test::textsOf;

// Every test takes its picture through here, and name must differ from shot to shot so that each
// picture keeps its own file. Options come by value, so a caller that passes a named Options keeps
// its own copy: the sets list test adds steps to the same object after its first shot.
Result shoot(const std::string& name, const std::string& stateJson, Options options) {
  return test::shootAndSave(name, stateJson, std::move(options));
}

// Only the view's name is set and the other fields keep their defaults. A test that needs clicks,
// waits or another size fills those in on the returned object.
Options view(const char* name) {
  Options o;
  o.view = name;
  return o;
}

// A fragment to splice between two members of a JSON object: it has no outer braces and no comma
// at either end, so the text around it must bring them. The two sample rates differ on purpose of
// the rate row, and there is no cue device in it.
constexpr const char* kStats = R"J("stats": {"device_sample_rate": 44100, "sample_rate": 48000, "buffer_frames": 128,
    "callback_count": 98765, "underruns": 2, "command_overruns": 0, "main_device": "jackrec"})J";

TEST(SettingsViews, TheAudioTabNamesTheLiveDeviceAndAStoredDeviceThatIsNotListed) {
  // The seed sets the stored choice against the live state. No master is stored while the
  // statistics name jackrec, and the stored cue device is missing from the device list.
  const Result r = shoot("settings_audio_unlisted", std::string(R"J({"settings": {
      "devices": [{"name": "system", "isDefault": true}, {"name": "jackrec"}],)J") + kStats + R"J(,
      "cueSelection": "unplugged-phones", "deviceError": "Could not switch cue device: AudioError(message: \"output device not found: unplugged-phones\")",
      "switching": true,
      "recordingConfig": {"directory": "/sets", "effective_directory": "/sets", "format": "wav+aac"}}})J",
                         view("SettingsRootView"));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "audio.master"), "System Default (system)");
  EXPECT_EQ(textOr(t, "audio.master.option0"), "System Default (system)");
  // Option 0 is the system default and the listed devices follow in order, so jackrec, second in
  // the list, is option 2.
  EXPECT_EQ(textOr(t, "audio.master.option2"), "jackrec");
  EXPECT_EQ(textOr(t, "audio.cue"), "unplugged-phones");
  // A stored name that is not listed gets an entry of its own after the two devices, at option 3.
  // Without it the picker could not show the choice in force.
  EXPECT_EQ(textOr(t, "audio.cue.option3"), "unplugged-phones");
  // The note needs both halves of the seed: no stored master, and a live main device other than
  // the default one, system. The next test has no statistics and expects no note.
  EXPECT_EQ(textOr(t, "audio.defaultNote.text"),
            "System Default takes effect at the next launch \u2014 the master stream stays on \u201cjackrec\u201d until then.");
  EXPECT_EQ(textOr(t, "audio.switching.text"), "Switching\u2026");
  EXPECT_EQ(textOr(t, "audio.deviceError.text"),
            "Could not switch cue device: AudioError(message: \"output device not found: unplugged-phones\")");
  EXPECT_EQ(textOr(t, "engine.mainDevice"), "jackrec");
  // This row follows the statistics and not the stored choice: unplugged-phones is selected above,
  // yet no cue device is live.
  EXPECT_EQ(textOr(t, "engine.cueDevice"), "None");
  EXPECT_EQ(textOr(t, "engine.deviceSampleRate"), "44100 Hz (engine 48000 Hz)");
  EXPECT_EQ(textOr(t, "engine.callbackCount"), "98765");
  EXPECT_EQ(textOr(t, "engine.underruns"), "2");
  EXPECT_EQ(textOr(t, "recording.folder"), "/sets");
  EXPECT_EQ(textOr(t, "recording.reset.tooltip"), "Back to the default (app data \u25b8 Recordings)");
  EXPECT_EQ(textOr(t, "recording.format"), "WAV + AAC (.m4a encode after stop)");
}

TEST(SettingsViews, WithoutStatisticsTheEngineRowsReadDashesAndAnUnknownTabOpensAudio) {
  // Each part of the seed is unusable in its own way: a tab name that does not exist, an empty
  // device list, no statistics, and a recording config that is a plain string instead of an
  // object. The view must still open and fall back row by row.
  const Result r = shoot("settings_audio_stopped",
                         R"J({"prefs": {"ui.settingsTab": "nonsense"}, "settings": {"devices": [],
                             "recordingConfig": "not json", "recordingError": "Could not save recording settings: NotInitialized(message: \"core not initialized\")"}})J",
                         view("SettingsRootView"));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "audio.master"), "System Default");
  // textOr gives "<absent>" for a name that has no text in the shot. With no devices, the default
  // at option 0 is the picker's only entry.
  EXPECT_EQ(textOr(t, "audio.master.option1"), "<absent>");
  EXPECT_EQ(textOr(t, "audio.cue"), "None");
  EXPECT_EQ(textOr(t, "audio.defaultNote.text"), "<absent>");
  EXPECT_EQ(textOr(t, "audio.switching.text"), "<absent>");
  for (const char* row : {"engine.mainDevice", "engine.deviceSampleRate", "engine.bufferFrames", "engine.callbackCount",
                          "engine.underruns", "engine.commandOverruns"}) {
    EXPECT_EQ(textOr(t, row), "\u2014") << row;
  }
  // Unlike the six rows above, the cue row reads None without statistics too, so it is checked
  // apart from them.
  EXPECT_EQ(textOr(t, "engine.cueDevice"), "None");
  EXPECT_EQ(textOr(t, "recording.folder"), "\u2014");
  // The first test, whose config has a directory, finds this button's tooltip. Here no config
  // could be read and the button is not shown.
  EXPECT_EQ(textOr(t, "recording.reset"), "<absent>");
  EXPECT_EQ(textOr(t, "recording.format"), "WAV (24-bit master)");
  EXPECT_EQ(textOr(t, "recording.error.text"),
            "Could not save recording settings: NotInitialized(message: \"core not initialized\")");
}

TEST(SettingsViews, TheLibraryTabListsEachFolderOrSaysThereAreNone) {
  Result r = shoot("settings_library_empty", R"J({"prefs": {"ui.settingsTab": "library", "library.folders": ""}})J",
                   view("SettingsRootView"));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(textOr(textsOf(r), "library.empty.text"), "No folders yet \u2014 add the folders your music lives in.");
  // The folders preference is a string that itself holds a JSON array, so it is decoded twice. The
  // first pass turns \\/music\\/techno into \/music\/techno, the second into /music/techno, which
  // is what row 0 must show.
  r = shoot("settings_library_folders",
            R"J({"prefs": {"ui.settingsTab": "library", "library.separateOnImport": true,
                "library.folders": "[\"\\/music\\/techno\", \"/music/a very long folder name that goes on and on and on and on and on/house\"]"}})J",
            view("SettingsRootView"));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "library.empty.text"), "<absent>");
  EXPECT_EQ(textOr(t, "library.row0.path"), "/music/techno");
  EXPECT_EQ(textOr(t, "library.row1.remove.tooltip"), "Remove folder");
}

TEST(SettingsViews, TheInterfaceTabMarksThePaletteInForceAndTheSwitchCanRecolour) {
  Options o = view("SettingsRootView");
  // The click comes after the window is already up in its first palette, so the change has to
  // reach items that exist. The wait lets it take effect before the last texts are read.
  o.steps = {{Step::Kind::texts, {}}, {Step::Kind::click, "ui.palette.ember"}, {Step::Kind::wait, "200"},
             {Step::Kind::texts, {}}};
  const Result r = shoot("settings_ui_ember", R"J({"prefs": {"ui.settingsTab": "ui"}})J", o);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  // The window recoloured in place: the settings tab stays, in Ember's colours.
  EXPECT_EQ(QColor(r.image.pixel(3, 3)), models::ThemePalette::ember().bg);
  EXPECT_EQ(textOr(textsOf(r), "settings.tab.ui"), "UI");
  EXPECT_EQ(textOr(textsOf(r), "ui.showPlatters"), "Show spinning platters");
  EXPECT_EQ(textOr(textsOf(r), "ui.palette.jade.tooltip"), "Switch to the Jade theme");
  // The seed sets nothing but the tab, so Tight is the value shown by default.
  EXPECT_EQ(textOr(textsOf(r), "ui.feel"), "Tight");
  EXPECT_EQ(textOr(textsOf(r), "ui.feel.option2"), "Motorized");
}

TEST(SettingsViews, TheShortcutsSheetTakesItsKeysFromTheMenuTable) {
  const Result r = shoot("shortcuts", "{}", view("ShortcutsView"));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "shortcuts.g0.title"), "KEYBOARD");
  EXPECT_EQ(textOr(t, "shortcuts.g1.title"), "DECKS (MOUSE)");
  EXPECT_EQ(textOr(t, "shortcuts.g0.row0.keys"), "Space");
  EXPECT_EQ(textOr(t, "shortcuts.g0.row5.keys"), "Ctrl+Alt+K");
  EXPECT_EQ(textOr(t, "shortcuts.g0.row5.text"), "Toggle keylock on Deck B");
  // Both ends count: 51 - 36 + 1 = 16 keys, one for each of the 16 slots.
  EXPECT_EQ(textOr(t, "shortcuts.g3.row1.text"), "Keys 36\u201351 (C2\u2013D\u266f3) fire sampler slots 1\u201316");
  bool settingsRow = false;
  // The row is looked for by its key text, wherever it stands, so this walks the list of texts
  // instead of asking the map for a name.
  for (const auto& [name, text] : r.texts) settingsRow = settingsRow || text == "Ctrl+,";
  EXPECT_TRUE(settingsRow);
}

TEST(SettingsViews, TheShortcutsSheetHasItsThirtyOneRowsWithEveryKeyTheMenusAnswerForThem) {
  const Result r = shoot("shortcuts_rows", "{}", view("ShortcutsView"));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  // The groups add up to 12 + 11 + 6 + 2 = 31, the total checked after the loop. A row added to
  // the sheet changes its group's number here and that total.
  const int rowsPerGroup[] = {12, 11, 6, 2};
  int rows = 0;
  for (int g = 0; g < 4; ++g) {
    // Rows are counted from 0 up to the first name that is missing, so a gap in the numbering ends
    // the count early and fails the comparison.
    int n = 0;
    while (t.count("shortcuts.g" + QString::number(g) + ".row" + QString::number(n) + ".text") > 0) ++n;
    EXPECT_EQ(n, rowsPerGroup[g]) << "group " << g;
    rows += n;
  }
  EXPECT_EQ(rows, 31);
  // Each keyboard row shows the key its menu item answers here.
  const std::pair<const char*, const char*> keyboard[] = {
      {"Space", "Play / pause Deck A"},
      {"Shift+Space", "Play / pause Deck B"},
      {"Ctrl+Left", "Return Deck A to start (paused)"},
      {"Ctrl+Shift+Left", "Return Deck B to start (paused)"},
      {"Ctrl+K", "Toggle keylock on Deck A"},
      {"Ctrl+Alt+K", "Toggle keylock on Deck B"},
      {"Ctrl+Alt+.", "Stop all sampler clips"},
      {"Ctrl+Alt+S", "Show / hide the sampler panel"},
      {"Ctrl+Alt+P", "Show / hide the deck platters"},
      {"Ctrl+Shift+L", "Reveal the library folder in the file manager"},
      {"Ctrl+,", "Settings"},
      {"Ctrl+/", "This window"},
  };
  // Maps each shortcut to its menu title. emplace refuses a key that is already present, which is
  // how a shortcut given to two items is found.
  std::map<QString, QString> titleOfKey;
  for (const models::MenuEntry& e : models::menuEntries()) {
    // Items without a shortcut would all share the empty key and be reported as duplicates.
    if (e.keys.isEmpty()) continue;
    EXPECT_TRUE(titleOfKey.emplace(e.keys, e.title).second)
        << e.keys.toStdString() << " runs two items (Qt would run neither)";
  }
  // The bound is the length of the keyboard table and of group 0, so the three change together.
  for (int i = 0; i < 12; ++i) {
    const QString row = "shortcuts.g0.row" + QString::number(i);
    EXPECT_EQ(textOr(t, row + ".keys").toStdString(), keyboard[i].first);
    EXPECT_EQ(textOr(t, row + ".text").toStdString(), keyboard[i].second);
    EXPECT_EQ(titleOfKey.count(keyboard[i].first), 1u) << keyboard[i].first << " is no key of the menus";
  }
  // The sheet words its rows differently from the menus ("Show / hide the sampler panel"), so the
  // loop compares keys only and this one title is checked by itself. If the key were missing,
  // operator[] would add an empty title and the comparison would fail.
  EXPECT_EQ(titleOfKey["Ctrl+Alt+S"].toStdString(), "Show Sampler Panel");
  // The return-to-start row draws the transport's symbol: no text holds a
  // glyph the bundled font lacks.
  EXPECT_EQ(textOr(t, "shortcuts.g1.row4.keys"), "button");
  EXPECT_EQ(textOr(t, "shortcuts.g1.row4.text"), "Return to start (paused)");
  // U+23EE is the skip-to-start symbol. The whole sheet is searched, not just the row above, and a
  // failure prints the name of the item that holds it.
  for (const auto& [name, text] : r.texts) EXPECT_FALSE(text.contains(QChar(0x23EE))) << name.toStdString();
}

TEST(RecordViews, IdleRecordingAndFailedLooksOfTheRecordControl) {
  Result r = shoot("record_idle", "{}", view("RecordControl"));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "rec.label"), "REC");
  EXPECT_EQ(textOr(t, "rec.clock"), "<absent>");
  EXPECT_EQ(textOr(t, "rec.tooltip"), "Record the set (master bus, 24-bit WAV + chapters)");
  EXPECT_EQ(textOr(t, "rec.record.tooltip"), "Record set (Ctrl+Alt+R)");
  EXPECT_EQ(textOr(t, "rec.sessions.tooltip"), "Recorded sets");

  // The elapsed time and the level are out of range on purpose of the drawing: a negative time
  // must read 0:00, and a level above 1 must not keep the view from loading.
  r = shoot("record_on_air",
            R"J({"recording": {"status": {"is_recording": true, "elapsed_ms": -5, "level": 1.7, "dropped_frames": 1}}})J",
            view("RecordControl"));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  t = textsOf(r);
  EXPECT_EQ(textOr(t, "rec.label"), "ON AIR");
  EXPECT_EQ(textOr(t, "rec.clock"), "0:00");
  EXPECT_EQ(textOr(t, "rec.dropped.tooltip"), "1 frames dropped");
  EXPECT_EQ(textOr(t, "rec.tooltip"), "Recording the master bus \u2014 click to stop");

  // No status is seeded, so the control is idle, and the last error takes the place of the usual
  // tooltip.
  r = shoot("record_failed",
            R"J({"recording": {"lastError": "Could not start recording: AudioError(message: \"realtime engine not initialized\")"}})J",
            view("RecordControl"));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(textOr(textsOf(r), "rec.tooltip"),
            "Could not start recording: AudioError(message: \"realtime engine not initialized\")");
}

TEST(RecordViews, TheSetsListShowsBadgesDetailsAndTheEmptyState) {
  Options o = view("RecordControl");
  o.size = QSize(700, 480);
  // The list is not open at the start, so it has to be clicked open and given time before its
  // texts are read.
  o.steps = {{Step::Kind::click, "rec.sessions"}, {Step::Kind::wait, "300"}, {Step::Kind::texts, {}}};
  Result r = shoot("sets_empty", "{}", o);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(textOr(textsOf(r), "sets.emptyText"), "No recordings yet \u2014 hit REC in the header to capture your set.");

  // These go after the opening steps, since the second row's delete button exists only in the open
  // list. They are added after the first shot because an empty list has no such row.
  o.steps.push_back({Step::Kind::click, "sets.row1.delete"});
  o.steps.push_back({Step::Kind::wait, "300"});
  o.steps.push_back({Step::Kind::texts, {}});
  r = shoot("sets_list_confirm", R"J({"recording": {"copiedSessionId": "s2", "sessions": {"sessions": [
      {"session_id": "s2", "title": "Friday warm-up", "output_path": "/r/a.wav", "aac_path": "/r/a.m4a",
       "format": "wav+aac", "started_at_ms": 1765900000000, "duration_ms": 3723000, "chapter_count": 12, "status": "complete"},
      {"session_id": "s1", "title": "Live now", "output_path": "/r/b.wav", "format": "wav", "started_at_ms": 1765800000000,
       "duration_ms": 0, "chapter_count": 1, "status": "recording"}]}}})J",
            o);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "sets.row0.title"), "Friday warm-up");
  EXPECT_EQ(textOr(t, "sets.row0.m4a"), "M4A");
  EXPECT_EQ(textOr(t, "sets.row0.format"), "WAV+AAC");
  EXPECT_EQ(textOr(t, "sets.row0.live"), "<absent>");
  // 3723000 ms are 3723 s, that is 1 h, 2 min and 3 s. Only the end is compared, which leaves the
  // part built before it out of the check.
  EXPECT_TRUE(textOr(t, "sets.row0.detail").endsWith("  \u00b7  1:02:03  \u00b7  12 tracks"))
      << textOr(t, "sets.row0.detail").toStdString();
  EXPECT_EQ(textOr(t, "sets.row1.live"), "LIVE");
  // The badge goes with the session's AAC file: s1 has no aac_path, while s2 has one and shows
  // M4A.
  EXPECT_EQ(textOr(t, "sets.row1.m4a"), "<absent>");
  // Under an hour the hours are left out, so a duration of 0 reads 0:00.
  EXPECT_TRUE(textOr(t, "sets.row1.detail").endsWith("  \u00b7  0:00  \u00b7  1 tracks"));
  EXPECT_EQ(textOr(t, "sets.row0.copy.tooltip"), "Copy tracklist (YouTube timestamps)");
  EXPECT_EQ(textOr(t, "sets.row0.delete.tooltip"), "Delete\u2026");
  // The click on delete only opens this question, and the title proves that it is about row 1, the
  // row clicked.
  EXPECT_EQ(textOr(t, "sets.confirm.title"), "Delete \u201cLive now\u201d?");
  EXPECT_EQ(textOr(t, "sets.confirm.files"), "Delete recording + files");
}

}  // namespace settings_views_test
}  // namespace torvex::viewshot
