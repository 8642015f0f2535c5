/*
 * Checks the NML collection files that TraktorExporter writes. One test compares a complete file
 * line by line after masking the parts that change from run to run, and the others parse the
 * output and look at single elements or counts. Much of the weight is on lists of unequal length
 * and on members that name no track, because the counts in the file and the elements written
 * follow different inputs there. The key and path conversions are static and are tested on their
 * own.
 */
#include "traktor/traktor.h"

#include <gtest/gtest.h>

#include <regex>

#include "export/export_readers.h"

namespace torvex::exports::traktor {
namespace {

using test::cue;
using test::elements;
using test::playlist;
using test::read_xml;
using test::schema_problem;
using test::TempDir;
using test::track;

// The texts hold an ampersand, an apostrophe and angle brackets so that the line-by-line test
// covers XML escaping. Callers clear or add fields on their own copy.
models::Track full_track() {
  models::Track t = track("/Users/ana/Music/set-one.mp3", "Rock & Roll", "O'Neil");
  t.album = "Best <Of>";
  t.track_number = 3;
  t.bitrate = 320;
  t.genre = "House";
  t.key = "Am";
  t.bpm = 127.9f;
  return t;
}

// Between them the cues cover a numbered cue with name and colour, an unnumbered one whose colour
// must not reach the file, and a loop start, which gets TYPE 5 where the others get 0.
std::vector<models::CuePoint> three_cues() {
  return {cue(12.3456, "hot_cue", 0, "Drop", "#00FF80"), cue(30.0, "memory", std::nullopt, std::nullopt, "#FFFFFF"),
          cue(64.5, "loop_in", 1)};
}

TEST(TraktorExporter, WritesTheCollectionAndPlaylistLineByLine) {
  TempDir dir;
  const auto out = dir / "collection.nml";
  const std::vector<models::Track> tracks{full_track()};
  const std::vector<CueList> cues{{0, three_cues()}};
  const std::vector<models::Playlist> lists{playlist("Warm Up")};
  const std::vector<PlaylistMembers> members{{1, {0}}};
  ASSERT_TRUE(TraktorExporter(ExportOptions{}).export_playlists(tracks, cues, lists, members, out));

  std::string text = test::file_bytes(out);
  std::smatch m;
  // The date and time depend on when the test runs, so their shape is checked here and their
  // values are then masked with D and T.
  ASSERT_TRUE(std::regex_search(text, m, std::regex("MODIFIED_DATE=\"(\\d{4}/\\d{2}/\\d{2})\" MODIFIED_TIME=\"(\\d+)\"")));
  text = std::regex_replace(text, std::regex("MODIFIED_DATE=\"[^\"]*\" MODIFIED_TIME=\"[^\"]*\""), "MODIFIED_DATE=\"D\" MODIFIED_TIME=\"T\"");
  // The pattern asks for a version 4 UUID: a 4 opens the third group and 8, 9, a or b the fourth.
  // An id of another shape would stay unmasked and fail the comparison below.
  text = std::regex_replace(text, std::regex("UUID=\"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\""), "UUID=\"U\"");
  // The grid marker comes first but takes no place in the numbering, so the first real cue also
  // has DISPL_ORDER 0. Positions keep six decimals, and the playlist refers to its track by the
  // DIR and FILE of LOCATION joined together.
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
            "<NML VERSION=\"19\">\n"
            "  <HEAD COMPANY=\"www.native-instruments.com\" PROGRAM=\"Traktor\"/>\n"
            "  <MUSICFOLDERS>\n"
            "    <FOLDER DIR=\"/:Music/:\" TYPE=\"0\"/>\n"
            "  </MUSICFOLDERS>\n"
            "  <COLLECTION ENTRIES=\"1\">\n"
            "  <ENTRY MODIFIED_DATE=\"D\" MODIFIED_TIME=\"T\" LOCK=\"0\" "
            "AUDIO_ID=\"L1VzZXJzL2FuYS9NdXNpYy9zZXQtb25lLm1wMw==\" TITLE=\"Rock &amp; Roll\" ARTIST=\"O&apos;Neil\">\n"
            "    <LOCATION DIR=\"/:Users/:ana/:Music/:\" FILE=\"set-one.mp3\" VOLUME=\"Macintosh HD\" "
            "VOLUMEID=\"Macintosh HD\"/>\n"
            "    <ALBUM TITLE=\"Best &lt;Of&gt;\" TRACK=\"3\"/>\n"
            "    <INFO BITRATE=\"320\" GENRE=\"House\" KEY=\"1m\" PLAYTIME=\"245\" PLAYTIME_FLOAT=\"245.250\" "
            "FILESIZE=\"9000000\"/>\n"
            "    <TEMPO BPM=\"127.900002\" BPM_QUALITY=\"100.000000\"/>\n"
            "    <MUSICAL_KEY VALUE=\"1m\"/>\n"
            "    <CUE_V2 NAME=\"AutoGrid\" DISPL_ORDER=\"0\" TYPE=\"4\" START=\"0.000000\" LEN=\"0.000000\" "
            "REPEATS=\"-1\" HOTCUE=\"-1\"/>\n"
            "    <CUE_V2 NAME=\"Drop\" DISPL_ORDER=\"0\" TYPE=\"0\" START=\"12.345600\" LEN=\"0.000000\" REPEATS=\"-1\" "
            "HOTCUE=\"0\" COLOR=\"#00FF80\"/>\n"
            "    <CUE_V2 DISPL_ORDER=\"1\" TYPE=\"0\" START=\"30.000000\" LEN=\"0.000000\" REPEATS=\"-1\" "
            "HOTCUE=\"-1\"/>\n"
            "    <CUE_V2 DISPL_ORDER=\"2\" TYPE=\"5\" START=\"64.500000\" LEN=\"0.000000\" REPEATS=\"-1\" "
            "HOTCUE=\"1\"/>\n"
            "  </ENTRY>\n"
            "  </COLLECTION>\n"
            "  <SETS/>\n"
            "  <PLAYLISTS>\n"
            "    <NODE TYPE=\"FOLDER\" NAME=\"$ROOT\">\n"
            "      <SUBNODES COUNT=\"1\">\n"
            "        <NODE TYPE=\"PLAYLIST\" NAME=\"Warm Up\">\n"
            "          <PLAYLIST ENTRIES=\"1\" TYPE=\"LIST\" UUID=\"U\">\n"
            "            <ENTRY>\n"
            "              <PRIMARYKEY TYPE=\"TRACK\" KEY=\"/:Users/:ana/:Music/:set-one.mp3\"/>\n"
            "            </ENTRY>\n"
            "          </PLAYLIST>\n"
            "        </NODE>\n"
            "      </SUBNODES>\n"
            "    </NODE>\n"
            "  </PLAYLISTS>\n"
            "</NML>\n");
  EXPECT_EQ(schema_problem(out, "traktor_nml.xsd"), std::nullopt);
}

TEST(TraktorExporter, OpenKeyCodesOfTheRecognisedSpellings) {
  // Letter case does not matter for a recognised spelling. Anything else comes back unchanged,
  // including a known key with a trailing space and the spellings C#m and Ebm, so a caller cannot
  // take the result to be a code.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Am", "1m"},   {"A Minor", "1m"}, {"am", "1m"},         {"C", "1d"},   {"cmaj", "1d"}, {"F", "12d"},
      {"Dm", "12m"},  {"Db", "8d"},      {"F#", "7d"},         {"bb", "11d"}, {"Fm", "9m"},   {"G minor", "11m"},
      {"C#m", "C#m"}, {"A minor ", "A minor "}, {"Hm", "Hm"}, {"", ""},       {"8A", "8A"},   {"Ebm", "Ebm"}};
  for (const auto& [key, code] : cases) EXPECT_EQ(TraktorExporter::convert_to_openkey(key), code) << key;
}

TEST(TraktorExporter, LocationFieldsOfAPath) {
  struct Case {
    std::string path, dir, file;
  };
  // Both kinds of slash separate folders, and empty parts are dropped, so //srv//x/ gives just srv
  // and x. What follows the last separator is the file, which is empty when the path ends in one.
  // A bare file name leaves the folder as a single slash.
  const std::vector<Case> cases = {{"/Users/ana/Music/set-one.mp3", "/:Users/:ana/:Music/:", "set-one.mp3"},
                                   {"C:\\Music\\a.mp3", "/:C:/:Music/:", "a.mp3"},
                                   {"a.mp3", "/", "a.mp3"},
                                   {"//srv//x/", "/:srv/:x/:", ""}};
  for (const auto& c : cases) {
    const NmlPath p = TraktorExporter::format_nml_path(c.path);
    EXPECT_EQ(p.dir, c.dir) << c.path;
    EXPECT_EQ(p.file, c.file) << c.path;
    EXPECT_EQ(p.volume, "Macintosh HD");
  }
}

TEST(TraktorExporter, AnEmptyTrackListGivesACompleteFile) {
  TempDir dir;
  // Empty lists are valid input: the collection, the root folder and its SUBNODES are still
  // written, with counts of 0, and the file meets the schema.
  ASSERT_TRUE(TraktorExporter(ExportOptions{}).export_tracks({}, {}, dir / "e.nml"));
  const auto doc = read_xml(dir / "e.nml");
  ASSERT_EQ(elements(doc, "COLLECTION").size(), 1u);
  EXPECT_EQ(elements(doc, "COLLECTION")[0].attr("ENTRIES"), "0");
  EXPECT_TRUE(elements(doc, "ENTRY").empty());
  EXPECT_EQ(elements(doc, "SUBNODES")[0].attr("COUNT"), "0");
  EXPECT_EQ(schema_problem(dir / "e.nml", "traktor_nml.xsd"), std::nullopt);
}

TEST(TraktorExporter, GridMarkerAndTempoFollowTheBeatgridSwitch) {
  TempDir dir;
  models::Track with = full_track();
  models::Track without = full_track();
  without.bpm.reset();
  without.key.reset();
  const std::vector<models::Track> tracks{with, without};
  // Each track needs a cue list, even an empty one, to be written. Empty lists also mean that a
  // CUE_V2 found below can only be a grid marker.
  const std::vector<CueList> cues{{0, {}}, {1, {}}};
  ASSERT_TRUE(TraktorExporter(ExportOptions{}).export_tracks(tracks, cues, dir / "on.nml"));
  ExportOptions off;
  // The switch governs both TEMPO and the grid marker, so the track that does have a tempo loses
  // its TEMPO as well.
  off.include_beatgrid = false;
  ASSERT_TRUE(TraktorExporter(off).export_tracks(tracks, cues, dir / "off.nml"));

  const auto on_doc = read_xml(dir / "on.nml");
  EXPECT_EQ(elements(on_doc, "TEMPO").size(), 1u);  // only the track with a tempo
  EXPECT_EQ(elements(on_doc, "CUE_V2").size(), 2u);  // a grid marker on both
  EXPECT_EQ(elements(on_doc, "MUSICAL_KEY").size(), 1u);
  const auto off_doc = read_xml(dir / "off.nml");
  EXPECT_TRUE(elements(off_doc, "TEMPO").empty());
  EXPECT_TRUE(elements(off_doc, "CUE_V2").empty());
}

TEST(TraktorExporter, PlaylistCountsFollowTheInputLists) {
  TempDir dir;
  std::vector<models::Track> tracks;
  std::vector<CueList> cues;
  // A cue list is added for each track because tracks and cue lists are written in pairs.
  for (int i = 0; i < 5; ++i) {
    tracks.push_back(track("/m/" + std::to_string(i) + ".mp3", "T", "A"));
    cues.push_back({i, {}});
  }
  const std::vector<models::Playlist> three{playlist("One"), playlist("Two"), playlist("Three")};
  // There are three playlists but two member lists. SUBNODES counts the playlists, giving 3, while
  // nodes are written for the pairs, giving 2.
  const std::vector<PlaylistMembers> two{{1, {4, 7, -1, 0}}, {2, {}}};
  ASSERT_TRUE(TraktorExporter(ExportOptions{}).export_playlists(tracks, cues, three, two, dir / "p.nml"));
  const auto doc = read_xml(dir / "p.nml");
  EXPECT_EQ(elements(doc, "SUBNODES")[0].attr("COUNT"), "3");
  const auto nodes = elements(doc, "PLAYLIST");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].attr("ENTRIES"), "2");  // 7 and -1 do not name a track
  EXPECT_EQ(nodes[1].attr("ENTRIES"), "0");
  EXPECT_NE(nodes[0].attr("UUID"), nodes[1].attr("UUID"));
  // Keys follow the member order, 4 before 0, not the order of the collection.
  const auto keys = elements(doc, "PRIMARYKEY");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].attr("KEY"), "/:m/:4.mp3");
  EXPECT_EQ(keys[1].attr("KEY"), "/:m/:0.mp3");
  EXPECT_EQ(schema_problem(dir / "p.nml", "traktor_nml.xsd"), std::nullopt);

  ExportOptions off;
  // With playlists off the count drops to 0 too, although three playlists are passed in.
  off.include_playlists = false;
  ASSERT_TRUE(TraktorExporter(off).export_playlists(tracks, cues, three, two, dir / "off.nml"));
  const auto off_doc = read_xml(dir / "off.nml");
  EXPECT_EQ(elements(off_doc, "SUBNODES")[0].attr("COUNT"), "0");
  EXPECT_TRUE(elements(off_doc, "PLAYLIST").empty());
}

TEST(TraktorExporter, CueListsPairWithTracksUpToTheShorterList) {
  TempDir dir;
  const std::vector<models::Track> tracks{full_track(), full_track(), full_track()};
  const std::vector<CueList> cues{{0, three_cues()}};
  ASSERT_TRUE(TraktorExporter(ExportOptions{}).export_tracks(tracks, cues, dir / "c.nml"));
  const auto doc = read_xml(dir / "c.nml");
  // ENTRIES comes from the length of the track list, whereas an ENTRY is written for each pair of
  // track and cue list: three tracks and one cue list give 3 and 1.
  EXPECT_EQ(elements(doc, "COLLECTION")[0].attr("ENTRIES"), "3");
  // Depth 2, with the root at 0, selects the entries right under COLLECTION and leaves out ENTRY
  // elements inside playlists.
  EXPECT_EQ(elements(doc, "ENTRY", 2).size(), 1u);
}

TEST(TraktorExporter, TextsXmlCannotHoldBecomeReplacementCharacters) {
  TempDir dir;
  models::Track t = track("/m/caf\xC3\xA9 \"<&>'.mp3", "Bell\x07 \x01tab here", "bad \xFF\xFE utf8");
  // The length of 10 is given so that the text runs on past its zero byte.
  t.genre = std::string("nul\0inside", 10);
  const std::vector<models::Track> tracks{t};
  // The cue brings a line break, a control byte and a colour that is not hex. They are covered by
  // the schema check, which needs a well-formed file.
  const std::vector<CueList> cues{{0, {cue(1.0, "hot_cue", 2, "line\nbreak\x1F", "#zz")}}};
  ASSERT_TRUE(TraktorExporter(ExportOptions{}).export_tracks(tracks, cues, dir / "x.nml"));
  EXPECT_EQ(schema_problem(dir / "x.nml", "traktor_nml.xsd"), std::nullopt);
  const auto doc = read_xml(dir / "x.nml");
  const auto entry = elements(doc, "ENTRY")[0];
  // EF BF BD is U+FFFD in UTF-8. It replaces each control byte that XML 1.0 forbids, and in the
  // artist each of the two bytes that are not valid UTF-8 gets its own.
  EXPECT_EQ(entry.attr("TITLE"), "Bell\xEF\xBF\xBD \xEF\xBF\xBDtab here");
  EXPECT_EQ(entry.attr("ARTIST"), "bad \xEF\xBF\xBD\xEF\xBF\xBD utf8");
  // Quotes, angle brackets and the ampersand are legal once escaped, so they come back unchanged
  // instead of being replaced.
  EXPECT_EQ(elements(doc, "LOCATION")[0].attr("FILE"), "caf\xC3\xA9 \"<&>'.mp3");
  EXPECT_EQ(elements(doc, "INFO")[0].attr("GENRE"), "nul\xEF\xBF\xBDinside");
}

}  // namespace
}  // namespace torvex::exports::traktor
