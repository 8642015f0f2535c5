/*
 * Checks how a track's title, artist and other fields are read from an audio file's tags, and how
 * they are taken from its name when there are none. The tests write short tones, tag them through
 * ffmpeg or TagLib, and compare the fields read back. They also pin the error of each failing step
 * and the duration that ffprobe finds, so both command-line tools must be installed.
 */
#include "metadata/metadata.h"

#include <gtest/gtest.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>

#include "support/audio_files.h"
#include "support/temp_dir.h"

namespace torvex::metadata {
namespace {

namespace fs = std::filesystem;
using torvex::test::TempDir;

TEST(ParseArtistTitle, SplitsAtTheFirstSeparatorAndTrimsBothSides) {
  struct Case {
    const char* name;
    const char* artist;
    const char* title;
  };
  // Only the first " - " splits, so "A - B - C" gives "A" and "B - C". An empty side stays empty
  // and gets no default name. Without a separator the name is kept untrimmed, and a name that is
  // not UTF-8 gives both defaults.
  const Case cases[] = {
      {"Artist Name - Track Title.mp3", "Artist Name", "Track Title"},
      {"Just A Title.wav", "Unknown Artist", "Just A Title"},
      {"A - B - C.mp3", "A", "B - C"},
      {"Name - .mp3", "Name", ""},
      {" - Title.mp3", "", "Title"},
      {"  Spaced\u00a0 -  x  .flac", "Spaced", "x"},
      {"  untrimmed  .mp3", "Unknown Artist", "  untrimmed  "},
      {"Bad\xFF - Name.mp3", "Unknown Artist", "Unknown"},
  };
  for (const auto& c : cases) {
    // The folder need not exist, as only the name is looked at.
    const auto [artist, title] = parse_artist_title(fs::path("/music") / c.name);
    EXPECT_EQ(artist, c.artist) << c.name;
    EXPECT_EQ(title, c.title) << c.name;
  }
}

class MetadataTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(MetadataTest, ReadsTagsAndStreamPropertiesOfEveryCommonFormat) {
  const fs::path wav = dir_ / "source.wav";
  torvex::test::write_tone_wav(wav, 2.0, 44100);
  const torvex::test::FixtureTags tags{"Night Drive", "Kavinsky", "Outrun", "Kavinsky", "Synthwave", 2013, 4};
  for (const char* ext : {".flac", ".mp3", ".m4a"}) {
    const fs::path file = dir_ / (std::string("tagged") + ext);
    ASSERT_TRUE(torvex::test::encode_with_ffmpeg(wav, file, tags));
    auto m = extract_metadata(file);
    ASSERT_TRUE(m) << ext << ": " << m.error().to_string();
    EXPECT_EQ(m->title, "Night Drive") << ext;
    EXPECT_EQ(m->artist, "Kavinsky") << ext;
    EXPECT_EQ(m->album, "Outrun") << ext;
    EXPECT_EQ(m->album_artist, "Kavinsky") << ext;
    EXPECT_EQ(m->genre, "Synthwave") << ext;
    EXPECT_EQ(m->year, 2013u) << ext;
    EXPECT_EQ(m->track_number, 4u) << ext;
    // The codec follows the file type, so an .m4a file gives "M4A" and not the name of the audio
    // coding inside.
    EXPECT_EQ(m->codec, std::string(ext + 1) == "flac" ? "FLAC" : (std::string(ext) == ".mp3" ? "MP3" : "M4A"));
    EXPECT_EQ(m->sample_rate, 44100u) << ext;
    EXPECT_TRUE(m->bitrate.has_value()) << ext;
    // Lossy encoders pad the audio, so the length may be slightly off.
    EXPECT_NEAR(m->duration, 2.0, 0.1) << ext;
  }
}

TEST_F(MetadataTest, ATaggedFileWithoutATitleTakesItsWholeFileName) {
  const fs::path file = dir_ / "Some Artist - Some Title.wav";
  torvex::test::write_tone_wav(file, 1.0, 48000);
  {
    // The inner block closes the file before it is read back.
    TagLib::RIFF::WAV::File wav(file.c_str());
    wav.ID3v2Tag()->setArtist("Tagged Artist");
    ASSERT_TRUE(wav.save());
  }
  auto m = extract_metadata(file);
  ASSERT_TRUE(m) << m.error().to_string();
  // One tag is enough to stop the name from being split: the missing title becomes the whole name
  // without its extension, and the artist comes from the tag.
  EXPECT_EQ(m->title, "Some Artist - Some Title");
  EXPECT_EQ(m->artist, "Tagged Artist");
  EXPECT_EQ(m->album, "Unknown Album");
  EXPECT_EQ(m->codec, "WAV");
  EXPECT_EQ(m->sample_rate, 48000u);
  EXPECT_NEAR(m->duration, 1.0, 0.01);
}

TEST_F(MetadataTest, AnUntaggedFileTakesArtistAndTitleFromItsName) {
  const fs::path file = dir_ / "DJ Shadow - Midnight.wav";
  torvex::test::write_tone_wav(file, 1.5);
  auto m = extract_metadata(file);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->artist, "DJ Shadow");
  EXPECT_EQ(m->title, "Midnight");
  EXPECT_EQ(m->album, "Unknown Album");
  EXPECT_EQ(m->genre, std::nullopt);
}

TEST_F(MetadataTest, ADamagedOrMissingFileFailsWithTheStepsMessage) {
  torvex::test::write_file(dir_ / "broken.flac", "definitely not a flac stream");
  auto damaged = extract_metadata(dir_ / "broken.flac");
  ASSERT_FALSE(damaged);
  // Opening and reading are separate steps with messages of their own, so a damaged file and a
  // missing one can be told apart.
  EXPECT_EQ(damaged.error().message(), "Failed to read audio file tags");
  auto missing = extract_metadata(dir_ / "missing.mp3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to open audio file for metadata");
}

TEST_F(MetadataTest, TheFileNameFallbackProbesTheDuration) {
  const fs::path wav = dir_ / "tone.wav";
  torvex::test::write_tone_wav(wav, 3.0);
  const fs::path named = dir_ / "-Artist - Probe Me.wav";  // a name that looks like an option
  fs::copy_file(wav, named);
  const auto m = extract_from_filename(named);
  EXPECT_EQ(m.artist, "-Artist");
  EXPECT_EQ(m.title, "Probe Me");
  EXPECT_EQ(m.album, "Unknown Album");
  // The fallback takes only the duration from the audio and leaves the codec unset.
  EXPECT_EQ(m.codec, std::nullopt);
  EXPECT_NEAR(m.duration, 3.0, 0.05);
  // A missing file and one without audio both give no duration instead of 0.
  EXPECT_EQ(ffprobe_duration(dir_ / "nothing-here.wav"), std::nullopt);
  torvex::test::write_file(dir_ / "junk.mp3", "junk");
  EXPECT_EQ(ffprobe_duration(dir_ / "junk.mp3"), std::nullopt);
}

}  // namespace
}  // namespace torvex::metadata
