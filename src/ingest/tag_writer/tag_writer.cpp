/*
 * Replaces one audio file with a tagged copy of itself. write_tags picks the format from the
 * extension and checks the cover bytes before any disk work; make_copy then clones the file, and
 * finish_copy tags, rereads, compares, syncs and renames the clone. The writing functions and the
 * reading functions of a format have to agree on keys and on how numbers are spelled, because
 * mismatch compares the stored text. Failures travel as Result values, and a failure after the
 * clone exists leads to its removal. The copy-name counter in make_copy is the one piece of state
 * that outlives a call.
 */
#include "tag_writer/tag_writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/audioproperties.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "foundation/os_error.h"

namespace torvex::tag_writer {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::Result;

// The switch has no default, so a compiler that checks enum switches can point out a variant added
// later; the final return also serves values outside the enum.
std::string_view debug_name(AudioFormat format) {
  switch (format) {
    case AudioFormat::Mp3:
      return "Mp3";
    case AudioFormat::Flac:
      return "Flac";
    case AudioFormat::M4a:
      return "M4a";
    case AudioFormat::Ogg:
      return "Ogg";
    case AudioFormat::Wav:
      return "Wav";
    case AudioFormat::Unsupported:
      break;
  }
  return "Unsupported";
}

AudioFormat from_path(const fs::path& path) {
  // Only the last path component is searched, so a dot in a folder name does not count. A file
  // named just ".mp3" is Mp3 here, whereas path::extension() would give it no extension.
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return AudioFormat::Unsupported;
  // A view into name, which must stay alive through the comparisons. "song." gives an empty
  // extension and ends as Unsupported.
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext == "mp3") return AudioFormat::Mp3;
  if (ext == "flac") return AudioFormat::Flac;
  if (ext == "m4a" || ext == "m4p" || ext == "mp4" || ext == "aac") return AudioFormat::M4a;
  if (ext == "ogg" || ext == "oga") return AudioFormat::Ogg;
  if (ext == "wav") return AudioFormat::Wav;
  return AudioFormat::Unsupported;
}

TagUpdates TagUpdates::from_track(const models::Track& track) {
  TagUpdates u;
  u.title = track.title;
  u.artist = track.artist;
  u.album = track.album;
  u.album_artist = track.album_artist;
  u.genre = track.genre;
  u.year = track.year;
  // The sign is checked before the cast; without that, -1 would become 4294967295 and be written
  // as a track number.
  if (track.track_number && *track.track_number >= 0) u.track_number = static_cast<std::uint32_t>(*track.track_number);
  return u;
}

bool TagUpdates::empty() const {
  // Tests presence, not content: a title set to "" or an artwork with no bytes still counts as a
  // field to write.
  return !title && !artist && !album && !album_artist && !genre && !artwork && !year && !track_number;
}

namespace {

// The messages of one format's failures.
struct FormatTexts {
  const char* read_failed;
  const char* write_failed;
};

// write_tags lets only Mp3, Flac and M4a through, so the default branch serves MP3.
FormatTexts texts_of(AudioFormat format) {
  switch (format) {
    case AudioFormat::Flac:
      return {"Failed to read FLAC tags", "Failed to write FLAC tags"};
    case AudioFormat::M4a:
      return {"Failed to read M4A tags", "Failed to write M4A tags"};
    default:
      // An MP3 that cannot be read gets a fresh tag; every open failure is
      // one of writing.
      return {"Failed to write MP3 tags", "Failed to write MP3 tags"};
  }
}

bool starts_with(const std::vector<std::uint8_t>& bytes, std::initializer_list<std::uint8_t> prefix) {
  // The length check keeps the indexing below in range; input shorter than the prefix, empty input
  // included, simply does not match.
  if (bytes.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (auto b : prefix) {
    if (bytes[i++] != b) return false;
  }
  return true;
}

// The MIME type of a cover for MP3 and FLAC.
Result<std::string> cover_mime(const std::vector<std::uint8_t>& bytes) {
  // Only the leading signature is looked at and the image is not decoded. The result goes into the
  // picture's MIME field, which MP3 and FLAC have and MP4 covers replace with a format code.
  if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return std::string("image/jpeg");
  if (starts_with(bytes, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return std::string("image/png");
  return Error("Unsupported image format");
}

// Shorter signatures than in cover_mime: two bytes decide for JPEG and four for PNG. Bytes
// starting FF D8 00 are therefore accepted here and refused there.
Result<TagLib::MP4::CoverArt::Format> m4a_cover_format(const std::vector<std::uint8_t>& bytes) {
  if (starts_with(bytes, {0xFF, 0xD8})) return TagLib::MP4::CoverArt::JPEG;
  if (starts_with(bytes, {0x89, 0x50, 0x4E, 0x47})) return TagLib::MP4::CoverArt::PNG;
  return Error("Unsupported image format for M4A");
}

// The encoding has to be named, because TagLib reads a std::string as Latin-1 by default and would
// garble non-ASCII text. text_of is the inverse, so written and reread values compare equal byte
// for byte.
TagLib::String utf8(const std::string& text) { return TagLib::String(text, TagLib::String::UTF8); }
std::string text_of(const TagLib::String& s) { return s.to8Bit(true); }
TagLib::ByteVector bytes_of(const std::vector<std::uint8_t>& v) {
  return TagLib::ByteVector(reinterpret_cast<const char*>(v.data()), static_cast<unsigned int>(v.size()));
}
std::vector<std::uint8_t> vector_of(const TagLib::ByteVector& b) {
  return std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(b.data()),
                                   reinterpret_cast<const std::uint8_t*>(b.data()) + b.size());
}

// What a file holds after the write, for the read-back check; each field in
// the form the format stores it.
struct ReadBack {
  // An empty optional means the field is missing or not stored as the single value the reader
  // expects. Year and track are text; track leaves out any total.
  std::optional<std::string> title, artist, album, album_artist, genre, year, track;
  std::optional<std::vector<std::uint8_t>> cover;
  bool has_tyer = false;  // MP3: a version-2.3 year frame is left
};

// The figures finish_copy compares before and after tagging, to notice a write that disturbed the
// audio stream.
struct AudioShape {
  int length_ms = 0;
  int sample_rate = 0;
  int channels = 0;
};

std::optional<AudioShape> shape_of(const TagLib::AudioProperties* p) {
  // No properties gives no shape rather than zeros, so finish_copy can tell "unknown" from a real
  // value.
  if (p == nullptr) return std::nullopt;
  return AudioShape{p->lengthInMilliseconds(), p->sampleRate(), p->channels()};
}

// Used both for writing and in mismatch, so the two sides agree. Year 985 becomes "0985" for MP3,
// since ID3v2.4 timestamps start with a four-digit year, and "985" for the others.
std::string year_text(AudioFormat format, std::int32_t year) {
  return format == AudioFormat::Mp3 ? fmt::format("{:04d}", year) : std::to_string(year);
}

// ---- MP3 ------------------------------------------------------------------

void set_id3_text(TagLib::ID3v2::Tag* tag, const char* id, const std::string& value) {
  // Drops every frame with this id first, so exactly one is left; addFrame alone would put a
  // second beside the old one.
  tag->removeFrames(id);
  // Allocated without a matching delete because addFrame hands ownership to the tag.
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
  frame->setText(utf8(value));
  tag->addFrame(frame);
}

std::optional<std::string> id3_text(TagLib::ID3v2::Tag* tag, const char* id) {
  const auto& frames = tag->frameListMap()[id];
  // Of several frames with one id only the first is reported; a missing id gives an empty
  // optional.
  if (frames.isEmpty()) return std::nullopt;
  return text_of(frames.front()->toString());
}

// Picks the cover that a write replaces. A front cover with a description, say "Scan", does not
// match and survives, as do pictures of other types. The cast yields null for a frame TagLib holds
// as another class.
bool is_front_cover(const TagLib::ID3v2::Frame* frame) {
  const auto* pic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
  return pic != nullptr && pic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover &&
         pic->description().isEmpty();
}

Result<void> apply_mp3(const fs::path& copy, const TagUpdates& u, const std::string& mime) {
  TagLib::MPEG::File file(copy.c_str(), false);
  if (!file.isValid()) return Error("Failed to write MP3 tags", Error("not a readable MPEG audio file"));
  // The true asks TagLib to create an ID3v2 tag where the file has none, so tag can be used
  // without a null check.
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
  if (u.title) set_id3_text(tag, "TIT2", *u.title);
  if (u.artist) set_id3_text(tag, "TPE1", *u.artist);
  if (u.album) set_id3_text(tag, "TALB", *u.album);
  if (u.album_artist) set_id3_text(tag, "TPE2", *u.album_artist);
  if (u.genre) set_id3_text(tag, "TCON", *u.genre);
  if (u.year) {
    // ID3v2.4 keeps the year in the recording time; a TYER beside it is a
    // version-2.3 frame that readers of 2.4 tags take as no year.
    tag->removeFrames("TYER");
    set_id3_text(tag, "TDRC", year_text(AudioFormat::Mp3, *u.year));
  }
  if (u.track_number) {
    std::string value = std::to_string(*u.track_number);
    // The old value must be read before set_id3_text removes it. The total after the slash is
    // kept: "3/12" with new track 5 becomes "5/12", while a plain "3" becomes "5".
    if (auto old = id3_text(tag, "TRCK")) {
      if (const auto slash = old->find('/'); slash != std::string::npos) value += old->substr(slash);
    }
    set_id3_text(tag, "TRCK", value);
  }
  if (u.artwork) {
    // Taken as a copy, because removeFrame changes the tag's own list and would upset a loop
    // running over it. The true passed below also deletes the frame.
    const auto frames = tag->frameListMap()["APIC"];
    for (auto* frame : frames) {
      if (is_front_cover(frame)) tag->removeFrame(frame, true);
    }
    auto* pic = new TagLib::ID3v2::AttachedPictureFrame();
    pic->setTextEncoding(TagLib::String::UTF8);
    pic->setMimeType(mime);
    pic->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    pic->setDescription(TagLib::String());
    pic->setPicture(bytes_of(*u.artwork));
    tag->addFrame(pic);
  }
  // Only the ID3v2 tag is written, as version 2.4. StripNone leaves other tag kinds, such as ID3v1
  // or APE, in the file, and DoNotDuplicate stops the new values from being copied into them.
  if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate)) {
    return Error("Failed to write MP3 tags", Error("TagLib could not save the file"));
  }
  return {};
}

std::optional<ReadBack> read_mp3(const fs::path& path, std::optional<AudioShape>& shape) {
  TagLib::MPEG::File file(path.c_str(), true);
  if (!file.isValid()) return std::nullopt;
  // Filled in before the tag check, so audio_shape gets its figures even from an MP3 that has no
  // ID3v2 tag yet.
  shape = shape_of(file.audioProperties());
  if (!file.hasID3v2Tag()) return std::nullopt;
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
  ReadBack r;
  r.title = id3_text(tag, "TIT2");
  r.artist = id3_text(tag, "TPE1");
  r.album = id3_text(tag, "TALB");
  r.album_artist = id3_text(tag, "TPE2");
  r.genre = id3_text(tag, "TCON");
  r.has_tyer = !tag->frameListMap()["TYER"].isEmpty();
  r.year = id3_text(tag, "TDRC");
  // Cuts the total off, so "5/12" reads as "5" and matches the number asked for. Without a slash,
  // find returns npos and substr keeps the whole text.
  if (auto trck = id3_text(tag, "TRCK")) r.track = trck->substr(0, trck->find('/'));
  for (auto* frame : tag->frameListMap()["APIC"]) {
    // The same test apply_mp3 uses for removal, so the picture found here is the one it added. If
    // several match, the last one wins.
    if (is_front_cover(frame)) {
      r.cover = vector_of(dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)->picture());
    }
  }
  return r;
}

// ---- FLAC -----------------------------------------------------------------

Result<void> apply_flac(const fs::path& copy, const TagUpdates& u, const std::string& mime) {
  TagLib::FLAC::File file(copy.c_str(), false);
  if (!file.isValid()) return Error("Failed to read FLAC tags", Error("not a readable FLAC file"));
  // Creates the comment block when the file has none, so the pointer is usable in the lambda
  // below.
  TagLib::Ogg::XiphComment* c = file.xiphComment(true);
  // The last argument makes addField replace all earlier values of the key; read_flac accepts a
  // key only when it holds exactly one value.
  auto set = [&](const char* key, const std::string& value) { c->addField(key, utf8(value), true); };
  if (u.title) set("TITLE", *u.title);
  if (u.artist) set("ARTIST", *u.artist);
  if (u.album) set("ALBUM", *u.album);
  if (u.album_artist) set("ALBUMARTIST", *u.album_artist);
  if (u.year) set("DATE", year_text(AudioFormat::Flac, *u.year));
  if (u.genre) set("GENRE", *u.genre);
  if (u.track_number) set("TRACKNUMBER", std::to_string(*u.track_number));
  if (u.artwork) {
    // A copy of the list, since removePicture alters the file's own. Front covers go whatever
    // their description, unlike in MP3; pictures of other types stay.
    const auto pictures = file.pictureList();
    for (auto* pic : pictures) {
      if (pic->type() == TagLib::FLAC::Picture::FrontCover) file.removePicture(pic, true);
    }
    auto* pic = new TagLib::FLAC::Picture();
    pic->setType(TagLib::FLAC::Picture::FrontCover);
    pic->setMimeType(mime);
    pic->setDescription(TagLib::String());
    pic->setData(bytes_of(*u.artwork));
    // The file takes ownership of the picture, so it is not deleted here.
    file.addPicture(pic);
  }
  if (!file.save()) return Error("Failed to write FLAC tags", Error("TagLib could not save the file"));
  return {};
}

std::optional<ReadBack> read_flac(const fs::path& path, std::optional<AudioShape>& shape) {
  TagLib::FLAC::File file(path.c_str(), true);
  if (!file.isValid()) return std::nullopt;
  shape = shape_of(file.audioProperties());
  ReadBack r;
  // Without a comment block the text fields stay empty, yet pictures are still read, because FLAC
  // stores them in separate blocks.
  if (TagLib::Ogg::XiphComment* c = file.xiphComment(false)) {
    const auto& fields = c->fieldListMap();
    auto get = [&](const char* key) -> std::optional<std::string> {
      auto it = fields.find(key);
      // Two ARTIST entries, for instance, read as no value, so mismatch reports the field when a
      // single artist was to be written.
      if (it == fields.end() || it->second.size() != 1) return std::nullopt;
      return text_of(it->second.front());
    };
    r.title = get("TITLE");
    r.artist = get("ARTIST");
    r.album = get("ALBUM");
    r.album_artist = get("ALBUMARTIST");
    r.year = get("DATE");
    r.genre = get("GENRE");
    r.track = get("TRACKNUMBER");
  }
  for (auto* pic : file.pictureList()) {
    if (pic->type() == TagLib::FLAC::Picture::FrontCover) r.cover = vector_of(pic->data());
  }
  return r;
}

// ---- MP4 family -----------------------------------------------------------

Result<void> apply_m4a(const fs::path& copy, const TagUpdates& u, TagLib::MP4::CoverArt::Format cover_format) {
  TagLib::MP4::File file(copy.c_str(), false);
  if (!file.isValid() || file.tag() == nullptr) {
    return Error("Failed to read M4A tags", Error("not a readable MP4 file"));
  }
  TagLib::MP4::Tag* tag = file.tag();
  auto set = [&](const char* key, const std::string& value) {
    // setItem replaces the whole item, so a list of several values shrinks to this one string.
    tag->setItem(key, TagLib::MP4::Item(TagLib::StringList(utf8(value))));
  };
  // The octal escape is the single byte 0xA9 that begins these atom names. An octal escape ends
  // after three digits, whereas a hex escape would also swallow following letters such as the "a"
  // of "alb".
  if (u.title) set("\251nam", *u.title);
  if (u.artist) set("\251ART", *u.artist);
  if (u.album) set("\251alb", *u.album);
  if (u.album_artist) set("aART", *u.album_artist);
  if (u.year) set("\251day", year_text(AudioFormat::M4a, *u.year));
  if (u.genre) {
    // Removes the other genre atom so that the text genre stands alone; read_m4a reports no genre
    // as long as "gnre" is present.
    tag->removeItem("gnre");
    set("\251gen", *u.genre);
  }
  if (u.track_number) {
    int total = 0;
    // Number and total share one atom, so the total is carried over: (3, 12) with new track 5
    // becomes (5, 12). Without an old atom the total is 0.
    if (tag->contains("trkn")) total = tag->item("trkn").toIntPair().second;
    tag->setItem("trkn", TagLib::MP4::Item(static_cast<int>(*u.track_number), total));
  }
  if (u.artwork) {
    // The list holds one image and replaces the entire "covr" item, so all earlier covers go, not
    // just the first.
    TagLib::MP4::CoverArtList covers;
    covers.append(TagLib::MP4::CoverArt(cover_format, bytes_of(*u.artwork)));
    tag->setItem("covr", TagLib::MP4::Item(covers));
  }
  if (!file.save()) return Error("Failed to write M4A tags", Error("TagLib could not save the file"));
  return {};
}

std::optional<ReadBack> read_m4a(const fs::path& path, std::optional<AudioShape>& shape) {
  TagLib::MP4::File file(path.c_str(), true);
  if (!file.isValid() || file.tag() == nullptr) return std::nullopt;
  shape = shape_of(file.audioProperties());
  TagLib::MP4::Tag* tag = file.tag();
  auto get = [&](const char* key) -> std::optional<std::string> {
    if (!tag->contains(key)) return std::nullopt;
    const auto list = tag->item(key).toStringList();
    if (list.size() != 1) return std::nullopt;
    return text_of(list.front());
  };
  ReadBack r;
  r.title = get("\251nam");
  r.artist = get("\251ART");
  r.album = get("\251alb");
  r.album_artist = get("aART");
  r.year = get("\251day");
  r.genre = tag->contains("gnre") ? std::nullopt : get("\251gen");
  // Only the number is taken from the pair; the total is not part of the comparison.
  if (tag->contains("trkn")) r.track = std::to_string(tag->item("trkn").toIntPair().first);
  if (tag->contains("covr")) {
    const auto covers = tag->item("covr").toCoverArtList();
    // More than one cover counts as none, since apply_m4a leaves exactly one.
    if (covers.size() == 1) r.cover = vector_of(covers.front().data());
  }
  return r;
}

// Callers get two independent results: the tags as the return value and the audio figures through
// shape, which can be set even when no tags are returned.
std::optional<ReadBack> read_back(AudioFormat format, const fs::path& path, std::optional<AudioShape>& shape) {
  switch (format) {
    case AudioFormat::Mp3:
      return read_mp3(path, shape);
    case AudioFormat::Flac:
      return read_flac(path, shape);
    default:
      return read_m4a(path, shape);
  }
}

std::optional<AudioShape> audio_shape(AudioFormat format, const fs::path& path) {
  // Stays empty when the file cannot be opened or has no audio properties; finish_copy then skips
  // its before-and-after comparison.
  std::optional<AudioShape> shape;
  (void)read_back(format, path, shape);
  return shape;
}

// The first field of the copy that does not hold what was written.
std::optional<std::string> mismatch(AudioFormat format, const ReadBack& r, const TagUpdates& u) {
  auto differs = [](const std::optional<std::string>& got, const std::optional<std::string>& want) {
    // A field that was not requested cannot differ. A requested one differs when it is absent too,
    // because an empty optional is unequal to any value.
    return want && got != want;
  };
  if (differs(r.title, u.title)) return "title";
  if (differs(r.artist, u.artist)) return "artist";
  if (differs(r.album, u.album)) return "album";
  if (differs(r.album_artist, u.album_artist)) return "album artist";
  if (differs(r.genre, u.genre)) return "genre";
  // The expected text is built per format, so year 985 must read "0985" in an MP3. A leftover TYER
  // frame fails the check even if the year itself is right; has_tyer stays false for the other
  // formats.
  if (u.year && (r.year != year_text(format, *u.year) || r.has_tyer)) return "year";
  if (u.track_number && r.track != std::to_string(*u.track_number)) return "track number";
  // Compares the complete image bytes, not just the size or the type.
  if (u.artwork && r.cover != u.artwork) return "cover";
  return std::nullopt;
}

// ---- the copy beside the file ---------------------------------------------

Result<void> write_all(int fd, const char* data, std::size_t size) {
  // write may take only part of the data: if 600000 of 1048576 bytes go out, the loop continues
  // with the remaining 448576. A call interrupted by a signal is repeated with nothing advanced.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return foundation::os_error(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// A hidden copy of `target` in its folder, created exclusively, with the
// target's permission bits.
Result<fs::path> make_copy(const fs::path& target, const char* read_failed, const char* write_failed) {
  const int in = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Error(read_failed, foundation::os_error(errno));
  struct stat info {};
  if (::fstat(in, &info) != 0) {
    // Saved at once, because close may overwrite errno.
    const int e = errno;
    ::close(in);
    return Error(read_failed, foundation::os_error(e));
  }
  // Shared by all threads, so each attempt in this process gets its own number; the process id in
  // the name keeps processes apart.
  static std::atomic<unsigned> counter{0};
  fs::path copy;
  int out = -1;
  for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
    // Built in the target's folder so the later rename stays within one file system. With process
    // id 4242, "song.mp3" gives ".song.mp3.tagwrite-4242-0"; the copy's extension no longer tells
    // the format, which is why finish_copy is given it.
    copy = target.parent_path() /
           fmt::format(".{}.tagwrite-{}-{}", target.filename().string(), ::getpid(), counter.fetch_add(1));
    // O_EXCL refuses a name that already exists, such as a leftover copy, and only that case tries
    // the next number. Mode 0600 keeps the copy private until fchmod below.
    out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return Error(write_failed, foundation::os_error(e));
  }
  // Starts as success and keeps the first failure; the loop below runs only while it is good, and
  // both descriptors get closed either way.
  Result<void> copied;
  // The owner too where the writer may give it (it may not, unless it is
  // the superuser, and then the copy stays the writer's).
  [[maybe_unused]] const int owned = ::fchown(out, info.st_uid, info.st_gid);
  // Comes after fchown, because a change of owner can clear the set-user-ID and set-group-ID bits.
  // The mask drops the file type from st_mode.
  if (::fchmod(out, info.st_mode & 07777) != 0) copied = foundation::os_error(errno);
  std::vector<char> buffer(std::size_t{1} << 20);
  while (copied) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      copied = Error(read_failed, foundation::os_error(errno));
      break;
    }
    if (n == 0) break;
    if (auto w = write_all(out, buffer.data(), static_cast<std::size_t>(n)); !w)
      copied = Error(write_failed, w.error());
  }
  ::close(in);
  // Some file systems report a failed write only on close, so its result counts. An earlier error
  // is not overwritten.
  if (::close(out) != 0 && copied) copied = Error(write_failed, foundation::os_error(errno));
  // A failed copy is removed here, so the caller has a file to clean up only when it receives a
  // path.
  if (!copied) {
    ::unlink(copy.c_str());
    return copied.error();
  }
  return copy;
}

Result<void> sync_path(const fs::path& path, int flags) {
  // The flags let the same helper open a regular file or a folder. A read-only descriptor is
  // enough for fsync, which flushes the file's data no matter which descriptor wrote it.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return foundation::os_error(errno);
  const int rc = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  if (rc != 0) return foundation::os_error(e);
  return {};
}

// Tags, check, sync and rename of an existing copy.
Result<void> finish_copy(AudioFormat format, const fs::path& copy, const fs::path& target, const TagUpdates& u,
                         const std::string& mime, TagLib::MP4::CoverArt::Format m4a_cover) {
  const FormatTexts texts = texts_of(format);
  // Must be measured before the tags go in. Using the untouched copy means the same reader
  // supplies both sides of the comparison.
  const auto before = audio_shape(format, copy);
  Result<void> applied = format == AudioFormat::Mp3    ? apply_mp3(copy, u, mime)
                         : format == AudioFormat::Flac ? apply_flac(copy, u, mime)
                                                       : apply_m4a(copy, u, m4a_cover);
  if (!applied) return applied;

  std::optional<AudioShape> after;
  // The apply function has closed its TagLib file by now, so this opens the copy afresh and sees
  // what was stored rather than objects in memory.
  const auto written = read_back(format, copy, after);
  if (!written) return Error(texts.write_failed, Error("the written file cannot be read back"));
  if (auto field = mismatch(format, *written, u)) {
    return Error(texts.write_failed, Error(fmt::format("the written file does not hold the new {}", *field)));
  }
  // Rate and channels must match exactly, and the length may move by up to 50 ms: 200000 to 200050
  // passes, 200051 fails. Testing !after first guards the dereferences behind it.
  if (before && (!after || after->sample_rate != before->sample_rate || after->channels != before->channels ||
                 std::abs(after->length_ms - before->length_ms) > 50)) {
    return Error(texts.write_failed, Error("the written file's audio properties differ from the original's"));
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the target's
  // name on incomplete content.
  if (auto synced = sync_path(copy, O_RDONLY); !synced) return Error(texts.write_failed, synced.error());
  // The point of no return: readers see either the old file or the new one, and the copy's name is
  // gone. A failed folder sync afterwards is therefore not reported as a failed write.
  if (::rename(copy.c_str(), target.c_str()) != 0) return Error(texts.write_failed, foundation::os_error(errno));
  (void)sync_path(target.parent_path(), O_RDONLY | O_DIRECTORY);  // the rename itself; best effort
  return {};
}

}  // namespace

Result<void> TagWriter::write_tags(const fs::path& path, const TagUpdates& updates) {
  const AudioFormat format = from_path(path);
  // Comes before the empty check, so an Ogg file fails even when there is nothing to write. The
  // format follows the given path, not a link's target.
  if (format != AudioFormat::Mp3 && format != AudioFormat::Flac && format != AudioFormat::M4a) {
    return Error(fmt::format("Tag writing not supported for format: {}", debug_name(format)));
  }
  if (updates.empty()) return {};

  std::string mime;
  TagLib::MP4::CoverArt::Format m4a_cover = TagLib::MP4::CoverArt::Unknown;
  // Checked before anything is copied, so an unknown image type ends the call without disk work.
  // Just one of mime and m4a_cover is set, depending on the format.
  if (updates.artwork) {
    if (format == AudioFormat::M4a) {
      auto f = m4a_cover_format(*updates.artwork);
      if (!f) return f.error();
      m4a_cover = *f;
    } else {
      auto m = cover_mime(*updates.artwork);
      if (!m) return m.error();
      mime = *m;
    }
  }

  const FormatTexts texts = texts_of(format);
  // Through a symlink the link's target is replaced; the link stays.
  std::error_code ec;
  // canonical needs an existing path, so a missing file ends here with the format's read message.
  const fs::path target = fs::canonical(path, ec);
  if (ec) return Error(texts.read_failed, foundation::os_error(ec));
  auto copy = make_copy(target, texts.read_failed, texts.write_failed);
  if (!copy) return copy.error();
  auto done = finish_copy(format, *copy, target, updates, mime, m4a_cover);
  // Only on failure: after success the rename has already moved the copy to the target's name.
  if (!done) ::unlink(copy->c_str());
  return done;
}

std::vector<Result<void>> TagWriter::batch_write_tags(const std::vector<std::pair<fs::path, TagUpdates>>& items,
                                                      const std::function<void(std::size_t, std::size_t)>& progress) {
  std::vector<Result<void>> results;
  results.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A failure is stored and the loop goes on, so results[i] always belongs to items[i]. A path
    // listed twice is written twice, the second time on top of the first result.
    results.push_back(write_tags(items[i].first, items[i].second));
    // Calling an empty std::function would throw, hence the test. Three items report (1, 3), (2,
    // 3) and (3, 3), failed ones included; an empty list reports nothing.
    if (progress) progress(i + 1, items.size());
  }
  return results;
}

}  // namespace torvex::tag_writer
