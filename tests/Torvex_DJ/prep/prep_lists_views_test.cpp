// The duplicates and playlists sections of the preparation workspace in the
// main window over a scripted preparation core (no core calls): the empty
// states, duplicate cards of one to three members with the trash
// confirmation, playlists with a manual and a smart one selected, the track
// picker and the export menu open, and an M3U8 export through a scripted
// save panel. Drawn on the run's X server and saved as PNGs in
// build/screenshots/.

#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Torvex_DJ/support/gui_test_support.h"
#include "support/temp_dir.h"
#include "view_shot.h"

namespace torvex::viewshot {
namespace prep_lists_views_test {

using test::textsOf;

// Builds the scripted state by joining text. The answers are JSON members without their outer
// braces, and moreState, if given, must start with a comma because it follows the closed "prep"
// object. The wait and the texts step go in after the caller's steps, so the texts describe the
// screen those steps left behind.
Result shoot(const std::string& section, const std::string& answers, std::vector<Step> steps = {},
             const std::string& moreState = "") {
  Options options;
  options.section = QString::fromStdString(section);
  options.size = QSize(1280, 860);
  options.steps = std::move(steps);
  options.steps.push_back({Step::Kind::wait, "300"});
  options.steps.push_back({Step::Kind::texts, {}});
  return test::shootState(R"({"prep": {"answers": {)" + answers + "}}" + moreState + "}", options);
}

// The marker keeps an item that is not on screen apart from one that shows an empty text, so a
// test can also expect absence.
std::string textOr(const std::map<QString, QString>& texts, const QString& name) {
  const auto it = texts.find(name);
  return it == texts.end() ? "<absent>" : it->second.toStdString();
}

// The path and the duration are derived from the arguments: id 11 gives 180 + 11 * 7 = 257. Title
// and artist go into the JSON unescaped, so they must not hold quotes or backslashes. Further
// fields in extra need a leading comma, as they follow the duration.
std::string track(int id, const std::string& title, const std::string& artist, const std::string& extra = "") {
  return R"({"id": )" + std::to_string(id) + R"(, "path": "/Music/Library/)" + artist + "/" + title +
         R"(.flac", "title": ")" + title + R"(", "artist": ")" + artist + R"(", "album": "", "duration": )" +
         std::to_string(180 + id * 7) + extra + "}";
}

// Three pending groups of 3, 2 and 1 members.
std::string duplicateGroups() {
  // The ids reappear in the item names the tests look up, such as duplicates.card4 and member22.
  // Track 22 has no bitrate on purpose, to show what a card displays for an unknown one.
  return R"("duplicateGroups": {"count": 3, "groups": [
    {"id": 4, "status": "pending", "classification": "ExactCopy", "confidence": "High", "similarity": 0.876,
     "representative_track_id": 12, "tracks": [)" +
         track(12, "Gravity Well", "Mira Lane", R"(, "bitrate": 320)") + "," +
         track(13, "Gravity Well (copy)", "Mira Lane", R"(, "bitrate": 128)") + "," +
         track(14, "Gravity Well", "Mira Lane feat. Oro", R"(, "bitrate": 256)") + R"(]},
    {"id": 5, "status": "pending", "classification": "RemixOrVersion", "confidence": "Medium", "similarity": 0.71,
     "representative_track_id": 21, "tracks": [)" +
         track(21, "Northern Lights", "Kobe & Sato", R"(, "bitrate": 320)") + "," +
         track(22, "Northern Lights (Extended Mix)", "Kobe & Sato") + R"(]},
    {"id": 6, "status": "pending", "classification": "Other", "confidence": "Low", "similarity": 0.5,
     "representative_track_id": 31, "tracks": [)" +
         track(31, "Untitled", "Unknown", R"(, "bitrate": 192)") + "]}]}";
}

// Kept apart from the tracks so that the smart playlist's test can pair the same list with an
// empty track answer.
constexpr const char* kPlaylistList = R"("playlistList": {"count": 2, "playlists": [
      {"id": 1, "name": "Warm-up", "description": null, "is_smart": false, "track_count": 3},
      {"id": 2, "name": "Peak Time 124-128", "is_smart": true, "track_count": 0}]})";

// The two playlists; every selection answers the manual one's three tracks.
std::string playlists() {
  // Ids 11 to 13 fix the durations at 257, 264 and 271, which the M3U8 test expects in its file;
  // changing an id here changes that text too.
  return std::string(kPlaylistList) + R"(, "playlistTracks": {"count": 3, "tracks": [)" +
         track(11, "Gravity Well", "Mira Lane") + "," + track(12, "Northern Lights", "Kobe & Sato") + "," +
         track(13, "Slow Burn", "Oro") + "]}";
}

TEST(PrepListsViews, DuplicatesWithoutPendingGroupsShowTheEmptyState) {
  const Result r = shoot("duplicates", R"("duplicateGroups": {"count": 0, "groups": []})");
  // The shot is saved before the ASSERT, which would end the test, so a failed run still gets as
  // far as saving its picture.
  test::saveShot(r, "prep_duplicates_empty");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const auto t = textsOf(r);
  EXPECT_EQ(textOr(t, "duplicates.emptyText"), "No pending duplicate groups. Run a scan to check the library again.");
}

TEST(PrepListsViews, DuplicateCardsOfOneToThreeMembersAndTheTrashConfirmation) {
  const Result cards = shoot("duplicates", duplicateGroups());
  test::saveShot(cards, "prep_duplicates_cards");
  ASSERT_TRUE(cards.ok) << cards.error.toStdString();
  const auto t = textsOf(cards);
  EXPECT_EQ(textOr(t, "duplicates.count"), "3 groups");
  // 0.876 is 87.6 percent, shown rounded to a whole number.
  EXPECT_EQ(textOr(t, "duplicates.card4.similarity"), "88% similar");
  // A missing bitrate shows as a dash, not as 0.
  EXPECT_EQ(textOr(t, "duplicates.card5.member22.bitrate"), "\u2014");

  // A second run from the same answers, so the click meets untouched cards. The dialog is only
  // opened, never accepted.
  const Result dialog = shoot("duplicates", duplicateGroups(), {{Step::Kind::click, "duplicates.card4.trash"}});
  test::saveShot(dialog, "prep_duplicates_trash_dialog");
  ASSERT_TRUE(dialog.ok) << dialog.error.toStdString();
  const auto d = textsOf(dialog);
  // Group 4 has three members and one is kept, which leaves 2 files to move.
  EXPECT_EQ(textOr(d, "duplicates.card4.trashAlert.title"), "Move 2 files to the Torvex trash folder?");
  EXPECT_EQ(textOr(d, "duplicates.card4.trashAlert.accept"), "Move 2 Files to Trash Folder");
}

TEST(PrepListsViews, PlaylistsEmptyAndWithAManualAndASmartOneSelected) {
  const Result empty = shoot("playlists", R"("playlistList": {"count": 0, "playlists": []})");
  test::saveShot(empty, "prep_playlists_empty");
  ASSERT_TRUE(empty.ok) << empty.error.toStdString();

  const Result manual = shoot("playlists", playlists(), {{Step::Kind::click, "playlists.row1"}});
  test::saveShot(manual, "prep_playlists_manual_selected");
  ASSERT_TRUE(manual.ok) << manual.error.toStdString();
  const auto m = textsOf(manual);
  EXPECT_EQ(textOr(m, "playlists.detailName"), "Warm-up");
  // The toggle is there for a manual playlist; the smart one below must not offer it, since its
  // tracks cannot be edited by hand.
  EXPECT_EQ(textOr(m, "playlists.pickerToggle"), "Add Tracks\u2026");

  // A smart playlist's stored list is normally empty: its rules decide.
  const Result smart = shoot("playlists", std::string(kPlaylistList) + R"(, "playlistTracks": {"count": 0, "tracks": []})",
                             {{Step::Kind::click, "playlists.row2"}});
  test::saveShot(smart, "prep_playlists_smart_selected");
  ASSERT_TRUE(smart.ok) << smart.error.toStdString();
  const auto s = textsOf(smart);
  EXPECT_EQ(textOr(s, "playlists.smartCaption"), "smart playlist \u2014 rule-driven, read-only");
  EXPECT_EQ(textOr(s, "playlists.pickerToggle"), "<absent>");
  EXPECT_EQ(textOr(s, "playlists.emptyText"), "Membership is computed from this playlist's rules at play time.");
}

TEST(PrepListsViews, ThePickerAndTheExportMenuOpen) {
  // Searched for "north": one result is a member already, one is ticked.
  const std::string results = R"(, "librarySearch": {"count": 3, "exact": true, "hint": null, "tracks": [)" +
                              track(12, "Northern Lights", "Kobe & Sato") + "," +
                              track(41, "Northern Soul Revival", "The Keepers") + "," +
                              track(42, "North Star", "Oro") + "]}";
  // The picker is opened through the preset state and not by clicks: playlist 1 selected, the
  // search text filled in and track 42 ticked.
  const Result picker = shoot("playlists", playlists() + results, {}, R"(, "playlistDetail": {"select": 1,
      "searchQuery": "north", "picked": [42]})");
  test::saveShot(picker, "prep_playlists_picker_open");
  ASSERT_TRUE(picker.ok) << picker.error.toStdString();
  const auto p = textsOf(picker);
  // Track 12 is in both the playlist's tracks and the search results, which is what marks it as a
  // member.
  EXPECT_EQ(textOr(p, "playlists.result12.inPlaylist"), "in playlist");
  // The button counts the ticked tracks, here just 42, and not the three results.
  EXPECT_EQ(textOr(p, "playlists.add"), "Add 1");
  EXPECT_EQ(textOr(p, "playlists.pickerToggle"), "Done Adding");

  // The playlist is selected first, because the export menu acts on the selected one.
  const Result menu = shoot("playlists", playlists(),
                            {{Step::Kind::click, "playlists.row1"}, {Step::Kind::click, "export.button"}});
  test::saveShot(menu, "prep_playlists_export_menu");
  ASSERT_TRUE(menu.ok) << menu.error.toStdString();
  const auto e = textsOf(menu);
  EXPECT_EQ(textOr(e, "export.rekordbox"), "Rekordbox XML\u2026");
  EXPECT_EQ(textOr(e, "export.m3u8"), "M3U8 Playlist\u2026");
}

TEST(PrepListsViews, AnAnsweredSavePanelWritesTheM3u8AndACancelledOneNothing) {
  test::TempDir tmp;
  const std::filesystem::path out = tmp / "Warm-up.m3u8";
  // The pick step sets the panel's answer and so has to come before the click that opens the
  // panel. The wait after that click leaves time for the export before the result is read.
  const Result written =
      shoot("playlists", playlists(),
            {{Step::Kind::click, "playlists.row1"}, {Step::Kind::pick, QString::fromStdString(out.string())},
             {Step::Kind::click, "export.button"}, {Step::Kind::click, "export.m3u8"}, {Step::Kind::wait, "200"}});
  ASSERT_TRUE(written.ok) << written.error.toStdString();
  // The whole list is compared, so exactly one panel may have opened, with the playlist's name in
  // both its title and the suggested file name.
  EXPECT_EQ(written.lines, std::vector<QString>{"panel\tExport \u201CWarm-up\u201D\tWarm-up.m3u8"});
  QFile file(QString::fromStdString(out.string()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Entries keep the order of the playlist, each with its duration, then artist and title, then
  // the path. The file is opened without the Text flag, so line ends are compared as they were
  // written.
  EXPECT_EQ(file.readAll().toStdString(),
            "#EXTM3U\n#EXTINF:257,Mira Lane - Gravity Well\n/Music/Library/Mira Lane/Gravity Well.flac\n"
            "#EXTINF:264,Kobe & Sato - Northern Lights\n/Music/Library/Kobe & Sato/Northern Lights.flac\n"
            "#EXTINF:271,Oro - Slow Burn\n/Music/Library/Oro/Slow Burn.flac\n");

  // An empty pick stands for a cancelled panel. The steps are otherwise the same as above, so the
  // answer is the one difference between the two runs.
  const Result cancelled = shoot("playlists", playlists(),
                                 {{Step::Kind::click, "playlists.row1"}, {Step::Kind::pick, ""},
                                  {Step::Kind::click, "export.button"}, {Step::Kind::click, "export.m3u8"},
                                  {Step::Kind::wait, "200"}});
  ASSERT_TRUE(cancelled.ok) << cancelled.error.toStdString();
  // The panel is still asked once with the same title and suggested name, and no further line
  // follows the cancel.
  EXPECT_EQ(cancelled.lines, std::vector<QString>{"panel\tExport \u201CWarm-up\u201D\tWarm-up.m3u8"});
}

}  // namespace prep_lists_views_test
}  // namespace torvex::viewshot
