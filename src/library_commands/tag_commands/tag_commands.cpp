/*
 * Reads and writes audio tags for the web-view shell and answers in JSON. A read picks the format
 * from the path and hands it to one of three TagLib readers, which fill the same ReadTags record,
 * so the answer has one shape whatever the container. The small helpers turn "absent" into an
 * empty optional, and number parsing goes through one strict parser, except for the MP4 track
 * number, which is already binary. Writes copy the request into a TagUpdates and go through
 * TagWriter. The batch form builds that once, applies it path by path, and carries on after a
 * failure.
 */
#include "tag_commands/tag_commands.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tfilestream.h>
#include <taglib/xiphcomment.h>

#include <charconv>
#include <filesystem>
#include <limits>
#include <type_traits>

#include "command_frame/command_frame.h"
#include "foundation/file_io.h"
#include "tag_writer/tag_writer.h"

namespace torvex::tag_commands {
namespace {

using nlohmann::ordered_json;
using tag_writer::AudioFormat;

// What a reader found in one file. An empty optional means the field is missing or did not parse;
// an empty string means the field is there but holds no text. The readers return a default
// ReadTags when TagLib can't open the file, so such a file gives no error here.
struct ReadTags {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> album_artist;
  std::optional<std::int32_t> year;
  std::optional<std::string> genre;
  std::optional<std::uint32_t> track_number;
  bool has_artwork = false;

  // The names passed to v are the JSON keys the header promises for read_track_tags, so renaming
  // one changes the answer. Self is a template parameter so that the same list serves const and
  // mutable records.
  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("title", s.title);
    v("artist", s.artist);
    v("album", s.album);
    v("album_artist", s.album_artist);
    v("year", s.year);
    v("genre", s.genre);
    v("track_number", s.track_number);
    v("has_artwork", s.has_artwork);
  }
};

// A whole integer of T's range: an optional sign ("-" only for a signed T)
// and decimal digits, nothing else.
template <class T>
std::optional<T> whole_integer(std::string_view text) {
  // The sign is taken off first so that the digit check sees digits alone: "+7" gives 7, while
  // "+", "--7", " 7" and "7 " all give nothing.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // This refuses "-0" for an unsigned T too, which the range check below would let through as 0.
  if (negative && std::is_unsigned_v<T>) return std::nullopt;
  std::int64_t magnitude = 0;
  for (const char c : text) {
    magnitude = magnitude * 10 + (c - '0');
    // The bound is tested after each digit, so the int64 can't overflow however long the text is:
    // magnitude is at most 4294967296 before the next multiplication by ten. It also means that T
    // may be at most 32 bits wide if its full range is to be accepted.
    if (magnitude > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()) + 1) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  // For int32, "-2147483648" passes because the sign is applied in 64 bits, while "2147483648" is
  // refused. For uint32, "4294967296" gets past the bound in the loop and is stopped here.
  if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
    return std::nullopt;
  }
  return static_cast<T>(value);
}

// The true asks TagLib for UTF-8, which nlohmann::json needs: its dump() throws by default on
// strings that are not valid UTF-8.
std::string text_of(const TagLib::String& s) { return s.to8Bit(true); }

// Only the first frame with this id counts; later ones are ignored. An id that is not in the tag
// gives an empty list and so nullopt, but a frame with empty text gives "".
std::optional<std::string> first_frame_text(const TagLib::ID3v2::Tag& tag, const char* id) {
  const auto& frames = tag.frameListMap()[id];
  if (frames.isEmpty()) return std::nullopt;
  return text_of(frames.front()->toString());
}

// An ID3v2 year: leading zeros dropped, then a whole integer.
std::optional<std::int32_t> id3_year(const std::optional<std::string>& text) {
  // Dropping the zeros matters for a year made of zeros alone: "0000" becomes empty and gives no
  // year, whereas whole_integer would return 0, as it does for FLAC and MP4. "0999" gives 999
  // either way. A full date such as "2004-05-12" is not a whole integer and gives no year.
  if (!text) return std::nullopt;
  std::string_view digits(*text);
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  return whole_integer<std::int32_t>(digits);
}

ReadTags read_mp3(const std::filesystem::path& path) {
  ReadTags out;
  // The false tells TagLib not to work out audio properties such as length and bitrate, which the
  // tags don't need. The other two readers do the same.
  TagLib::MPEG::File file(path.c_str(), false);
  // hasID3v2Tag() has to be checked before the dereference below, since ID3v2Tag() may return null
  // when the file has no such tag.
  if (!file.isValid() || !file.hasID3v2Tag()) return out;
  const TagLib::ID3v2::Tag& tag = *file.ID3v2Tag();
  out.title = first_frame_text(tag, "TIT2");
  out.artist = first_frame_text(tag, "TPE1");
  out.album = first_frame_text(tag, "TALB");
  out.album_artist = first_frame_text(tag, "TPE2");
  // TYER is the year of ID3v2.3 (which the reader presents as TDRC); TDRC is
  // where ID3v2.4, and our own writer, keep it.
  out.year = id3_year(first_frame_text(tag, "TYER"));
  // TDRC is tried when TYER is absent and also when its text did not parse as a year.
  if (!out.year) out.year = id3_year(first_frame_text(tag, "TDRC"));
  out.genre = first_frame_text(tag, "TCON");
  if (auto track = first_frame_text(tag, "TRCK")) {
    const std::string_view text(*track);
    // A track may be written "3/12", number and total; the part before the first slash or NUL is
    // parsed, here 3. The explicit length 2 keeps the NUL in the search set, as a string_view
    // built from the bare literal would end before it. With neither character present, substr
    // takes the whole text; "/12" leaves an empty part and gives no track number.
    out.track_number = whole_integer<std::uint32_t>(text.substr(0, text.find_first_of(std::string_view("/\0", 2))));
  }
  out.has_artwork = !tag.frameListMap()["APIC"].isEmpty();
  return out;
}

// Returns the first value of a field that may be repeated. TagLib stores Vorbis comment names in
// upper case, so key must be upper case to match.
std::optional<std::string> first_comment(const TagLib::Ogg::XiphComment& tag, const char* key) {
  const auto& fields = tag.fieldListMap();
  const auto it = fields.find(key);
  if (it == fields.end() || it->second.isEmpty()) return std::nullopt;
  return text_of(it->second.front());
}

ReadTags read_flac(const std::filesystem::path& path) {
  ReadTags out;
  TagLib::FLAC::File file(path.c_str(), false);
  if (!file.isValid()) return out;
  // Pictures sit in FLAC metadata blocks of their own, apart from the comments, so they are
  // checked before the early return below. A file with a cover but no comment block still reports
  // has_artwork.
  out.has_artwork = !file.pictureList().isEmpty();
  if (!file.hasXiphComment()) return out;
  const TagLib::Ogg::XiphComment& tag = *file.xiphComment();
  out.title = first_comment(tag, "TITLE");
  out.artist = first_comment(tag, "ARTIST");
  out.album = first_comment(tag, "ALBUM");
  out.album_artist = first_comment(tag, "ALBUMARTIST");
  // No leading zeros are stripped here, so "0000" reads as year 0, and "2004-05-12" gives no year.
  // The same holds for the MP4 day item.
  if (auto date = first_comment(tag, "DATE")) out.year = whole_integer<std::int32_t>(*date);
  out.genre = first_comment(tag, "GENRE");
  if (auto track = first_comment(tag, "TRACKNUMBER")) out.track_number = whole_integer<std::uint32_t>(*track);
  return out;
}

// An item that is present but yields no strings is treated like a missing one, which also keeps
// front() off an empty list.
std::optional<std::string> first_item_text(const TagLib::MP4::ItemMap& items, const char* key) {
  const auto it = items.find(key);
  if (it == items.end()) return std::nullopt;
  const TagLib::StringList texts = it->second.toStringList();
  if (texts.isEmpty()) return std::nullopt;
  return text_of(texts.front());
}

ReadTags read_m4a(const std::filesystem::path& path) {
  ReadTags out;
  TagLib::MP4::File file(path.c_str(), false);
  if (!file.isValid() || !file.hasMP4Tag()) return out;
  const TagLib::MP4::ItemMap& items = file.tag()->itemMap();
  // \251 is the octal escape for byte 0xA9, the first byte of many MP4 tag names. An octal escape
  // ends after three digits; a hex escape would run on into letters that are hex digits, such as
  // the "a" of "alb".
  out.title = first_item_text(items, "\251nam");
  out.artist = first_item_text(items, "\251ART");
  out.album = first_item_text(items, "\251alb");
  out.album_artist = first_item_text(items, "aART");
  if (auto day = first_item_text(items, "\251day")) out.year = whole_integer<std::int32_t>(*day);
  // The reader turns a numeric gnre atom (an ID3v1 genre number + 1) into
  // the genre's name under "\251gen".
  out.genre = first_item_text(items, "\251gen");
  if (const auto it = items.find("trkn"); it != items.end()) {
    // The cast through uint16 keeps the low 16 bits, so a number above 32767 that arrives as a
    // negative signed value is restored: -25536 becomes 40000. A stored 0 comes out as 0, not as
    // null.
    out.track_number = static_cast<std::uint32_t>(static_cast<std::uint16_t>(it->second.toIntPair().first));
  }
  if (const auto it = items.find("covr"); it != items.end()) {
    for (const auto& art : it->second.toCoverArtList()) {
      // An entry with no bytes doesn't count as artwork; one picture with data is enough.
      if (!art.data().isEmpty()) out.has_artwork = true;
    }
  }
  return out;
}

// Shared by the single and the batch write, so each element of a batch's "results" looks like a
// single write's answer. ordered_json keeps keys in the order they are assigned. error() is read
// only when the write failed; on success the key is still there, with null.
ordered_json write_result(const std::string& path, const foundation::Result<void>& written) {
  ordered_json out;
  out["success"] = written.has_value();
  out["path"] = path;
  out["error"] = written ? ordered_json(nullptr) : ordered_json(written.error().to_string());
  return out;
}


}  // namespace

foundation::Result<UpdateTagsRequest, std::string> read_update_tags_request(std::string_view json_text) {
  return command_frame::read_argument<UpdateTagsRequest>(json_text);
}

foundation::Result<BatchUpdateTagsRequest, std::string> read_batch_update_tags_request(std::string_view json_text) {
  return command_frame::read_argument<BatchUpdateTagsRequest>(json_text);
}

CommandAnswer read_track_tags(std::string_view path) {
  const std::filesystem::path file(path);
  const AudioFormat format = tag_writer::from_path(file);
  // The three cases must match the formats listed in supports_tag_writing. Other formats reach the
  // default and answer with a plain string in place of the JSON object.
  switch (format) {
    case AudioFormat::Mp3:
      return webshell::to_ordered_json(read_mp3(file));
    case AudioFormat::Flac:
      return webshell::to_ordered_json(read_flac(file));
    case AudioFormat::M4a:
      return webshell::to_ordered_json(read_m4a(file));
    default:
      return "Unsupported format: " + std::string(tag_writer::debug_name(format));
  }
}

CommandAnswer supports_tag_writing(std::string_view path) {
  const AudioFormat format = tag_writer::from_path(std::filesystem::path(path));
  // Answers from the path alone without opening the file, so true says nothing about whether the
  // file exists or can be written.
  return ordered_json(format == AudioFormat::Mp3 || format == AudioFormat::Flac || format == AudioFormat::M4a);
}

CommandAnswer update_track_tags(const UpdateTagsRequest& request) {
  tag_writer::TagUpdates updates;
  // Without a path, or when the file can't be read, updates.artwork keeps its default, and the
  // answer does not mention the skipped picture: "success" and "error" speak of the tag write
  // alone.
  if (request.artwork_path) {
    // An unreadable picture leaves the cover out; the tags are still written.
    if (auto bytes = foundation::read_file(*request.artwork_path)) updates.artwork = std::move(*bytes);
  }
  updates.title = request.title;
  updates.artist = request.artist;
  updates.album = request.album;
  updates.album_artist = request.album_artist;
  updates.year = request.year;
  updates.genre = request.genre;
  updates.track_number = request.track_number;
  return write_result(request.path, tag_writer::TagWriter::write_tags(request.path, updates));
}

CommandAnswer batch_update_tags(const webshell::ShellHandle& shell, const BatchUpdateTagsRequest& request) {
  const BatchTagUpdates& u = request.updates;
  // Built once before the loop, so each path gets the same values. A field whose apply flag is
  // false stays at its default even if the request carries a value for it. A batch has no artwork
  // field, so updates.artwork is never set here.
  tag_writer::TagUpdates updates;
  if (u.apply_title) updates.title = u.title;
  if (u.apply_artist) updates.artist = u.artist;
  if (u.apply_album) updates.album = u.album;
  if (u.apply_album_artist) updates.album_artist = u.album_artist;
  if (u.apply_year) updates.year = u.year;
  if (u.apply_genre) updates.genre = u.genre;
  if (u.apply_track_number) updates.track_number = u.track_number;

  const std::uint64_t total = request.track_paths.size();
  std::uint64_t successful = 0;
  std::uint64_t failed = 0;
  ordered_json results = ordered_json::array();
  std::uint64_t current = 0;
  for (const std::string& path : request.track_paths) {
    ++current;
    const auto written = tag_writer::TagWriter::write_tags(path, updates);
    // Both counters have the same type, so the conditional yields the variable itself and the
    // increment lands on the chosen one. After this line, successful + failed equals current.
    ++(written ? successful : failed);
    results.push_back(write_result(path, written));
    // The event goes out after the write and counts failures as progress too: the third of eight
    // paths reports 37.5 whether or not it succeeded. total can't be 0 here, as the loop body
    // needs at least one path. The result of emit is dropped on purpose, so an event that can't be
    // delivered doesn't stop the batch.
    ordered_json progress;
    progress["current"] = current;
    progress["failed"] = failed;
    progress["progress"] = webshell::json_f32(static_cast<float>(current) / static_cast<float>(total) * 100.0f);
    progress["successful"] = successful;
    progress["total"] = total;
    (void)shell.emit("batch_tag_write_progress", progress);
  }
  // An empty path list skips the loop and answers with three zeros and an empty "results" array,
  // without any event. Otherwise "results" holds one entry per path in request order, with
  // duplicates written and listed again.
  ordered_json out;
  out["total"] = total;
  out["successful"] = successful;
  out["failed"] = failed;
  out["results"] = std::move(results);
  return out;
}

}  // namespace torvex::tag_commands
