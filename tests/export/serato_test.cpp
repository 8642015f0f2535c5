/*
 * Checks the binary crate files that SeratoExporter writes. A crate is a run of fields, each a
 * four-character tag, a big-endian length and its content, and fields may nest. The helpers here
 * build the expected bytes independently of the exporter, and read_crate decodes a written file to
 * JSON for a second view. The playlist tests also cover which playlists get a file, how its name
 * is formed and what remains after a failure.
 */
#include "serato/serato.h"

#include <gtest/gtest.h>

#include "export/export_readers.h"
#include "foundation/log.h"

namespace torvex::exports::serato {
namespace {

using nlohmann::json;
using test::playlist;
using test::read_crate;
using test::TempDir;
using test::track;

// Most significant byte first, so 28 becomes 00 00 00 1C. Each shifted value is cut to a single
// byte.
std::string be32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>(v & 0xFF)};
}

// The length covers the content alone, not the eight bytes of tag and length. A nested field
// counts whole: the ptrk of /a.mp3 takes 4 + 4 + 6 = 14 bytes, and the otrk around it 22.
std::string field(const std::string& tag, const std::string& content) { return tag + be32(static_cast<std::uint32_t>(content.size())) + content; }

// The crate written out by hand from the field table.
std::string expected_crate(const std::vector<std::string>& paths) {
  std::string columns;
  for (const auto& [name, width] : std::vector<std::pair<std::string, int>>{
           {"song", 200}, {"artist", 150}, {"album", 150}, {"bpm", 60}, {"key", 60}, {"length", 80}}) {
    // A width is two bytes, high byte first: 200 is 00 C8. The six columns come to 135 bytes,
    // since each needs 18 plus its name and the names add up to 27.
    columns += field("tvcn", name) + field("tvcw", std::string{static_cast<char>(width >> 8), static_cast<char>(width & 0xFF)});
  }
  std::string out = field("vrsn", "1.0/Serato ScratchLive Crate") + field("ovct", columns);
  for (const auto& p : paths) out += field("otrk", field("ptrk", p));
  return out;
}

const json kColumns = json::parse(R"([["song",200],["artist",150],["album",150],["bpm",60],["key",60],["length",80]])");

TEST(SeratoExporter, AllTracksCrateOfTwoPathsIs226Bytes) {
  TempDir dir;
  ExportOptions unnamed;
  unnamed.library_name.reset();
  const std::vector<models::Track> tracks{track("/a.mp3", "A", "X"), track("/b/c.flac", "B", "Y")};
  ASSERT_TRUE(SeratoExporter(unnamed).export_tracks(tracks, {}, dir.path()));
  const auto file = dir / "Torvex DJ - All Tracks.crate";
  const std::string bytes = test::file_bytes(file);
  // The version field is 8 + 28 = 36 bytes and the column field 8 + 135 = 143, which makes 179.
  // The two tracks add 16 + 6 and 16 + 9.
  EXPECT_EQ(bytes.size(), 226u);
  EXPECT_EQ(bytes, expected_crate({"/a.mp3", "/b/c.flac"}));
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  EXPECT_EQ(bytes.substr(0, 8), std::string("vrsn\0\0\0\x1C", 8));
  EXPECT_EQ(read_crate(file), (json{{"version", "1.0/Serato ScratchLive Crate"}, {"columns", kColumns},
                                    {"tracks", {"/a.mp3", "/b/c.flac"}}}));
}

TEST(SeratoExporter, AnEmptyCrateIs179BytesAndTakesTheLibraryName) {
  TempDir dir;
  // Given a file path, the exporter creates the parent folder and puts the crate there under the
  // library name. file.txt itself is never made.
  ASSERT_TRUE(SeratoExporter(ExportOptions{}).export_tracks({}, {}, dir / "missing" / "file.txt"));
  const auto file = dir / "missing" / "Torvex DJ Export.crate";
  EXPECT_EQ(test::file_bytes(file).size(), 179u);
  EXPECT_EQ(read_crate(file)["tracks"], json::array());
  EXPECT_EQ(test::folder_names(dir / "missing"), (std::set<std::string>{"Torvex DJ Export.crate"}));
}

TEST(SeratoExporter, PlaylistCratesWithWarningsForTheSkippedOnes) {
  TempDir dir;
  const std::vector<models::Track> tracks{track("/m/Bj\xC3\xB6rk \xE2\x80\x94 J\xC3\xB3ga.mp3", "J", "B"), track("/m/2.mp3", "T", "A")};
  const std::vector<models::Playlist> lists{playlist("Same"), playlist("Smart", true), playlist("Empty"),
                                            playlist("Same"), playlist("No members list")};
  // With two tracks, 5 and -2 name nothing, so the third playlist counts as empty. The fifth has
  // no member list and is passed over without a warning.
  const std::vector<PlaylistMembers> members{{1, {0}}, {2, {0}}, {3, {5, -2}}, {4, {1, 0, 1}}};
  std::vector<std::string> warnings;
  foundation::set_log_sink([&](std::string_view l) { warnings.emplace_back(l); });
  auto r = SeratoExporter(ExportOptions{}).export_playlists(tracks, {}, lists, members, dir.path());
  // The sink holds a reference to the local warnings, so it is removed before an assertion can
  // leave the test.
  foundation::set_log_sink({});
  ASSERT_TRUE(r);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Warning: Skipping smart playlist 'Smart' - Serato smart crates require different format",
                          "Warning: Playlist 'Empty' has no tracks, skipping"}));
  // Both playlists called Same map to one file name, and the later one wins. Its tracks keep the
  // member order 1, 0, 1, repeats included.
  EXPECT_EQ(test::folder_names(dir.path()), (std::set<std::string>{"Same.crate"}));
  const json crate = read_crate(dir / "Same.crate");
  EXPECT_EQ(crate["tracks"], (json{"/m/2.mp3", "/m/Bj\xC3\xB6rk \xE2\x80\x94 J\xC3\xB3ga.mp3", "/m/2.mp3"}));
  // The ptrk length counts bytes: 23 bytes for 19 characters.
  const std::string bytes = test::file_bytes(dir / "Same.crate");
  EXPECT_NE(bytes.find("ptrk" + be32(23) + "/m/Bj\xC3\xB6rk"), std::string::npos);
}

TEST(SeratoExporter, CrateNamesStayInsideTheFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "crates");
  const std::vector<models::Track> tracks{track("/a.mp3", "A", "X")};
  // A slash or a zero byte becomes a dash, while dots and colons stay. The last name is 249 bytes,
  // which with .crate makes 255, the usual limit for a file name on Linux.
  const std::vector<models::Playlist> lists{playlist("../x"), playlist("AC/DC: Live"), playlist(std::string("nul\0x", 5)),
                                            playlist(std::string(249, 'n'))};
  const std::vector<PlaylistMembers> members{{1, {0}}, {2, {0}}, {3, {0}}, {4, {0}}};
  ASSERT_TRUE(SeratoExporter(ExportOptions{}).export_playlists(tracks, {}, lists, members, dir / "crates"));
  EXPECT_EQ(test::folder_names(dir / "crates"),
            (std::set<std::string>{"..-x.crate", "AC-DC: Live.crate", "nul-x.crate", std::string(249, 'n') + ".crate"}));
  // Had the slash in ../x survived, a crate would have appeared here, beside the folder.
  EXPECT_EQ(test::folder_names(dir.path()), (std::set<std::string>{"crates"}));
}

TEST(SeratoExporter, ANameTooLongForTheFileSystemIsTheCreateError) {
  TempDir dir;
  const std::vector<models::Track> tracks{track("/a.mp3", "A", "X")};
  // 300 characters and the suffix make 306 bytes, so creating the file fails. The system's reason
  // is kept as the cause below the exporter's own message.
  const std::string name(300, 'n');
  const std::vector<models::Playlist> lists{playlist("first"), playlist(name), playlist("last")};
  const std::vector<PlaylistMembers> members{{1, {0}}, {2, {0}}, {3, {0}}};
  auto r = SeratoExporter(ExportOptions{}).export_playlists(tracks, {}, lists, members, dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to create crate file: \"" + (dir / (name + ".crate")).string() + "\"");
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), "File name too long (os error 36)");
  // The crate before the failure stays; nothing after it is written.
  EXPECT_EQ(test::folder_names(dir.path()), (std::set<std::string>{"first.crate"}));
}

}  // namespace
}  // namespace torvex::exports::serato
