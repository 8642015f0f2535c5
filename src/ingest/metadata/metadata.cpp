/*
 * Builds a track's metadata from a file's tags and stream properties, and turns to the file name
 * when the file carries no tag. The reading path opens the file, hands it to TagLib, and picks
 * tags or name. It then fills bitrate, sample rate and length, and starts ffprobe only when no
 * positive length came out. The file-name path skips TagLib and fills just artist, title, album
 * and duration. Nothing is shared between calls, but either path can block on the ffprobe child
 * process.
 */
#include "metadata/metadata.h"

#include <taglib/aifffile.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/unicode.h"
#include "foundation/utf8.h"
#include "process_runner/process_runner.h"

namespace torvex::metadata {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::Result;

namespace {

// The spaces are part of the separator, so a hyphen inside a name does not split it: "Jay-Z -
// Song" still gives "Jay-Z" and "Song".
constexpr std::string_view kSeparator = " - ";

// The file name without its extension, when it is valid UTF-8.
std::optional<std::string> utf8_stem(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  std::string stem = path.stem().native();
  // validate_utf8 yields a value when the text is invalid, so a true test here means rejection.
  if (foundation::validate_utf8(stem)) return std::nullopt;
  return stem;
}

std::optional<std::string> utf8_extension(const fs::path& path) {
  std::string ext = path.extension().native();
  // Covers both no extension and a lone dot: "song." has the extension ".", which would leave an
  // empty codec.
  if (ext.size() <= 1) return std::nullopt;
  ext.erase(0, 1);
  if (foundation::validate_utf8(ext)) return std::nullopt;
  return ext;
}

std::string upper_ascii(std::string s) {
  // The parameter is unsigned char because std::toupper is undefined for negative values, which
  // the bytes of a non-ASCII character are where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Whether the file carries any tag at all (an empty one counts): some
// formats always answer with a tag object, present in the file or not.
bool carries_a_tag(TagLib::File* file) {
  if (auto* f = dynamic_cast<TagLib::MPEG::File*>(file)) return f->hasID3v2Tag() || f->hasID3v1Tag() || f->hasAPETag();
  if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) {
    return f->hasXiphComment() || f->hasID3v2Tag() || f->hasID3v1Tag();
  }
  if (auto* f = dynamic_cast<TagLib::MP4::File*>(file)) return f->hasMP4Tag();
  if (auto* f = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) return f->hasID3v2Tag() || f->hasInfoTag();
  if (auto* f = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) return f->hasID3v2Tag();
  // Ogg streams always have their comment header; other formats: what
  // TagLib found.
  return file->tag() != nullptr;
}

std::optional<std::string> property(const TagLib::PropertyMap& props, const char* key) {
  const auto it = props.find(key);
  // A key may be present with an empty value list, and front() needs at least one element. Of
  // several values only the first is used.
  if (it == props.end() || it->second.isEmpty()) return std::nullopt;
  return it->second.front().to8Bit(true);
}

// TagLib gives 0 for a year or track number that is not set, so zero becomes "none" instead of a
// real value.
std::optional<std::uint32_t> positive(unsigned int v) { return v > 0 ? std::optional<std::uint32_t>(v) : std::nullopt; }

// The sign is tested before the cast, since a negative value would otherwise wrap to a huge
// unsigned one.
std::optional<std::uint32_t> positive(int v) {
  return v > 0 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(v)) : std::nullopt;
}

// The first executable called name on the search path.
std::optional<fs::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::istringstream dirs{std::string(path)};
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / std::string(name);
    std::error_code ec;
    // The regular-file test is needed beside X_OK because a directory usually has its execute bit
    // set too.
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::pair<std::string, std::string> parse_artist_title(const fs::path& path) {
  const std::string stem = utf8_stem(path).value_or("Unknown");
  // The first separator wins, so "A - B - C" gives artist "A" and title "B - C".
  const auto at = stem.find(kSeparator);
  if (at == std::string::npos) return {std::string(kUnknownArtist), stem};
  return {std::string(foundation::trim_unicode_space(std::string_view(stem).substr(0, at))),
          std::string(foundation::trim_unicode_space(std::string_view(stem).substr(at + kSeparator.size())))};
}

std::optional<double> ffprobe_duration(const fs::path& path) {
  const auto program = find_on_path("ffprobe");
  if (!program) return std::nullopt;
  process_runner::Command cmd;
  cmd.program = *program;
  // The file is given through the "file:" protocol so that a name beginning
  // with "-" or naming a URL scheme is still read as a local file.
  const std::string target = "file:" + path.string();
  cmd.arguments = {"-v",  "quiet", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
                   target};
  cmd.time_limit = std::chrono::seconds(30);
  cmd.standard_output.capture = true;
  auto run = process_runner::run(cmd);
  // An ffprobe that could not be run and one that ended in failure are treated alike: no duration.
  if (!run || !run->success()) return std::nullopt;
  const std::string text(foundation::trim_unicode_space(foundation::to_utf8_lossy(run->standard_output)));
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole trimmed text must be a number. "215.3" passes, while "N/A" or a number followed by
  // other text gives none; the newline ffprobe prints has to be trimmed first for this to hold.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

Result<TrackMetadata> extract_metadata(const fs::path& path) {
  // Opening the file first separates an unreadable file from one TagLib cannot parse, which would
  // otherwise both end in the second error.
  if (!std::ifstream(path, std::ios::binary)) {
    return Error("Failed to open audio file for metadata", Error("cannot open " + path.string()));
  }
  TagLib::FileRef ref(path.c_str(), /*readAudioProperties=*/true, TagLib::AudioProperties::Average);
  if (ref.isNull() || !ref.file()->isValid()) {
    return Error("Failed to read audio file tags", Error("unsupported or damaged file"));
  }

  TrackMetadata m;
  if (auto ext = utf8_extension(path)) m.codec = upper_ascii(*ext);

  TagLib::File* file = ref.file();
  // An empty tag still takes this branch, and then the name is not split: "Artist - Song.mp3" gets
  // the title "Artist - Song" and an unknown artist. Without a tag the same name gives "Artist"
  // and "Song".
  if (carries_a_tag(file) && ref.tag() != nullptr) {
    const TagLib::PropertyMap props = file->properties();
    const auto title = property(props, "TITLE");
    if (title) {
      m.title = *title;
    } else if (auto stem = utf8_stem(path)) {
      m.title = *stem;
    } else {
      m.title = kUnknownTitle;
    }
    m.artist = property(props, "ARTIST").value_or(std::string(kUnknownArtist));
    m.album = property(props, "ALBUM").value_or(std::string(kUnknownAlbum));
    m.album_artist = property(props, "ALBUMARTIST");
    m.genre = property(props, "GENRE");
    m.year = positive(ref.tag()->year());
    m.track_number = positive(ref.tag()->track());
  } else {
    std::tie(m.artist, m.title) = parse_artist_title(path);
    m.album = kUnknownAlbum;
  }

  if (const auto* audio = ref.audioProperties()) {
    m.bitrate = positive(audio->bitrate());
    m.sample_rate = positive(audio->sampleRate());
    // Dividing by 1000.0 keeps the fraction: 215300 ms becomes 215.3 s.
    m.duration = audio->lengthInMilliseconds() / 1000.0;
  }
  // Also reached when TagLib gave no audio properties, as duration then still holds its initial
  // 0.0.
  if (!(m.duration > 0.0)) m.duration = ffprobe_duration(path).value_or(0.0);
  return m;
}

// Cannot fail: a missing or unreadable file still gives a name-based result, with duration 0.0 if
// ffprobe gets nothing. Codec, bitrate and sample rate stay empty.
TrackMetadata extract_from_filename(const fs::path& path) {
  TrackMetadata m;
  std::tie(m.artist, m.title) = parse_artist_title(path);
  m.album = kUnknownAlbum;
  m.duration = ffprobe_duration(path).value_or(0.0);
  return m;
}

}  // namespace torvex::metadata
