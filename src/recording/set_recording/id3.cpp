/*
 * Carries a set's track chapters into the ID3v2 tag of a WAV file and reads such chapters back.
 * embed_id3 opens the file, replaces its title and artist, has apply_id3_chapters add a table of
 * contents and a chapter frame per track, then saves. chapters_from_id3 goes the other way, from a
 * tag to a list in time order. Markers are left out of the tag, so a round trip returns tracks
 * only.
 */
#include "set_recording/detail/id3.h"

#include <fmt/format.h>
#include <taglib/chapterframe.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace torvex::set_recording::detail {
namespace {

using chapters::Chapter;
using chapters::ChapterKind;

// In a CHAP frame, all bits set means that the byte offset is to be ignored and the times used
// instead.
constexpr std::uint32_t kNoOffset = 0xFFFFFFFFu;

// CHAP times are 32-bit milliseconds. A larger value sticks at 4294967295 (about 49.7 days)
// instead of wrapping round to an early time.
std::uint32_t saturate_u32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// A text frame in UTF-8, so titles in any script survive. TagLib takes
// ownership of frames handed to addFrame / addEmbeddedFrame / FrameList.
std::unique_ptr<TagLib::ID3v2::TextIdentificationFrame> text_frame(const char* id, const std::string& text) {
  auto f = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(TagLib::ByteVector(id), TagLib::String::UTF8);
  f->setText(TagLib::String(text, TagLib::String::UTF8));
  return f;
}

// Ties the table of contents to its chapters: both loops in apply_id3_chapters must get the same
// id for the same index. Index 7 gives "chp007".
std::string element_id(std::size_t i) { return fmt::format("chp{:03}", i); }

std::optional<std::string> first_text(const TagLib::ID3v2::FrameList& frames) {
  if (frames.isEmpty()) return std::nullopt;
  auto* t = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frames.front());
  if (t == nullptr) return std::nullopt;
  // The true asks TagLib for UTF-8; without it, characters outside Latin-1 would be lost.
  return t->toString().to8Bit(true);
}

}  // namespace

// Expects the chapters in start order, because each track's end is taken from the track after it.
// Without a track the tag stays untouched.
void apply_id3_chapters(TagLib::ID3v2::Tag& tag, std::span<const Chapter> chapters, std::uint64_t duration_ms) {
  std::vector<const Chapter*> tracks;
  for (const Chapter& c : chapters) {
    if (c.kind == ChapterKind::Track) tracks.push_back(&c);
  }
  if (tracks.empty()) return;

  TagLib::ByteVectorList children;
  for (std::size_t i = 0; i < tracks.size(); ++i) children.append(TagLib::ByteVector(element_id(i).c_str()));
  auto toc = std::make_unique<TagLib::ID3v2::TableOfContentsFrame>(TagLib::ByteVector("toc1"), children);
  toc->setIsTopLevel(true);
  toc->setIsOrdered(true);
  tag.addFrame(toc.release());

  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const Chapter& c = *tracks[i];
    const std::uint32_t start = saturate_u32(c.start_ms);
    // Tracks at 0 and 180000 ms in a set of 400000 ms become 0 to 180000 and 180000 to 400000.
    const std::uint64_t end_ms = i + 1 < tracks.size() ? tracks[i + 1]->start_ms : duration_ms;
    // A last track stamped at 5000 ms in a set of 4800 ms would end before it starts; it gets zero
    // length instead.
    const std::uint32_t end = std::max(saturate_u32(end_ms), start);
    auto chap = std::make_unique<TagLib::ID3v2::ChapterFrame>(TagLib::ByteVector(element_id(i).c_str()), start, end,
                                                              kNoOffset, kNoOffset);
    if (!c.title.empty()) chap->addEmbeddedFrame(text_frame("TIT2", c.title).release());
    if (c.artist && !c.artist->empty()) chap->addEmbeddedFrame(text_frame("TPE1", *c.artist).release());
    tag.addFrame(chap.release());
  }
}

std::vector<Chapter> chapters_from_id3(const TagLib::ID3v2::Tag& tag) {
  std::vector<Chapter> out;
  const TagLib::ID3v2::FrameList& frames = tag.frameList("CHAP");
  for (const TagLib::ID3v2::Frame* f : frames) {
    const auto* chap = dynamic_cast<const TagLib::ID3v2::ChapterFrame*>(f);
    if (chap == nullptr) continue;
    Chapter c;
    c.kind = ChapterKind::Track;
    c.title = first_text(chap->embeddedFrameList("TIT2")).value_or("");
    c.artist = first_text(chap->embeddedFrameList("TPE1"));
    c.source = "id3";
    c.start_ms = chap->startTime();
    out.push_back(std::move(c));
  }
  std::stable_sort(out.begin(), out.end(), [](const Chapter& a, const Chapter& b) { return a.start_ms < b.start_ms; });
  return out;
}

foundation::Result<void> embed_id3(const std::filesystem::path& wav_path, const std::string& title,
                                   std::span<const Chapter> chapters, std::uint64_t duration_ms) {
  TagLib::RIFF::WAV::File file(wav_path.c_str(), false);
  if (!file.isValid()) return foundation::Error("not a readable WAV file");
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
  if (tag == nullptr) return foundation::Error("no ID3v2 tag available");
  // addFrame adds beside what is there, so the old title and artist have to go first.
  tag->removeFrames("TIT2");
  tag->removeFrames("TPE1");
  tag->addFrame(text_frame("TIT2", title).release());
  tag->addFrame(text_frame("TPE1", "Torvex DJ").release());
  apply_id3_chapters(*tag, chapters, duration_ms);
  if (!file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4)) {
    return foundation::Error("cannot write the tag into the file");
  }
  return {};
}

}  // namespace torvex::set_recording::detail
