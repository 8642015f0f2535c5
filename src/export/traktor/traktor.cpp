/*
 * Writes a Traktor collection as XML text, piece by piece, into a replacing file that is committed
 * only after the last closing tag. Both export calls go through write, which emits the header, one
 * entry per track paired with its cue list, and then the playlist tree, empty when no playlists
 * are wanted. Track entries and playlist members both take their location from format_nml_path,
 * and that shared form is what links a playlist member to its track.
 */
#include "traktor/traktor.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <utility>

#include "exporter/output_file.h"
#include "exporter/xml_text.h"
#include "foundation/ascii.h"

namespace torvex::exports::traktor {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::Result;

namespace {

// Traktor reads its maker's web domain here.
constexpr std::string_view kCompany = "www.native-instruments.com";

// The form is compared with lower-cased input, so a new spelling must be entered in lower case,
// and its length must pass the check in convert_to_openkey.
struct OpenKeyForm {
  std::string_view form;
  std::string_view code;
};

// Every recognised spelling (lower case) with its Open Key code.
constexpr std::array<OpenKeyForm, 38> kOpenKey = {{
    {"c", "1d"},        {"g", "2d"},        {"d", "3d"},        {"a", "4d"},        {"e", "5d"},
    {"b", "6d"},        {"f", "12d"},       {"cmaj", "1d"},     {"gmaj", "2d"},     {"dmaj", "3d"},
    {"amaj", "4d"},     {"emaj", "5d"},     {"bmaj", "6d"},     {"fmaj", "12d"},    {"am", "1m"},
    {"em", "2m"},       {"bm", "3m"},       {"fm", "9m"},       {"cm", "10m"},      {"gm", "11m"},
    {"dm", "12m"},      {"a minor", "1m"},  {"e minor", "2m"},  {"b minor", "3m"},  {"f minor", "9m"},
    {"c minor", "10m"}, {"g minor", "11m"}, {"d minor", "12m"}, {"c#", "8d"},       {"db", "8d"},
    {"d#", "10d"},      {"eb", "10d"},      {"f#", "7d"},       {"gb", "7d"},       {"g#", "9d"},
    {"ab", "9d"},       {"a#", "11d"},      {"bb", "11d"},
}};

}  // namespace

// The namespace qualifier is needed: an unqualified call would find this member again and recurse
// without end.
std::string TraktorExporter::xml_escape(std::string_view text) { return exports::xml_escape(text); }

// Splits at each slash; the last piece is the file and the others become folders, each led by
// "/:". "/Users/ana/set.mp3" gives the pieces "", "Users", "ana" and "set.mp3", hence dir
// "/:Users/:ana/:" and file "set.mp3". A path ending in a slash gives an empty file name. The
// volume fields keep their defaults.
NmlPath TraktorExporter::format_nml_path(std::string_view path) {
  std::string normal(path);
  std::replace(normal.begin(), normal.end(), '\\', '/');
  // These views point into normal, which must not change while they are in use.
  std::vector<std::string_view> pieces;
  std::string_view rest = normal;
  for (;;) {
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      pieces.push_back(rest);
      break;
    }
    pieces.push_back(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
  }
  NmlPath out;
  out.file = std::string(pieces.back());
  std::string dir;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    // Empty pieces come from a leading slash or from doubled ones; skipping them keeps "//a/b" and
    // "/a/b" equal.
    if (pieces[i].empty()) continue;
    dir += "/:";
    dir += pieces[i];
  }
  out.dir = dir.empty() ? std::string("/") : dir + "/:";
  return out;
}

std::string TraktorExporter::convert_to_openkey(std::string_view key) {
  const std::size_t n = key.size();
  // The table's spellings are 1, 2, 4 or 7 bytes long, so other lengths cannot match and skip the
  // lower-casing and the search.
  if (n != 1 && n != 2 && n != 4 && n != 7) return std::string(key);
  const std::string lower = foundation::ascii_lower(key);
  for (const OpenKeyForm& entry : kOpenKey) {
    if (entry.form == lower) return std::string(entry.code);
  }
  // Returns the caller's own text, not the lower-cased copy, so a key already written as "8A"
  // keeps its capital.
  return std::string(key);
}

std::string TraktorExporter::write_cue_point(const models::CuePoint& cue, std::size_t index) {
  XmlLine line(4, "CUE_V2");
  if (cue.label) line.attr("NAME", xml_escape(*cue.label));
  line.attr("DISPL_ORDER", static_cast<std::int64_t>(index));
  // Both ends of a loop get the same type, and each stays a separate cue with zero length; other
  // cue types fall back to "0".
  line.attr("TYPE", cue.type == "loop_in" || cue.type == "loop_out" ? "5" : "0");
  line.attr("START", fixed(cue.position, 6));
  line.attr("LEN", "0.000000");
  line.attr("REPEATS", "-1");
  if (cue.hot_cue_number) {
    line.attr("HOTCUE", static_cast<std::int64_t>(*cue.hot_cue_number));
  } else {
    line.attr("HOTCUE", "-1");
  }
  // A colour is written only together with a hot cue number; on a plain cue it is dropped.
  if (cue.hot_cue_number && cue.color) line.attr("COLOR", xml_escape(*cue.color));
  return std::move(line).empty();
}

std::string TraktorExporter::write_track_entry(const models::Track& track,
                                               std::span<const models::CuePoint> cues) const {
  // The clock is read once, so date and time belong to the same moment even when an entry is
  // written around midnight.
  const UtcClock now = utc_now();
  std::string out;
  out += XmlLine(2, "ENTRY")
             .attr("MODIFIED_DATE", date_text(now, '/'))
             .attr("MODIFIED_TIME", now.seconds_of_day)
             .attr("LOCK", "0")
             .attr("AUDIO_ID", base64(track.path))
             .attr("TITLE", xml_escape(track.title))
             .attr("ARTIST", xml_escape(track.artist))
             .start();
  const NmlPath location = format_nml_path(track.path);
  out += XmlLine(4, "LOCATION")
             .attr("DIR", xml_escape(location.dir))
             .attr("FILE", xml_escape(location.file))
             .attr("VOLUME", xml_escape(location.volume))
             .attr("VOLUMEID", xml_escape(location.volume_id))
             .empty();
  XmlLine album(4, "ALBUM");
  album.attr("TITLE", xml_escape(track.album));
  if (track.track_number) album.attr("TRACK", *track.track_number);
  out += std::move(album).empty();

  std::optional<std::string> key;
  // Converted and escaped once, because INFO and MUSICAL_KEY must show the same text; without a
  // key both leave it out.
  if (track.key) key = xml_escape(convert_to_openkey(*track.key));
  XmlLine info(4, "INFO");
  if (track.bitrate) info.attr("BITRATE", *track.bitrate);
  if (track.genre) info.attr("GENRE", xml_escape(*track.genre));
  if (key) info.attr("KEY", *key);
  info.attr("PLAYTIME", whole_seconds(track.duration));
  info.attr("PLAYTIME_FLOAT", fixed(track.duration, 3));
  info.attr("FILESIZE", track.file_size);
  out += std::move(info).empty();

  // The tempo needs both a known bpm and the beat grid option, while the AutoGrid marker further
  // down depends on the option alone.
  if (track.bpm && options_.include_beatgrid) {
    out += XmlLine(4, "TEMPO").attr("BPM", fixed(*track.bpm, 6)).attr("BPM_QUALITY", "100.000000").empty();
  }
  if (key) out += XmlLine(4, "MUSICAL_KEY").attr("VALUE", *key).empty();
  if (options_.include_beatgrid) {
    out += XmlLine(4, "CUE_V2")
               .attr("NAME", "AutoGrid")
               .attr("DISPL_ORDER", "0")
               .attr("TYPE", "4")
               .attr("START", "0.000000")
               .attr("LEN", "0.000000")
               .attr("REPEATS", "-1")
               .attr("HOTCUE", "-1")
               .empty();
  }
  if (options_.include_cue_points) {
    for (std::size_t i = 0; i < cues.size(); ++i) out += write_cue_point(cues[i], i);
  }
  out += end_tag(2, "ENTRY");
  return out;
}

std::string TraktorExporter::write_playlist_node(const models::Playlist& playlist,
                                                 std::span<const std::int64_t> members,
                                                 std::span<const models::Track> tracks) {
  // Positions in tracks, resolved before the header is written so that ENTRIES equals the number
  // of entries that follow.
  const std::vector<std::size_t> found = resolve_members(members, tracks.size());
  std::string out;
  out += XmlLine(8, "NODE").attr("TYPE", "PLAYLIST").attr("NAME", xml_escape(playlist.name)).start();
  out += XmlLine(10, "PLAYLIST")
             .attr("ENTRIES", static_cast<std::int64_t>(found.size()))
             .attr("TYPE", "LIST")
             .attr("UUID", uuid_v4())
             .start();
  for (const std::size_t p : found) {
    const NmlPath location = format_nml_path(tracks[p].path);
    out += XmlLine(12, "ENTRY").start();
    // The key is folder and file joined without the volume, for example "/:Users/:ana/:set.mp3".
    // It has to be built from the same parts as the LOCATION of the track.
    out += XmlLine(14, "PRIMARYKEY").attr("TYPE", "TRACK").attr("KEY", xml_escape(location.dir + location.file)).empty();
    out += end_tag(12, "ENTRY");
  }
  out += end_tag(10, "PLAYLIST");
  out += end_tag(8, "NODE");
  return out;
}

// A null playlists pointer means a plain track export. The early returns leave before commit, so a
// partly written file does not take the place of the old one.
Result<void> TraktorExporter::write(std::span<const models::Track> tracks, std::span<const CueList> cue_lists,
                                    const std::span<const models::Playlist>* playlists,
                                    std::span<const PlaylistMembers> members, const fs::path& output_path) {
  auto created = ReplacingFile::create(output_path);
  if (!created) return created.error().context("Failed to create Traktor NML file");
  ReplacingFile file = std::move(*created);

  std::string head;
  head += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";
  head += XmlLine(0, "NML").attr("VERSION", "19").start();
  head += XmlLine(2, "HEAD").attr("COMPANY", kCompany).attr("PROGRAM", "Traktor").empty();
  head += XmlLine(2, "MUSICFOLDERS").start();
  head += XmlLine(4, "FOLDER").attr("DIR", "/:Music/:").attr("TYPE", "0").empty();
  head += end_tag(2, "MUSICFOLDERS");
  // The count goes out before the entries and comes from tracks alone, so callers must supply one
  // cue list per track, an empty one where a track has no cues.
  head += XmlLine(2, "COLLECTION").attr("ENTRIES", static_cast<std::int64_t>(tracks.size())).start();
  if (auto r = file.write(head); !r) return r;

  const std::size_t paired = std::min(tracks.size(), cue_lists.size());
  for (std::size_t i = 0; i < paired; ++i) {
    if (auto r = file.write(write_track_entry(tracks[i], cue_lists[i].second)); !r) return r;
  }

  std::string tail;
  tail += end_tag(2, "COLLECTION");
  tail += XmlLine(2, "SETS").empty();
  tail += XmlLine(2, "PLAYLISTS").start();
  tail += XmlLine(4, "NODE").attr("TYPE", "FOLDER").attr("NAME", "$ROOT").start();
  // A null pointer, an empty list and a switched-off option all lead to the same childless root
  // folder; the pointer must be tested first.
  const bool with_playlists = playlists != nullptr && !playlists->empty() && options_.include_playlists;
  if (!with_playlists) {
    tail += XmlLine(6, "SUBNODES").attr("COUNT", "0").empty();
    if (auto r = file.write(tail); !r) return r;
  } else {
    tail += XmlLine(6, "SUBNODES").attr("COUNT", static_cast<std::int64_t>(playlists->size())).start();
    if (auto r = file.write(tail); !r) return r;
    const std::size_t lists = std::min(playlists->size(), members.size());
    // Nodes keep the order of the playlists, and playlist i takes its members from list i.
    for (std::size_t i = 0; i < lists; ++i) {
      if (auto r = file.write(write_playlist_node((*playlists)[i], members[i].second, tracks)); !r) return r;
    }
    if (auto r = file.write(end_tag(6, "SUBNODES")); !r) return r;
  }
  // Closes what both branches left open, innermost first: the root folder node, the playlists, the
  // document.
  std::string end;
  end += end_tag(4, "NODE");
  end += end_tag(2, "PLAYLISTS");
  end += end_tag(0, "NML");
  if (auto r = file.write(end); !r) return r;
  return file.commit();
}

Result<void> TraktorExporter::export_tracks(std::span<const models::Track> tracks, std::span<const CueList> cue_lists,
                                            const fs::path& output_path) {
  return write(tracks, cue_lists, nullptr, {}, output_path);
}

Result<void> TraktorExporter::export_playlists(std::span<const models::Track> tracks,
                                               std::span<const CueList> cue_lists,
                                               std::span<const models::Playlist> playlists,
                                               std::span<const PlaylistMembers> members, const fs::path& output_path) {
  return write(tracks, cue_lists, &playlists, members, output_path);
}

}  // namespace torvex::exports::traktor
