/*
 * Checks the rekordbox XML that RekordboxExporter writes. Tracks, cue lists and playlists built in
 * memory are exported into a temporary folder, and the file is then judged as raw bytes, against
 * an XSD schema or as a parsed document. Raw bytes settle spacing, attribute order and escaping,
 * while the parsed form settles values once the escapes are undone. The location and date
 * formatters are static and are called directly.
 */
#include "rekordbox/rekordbox.h"

#include <gtest/gtest.h>

#include "export/export_readers.h"

namespace torvex::exports::rekordbox {
namespace {

using test::cue;
using test::elements;
using test::playlist;
using test::read_xml;
using test::schema_problem;
using test::TempDir;
using test::track;

TEST(RekordboxExporter, WritesTheCollectionAndPlaylistLineByLine) {
  TempDir dir;
  models::Track t = track("/Users/a/My Music/Caf\xC3\xA9 & Co.mp3", "Rock & Roll", "O'Neil");
  t.genre = "House";
  t.year = 2024;
  t.track_number = 3;
  t.bitrate = 320;
  t.sample_rate = 44100;
  // 127.9 has no exact float. Widened it is about 127.9000015, so the six decimals of TEMPO give
  // 127.900002 while the two of AverageBpm give 127.90.
  t.bpm = 127.9f;
  t.key = "Am";
  t.codec = "FLAC";
  const std::vector<models::Track> tracks{t};
  // The first cue has hot cue number 0, so its mark carries Num 0 and its colour as 0, 255, 128.
  // The second has no number: it gets Num -1, and its colour is left out although the input holds
  // one.
  const std::vector<CueList> cues{
      {0, {cue(12.3456, "loop_out", 0, "Drop", "#00ff80"), cue(30.0, "memory", std::nullopt, std::nullopt, "#00ff80")}}};
  const std::vector<models::Playlist> lists{playlist("Warm Up")};
  // One track is exported, yet index 9 is expected in the playlist and counted in Entries: member
  // indexes are written as they stand.
  const std::vector<PlaylistMembers> members{{1, {0, 9}}};
  ExportOptions options;
  options.library_name = "Friday Set";
  ASSERT_TRUE(RekordboxExporter(options).export_playlists(tracks, cues, lists, members, dir / "rb.xml"));
  EXPECT_EQ(test::file_bytes(dir / "rb.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<DJ_PLAYLISTS Version=\"1.0.0\">\n"
            "  <PRODUCT Name=\"Friday Set\" Version=\"1.0\" Company=\"Torvex DJ\"/>\n"
            "  <COLLECTION Entries=\"1\">\n"
            "  <TRACK TrackID=\"0\" Name=\"Rock &amp; Roll\" Artist=\"O&apos;Neil\" Album=\"Album\" Genre=\"House\" "
            "Year=\"2024\" TrackNumber=\"3\" TotalTime=\"245\" BitRate=\"320\" SampleRate=\"44100\" Size=\"9000000\" "
            "AverageBpm=\"127.90\" Tonality=\"Am\" "
            "Location=\"file://localhost/Users/a/My%20Music/Caf%C3%A9%20&amp;%20Co.mp3\" DateAdded=\"2024-03-05\" "
            "Kind=\"FLAC File\">\n"
            "    <TEMPO Inizio=\"0.000\" Bpm=\"127.900002\" Metro=\"4/4\" Battito=\"1\"/>\n"
            "    <POSITION_MARK Name=\"Drop\" Type=\"4\" Start=\"12.346\" Num=\"0\" Red=\"0\" Green=\"255\" Blue=\"128\"/>\n"
            "    <POSITION_MARK Type=\"0\" Start=\"30.000\" Num=\"-1\"/>\n"
            "  </TRACK>\n"
            "  </COLLECTION>\n"
            "  <PLAYLISTS>\n"
            "    <NODE Type=\"0\" Name=\"ROOT\" Count=\"1\">\n"
            "      <NODE Name=\"Warm Up\" Type=\"1\" KeyType=\"0\" Entries=\"2\">\n"
            "        <TRACK Key=\"0\"/>\n"
            "        <TRACK Key=\"9\"/>\n"
            "      </NODE>\n"
            "    </NODE>\n"
            "  </PLAYLISTS>\n"
            "</DJ_PLAYLISTS>\n");
  EXPECT_EQ(schema_problem(dir / "rb.xml", "rekordbox_xml.xsd"), std::nullopt);
  const auto doc = read_xml(dir / "rb.xml");
  // Percent-encoding leaves the ampersand alone, so XML escaping has to handle it. The parser
  // undoes that step and the plain character comes back.
  EXPECT_EQ(elements(doc, "TRACK", 2)[0].attr("Location"),
            "file://localhost/Users/a/My%20Music/Caf%C3%A9%20&%20Co.mp3");
}

TEST(RekordboxExporter, LocationEncodesTheBytesOfTheTable) {
  // The percent sign is itself encoded, as %25, so a path that already holds something like %20
  // does not change meaning. Sub-delimiters such as & and + stay as they are.
  EXPECT_EQ(RekordboxExporter::format_file_location("/a b/\"#%<>?[\\]^`{|}\x7F\x01~!$&'()*+,;=@:/z"),
            "file://localhost/a%20b/%22%23%25%3C%3E%3F%5B%5C%5D%5E%60%7B%7C%7D%7F%01~!$&'()*+,;=@:/z");
  EXPECT_EQ(RekordboxExporter::format_file_location("C:\\Music\\a.mp3"), "file://localhostC:%5CMusic%5Ca.mp3");
}

TEST(RekordboxExporter, DateAddedIsTheDateAtTheTimestampsOwnOffset) {
  // In UTC this moment is 04:30 on 6 March. The expected 5 March shows that the date is not
  // converted first.
  EXPECT_EQ(RekordboxExporter::format_date("2024-03-05T23:30:00-05:00"), "2024-03-05");
  EXPECT_EQ(RekordboxExporter::format_date("2024-03-06T01:00:00+09:00"), "2024-03-06");
  // Text that does not parse, or names a day that does not exist such as 30 February, falls back
  // to the current date of this clock.
  const UtcClock now = utc_now();
  char today[16];
  std::snprintf(today, sizeof today, "%04d-%02u-%02u", now.year, now.month, now.day);
  EXPECT_EQ(RekordboxExporter::format_date("yesterday"), today);
  EXPECT_EQ(RekordboxExporter::format_date("2024-02-30T00:00:00Z"), today);
}

TEST(RekordboxExporter, MarkColoursKindsAndTheProductName) {
  TempDir dir;
  models::Track plain = track("/x.mp3", "T", "A");
  models::Track mp3 = plain;
  mp3.codec = "mp3";
  models::Track other = plain;
  other.codec = "opus";
  const std::vector<models::Track> tracks{plain, mp3, other};
  // FFa0B1 mixes letter cases and still reads as 255, 160, 177. A missing colour, one without its
  // # and one with non-hex digits each fall back to red, 255, 0, 0.
  const std::vector<CueList> cues{{0, {cue(1, "hot_cue", 1, std::nullopt, "#FFa0B1"), cue(2, "hot_cue", 2),
                                       cue(3, "hot_cue", 3, std::nullopt, "00ff80"), cue(4, "loop_in", 4, std::nullopt, "#00gg00")}},
                                  {1, {}},
                                  {2, {}}};
  ExportOptions unnamed;
  // The options start out with a library name, so it must be cleared to reach the fallback product
  // name.
  unnamed.library_name.reset();
  ASSERT_TRUE(RekordboxExporter(unnamed).export_tracks(tracks, cues, dir / "k.xml"));
  EXPECT_EQ(schema_problem(dir / "k.xml", "rekordbox_xml.xsd"), std::nullopt);
  const auto doc = read_xml(dir / "k.xml");
  EXPECT_EQ(elements(doc, "PRODUCT")[0].attr("Name"), "Torvex DJ");
  const auto t = elements(doc, "TRACK", 2);
  ASSERT_EQ(t.size(), 3u);
  // No codec means no Kind attribute, whereas a codec without a name of its own, here opus,
  // becomes Audio File.
  EXPECT_EQ(t[0].attr("Kind"), std::nullopt);
  EXPECT_EQ(t[1].attr("Kind"), "MP3 File");
  EXPECT_EQ(t[2].attr("Kind"), "Audio File");
  const auto marks = elements(doc, "POSITION_MARK");
  ASSERT_EQ(marks.size(), 4u);
  const std::vector<std::vector<std::string>> rgb = {{"255", "160", "177"}, {"255", "0", "0"}, {"255", "0", "0"}, {"255", "0", "0"}};
  for (std::size_t i = 0; i < marks.size(); ++i) {
    EXPECT_EQ(marks[i].attr("Red"), rgb[i][0]) << i;
    EXPECT_EQ(marks[i].attr("Green"), rgb[i][1]) << i;
    EXPECT_EQ(marks[i].attr("Blue"), rgb[i][2]) << i;
  }
  // Even an export without playlists writes the ROOT node, with its attributes in this order.
  EXPECT_EQ(elements(doc, "NODE")[0].names(), (std::vector<std::string>{"Type", "Name", "Count"}));
}

TEST(RekordboxExporter, RootNodeOfThePlaylistsFollowsItsSwitch) {
  TempDir dir;
  const std::vector<models::Track> tracks{track("/x.mp3", "T", "A")};
  const std::vector<CueList> cues{{0, {}}};
  const std::vector<models::Playlist> lists{playlist("A"), playlist("B", true)};
  const std::vector<PlaylistMembers> members{{1, {0}}, {2, {0}}};
  ExportOptions off;
  off.include_playlists = false;
  ASSERT_TRUE(RekordboxExporter(off).export_playlists(tracks, cues, lists, members, dir / "off.xml"));
  const std::string text = test::file_bytes(dir / "off.xml");
  // Switched off, the playlists vanish but ROOT stays with Count 0, as an opening and a closing
  // tag rather than a self-closed one.
  EXPECT_NE(text.find("    <NODE Type=\"0\" Name=\"ROOT\" Count=\"0\">\n    </NODE>\n"), std::string::npos) << text;

  ASSERT_TRUE(RekordboxExporter(ExportOptions{}).export_playlists(tracks, cues, lists, members, dir / "on.xml"));
  const auto doc = read_xml(dir / "on.xml");
  EXPECT_EQ(elements(doc, "NODE", 3).size(), 2u);  // smart playlists are written like the others
}

}  // namespace
}  // namespace torvex::exports::rekordbox
