/*
 * Checks the ID3v2 chapter frames of a finished set, first on a tag in memory and then embedded in
 * a real WAV file. Writing goes through apply_id3_chapters or embed_id3; reading back goes through
 * TagLib and chapters_from_id3. The WAV must be finished before the tag is embedded, and its audio
 * must still be readable afterwards.
 */
#include "set_recording/detail/id3.h"

#include <gtest/gtest.h>
#include <taglib/chapterframe.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/wavfile.h>

#include "set_recording/detail/wav_writer.h"
#include "support/temp_dir.h"
#include "wav_io/wav_io.h"

#include "chapter_fixtures.h"

namespace torvex::set_recording::detail {
namespace {

using chapters::Chapter;
using chapters::ChapterKind;

using fixtures::track;

// Markers get no CHAP frame, and with no tracks left the table of contents is omitted too instead
// of being written empty.
TEST(Id3Chapters, NoTrackChaptersAddNoFrames) {
  TagLib::ID3v2::Tag tag;
  Chapter m = track("hi", std::nullopt, 5);
  m.kind = ChapterKind::Marker;
  apply_id3_chapters(tag, std::vector<Chapter>{m}, 1000);
  EXPECT_TRUE(tag.frameList("CTOC").isEmpty());
  EXPECT_TRUE(tag.frameList("CHAP").isEmpty());
}

// Chapters carry only a start, so an end is the next chapter's start, and the last one ends at the
// duration: starts 0, 200000 and 400000 in a set of 500000 ms give ends 200000, 400000 and 500000.
TEST(Id3Chapters, EndTimesFollowTheNextStartAndTheDuration) {
  TagLib::ID3v2::Tag tag;
  apply_id3_chapters(tag,
                     std::vector<Chapter>{track("A", std::nullopt, 0), track("B", std::nullopt, 200000),
                                          track("C", std::nullopt, 400000)},
                     500000);
  const auto& toc = tag.frameList("CTOC");
  ASSERT_EQ(toc.size(), 1u);
  auto* t = dynamic_cast<TagLib::ID3v2::TableOfContentsFrame*>(toc.front());
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->isTopLevel());
  EXPECT_TRUE(t->isOrdered());
  EXPECT_EQ(t->elementID(), TagLib::ByteVector("toc1"));
  ASSERT_EQ(t->childElements().size(), 3u);
  // Element ids count from zero, so the third child is chp002.
  EXPECT_EQ(t->childElements()[2], TagLib::ByteVector("chp002"));
  std::vector<unsigned> ends;
  for (auto* f : tag.frameList("CHAP")) {
    auto* c = dynamic_cast<TagLib::ID3v2::ChapterFrame*>(f);
    ASSERT_NE(c, nullptr);
    ends.push_back(c->endTime());
    // In ID3v2 an offset of all ones means that it is unused and that readers go by the times.
    EXPECT_EQ(c->startOffset(), 0xFFFFFFFFu);
  }
  EXPECT_EQ(ends, (std::vector<unsigned>{200000, 400000, 500000}));
}

TEST(Id3Chapters, EmbeddedIntoAWavTheyReadBackWithNonLatinTitles) {
  test::TempDir dir;
  const auto path = dir / "set.wav.partial";
  {
    // The scope ends the writer before the tag is added to the same file. 4800 frames at 48000 Hz
    // are the 100 ms passed to embed_id3 as the duration.
    auto w = Wav24Writer::create(path);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write_frames(std::vector<float>(2 * 4800, 0.25f)));
    ASSERT_TRUE(w->finish());
  }
  const std::vector<Chapter> list = {track("Ночь — 夜", std::string("Ая"), 0), track("Two", std::nullopt, 50)};
  auto embedded = embed_id3(path, "Сет — 夜", list, 100);
  ASSERT_TRUE(embedded) << embedded.error().to_string();

  TagLib::RIFF::WAV::File file(path.c_str());
  ASSERT_TRUE(file.isValid());
  ASSERT_TRUE(file.hasID3v2Tag());
  const TagLib::ID3v2::Tag& tag = *file.ID3v2Tag();
  EXPECT_EQ(tag.title().to8Bit(true), "Сет — 夜");
  EXPECT_EQ(tag.artist().to8Bit(true), "Torvex DJ");
  const auto back = chapters_from_id3(tag);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].title, "Ночь — 夜");
  EXPECT_EQ(back[0].artist, "Ая");
  EXPECT_EQ(back[0].source, "id3");
  EXPECT_EQ(back[1].title, "Two");
  // A missing artist reads back as missing, not as an empty string or a placeholder.
  EXPECT_FALSE(back[1].artist);
  EXPECT_EQ(back[1].start_ms, 50u);

  // The audio is still a readable 24-bit WAV after the tag chunk was added.
  auto wav = wav_io::read_wav(path);
  ASSERT_TRUE(wav) << wav.error().to_string();
  EXPECT_EQ(wav->frames(), 4800u);
}

}  // namespace
}  // namespace torvex::set_recording::detail
