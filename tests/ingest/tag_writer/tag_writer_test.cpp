/*
 * Writes tags into real audio files and reads them back with ffprobe, mutagen and metaflac, so the
 * writer is not judged by its own reading. Most tests make a fixture with old tags through ffmpeg,
 * apply a TagUpdates and look at the outcome from outside. The failure tests compare SHA-256 sums
 * and directory listings: a write must leave either the old file or the complete new one, and an
 * ordinary failure must leave no working copy behind. The tools are called by fixed paths under
 * /usr/bin and must be installed there.
 */
#include "tag_writer/tag_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ascii.h"
#include "foundation/sha256.h"
#include "process_runner/process_runner.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"

namespace torvex::tag_writer {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs a tool and returns its standard output. A failed run is recorded as a test failure without
// stopping the test; if the tool could not be run at all the result is empty, and the JSON helpers
// then throw while parsing it.
std::string capture(const std::string& program, std::vector<std::string> args) {
  process_runner::Command command;
  command.program = program;
  command.arguments = std::move(args);
  command.time_limit = std::chrono::seconds(60);
  command.standard_output.capture = true;
  command.standard_error.capture = true;
  auto ran = process_runner::run(command);
  EXPECT_TRUE(ran && ran->success()) << program << ": " << (ran ? ran->standard_error : ran.error().to_string());
  return ran ? ran->standard_output : std::string();
}

// The tags as ffprobe sees them (keys lower-cased).
nlohmann::json ffprobe_tags(const fs::path& file) {
  const auto out = capture("/usr/bin/ffprobe", {"-v", "error", "-print_format", "json", "-show_format", file.string()});
  // A file without tags has no "tags" entry in the output, so an empty object takes its place.
  nlohmann::json tags = nlohmann::json::parse(out).at("format").value("tags", nlohmann::json::object());
  nlohmann::json lower = nlohmann::json::object();
  for (auto& [k, v] : tags.items()) lower[foundation::ascii_lower(k)] = v;
  return lower;
}

// Frames / atoms / comments as python3-mutagen reads them: {key: [texts]},
// plus "_version" for ID3 and "_covers" (hex of each picture's first bytes).
nlohmann::json mutagen_tags(const fs::path& file) {
  // The file path arrives as sys.argv[1]. The version attribute tells ID3 tags from the others;
  // ID3 frames are stored under their FrameID and their values turned into text, since a date
  // frame does not hold plain strings. Pictures come out in full as hex. FLAC pictures are not
  // reported, and a file without tags gives an empty object.
  const char* script = R"PY(
import json, sys, mutagen
f = mutagen.File(sys.argv[1])
out = {}
if f.tags is not None:
    if hasattr(f.tags, 'version'):
        out['_version'] = list(f.tags.version)
        covers = []
        for k in f.tags.keys():
            fr = f.tags[k]
            if k.startswith('APIC'):
                covers.append(fr.data.hex())
            else:
                out[fr.FrameID] = [str(t) for t in fr.text]
        out['_covers'] = covers
    else:
        for k, v in f.tags.items():
            if k == 'covr':
                out['_covers'] = [bytes(c).hex() for c in v]
            elif k == 'trkn':
                out[k] = [list(p) for p in v]
            else:
                out[k] = [str(x) for x in v]
print(json.dumps(out))
)PY";
  return nlohmann::json::parse(capture("/usr/bin/python3", {"-c", script, file.string()}));
}

std::string metaflac_tags(const fs::path& file) {
  return capture("/usr/bin/metaflac", {"--export-tags-to=-", file.string()});
}

std::string file_sha(const fs::path& path) { return foundation::sha256_hex(test::read_file(path)); }

// Sorted because directory order is unspecified. Hidden names are listed too, so a leftover
// working copy starting with a dot would show up.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A tagged file of the format made by ffmpeg from a tone.
fs::path tagged_fixture(const TempDir& dir, const std::string& name, double seconds = 2.0) {
  // The source is deleted again at the end, so that tests listing the directory find only the
  // fixture. Every field gets an old value, which lets a test tell a replaced field from one left
  // alone.
  const fs::path wav = dir / (name + ".source.wav");
  test::write_tone_wav(wav, seconds);
  const fs::path out = dir / name;
  test::FixtureTags tags{"Old Title", "Old Artist", "Old Album", "Old AA", "Old Genre", 1999, 3};
  EXPECT_TRUE(test::encode_with_ffmpeg(wav, out, tags));
  fs::remove(wav);
  return out;
}

std::vector<std::uint8_t> jpeg_bytes() {
  auto v = test::test_jpeg(8, 8);
  return std::vector<std::uint8_t>(v.begin(), v.end());
}

// Fills every field. The title has non-ASCII letters to exercise the text encoding, and the year
// is a parameter because a year below 1000 is written differently by format.
TagUpdates full_updates(std::int32_t year) {
  TagUpdates u;
  u.title = "Nové Světlo";
  u.artist = "Kavra";
  u.album = "Album";
  u.album_artist = "Various";
  u.genre = "House";
  u.year = year;
  u.track_number = 7;
  u.artwork = jpeg_bytes();
  return u;
}

// Converts every byte, not just the first few, into two lower-case hex digits, the form in which
// mutagen_tags reports covers: 0xFF becomes "ff".
std::string hex_prefix(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

TEST(AudioFormat, IsTakenFromTheExactExtension) {
  // Only what follows the last dot of the file name counts, and case matters: "a.MP3" and the bare
  // name "mp3" are unsupported, and a dot in a directory name is ignored.
  const std::pair<const char*, AudioFormat> cases[] = {
      {"a.mp3", AudioFormat::Mp3},       {"a.flac", AudioFormat::Flac},
      {"a.m4a", AudioFormat::M4a},       {"a.m4p", AudioFormat::M4a},
      {"a.mp4", AudioFormat::M4a},       {"a.aac", AudioFormat::M4a},
      {"a.ogg", AudioFormat::Ogg},       {"a.oga", AudioFormat::Ogg},
      {"a.wav", AudioFormat::Wav},       {"a.MP3", AudioFormat::Unsupported},
      {"mp3", AudioFormat::Unsupported}, {"a.", AudioFormat::Unsupported},
      {"a.tar.mp3", AudioFormat::Mp3},   {"dir.mp3/a", AudioFormat::Unsupported}};
  for (const auto& [path, format] : cases) EXPECT_EQ(from_path(path), format) << path;
}

TEST(TagWriter, RefusesFormatsItCannotWriteByTheirNameAndSkipsEmptyUpdates) {
  TagUpdates title;
  title.title = "T";
  // None of these paths exist, so getting the format message shows that the refusal comes before
  // the file is opened.
  const std::pair<const char*, const char*> refused[] = {
      {"/nowhere/a.MP3", "Unsupported"}, {"/nowhere/a.wav", "Wav"}, {"/nowhere/a.ogg", "Ogg"}};
  for (const auto& [path, name] : refused) {
    auto r = TagWriter::write_tags(path, title);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), std::string("Tag writing not supported for format: ") + name);
  }
  // An update with no field set succeeds without touching the file, which is why a missing one
  // does not matter here.
  for (const char* path : {"/nowhere/a.mp3", "/nowhere/a.flac", "/nowhere/a.m4a"}) {
    EXPECT_TRUE(TagWriter::write_tags(path, TagUpdates{})) << path;
  }
  // The same missing path fails once there is a title to write.
  auto missing = TagWriter::write_tags("/nowhere/a.flac", title);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to read FLAC tags");
}

TEST(TagWriter, Mp3GetsAnId3v24TagWithTdrcAndTheCoverReadBackByMutagenAndFfprobe) {
  TempDir dir;
  const fs::path file = tagged_fixture(dir, "song.mp3");
  auto r = TagWriter::write_tags(file, full_updates(5));
  ASSERT_TRUE(r) << r.error().to_string();
  const auto tags = mutagen_tags(file);
  // The version is a list such as 2, 4, 0; the second number shows that the tag is ID3v2.4.
  EXPECT_EQ(tags["_version"][1], 4);
  EXPECT_EQ(tags["TIT2"][0], "Nové Světlo");
  EXPECT_EQ(tags["TPE1"][0], "Kavra");
  EXPECT_EQ(tags["TALB"][0], "Album");
  EXPECT_EQ(tags["TPE2"][0], "Various");
  EXPECT_EQ(tags["TCON"][0], "House");
  // The date frame needs four digits, so year 5 is padded with zeros.
  EXPECT_EQ(tags["TDRC"][0], "0005");
  // TYER is the year frame of ID3v2.3 and must not remain beside TDRC.
  EXPECT_FALSE(tags.contains("TYER"));
  EXPECT_EQ(tags["TRCK"][0], "7");
  ASSERT_EQ(tags["_covers"].size(), 1u);
  EXPECT_EQ(tags["_covers"][0], hex_prefix(jpeg_bytes()));
  const auto probed = ffprobe_tags(file);
  EXPECT_EQ(probed["title"], "Nové Světlo");
  EXPECT_EQ(probed["date"], "0005");

  // A second write with only the year must replace the date and keep the title from the first
  // write.
  TagUpdates year;
  year.year = 2024;
  ASSERT_TRUE(TagWriter::write_tags(file, year));
  EXPECT_EQ(mutagen_tags(file)["TDRC"][0], "2024");
  EXPECT_EQ(mutagen_tags(file)["TIT2"][0], "Nové Světlo");
}

TEST(TagWriter, Mp3WithoutTagGetsOneHoldingOnlyTheGivenFieldsAndTrackTotalsStay) {
  TempDir dir;
  const fs::path wav = dir / "t.wav";
  test::write_tone_wav(wav, 1.0);
  const fs::path file = dir / "bare.mp3";
  ASSERT_TRUE(test::encode_mp3(wav, file));
  TagUpdates u;
  u.title = "Only";
  ASSERT_TRUE(TagWriter::write_tags(file, u));
  auto tags = mutagen_tags(file);
  EXPECT_EQ(tags["_version"][1], 4);
  // The two keys added by the helper are removed, so that the comparison covers the whole tag and
  // an extra frame would fail it.
  tags.erase("_version");
  tags.erase("_covers");
  EXPECT_EQ(tags, nlohmann::json::parse(R"({"TIT2":["Only"]})"));

  // With no total in the old value, the new track number replaces it whole.
  const fs::path flac = dir / "t.flac";
  ASSERT_TRUE(test::run_tool("/usr/bin/flac", {"-s", "-f", "-o", flac.string(), "-T", "TRACKNUMBER=2", wav.string()}));
  TagUpdates track;
  track.track_number = 9;
  ASSERT_TRUE(TagWriter::write_tags(flac, track));
  EXPECT_NE(metaflac_tags(flac).find("TRACKNUMBER=9"), std::string::npos);

  // "3/12" keeps its total.
  TagUpdates total;
  total.track_number = 12;
  const fs::path mp3 = tagged_fixture(dir, "total.mp3");
  // Puts "3/14" into the file. Writing 12 must change only the part before the slash, giving
  // "12/14".
  capture("/usr/bin/python3", {"-c",
                               "import sys,mutagen.id3 as m;t=m.ID3(sys.argv[1]);t.add(m.TRCK(encoding=3,"
                               "text='3/14'));t.save(v2_version=4)",
                               mp3.string()});
  ASSERT_TRUE(TagWriter::write_tags(mp3, total));
  EXPECT_EQ(mutagen_tags(mp3)["TRCK"][0], "12/14");
}

TEST(TagWriter, FlacAndM4aHoldTheFieldsAndThePlainYear) {
  TempDir dir;
  const fs::path flac = tagged_fixture(dir, "song.flac");
  ASSERT_TRUE(TagWriter::write_tags(flac, full_updates(5)));
  const std::string comments = metaflac_tags(flac);
  // The newline at the end of each entry makes the match exact: "DATE=5" alone would also be found
  // in "DATE=50".
  for (const char* line : {"TITLE=Nové Světlo\n", "ARTIST=Kavra\n", "ALBUM=Album\n", "ALBUMARTIST=Various\n",
                           "DATE=5\n", "GENRE=House\n", "TRACKNUMBER=7\n"}) {
    EXPECT_NE(comments.find(line), std::string::npos) << line << " in " << comments;
  }
  // The old title must be gone, not kept as a second TITLE comment.
  EXPECT_EQ(comments.find("Old Title"), std::string::npos);
  const auto flac_tags = mutagen_tags(flac);
  EXPECT_EQ(flac_tags["date"], nlohmann::json::parse(R"(["5"])"));
  // The helper script does not report FLAC pictures, so metaflac has to confirm that the cover was
  // stored.
  EXPECT_NE(capture("/usr/bin/metaflac", {"--list", "--block-type=PICTURE", flac.string()}).find("type: 3"),
            std::string::npos);

  const fs::path m4a = tagged_fixture(dir, "song.m4a");
  ASSERT_TRUE(TagWriter::write_tags(m4a, full_updates(5)));
  const auto tags = mutagen_tags(m4a);
  // These atom names start with the byte 0xA9, which mutagen reports as the character U+00A9.
  EXPECT_EQ(tags["\u00a9nam"][0], "Nové Světlo");
  EXPECT_EQ(tags["\u00a9ART"][0], "Kavra");
  EXPECT_EQ(tags["aART"][0], "Various");
  EXPECT_EQ(tags["\u00a9day"][0], "5");
  EXPECT_EQ(tags["\u00a9gen"][0], "House");
  // The genre is stored as text; a numeric gnre atom left beside it could contradict it.
  EXPECT_FALSE(tags.contains("gnre"));
  // trkn holds pairs of track number and total, so the first entry of the first pair is the
  // number.
  EXPECT_EQ(tags["trkn"][0][0], 7);
  ASSERT_EQ(tags["_covers"].size(), 1u);
  EXPECT_EQ(ffprobe_tags(m4a)["date"], "5");
}

TEST(TagWriter, AShortJpegHeaderIsRefusedForMp3AndFlacButStoredForM4a) {
  TempDir dir;
  TagUpdates u;
  u.title = "New";
  // Starts with the two JPEG marker bytes, but the third is not the 0xFF that would begin the next
  // marker. MP3 and FLAC refuse this, while M4A takes it.
  u.artwork = std::vector<std::uint8_t>{0xFF, 0xD8, 0x00};
  for (const char* name : {"a.mp3", "a.flac"}) {
    const fs::path file = tagged_fixture(dir, name);
    const auto sha = file_sha(file);
    auto r = TagWriter::write_tags(file, u);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), "Unsupported image format");
    // A refused picture stops the whole update: the new title must not have been written either.
    EXPECT_EQ(file_sha(file), sha);
  }
  const fs::path m4a = tagged_fixture(dir, "a.m4a");
  ASSERT_TRUE(TagWriter::write_tags(m4a, u));
  EXPECT_EQ(mutagen_tags(m4a)["_covers"][0], "ffd800");
  // Bytes that do not start like a JPEG are refused for M4A too, with a message of its own.
  u.artwork = std::vector<std::uint8_t>{0x47, 0x49, 0x46};
  auto gif = TagWriter::write_tags(m4a, u);
  ASSERT_FALSE(gif);
  EXPECT_EQ(gif.error().message(), "Unsupported image format for M4A");
}

TEST(TagWriter, WritesThroughASymlinkKeepsTheModeAndLeavesNoCopy) {
  TempDir dir;
  const fs::path file = tagged_fixture(dir, "real.flac");
  // A mode a new file would not normally get, so losing it while the file is replaced would be
  // noticed.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  fs::create_directory(dir / "links");
  fs::create_symlink(file, dir / "links" / "link.flac");
  TagUpdates u;
  u.title = "Linked";
  ASSERT_TRUE(TagWriter::write_tags(dir / "links" / "link.flac", u));
  // The link must still be a link. Renaming a new file over the link's own path would replace it
  // and leave the real file with its old tags.
  EXPECT_TRUE(fs::is_symlink(dir / "links" / "link.flac"));
  EXPECT_NE(metaflac_tags(file).find("TITLE=Linked"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permission bits together with set-id and
  // sticky.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // Both directories are listed, since a working copy could be left beside the link as well as
  // beside its target.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"links", "real.flac"}));
  EXPECT_EQ(names_in(dir / "links"), (std::vector<std::string>{"link.flac"}));
}

TEST(TagWriter, AFileTheTagLibraryCannotWriteStaysByteForByte) {
  TempDir dir;
  TagUpdates u;
  u.title = "New";
  for (const char* name : {"junk.flac", "junk.m4a"}) {
    const fs::path file = dir / name;
    // Neither a FLAC nor an MP4 structure, so the extension passes the format check and the
    // failure comes from the tag library.
    test::write_file(file, std::string(4096, '\x01'));
    const auto sha = file_sha(file);
    EXPECT_FALSE(TagWriter::write_tags(file, u)) << name;
    EXPECT_EQ(file_sha(file), sha) << name;
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"junk.flac", "junk.m4a"}));
}

TEST(TagWriter, AFullFileSystemFailsTheWriteAndKeepsTheOriginal) {
  TempDir dir;
  const fs::path mount_point = dir / "small";
  fs::create_directory(mount_point);
  // Mounting needs privileges that a normal test run may lack, so a refusal skips the test instead
  // of failing it.
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "mounting a tmpfs is refused here";
  }
  // Unmounts on each way out, including a failed assertion. It is declared after the temporary
  // directory and so is destroyed first, which frees the mount point before the directory is
  // removed. MNT_DETACH works even while the mount is busy.
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  const fs::path source = tagged_fixture(dir, "big.flac", 4.0);
  // The original fills more than 40 of the 64 KiB, so it fits once but a second full copy beside
  // it does not.
  ASSERT_GT(fs::file_size(source), 40u * 1024);
  const fs::path file = mount_point / "big.flac";
  fs::copy_file(source, file);
  const auto sha = file_sha(file);
  auto r = TagWriter::write_tags(file, full_updates(2024));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to write FLAC tags");
  EXPECT_EQ(file_sha(file), sha);
  // The partly written copy must be gone too, or it would keep the small file system full.
  EXPECT_EQ(names_in(mount_point), (std::vector<std::string>{"big.flac"}));
}

TEST(TagWriter, AKillMidWriteLeavesTheOldOrTheNewFileNeverAMix) {
  TempDir dir;
  const fs::path file = tagged_fixture(dir, "long.flac", 30.0);
  const auto updates = full_updates(2024);
  const fs::path reference = dir / "reference.flac";
  const fs::path pristine = dir / "pristine.flac";
  fs::copy_file(file, reference);
  fs::copy_file(file, pristine);
  // An undisturbed write gives the sum of the finished file. This relies on the same input and
  // updates producing the same bytes.
  ASSERT_TRUE(TagWriter::write_tags(reference, updates));
  const auto old_sha = file_sha(file);
  const auto new_sha = file_sha(reference);
  ASSERT_NE(old_sha, new_sha);
  int saw_old = 0;
  // The delays spread the kills from before the write has begun to well into it or past its end.
  for (int delay_ms : {0, 1, 2, 4, 8, 16, 32}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so no destructors run; otherwise its copy of the TempDir
    // could remove the directory that the parent still uses.
    if (child == 0) {
      (void)TagWriter::write_tags(file, updates);
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(child, SIGKILL);
    // The child is reaped before the file is hashed, so nothing can change it during the check.
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto sha = file_sha(file);
    EXPECT_TRUE(sha == old_sha || sha == new_sha) << "after " << delay_ms << " ms";
    if (sha == old_sha) ++saw_old;
    // The original again for the next round; a copy the kill left is removed.
    fs::copy_file(pristine, file, fs::copy_options::overwrite_existing);
    for (const auto& e : fs::directory_iterator(dir.path())) {
      // Working copies sit beside the target under a hidden name. A killed process cannot clean up
      // after itself, so the test does it.
      if (e.path().filename().string().rfind(".long.flac.tagwrite-", 0) == 0) fs::remove(e.path());
    }
  }
  // If every kill came after the write had finished, the loop would pass without having
  // interrupted anything.
  EXPECT_GT(saw_old, 0) << "no kill landed before the rename";
}

TEST(TagWriter, ABatchGoesOnPastAFailureAndReportsProgress) {
  TempDir dir;
  const fs::path a = tagged_fixture(dir, "a.flac");
  const fs::path c = tagged_fixture(dir, "c.mp3");
  TagUpdates u;
  u.title = "Batch";
  std::vector<std::pair<std::size_t, std::size_t>> calls;
  // Progress is reported for the failed file too, with the count starting at 1, and the results
  // keep the order of the input.
  const auto results =
      TagWriter::batch_write_tags({{a, u}, {dir / "missing.flac", u}, {c, u}},
                                  [&](std::size_t done, std::size_t total) { calls.emplace_back(done, total); });
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0]);
  EXPECT_FALSE(results[1]);
  EXPECT_TRUE(results[2]);
  EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}, {2, 3}, {3, 3}}));
}

TEST(TagUpdates, FromATrackSetsTheTextsAlwaysAndTheRestWhenPresent) {
  models::Track t;
  t.title = "T";
  t.artist = "A";
  t.album = "B";
  const auto plain = TagUpdates::from_track(t);
  EXPECT_EQ(plain.title, "T");
  EXPECT_EQ(plain.album, "B");
  // Values the track lacks stay unset instead of becoming empty or zero, so writing these updates
  // leaves the matching tags in the file alone.
  EXPECT_FALSE(plain.album_artist || plain.genre || plain.year || plain.track_number || plain.artwork);
  t.year = 2001;
  t.track_number = 4;
  t.genre = "G";
  const auto full = TagUpdates::from_track(t);
  // Comparing an optional with a plain value is true only when it is set, so this checks presence
  // as well.
  EXPECT_EQ(full.year, 2001);
  EXPECT_EQ(full.track_number, 4u);
  EXPECT_EQ(full.genre, "G");
}

}  // namespace
}  // namespace torvex::tag_writer
