/*
 * Writes the track collection and playlists as one rekordbox XML document. Both export calls go
 * through write(), which sends the head, one TRACK element per paired track, the playlist tree and
 * the closing tags to a ReplacingFile in document order, then commits. The helpers return finished
 * text and do no file I/O. The key of a track's cue list becomes its TrackID, and playlist members
 * are written as Key values that refer to it.
 */
#include "rekordbox/rekordbox.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "exporter/output_file.h"
#include "exporter/xml_text.h"
#include "foundation/ascii.h"
#include "foundation/time.h"
#include "traktor/traktor.h"

namespace torvex::exports::rekordbox {

namespace fs = std::filesystem;
using foundation::Result;
using traktor::TraktorExporter;

namespace {

// Bytes from 0x7F up are encoded one by one, so a two-byte character becomes two escapes. "%" is
// in the set so that a literal one cannot be read as the start of an escape; "/" is not, which
// keeps the folders separate.
bool percent_encoded(unsigned char byte) {
  if (byte < 0x20 || byte >= 0x7F) return true;
  switch (byte) {
    case ' ': case '"': case '#': case '%': case '<': case '>': case '?': case '[': case '\\':
    case ']': case '^': case '`': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// The defaults are the fallback red that parse_colour() answers with {}.
struct Rgb {
  int red = 255;
  int green = 0;
  int blue = 0;
};

// "#rrggbb" in either letter case; anything else is red.
Rgb parse_colour(const std::optional<std::string>& colour) {
  if (!colour || colour->size() != 7 || (*colour)[0] != '#') return {};
  int bytes[3];
  // Pair i sits at characters 1 + 2i and 2 + 2i, after the "#": "#1e90ff" gives 30, 144 and 255.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto hi = hex_digit((*colour)[1 + 2 * i]);
    const auto lo = hex_digit((*colour)[2 + 2 * i]);
    if (!hi || !lo) return {};
    bytes[i] = *hi * 16 + *lo;
  }
  return Rgb{bytes[0], bytes[1], bytes[2]};
}

// Compares without regard to letter case; a codec not listed here gets the general "Audio File".
std::string kind_of(std::string_view codec) {
  const std::string lower = foundation::ascii_lower(codec);
  if (lower == "mp3") return "MP3 File";
  if (lower == "wav") return "WAV File";
  if (lower == "m4a" || lower == "aac") return "AAC File";
  if (lower == "ogg") return "OGG File";
  if (lower == "flac") return "FLAC File";
  if (lower == "aiff") return "AIFF File";
  return "Audio File";
}

}  // namespace

std::string RekordboxExporter::format_file_location(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://localhost";
  out.reserve(out.size() + path.size() * 3 / 2);
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (percent_encoded(byte)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string RekordboxExporter::format_date(std::string_view added_at) {
  // An RFC 3339 time begins with its date at its own offset.
  if (foundation::parse_rfc3339(added_at)) return std::string(added_at.substr(0, 10));
  return date_text(utc_now(), '-');
}

std::string RekordboxExporter::write_cue_point_xml(const models::CuePoint& cue) {
  XmlLine line(4, "POSITION_MARK");
  if (cue.label) line.attr("Name", TraktorExporter::xml_escape(*cue.label));
  // Both ends of a loop share type 4 and each is written as a mark of its own; other cue types get
  // 0.
  line.attr("Type", cue.type == "loop_in" || cue.type == "loop_out" ? "4" : "0");
  line.attr("Start", fixed(cue.position, 3));
  // Colour goes out only with a hot cue number; a cue without one gets Num -1 and no colour
  // attributes.
  if (cue.hot_cue_number) {
    line.attr("Num", static_cast<std::int64_t>(*cue.hot_cue_number));
    const Rgb rgb = parse_colour(cue.color);
    line.attr("Red", rgb.red).attr("Green", rgb.green).attr("Blue", rgb.blue);
  } else {
    line.attr("Num", "-1");
  }
  return std::move(line).empty();
}

// An optional field that is unset leaves its attribute out instead of writing it empty. The key is
// written as TrackID and must be the number that playlists use for this track.
std::string RekordboxExporter::write_track_xml(const models::Track& track, std::int64_t key,
                                               std::span<const models::CuePoint> cues) const {
  const auto esc = [](std::string_view text) { return TraktorExporter::xml_escape(text); };
  XmlLine line(2, "TRACK");
  line.attr("TrackID", key);
  line.attr("Name", esc(track.title)).attr("Artist", esc(track.artist)).attr("Album", esc(track.album));
  if (track.genre) line.attr("Genre", esc(*track.genre));
  if (track.year) line.attr("Year", *track.year);
  if (track.track_number) line.attr("TrackNumber", *track.track_number);
  line.attr("TotalTime", whole_seconds(track.duration));
  if (track.bitrate) line.attr("BitRate", *track.bitrate);
  if (track.sample_rate) line.attr("SampleRate", *track.sample_rate);
  line.attr("Size", track.file_size);
  if (track.bpm) line.attr("AverageBpm", fixed(*track.bpm, 2));
  if (track.key) line.attr("Tonality", esc(*track.key));
  // The order matters: percent encoding first, XML escaping second. "/R&B.mp3" keeps its "&"
  // through the first step and ends as "/R&amp;B.mp3"; the other way round, the ";" and "&" of the
  // entity would be treated as part of the path.
  line.attr("Location", esc(format_file_location(track.path)));
  line.attr("DateAdded", format_date(track.added_at));
  if (track.codec) line.attr("Kind", kind_of(*track.codec));
  std::string out = std::move(line).start();
  // The tempo element needs a known bpm and puts the grid's start at 0.000. It carries six
  // decimals against two in AverageBpm: 128 gives "128.000000" here and "128.00" there.
  if (track.bpm && options_.include_beatgrid) {
    out += XmlLine(4, "TEMPO")
               .attr("Inizio", "0.000")
               .attr("Bpm", fixed(*track.bpm, 6))
               .attr("Metro", "4/4")
               .attr("Battito", "1")
               .empty();
  }
  if (options_.include_cue_points) {
    for (const models::CuePoint& cue : cues) out += write_cue_point_xml(cue);
  }
  out += end_tag(2, "TRACK");
  return out;
}

// Members are written as given, so Entries equals the number of TRACK lines inside the node, and a
// Key finds its track only if it equals that track's TrackID.
std::string RekordboxExporter::write_playlist_xml(const models::Playlist& playlist,
                                                  std::span<const std::int64_t> members) {
  std::string out = XmlLine(6, "NODE")
                        .attr("Name", TraktorExporter::xml_escape(playlist.name))
                        .attr("Type", "1")
                        .attr("KeyType", "0")
                        .attr("Entries", static_cast<std::int64_t>(members.size()))
                        .start();
  for (const std::int64_t member : members) out += XmlLine(8, "TRACK").attr("Key", member).empty();
  out += end_tag(6, "NODE");
  return out;
}

// A null playlists pointer means a tracks-only export, which differs from an empty playlist list:
// the first writes ROOT as an empty element, the second as a start and end tag with Count 0.
Result<void> RekordboxExporter::write(std::span<const models::Track> tracks, std::span<const CueList> cue_lists,
                                      const std::span<const models::Playlist>* playlists,
                                      std::span<const PlaylistMembers> members, const fs::path& output_path) {
  auto created = ReplacingFile::create(output_path);
  if (!created) return created.error().context("Failed to create Rekordbox XML file");
  // From here on an early return destroys file, which removes the temporary file and leaves the
  // earlier export in place.
  ReplacingFile file = std::move(*created);

  std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  head += XmlLine(0, "DJ_PLAYLISTS").attr("Version", "1.0.0").start();
  head += XmlLine(2, "PRODUCT")
              .attr("Name", options_.library_name ? TraktorExporter::xml_escape(*options_.library_name)
                                                  : std::string("Torvex DJ"))
              .attr("Version", "1.0")
              .attr("Company", "Torvex DJ")
              .empty();
  head += XmlLine(2, "COLLECTION").attr("Entries", static_cast<std::int64_t>(tracks.size())).start();
  if (auto r = file.write(head); !r) return r;

  // The TrackID comes from the cue list, so a track without cues still needs an entry with its key
  // and an empty list.
  const std::size_t paired = std::min(tracks.size(), cue_lists.size());
  for (std::size_t i = 0; i < paired; ++i) {
    if (auto r = file.write(write_track_xml(tracks[i], cue_lists[i].first, cue_lists[i].second)); !r) return r;
  }

  std::string tail = end_tag(2, "COLLECTION");
  tail += XmlLine(2, "PLAYLISTS").start();
  if (playlists == nullptr) {
    tail += XmlLine(4, "NODE").attr("Type", "0").attr("Name", "ROOT").attr("Count", "0").empty();
    if (auto r = file.write(tail); !r) return r;
  } else {
    // With playlists switched off the count must be 0, because the loop below then writes no
    // nodes.
    const std::int64_t count = options_.include_playlists ? static_cast<std::int64_t>(playlists->size()) : 0;
    tail += XmlLine(4, "NODE").attr("Type", "0").attr("Name", "ROOT").attr("Count", count).start();
    if (auto r = file.write(tail); !r) return r;
    if (!playlists->empty() && options_.include_playlists) {
      const std::size_t lists = std::min(playlists->size(), members.size());
      for (std::size_t i = 0; i < lists; ++i) {
        if (auto r = file.write(write_playlist_xml((*playlists)[i], members[i].second)); !r) return r;
      }
    }
    // Closes ROOT, which was opened with start() even when no playlist follows.
    if (auto r = file.write(end_tag(4, "NODE")); !r) return r;
  }
  std::string end = end_tag(2, "PLAYLISTS");
  end += end_tag(0, "DJ_PLAYLISTS");
  if (auto r = file.write(end); !r) return r;
  // The target changes only here, after the closing tags have been accepted; a failure is passed
  // on to the caller.
  return file.commit();
}

Result<void> RekordboxExporter::export_tracks(std::span<const models::Track> tracks,
                                              std::span<const CueList> cue_lists, const fs::path& output_path) {
  // The null pointer selects the form without playlists, so the empty member list is not read.
  return write(tracks, cue_lists, nullptr, {}, output_path);
}

Result<void> RekordboxExporter::export_playlists(std::span<const models::Track> tracks,
                                                 std::span<const CueList> cue_lists,
                                                 std::span<const models::Playlist> playlists,
                                                 std::span<const PlaylistMembers> members,
                                                 const fs::path& output_path) {
  return write(tracks, cue_lists, &playlists, members, output_path);
}

}  // namespace torvex::exports::rekordbox
