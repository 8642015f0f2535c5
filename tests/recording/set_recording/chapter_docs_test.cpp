/*
 * Checks the text documents made from a set's chapters, the CUE sheet and the tracklist, and the
 * reader that turns a CUE sheet back into tracks. The expected texts are compared whole, so a
 * changed space or line order fails. The writers take the title, chapters and date as arguments,
 * which keeps the results independent of the clock and of any recording.
 */
#include "set_recording/chapter_docs.h"

#include <gtest/gtest.h>

#include <vector>

#include "chapter_fixtures.h"

namespace torvex::set_recording {
namespace {

using chapters::Chapter;
using chapters::ChapterKind;

using fixtures::marker;
using fixtures::track;

// Chapters picked for their edge cases: a title with quotes and a line break, a marker between two
// tracks, a track without an artist, and a start past one hour.
std::vector<Chapter> fixed_set() {
  return {track("Opening \"Theme\"\nPart", std::string("DJ One"), 0), marker("Big up", 30013),
          track("Night Drive", std::string("Aya"), 61520), track("Ночь — 夜", std::nullopt, 3725999)};
}

// Double quotes become single ones and the line break is dropped, since a CUE string is quoted and
// ends with its line. The marker becomes a REM line and takes no track number. Times are minutes,
// seconds and 75ths: 61520 ms is 1 min 1 s and 520 * 75 / 1000 = 39 frames.
TEST(ChapterDocs, CueSheetOfASmallSet) {
  const auto list = fixed_set();
  EXPECT_EQ(cue_sheet("My \"Set\"", "Torvex Set 2026-03-07 21-04-55.wav", list, "2026-03-07"),
            "REM GENRE \"DJ Mix\"\n"
            "REM DATE \"2026-03-07\"\n"
            "REM COMMENT \"Recorded with Torvex DJ\"\n"
            "PERFORMER \"Torvex DJ\"\n"
            "TITLE \"My 'Set'\"\n"
            "FILE \"Torvex Set 2026-03-07 21-04-55.wav\" WAVE\n"
            "  TRACK 01 AUDIO\n"
            "    TITLE \"Opening 'Theme'Part\"\n"
            "    PERFORMER \"DJ One\"\n"
            "    INDEX 01 00:00:00\n"
            "REM MARKER 00:30:00 \"Big up\"\n"
            "  TRACK 02 AUDIO\n"
            "    TITLE \"Night Drive\"\n"
            "    PERFORMER \"Aya\"\n"
            "    INDEX 01 01:01:39\n"
            "  TRACK 03 AUDIO\n"
            "    TITLE \"Ночь — 夜\"\n"
            "    PERFORMER \"Unknown Artist\"\n"
            "    INDEX 01 62:05:74\n");
}

// The tracklist leaves markers out, keeps titles as they are, and adds no dash or placeholder
// where the artist is missing.
TEST(ChapterDocs, TracklistOfASmallSet) {
  const auto list = fixed_set();
  EXPECT_EQ(youtube_txt("My Set", list, "2026-03-07"),
            "My Set — tracklist\n"
            "Recorded 2026-03-07 with Torvex DJ\n"
            "\n"
            "0:00 Opening \"Theme\"\nPart — DJ One\n"
            "1:01 Night Drive — Aya\n"
            "1:02:05 Ночь — 夜\n");
}

TEST(ChapterDocs, EmptySetGivesHeadersOnly) {
  EXPECT_EQ(youtube_txt("T", {}, "2026-01-01"), "T — tracklist\nRecorded 2026-01-01 with Torvex DJ\n\n");
  // The file type in the FILE line follows the extension: a name that does not end in .wav, here
  // x.flac, is given as MP3.
  EXPECT_EQ(cue_sheet("T", "x.flac", {}, "d"),
            "REM GENRE \"DJ Mix\"\nREM DATE \"d\"\nREM COMMENT \"Recorded with Torvex DJ\"\n"
            "PERFORMER \"Torvex DJ\"\nTITLE \"T\"\nFILE \"x.flac\" MP3\n");
}

TEST(ChapterDocs, TimesInCueFramesAndTracklistForm) {
  struct Case {
    std::uint64_t ms;
    const char* cue;
    const char* txt;
  };
  // Frames are rounded down: 13 ms is 0.975 of a frame and gives 0, 14 ms is 1.05 and gives 1. CUE
  // minutes run on past 59, while the tracklist switches to hours at 3600000 ms.
  for (const Case& c : std::vector<Case>{{999, "00:00:74", "0:00"},
                                         {13, "00:00:00", "0:00"},
                                         {14, "00:00:01", "0:00"},
                                         {3599999, "59:59:74", "59:59"},
                                         {3600000, "60:00:00", "1:00:00"},
                                         {3725000, "62:05:00", "1:02:05"}}) {
    EXPECT_EQ(cue_time(c.ms), c.cue) << c.ms;
    EXPECT_EQ(tracklist_time(c.ms), c.txt) << c.ms;
  }
  // The extension is matched without regard to case.
  EXPECT_NE(cue_sheet("T", "x.WAV", {}, "d").find("FILE \"x.WAV\" WAVE\n"), std::string::npos);
}

TEST(ChapterDocs, ReadingBackTheCueSheetGivesOneEntryPerTrackRoundedTo75ths) {
  const auto text = cue_sheet("T", "x.wav", fixed_set(), "d");
  const auto tracks = parse_cue_tracks(text);
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0], (CueTrack{0, "Opening 'Theme'Part", "DJ One"}));
  EXPECT_EQ(tracks[1], (CueTrack{61520, "Night Drive", "Aya"}));
  // The sheet holds 62:05:74, and 74 frames are 986.67 ms, cut to 986; the original 999 ms cannot
  // be recovered.
  EXPECT_EQ(tracks[2].start_ms, 3725986u);
  EXPECT_EQ(tracks[2].performer, "Unknown Artist");
}

TEST(ChapterDocs, CueReaderSkipsUnusableIndexLines) {
  const auto tracks = parse_cue_tracks(
      "TITLE \"x\"\r\n  TRACK 01 AUDIO\r\n TITLE \"A\"\r\n INDEX 01 00 :01:00\r\n"
      "TRACK 02 AUDIO\n INDEX 01 01:02:03\n");
  ASSERT_EQ(tracks.size(), 1u);
  // The first INDEX has a blank inside its minutes, so that track is dropped, and its title "A"
  // does not leak into the next one. The second starts at 62000 ms plus 3 frames of 40 ms in all.
  EXPECT_EQ(tracks[0], (CueTrack{62040, "", ""}));
}

}  // namespace
}  // namespace torvex::set_recording
