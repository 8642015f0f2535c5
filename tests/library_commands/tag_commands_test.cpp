// The tag commands on files made here (ffmpeg, flac, lame) and read back
// with python3-mutagen.

#include "tag_commands/tag_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/audio_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_shell.h"

namespace torvex::tag_commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Runs a mutagen snippet on the file; its standard output.
std::string mutagen(const std::string& script, const fs::path& file) {
  // The import line goes first, so a snippet can use sys and mutagen at once and finds the file in
  // sys.argv[1].
  const auto ran = test::run_program("/usr/bin/python3", {"-c", "import sys, mutagen\n" + script, file.string()});
  // This does not stop the test; after a failed run the caller goes on with whatever was printed.
  EXPECT_TRUE(ran.success()) << ran.standard_error;
  return ran.standard_output;
}

// Makes small audio files in a temporary folder, runs the tag commands on them and checks the
// outcome by reading back. Where reading through the same commands could hide a shared mistake,
// mutagen reads or prepares the file instead. fixture() is the usual first step: it writes a
// one-second tone and encodes it under the given name, whose extension also decides how the
// commands treat the file. The batch test adds a shell, because that command reports its progress
// as events.
class TagCommands : public ::testing::Test {
 protected:
  fs::path fixture(const std::string& name, const test::FixtureTags& tags = {}) {
    // The source wave keeps the full name, so t.mp3 comes from t.mp3.wav and does not clash with
    // t.flac.wav.
    const fs::path wav = dir_ / (name + ".wav");
    test::write_tone_wav(wav, 1.0);
    const fs::path out = dir_ / name;
    EXPECT_TRUE(test::encode_with_ffmpeg(wav, out, tags));
    return out;
  }

  test::TempDir dir_;
};

TEST_F(TagCommands, FormatsAreTakenFromTheExtensionAlone) {
  // None of these files exist, so the path text alone decides. Matching minds case: ".MP3" is
  // unsupported while ".mp3" below is accepted. Wav and Ogg are known by name but refused all the
  // same.
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
           {"/a/b.wav", "Wav"}, {"/a/b.ogg", "Ogg"}, {"/a/b.MP3", "Unsupported"}, {"/a/b", "Unsupported"}}) {
    EXPECT_EQ(read_track_tags(path).error(), "Unsupported format: " + name) << path;
    EXPECT_FALSE(supports_tag_writing(path)->get<bool>()) << path;
  }
  for (const char* path : {"/a/b.mp3", "/a/b.flac", "/a/b.aac", "/a/b.m4a"}) {
    EXPECT_TRUE(supports_tag_writing(path)->get<bool>()) << path;
    EXPECT_EQ(read_track_tags(path)->dump(),
              R"({"title":null,"artist":null,"album":null,"album_artist":null,"year":null,"genre":null,)"
              R"("track_number":null,"has_artwork":false})")
        << "a missing file reads as the empty record";
  }
}

TEST_F(TagCommands, NumbersAreReadAsWholeIntegers) {
  const fs::path mp3 = fixture("t.mp3", {"Song", "Artist", "Album", "", "Techno", 0, 0});
  // Puts in values the reader has to work on: "7/12" gives track 7 and "02019" gives year 2019.
  // The file is saved as ID3v2.3 because TYER is a frame of that version.
  mutagen("import mutagen.id3 as m\nt = m.ID3(sys.argv[1])\nt.add(m.TRCK(encoding=3, text='7/12'))\n"
          "t.add(m.TYER(encoding=3, text='02019'))\nt.save(v2_version=3)",
          mp3);
  const auto tags = *read_track_tags(mp3.string());
  EXPECT_EQ(tags["title"], "Song");
  EXPECT_EQ(tags["genre"], "Techno");
  EXPECT_EQ(tags["track_number"], 7);
  EXPECT_EQ(tags["year"], 2019);

  const fs::path flac = dir_ / "t.flac";
  test::write_tone_wav(dir_ / "f.wav", 1.0);
  // The flac tool takes the comments as raw text, so the file holds exactly "7/12" and
  // "2019-05-01".
  ASSERT_TRUE(test::run_tool("/usr/bin/flac", {"-s", "-f", "-o", flac.string(), "-T", "TRACKNUMBER=7/12", "-T",
                                               "DATE=2019-05-01", (dir_ / "f.wav").string()}));
  auto read = *read_track_tags(flac.string());
  // In FLAC the whole text must be an integer, so "7/12" is null here although the MP3 gave 7, and
  // the full date gives no year.
  EXPECT_TRUE(read["track_number"].is_null());
  EXPECT_TRUE(read["year"].is_null());
  // A leading plus sign is accepted: "+7" reads as 7.
  mutagen("f = mutagen.File(sys.argv[1])\nf['DATE'] = '2019'\nf['TRACKNUMBER'] = '+7'\nf.save()", flac);
  read = *read_track_tags(flac.string());
  EXPECT_EQ(read["year"], 2019);
  EXPECT_EQ(read["track_number"], 7);
}

TEST_F(TagCommands, AWrittenYearReadsBackInEveryWritableFormat) {
  for (const char* name : {"y.mp3", "y.flac", "y.m4a"}) {
    const fs::path file = fixture(name);
    UpdateTagsRequest request;
    request.path = file.string();
    request.year = 1997;
    request.title = "Written";
    // The cover does not exist, yet the expected answer is a success with a null error, and the
    // title and year are still written.
    request.artwork_path = (dir_ / "missing.jpg").string();
    const auto answer = *update_track_tags(request);
    EXPECT_EQ(answer.dump(), R"({"success":true,"path":")" + file.string() + R"(","error":null})");
    const auto tags = *read_track_tags(file.string());
    EXPECT_EQ(tags["year"], 1997) << name;
    EXPECT_EQ(tags["title"], "Written") << name;
    const std::string seen = mutagen(
        "f = mutagen.File(sys.argv[1])\n"
        "t = f.tags\n"
        "print(str(t['TDRC'].text[0]) if 'TDRC' in t else (t['DATE'][0] if 'DATE' in t else t['\\xa9day'][0]))",
        file);
    // The newline comes from Python's print.
    EXPECT_EQ(seen, "1997\n") << name;
  }
}

TEST_F(TagCommands, ArtworkIsSeenInEachContainer) {
  const fs::path cover = dir_ / "cover.jpg";
  {
    const auto jpeg = test::test_jpeg(32, 32);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a command reads the cover.
    std::ofstream(cover, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                  static_cast<std::streamsize>(jpeg.size()));
  }
  for (const char* name : {"a.mp3", "a.flac", "a.m4a"}) {
    const fs::path file = fixture(name);
    // Checked before the update, so that the true below can only come from the artwork just
    // written.
    EXPECT_FALSE((*read_track_tags(file.string()))["has_artwork"].get<bool>()) << name;
    UpdateTagsRequest request;
    request.path = file.string();
    request.artwork_path = cover.string();
    ASSERT_TRUE((*update_track_tags(request))["success"].get<bool>()) << name;
    EXPECT_TRUE((*read_track_tags(file.string()))["has_artwork"].get<bool>()) << name;
  }
}

TEST_F(TagCommands, FailedWritesAreAnsweredNotRefused) {
  // The files do not exist. The command still returns a value, with success false and the reason
  // in error; the prefix shows that MP3 fails at writing and the other two at reading.
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"gone.mp3", "Failed to write MP3 tags"},
           {"gone.flac", "Failed to read FLAC tags"},
           {"gone.m4a", "Failed to read M4A tags"}}) {
    UpdateTagsRequest request;
    request.path = (dir_ / name).string();
    request.title = "x";
    const auto answer = *update_track_tags(request);
    EXPECT_FALSE(answer["success"].get<bool>());
    EXPECT_EQ(answer["error"].get<std::string>().rfind(text, 0), 0u) << answer.dump();
    // Without the title the request holds no change, so even a missing file is answered with
    // success.
    request.title.reset();
    EXPECT_TRUE((*update_track_tags(request))["success"].get<bool>()) << "nothing to write touches nothing";
  }
}

TEST_F(TagCommands, ABatchReportsEachFileInOrder) {
  test::TestShell shell;
  BatchUpdateTagsRequest empty;
  EXPECT_EQ(batch_update_tags(shell, empty)->dump(), R"({"total":0,"successful":0,"failed":0,"results":[]})");
  // An empty batch sends no progress events.
  EXPECT_TRUE(shell.events().empty());

  // Three paths in a fixed order: an MP3, a wave that was never made, and a FLAC. The apply flags
  // pick the fields, here the genre, and the year with a null value.
  auto request = read_batch_update_tags_request(
      R"({"track_paths":[")" + fixture("1.mp3").string() + R"(",")" + (dir_ / "2.wav").string() + R"(",")" +
      fixture("3.flac").string() +
      R"("],"updates":{"genre":"Dub","year":null,"apply_title":false,"apply_artist":false,"apply_album":false,)"
      R"("apply_album_artist":false,"apply_year":true,"apply_genre":true,"apply_track_number":false}})");
  ASSERT_TRUE(request) << request.error();
  const auto answer = *batch_update_tags(shell, *request);
  EXPECT_EQ(answer["total"], 3);
  EXPECT_EQ(answer["successful"], 2);
  EXPECT_EQ(answer["failed"], 1);
  // The wave is refused for its format, not for being absent.
  EXPECT_EQ(answer["results"][1]["error"], "Tag writing not supported for format: Wav");
  // The third file carries the new genre, so a failure in the middle does not stop the batch.
  EXPECT_EQ((*read_track_tags(request->track_paths[2]))["genre"], "Dub");
  const auto events = shell.payloads("batch_tag_write_progress");
  ASSERT_EQ(events.size(), 3u);
  // The share of files done after each one: 1/3, 2/3 and 3/3 as percentages. The failed file
  // counts as done.
  const double expected[] = {33.33, 66.67, 100.0};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]["current"], i + 1);
    EXPECT_NEAR(events[i]["progress"].get<double>(), expected[i], 0.01);
    EXPECT_EQ(events[i].begin().key(), "current");
  }
  // The counts are running totals: the failure shows in the second event, the second success in
  // the third.
  EXPECT_EQ(events[1]["failed"], 1);
  EXPECT_EQ(events[2]["successful"], 2);
}

TEST(TagRequestReaders, RefuseWhatTheShellMustRefuse) {
  // The path is required. The next lines refuse a year too large for a signed 32-bit integer
  // (3000000000 against 2147483647) and a negative track number.
  EXPECT_FALSE(read_update_tags_request(R"({"title":"x"})"));
  EXPECT_FALSE(read_update_tags_request(R"({"path":"a.mp3","year":3000000000})"));
  EXPECT_FALSE(read_update_tags_request(R"({"path":"a.mp3","track_number":-1})"));
  // One apply flag is not enough; the others may not be left out.
  EXPECT_FALSE(read_batch_update_tags_request(R"({"track_paths":[],"updates":{"apply_title":true}})"));
  // A null title reads like an absent one, and the unknown field is ignored.
  auto ok = read_update_tags_request(R"({"path":"a.mp3","title":null,"other":1})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok->title);
}

}  // namespace
}  // namespace torvex::tag_commands
