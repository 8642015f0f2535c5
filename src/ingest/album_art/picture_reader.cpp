// The first embedded picture of an audio file, read with TagLib. The file's
// format is chosen from its extension; the picture comes from the format's
// own tag (ID3v2 for MP3, WAV and AIFF; the picture blocks for FLAC; Vorbis
// comments for Ogg; the "covr" atom for MP4).

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <fstream>

#include "album_art/album_art.h"
#include "album_art/detail/picture_reader.h"
#include "foundation/ascii.h"

namespace torvex::album_art::detail {

using foundation::Error;
using foundation::Result;

namespace {

// Makes a copy, because the TagLib file that owns the bytes is destroyed when read_with returns.
std::vector<std::uint8_t> bytes_of(const TagLib::ByteVector& v) {
  return std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(v.data()),
                                   reinterpret_cast<const std::uint8_t*>(v.data()) + v.size());
}

// Takes the first attached picture in tag order, whatever picture type it states, so a back cover
// stored first wins. A null tag counts as having no picture. The cast skips APIC frames that
// TagLib holds as some other frame class.
std::optional<RawPicture> first_id3v2_picture(TagLib::ID3v2::Tag* tag) {
  if (tag == nullptr) return std::nullopt;
  const auto& frames = tag->frameListMap()["APIC"];
  for (auto* frame : frames) {
    if (auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
      return RawPicture{bytes_of(apic->picture()), apic->mimeType().to8Bit(true)};
    }
  }
  return std::nullopt;
}

// Serves both FLAC picture blocks and the pictures in Vorbis comments, which TagLib gives as the
// same list type. front() needs a non-empty list, hence the test.
std::optional<RawPicture> first_flac_picture(const TagLib::List<TagLib::FLAC::Picture*>& pictures) {
  if (pictures.isEmpty()) return std::nullopt;
  const auto* p = pictures.front();
  return RawPicture{bytes_of(p->data()), p->mimeType().to8Bit(true)};
}

std::optional<RawPicture> first_mp4_picture(TagLib::MP4::Tag* tag) {
  if (tag == nullptr || !tag->contains("covr")) return std::nullopt;
  const auto covers = tag->item("covr").toCoverArtList();
  if (covers.isEmpty()) return std::nullopt;
  const auto& cover = covers.front();
  std::string mime;
  // MP4 states a format code rather than a MIME type. Any other code leaves the text empty, which
  // RawPicture uses for a type not stated.
  switch (cover.format()) {
    case TagLib::MP4::CoverArt::JPEG:
      mime = "image/jpeg";
      break;
    case TagLib::MP4::CoverArt::PNG:
      mime = "image/png";
      break;
    case TagLib::MP4::CoverArt::BMP:
      mime = "image/bmp";
      break;
    case TagLib::MP4::CoverArt::GIF:
      mime = "image/gif";
      break;
    default:
      break;
  }
  return RawPicture{bytes_of(cover.data()), mime};
}

// "Song.MP3" gives "mp3". A name without an extension gives an empty string, which matches no
// format and ends in the unsupported type error.
std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return foundation::ascii_lower(ext);
}

// Opens a file of TagLib type F; the open and read failures as the caller
// reports them.
template <class F>
Result<std::unique_ptr<F>> open_as(const std::filesystem::path& path) {
  // Only tags are wanted, so TagLib is told not to work out length, bit rate and the other audio
  // properties.
  auto file = std::make_unique<F>(path.c_str(), /*readProperties=*/false);
  // isOpen is asked first, so that a file that cannot be opened is not reported as one with bad
  // content.
  if (!file->isOpen()) return Error("Failed to open audio file", Error("cannot open " + path.string()));
  if (!file->isValid()) return Error("Failed to read audio file", Error("not a valid file of its type"));
  return file;
}

// pick runs while the TagLib file is alive and must return copies, not pointers into it. When it
// finds no picture the result is still a success, holding an empty optional.
template <class F, class Pick>
Result<std::optional<RawPicture>> read_with(const std::filesystem::path& path, Pick pick) {
  auto file = open_as<F>(path);
  if (!file) return file.error();
  return pick(**file);
}

}  // namespace

Result<std::optional<RawPicture>> read_first_picture(const std::filesystem::path& path) {
  // TagLib answers "invalid" for a missing file too; tell the two apart.
  if (!std::ifstream(path, std::ios::binary)) {
    return Error("Failed to open audio file", Error("cannot open " + path.string()));
  }
  // The extension alone selects the parser; the content is not examined, so a FLAC file named .mp3
  // is opened as MPEG.
  const std::string ext = lower_extension(path);
  if (ext == "mp3" || ext == "mp2" || ext == "mpga") {
    return read_with<TagLib::MPEG::File>(path, [](TagLib::MPEG::File& f) { return first_id3v2_picture(f.ID3v2Tag()); });
  }
  if (ext == "flac") {
    return read_with<TagLib::FLAC::File>(path, [](TagLib::FLAC::File& f) {
      // The FLAC picture blocks come first; the pictures of an ID3v2 tag count only when there are
      // none.
      auto picture = first_flac_picture(f.pictureList());
      return picture ? picture : first_id3v2_picture(f.ID3v2Tag());
    });
  }
  if (ext == "m4a" || ext == "mp4" || ext == "m4b" || ext == "m4p" || ext == "alac") {
    return read_with<TagLib::MP4::File>(path, [](TagLib::MP4::File& f) { return first_mp4_picture(f.tag()); });
  }
  if (ext == "ogg" || ext == "oga") {
    // tag() is used without a null test here and for Opus: the lambda runs only after open_as has
    // found the file valid.
    return read_with<TagLib::Ogg::Vorbis::File>(
        path, [](TagLib::Ogg::Vorbis::File& f) { return first_flac_picture(f.tag()->pictureList()); });
  }
  if (ext == "opus") {
    return read_with<TagLib::Ogg::Opus::File>(
        path, [](TagLib::Ogg::Opus::File& f) { return first_flac_picture(f.tag()->pictureList()); });
  }
  if (ext == "wav" || ext == "wave") {
    // A WAV file can carry an INFO tag as well, so the ID3v2 tag is asked for by name; for AIFF,
    // tag() already is the ID3v2 tag.
    return read_with<TagLib::RIFF::WAV::File>(
        path, [](TagLib::RIFF::WAV::File& f) { return first_id3v2_picture(f.ID3v2Tag()); });
  }
  if (ext == "aif" || ext == "aiff" || ext == "aifc") {
    return read_with<TagLib::RIFF::AIFF::File>(
        path, [](TagLib::RIFF::AIFF::File& f) { return first_id3v2_picture(f.tag()); });
  }
  // Shares its outer message with a file that cannot be opened; only the cause tells the two
  // apart.
  return Error("Failed to open audio file", Error("unsupported file type: " + path.filename().string()));
}

}  // namespace torvex::album_art::detail
