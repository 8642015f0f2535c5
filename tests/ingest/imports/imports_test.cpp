/*
 * Covers the way from a folder to library rows: which names count as audio, what a scan finds, and
 * what importing one file or a batch writes. The scans work on folder trees with links, loops,
 * locked folders and names in broken encodings. The import tests share a fixture with a real
 * database and artwork cache in a temporary folder, and check both the returned track and what was
 * stored. Refused files must leave the library empty, and the error must tell a bad file from a
 * failing database.
 */
#include "imports/imports.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/wavfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "support/audio_files.h"
#include "support/temp_dir.h"

namespace torvex::imports {
namespace {

namespace fs = std::filesystem;
using torvex::test::TempDir;

TEST(IsAudioFile, AcceptsTheEightExtensionsInAnyCase) {
  for (const char* yes : {"Song.MP3", "song.Flac", "a.opus", "x.m4a", "x.aac", "x.ogg", "x.wav", "x.wma"}) {
    EXPECT_TRUE(is_audio_file(yes)) << yes;
  }
  // ".mp3" is a hidden name without an extension, "song." has an empty one, and in "song.mp3.txt"
  // only the last part counts. The last name holds a byte that is not valid UTF-8.
  for (const char* no : {"song.mp4", "song.aiff", "nodot", ".mp3", "song.", "song.mp3.txt", "bad.\xFFmp3"}) {
    EXPECT_FALSE(is_audio_file(no)) << no;
  }
}

TEST(ScanDirectory, WalksSubfoldersAndLinksAndSkipsWhatItCannotRead) {
  TempDir dir;
  fs::create_directories(dir / "lib" / "a" / "b");
  fs::create_directories(dir / "elsewhere");
  torvex::test::write_file(dir / "lib" / "one.mp3", "x");
  torvex::test::write_file(dir / "lib" / "notes.txt", "x");
  torvex::test::write_file(dir / "lib" / "a" / "b" / "deep.FLAC", "x");
  torvex::test::write_file(dir / "lib" / ".hidden.wav", "x");
  torvex::test::write_file(dir / "elsewhere" / "linked.ogg", "x");
  // Files behind a linked folder are listed under the link's path, not under the folder it points
  // to.
  fs::create_directory_symlink(dir / "elsewhere", dir / "lib" / "link-to-folder");
  // A walk that did not notice the way back would list the same files again at ever deeper paths.
  fs::create_directory_symlink(dir / "lib", dir / "lib" / "a" / "loop");  // back up: a loop
  fs::create_symlink(dir / "missing.mp3", dir / "lib" / "broken.mp3");
  fs::create_directory(dir / "lib" / "song.mp3");  // a folder with an audio name

  auto found = scan_directory(dir / "lib");
  std::vector<std::string> rel;
  for (const auto& p : found) rel.push_back(p.lexically_relative(dir / "lib").string());
  // The file system gives entries in no fixed order, so the paths are sorted before they are
  // compared.
  std::sort(rel.begin(), rel.end());
  EXPECT_EQ(rel, (std::vector<std::string>{".hidden.wav", "a/b/deep.FLAC", "link-to-folder/linked.ogg", "one.mp3"}));

  // A missing folder is an empty result, not an error, and a path to a single file is scanned as
  // just that file.
  EXPECT_TRUE(scan_directory(dir / "no-such-folder").empty());
  EXPECT_EQ(scan_directory(dir / "lib" / "one.mp3"), std::vector<fs::path>{dir / "lib" / "one.mp3"});
  EXPECT_TRUE(scan_directory(dir / "lib" / "notes.txt").empty());
}

TEST(ScanDirectory, AnUnreadableSubfolderDoesNotStopTheScan) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  TempDir dir;
  fs::create_directories(dir / "lib" / "locked");
  torvex::test::write_file(dir / "lib" / "locked" / "hidden.mp3", "x");
  torvex::test::write_file(dir / "lib" / "open.mp3", "x");
  fs::permissions(dir / "lib" / "locked", fs::perms::none);
  const auto found = scan_directory(dir / "lib");
  // Gives the rights back before the check, so the folder can be opened again when the temporary
  // folder is removed.
  fs::permissions(dir / "lib" / "locked", fs::perms::owner_all);
  EXPECT_EQ(found, std::vector<fs::path>{dir / "lib" / "open.mp3"});
}

TEST(ScanFolder, CountsAndSkipsAudioFilesWhosePathIsNotUtf8) {
  TempDir dir;
  // The byte E9 alone is not valid UTF-8, while C3 A9 is the same letter encoded properly. The
  // file system must accept such raw bytes in names, as those of Linux commonly do.
  fs::create_directories(dir / "lib" / "caf\xE9");
  torvex::test::write_file(dir / "lib" / "good.mp3", "x");
  torvex::test::write_file(dir / "lib" / "caf\xE9.mp3", "x");          // Latin-1 file name
  torvex::test::write_file(dir / "lib" / "caf\xE9" / "in.flac", "x");  // Latin-1 folder name
  torvex::test::write_file(dir / "lib" / "notes\xE9.txt", "x");        // not audio: not counted
  torvex::test::write_file(dir / "lib" / "caf\xC3\xA9.wav", "x");      // valid UTF-8

  const FolderScan scan = scan_folder(dir / "lib");
  std::vector<std::string> rel;
  for (const auto& p : scan.files) rel.push_back(p.lexically_relative(dir / "lib").string());
  std::sort(rel.begin(), rel.end());
  EXPECT_EQ(rel, (std::vector<std::string>{"caf\xC3\xA9.wav", "good.mp3"}));
  // The whole path is judged: "in.flac" has a good name but lies in a folder with a bad one, so it
  // is the second file counted.
  EXPECT_EQ(scan.skipped_not_utf8, 2u);
  EXPECT_EQ(scan_directory(dir / "lib").size(), 2u);

  const FolderScan one = scan_folder(dir / "lib" / "caf\xE9.mp3");
  EXPECT_TRUE(one.files.empty());
  EXPECT_EQ(one.skipped_not_utf8, 1u);
}

// Gives each test its own database and artwork cache in a fresh folder. Both are opened by calls
// that can fail, so they sit in optionals until SetUp has filled them; a failed ASSERT there keeps
// the test body from running.
class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = database::Database::open(dir_ / "music_library.db");
    ASSERT_TRUE(db) << db.error().to_string();
    db_.emplace(std::move(db).value());
    auto cache = album_art::AlbumArtManager::create(dir_.path());
    ASSERT_TRUE(cache);
    cache_.emplace(std::move(cache).value());
  }

  // A WAV file carrying an ID3v2 tag with a title and the given cover.
  fs::path wav_with_cover(const std::string& name, const std::vector<unsigned char>& jpeg) {
    const fs::path path = dir_ / name;
    torvex::test::write_tone_wav(path, 1.0);
    TagLib::RIFF::WAV::File wav(path.c_str());
    // The title is the file name with its extension, so files made with different names differ in
    // their tags even when they share a picture.
    wav.ID3v2Tag()->setTitle(name);
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;  // the tag owns it
    frame->setMimeType("image/jpeg");
    frame->setPicture(
        TagLib::ByteVector(reinterpret_cast<const char*>(jpeg.data()), static_cast<unsigned int>(jpeg.size())));
    wav.ID3v2Tag()->addFrame(frame);
    EXPECT_TRUE(wav.save());
    return path;
  }

  // Declared first and so destroyed last: the database and the cache are gone before their folder
  // is removed.
  TempDir dir_;
  std::optional<database::Database> db_;
  std::optional<album_art::AlbumArtManager> cache_;
};

TEST_F(ImportTest, AnUntaggedFileImportsWithItsNameSizeAndDuration) {
  const fs::path path = dir_ / "Artist Name - Track Title.wav";
  torvex::test::write_tone_wav(path, 2.0);
  auto track = import_file(path.string(), *db_, &*cache_);
  ASSERT_TRUE(track) << track.error().to_string();
  ASSERT_TRUE(track->id);
  EXPECT_EQ(track->artist, "Artist Name");
  EXPECT_EQ(track->title, "Track Title");
  EXPECT_EQ(track->album, "Unknown Album");
  EXPECT_EQ(track->codec, "WAV");
  EXPECT_NEAR(track->duration, 2.0, 0.01);
  EXPECT_EQ(track->file_size, static_cast<std::int64_t>(fs::file_size(path)));
  // A cache was passed, but the file carries no picture, so there is no path to store.
  EXPECT_EQ(track->artwork_path, std::nullopt);
  EXPECT_EQ(track->play_count, 0);
  EXPECT_TRUE(track->added_at.ends_with("+00:00"));
  // The stored row must equal the returned track in full, not just in the fields checked above.
  EXPECT_EQ(*db_->get_track(*track->id), *track);

  auto again = import_file(path.string(), *db_, &*cache_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "Track already exists in library");
}

// Sun AU audio: a 24-byte header and big-endian 16-bit samples of a quiet
// 440 Hz tone, mono at 8000 Hz.
std::string au_tone(double seconds) {
  // Two seconds give 16000 frames and, at two bytes each, 32000 bytes of data.
  const auto frames = static_cast<std::uint32_t>(seconds * 8000);
  std::string out = ".snd";
  auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  };
  // These five numbers and the four letters before them make up the 24 bytes of the header.
  be32(24);          // header size
  be32(frames * 2);  // data size
  be32(3);           // 16-bit linear PCM
  be32(8000);
  be32(1);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265358979 * 440 * i / 8000.0));
    // The high byte goes first. The sample is made unsigned before the shift, so negative values
    // keep their bit pattern.
    out += static_cast<char>((static_cast<std::uint16_t>(v) >> 8) & 0xff);
    out += static_cast<char>(static_cast<std::uint16_t>(v) & 0xff);
  }
  return out;
}

TEST_F(ImportTest, AFileWhoseTagsCannotBeReadStillImportsFromItsName) {
  // Audio of a format the tag reader does not know, under a FLAC name: the
  // tag reader fails; the audio decoder, which goes by the content, plays it.
  const fs::path path = dir_ / "Broken Artist - Broken Song.flac";
  torvex::test::write_file(path, au_tone(2.0));
  testing::internal::CaptureStderr();
  auto track = import_file(path.string(), *db_, &*cache_);
  // Ends the capture before the first ASSERT. If the test returned with it still running, the next
  // test to start one would abort.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(track) << track.error().to_string();
  EXPECT_EQ(track->artist, "Broken Artist");
  EXPECT_EQ(track->title, "Broken Song");
  // The file name says nothing reliable about the format, so the fallback leaves the codec open.
  EXPECT_EQ(track->codec, std::nullopt);
  EXPECT_NEAR(track->duration, 2.0, 0.01) << "the probe's duration";
  EXPECT_NE(
      err.find("Metadata extraction failed for " + path.string() + ": Failed to read audio file tags, using filename"),
      std::string::npos)
      << err;
}

TEST_F(ImportTest, AFileWithoutDecodableAudioIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::string content;
  };
  // A WAV header whose data chunk holds no sample.
  std::string empty_wav = "RIFF";
  // Little-endian numbers. 36 is the size of what follows with no samples: 4 for "WAVE", 24 for
  // the format chunk and 8 for the data chunk's header.
  for (int b : {36, 0, 0, 0}) empty_wav += static_cast<char>(b);
  empty_wav += "WAVEfmt ";
  // A 16-byte format chunk: PCM, 2 channels, 48000 Hz (bb80), 192000 bytes per second (2ee00), 4
  // bytes per frame and 16 bits per sample.
  for (int b : {16, 0, 0, 0, 1, 0, 2, 0, 0x80, 0xbb, 0, 0, 0, 0xee, 0x02, 0, 4, 0, 16, 0}) {
    empty_wav += static_cast<char>(b);
  }
  empty_wav += "data";
  // The data chunk's size field, which is 0.
  empty_wav.append(4, '\0');
  const Case cases[] = {
      {"Notes - Text.mp3", "these are my set notes, not a song\n"},
      {"Empty - File.wav", ""},
      {"Header - Only.wav", empty_wav},
  };
  for (const Case& c : cases) {
    const fs::path path = dir_ / c.name;
    torvex::test::write_file(path, c.content);
    auto r = import_file(path.string(), *db_, &*cache_);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), kNoDecodableAudio) << c.name;
    // The decoder's reason follows.
    EXPECT_GT(r.error().to_string().size(), kNoDecodableAudio.size() + 2) << c.name;
    EXPECT_FALSE(r.error().database_failure()) << c.name;
  }
  EXPECT_TRUE(db_->get_all_tracks()->empty());
  // The folder must already exist, made when the cache was created, or this call would throw.
  EXPECT_TRUE(fs::is_empty(dir_ / "album_art" / "originals")) << "no artwork step either";
}

// One accepted extension per case: each import of a damaged file may ask
// ffprobe for the duration, so the extensions run as tests of their own.
class DamagedImportTest : public ImportTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedImportTest, FilesAreRefusedOrFallBackToTheirNames) {
  // Random bytes, and real headers followed by garbage: neither the tag
  // reader nor the decoder may crash. A file in which the decoder finds no
  // sound is refused with nothing written; one in which it finds some (the
  // MPEG decoder takes random bytes for frames) imports, its tags or its
  // name filling the fields.
  const std::string ext = GetParam();
  // The fixed seed repeats the same bytes on each run, but the standard leaves the distribution's
  // method open, so another library may give other bytes. The checks therefore hold for either
  // outcome of a file.
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> byte(0, 255);
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, at which a plain C string would end. The last text is split
  // because the f of "ftyp" would be read as part of the hex escape. The sizes mislead too: 7f 7f
  // claims a tag of 127 * 128 + 127 = 16383 bytes where only 4096 follow.
  const std::string headers[] = {""s,
                                 "ID3\x04\x00\x00\x00\x00\x7f\x7f"s,
                                 "fLaC"s,
                                 "OggS"s,
                                 "RIFF\xff\xff\xff\xffWAVE"s,
                                 "\x00\x00\x00\x20"
                                 "ftypM4A "s};
  int n = 0;
  std::size_t imported = 0;
  for (const std::string& header : headers) {
    std::string junk = header;
    for (int i = 0; i < 4096; ++i) junk += static_cast<char>(byte(gen));
    // The counter gives each file a path of its own, as a path already in the library would be
    // refused for that reason.
    const fs::path path = dir_ / ("Junk Artist - Junk " + std::to_string(n++) + "." + ext);
    torvex::test::write_file(path, junk);
    testing::internal::CaptureStderr();
    auto track = import_file(path.string(), *db_, &*cache_);
    // Ends this round's capture and drops the text; the next round could not start one otherwise.
    testing::internal::GetCapturedStderr();
    if (!track) {
      EXPECT_EQ(track.error().message(), kNoDecodableAudio) << path << ": " << track.error().to_string();
      EXPECT_FALSE(db_->track_exists(path.string()).value()) << path;
      continue;
    }
    ++imported;
    // A readable (if damaged) tag gives its own values; no tag, the name's.
    EXPECT_TRUE(track->artist == "Junk Artist" || track->artist == "Unknown Artist") << path;
  }
  // Counts the rows against the successes, so a refused file that still left a row would show.
  EXPECT_EQ(db_->get_all_tracks()->size(), imported);
}

// The same eight extensions as in the IsAudioFile test; a newly accepted one belongs in both
// lists.
INSTANTIATE_TEST_SUITE_P(EveryAcceptedType, DamagedImportTest,
                         ::testing::Values("mp3", "m4a", "aac", "ogg", "wav", "wma", "flac", "opus"));

TEST_F(ImportTest, AMissingFileFailsBeforeAnythingIsWritten) {
  auto r = import_file((dir_ / "gone.mp3").string(), *db_, &*cache_);
  ASSERT_FALSE(r);
  // The system's own error comes through unwrapped, with no word about tags or decoding.
  EXPECT_EQ(r.error().to_string(), "No such file or directory (os error 2)");
  EXPECT_TRUE(db_->get_all_tracks()->empty());
}

TEST_F(ImportTest, APathThatIsNotUtf8IsRefusedBeforeAnythingIsRead) {
  const fs::path path = dir_ / "Caf\xE9 - Song.wav";
  torvex::test::write_tone_wav(path, 0.5);
  auto r = import_file(path.string(), *db_, &*cache_);
  ASSERT_FALSE(r);
  // The bad byte appears as one replacement character, which keeps the message itself valid UTF-8.
  EXPECT_EQ(r.error().to_string(), "path is not valid UTF-8: " + (dir_ / "Caf\uFFFD - Song.wav").string());
  EXPECT_FALSE(r.error().database_failure());
  EXPECT_TRUE(db_->get_all_tracks()->empty());

  // A batch reports it and goes on.
  const fs::path ok = dir_ / "Good - Song.wav";
  torvex::test::write_tone_wav(ok, 0.5);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto tracks = import_files({path.string(), ok.string()}, *db_, nullptr);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].path, ok.string());
  EXPECT_NE(err.find("path is not valid UTF-8: "), std::string::npos) << err;
  EXPECT_EQ(db_->get_all_tracks()->size(), 1u);
}

TEST_F(ImportTest, ALibraryThatRefusesTheWriteIsADatabaseFailure) {
  const fs::path path = dir_ / "Locked - Out.wav";
  torvex::test::write_tone_wav(path, 0.5);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "music_library.db").c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once on a second connection, so the import's own write
  // finds the database locked.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto r = import_file(path.string(), *db_, nullptr);
  // Frees the lock and closes the connection before any ASSERT can leave the test.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "database is locked");
  EXPECT_TRUE(r.error().database_failure());
  // For contrast, a missing file is the file's own failure and does not count against the
  // database.
  EXPECT_FALSE(import_file((dir_ / "gone.wav").string(), *db_, nullptr).error().database_failure());
}

TEST_F(ImportTest, ASharedPictureIsCachedOnceAndCountedTwice) {
  // Both files carry the very same picture bytes, so they must share one hash, one cached image
  // and one row with a reference for each track.
  const auto jpeg = torvex::test::test_jpeg(300, 200, 40);
  auto a = import_file(wav_with_cover("a.wav", jpeg).string(), *db_, &*cache_);
  auto b = import_file(wav_with_cover("b.wav", jpeg).string(), *db_, &*cache_);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->artwork_path && b->artwork_path);
  EXPECT_EQ(*a->artwork_path, *b->artwork_path);
  // The track stores the path of the medium thumbnail, while the row keeps the width of the
  // picture itself, 300.
  EXPECT_NE(a->artwork_path->find("/album_art/thumbs/medium/"), std::string::npos);
  EXPECT_EQ(db_->get_track(*a->id)->artwork_path, a->artwork_path);
  const auto hashes = *db_->get_all_art_hashes();
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ((*db_->get_album_art_by_hash(hashes[0]))->reference_count, 2);
  EXPECT_EQ((*db_->get_album_art_by_hash(hashes[0]))->width, 300u);
  EXPECT_EQ(cache_->get_cache_stats()->total_images, 1u);
}

TEST_F(ImportTest, WithoutACacheNoArtworkIsKept) {
  auto t = import_file(wav_with_cover("c.wav", torvex::test::test_jpeg(50, 50)).string(), *db_, nullptr);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->artwork_path, std::nullopt);
  // Without a cache the picture is passed over entirely: no path on the track and no artwork row.
  EXPECT_TRUE(db_->get_all_art_hashes()->empty());
}

TEST_F(ImportTest, ABatchReportsEachFileAndGoesOnPastFailures) {
  const fs::path ok = dir_ / "Good - One.wav";
  torvex::test::write_tone_wav(ok, 0.5);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The good file is listed twice, so the third entry fails as a duplicate of the first within the
  // same batch.
  const auto tracks = import_files({ok.string(), (dir_ / "missing.wav").string(), ok.string()}, *db_, nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].title, "One");
  EXPECT_NE(out.find("Importing 1/3: " + ok.string()), std::string::npos);
  // The number counts the files tried, not those imported: this one fails and is still announced
  // as 3 of 3.
  EXPECT_NE(out.find("Importing 3/3: "), std::string::npos);
  EXPECT_NE(
      err.find("Failed to import " + (dir_ / "missing.wav").string() + ": No such file or directory (os error 2)"),
      std::string::npos);
  EXPECT_NE(err.find("Failed to import " + ok.string() + ": Track already exists in library"), std::string::npos);
}

}  // namespace
}  // namespace torvex::imports
