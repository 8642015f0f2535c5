/*
 * Writes a set's chapters as a CUE sheet or a text tracklist, and reads tracks back out of CUE
 * text. Both writers walk the chapters once in the order given and turn milliseconds into their
 * own time format. The reader goes line by line and remembers the title and performer of the
 * current TRACK block until an INDEX 01 line completes an entry. Marker lines written by cue_sheet
 * match none of its prefixes, so they do not come back.
 */
#include "set_recording/chapter_docs.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "foundation/ascii.h"
#include "foundation/unicode.h"

namespace torvex::set_recording {
namespace {

using chapters::Chapter;
using chapters::ChapterKind;

bool ends_with_wav_ascii_lower(std::string_view name) {
  // Without this test size() - 4 would wrap around for a short name and substr would throw.
  if (name.size() < 4) return false;
  return foundation::ascii_lower(name.substr(name.size() - 4)) == ".wav";
}

std::string_view trim_space(std::string_view s) { return foundation::trim_unicode_space(s); }

std::string strip_quotes(std::string_view s) {
  // Spaces are trimmed only outside the quotes; those inside stay. All quotes at either end go,
  // not just one pair.
  s = trim_space(s);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // from_chars does not accept a plus sign, so one is removed by hand: "+7" reads as 7, while
  // "-7", "7x", a lone "+" and a number too large for 64 bits give nothing.
  if (s.front() == '+') s.remove_prefix(1);
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string cue_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Values stand between double quotes on a single line, so a quote or line break inside one
    // would end it early.
    if (c == '"') {
      out += '\'';
    } else if (c != '\r' && c != '\n') {
      out += c;
    }
  }
  return out;
}

std::string cue_time(std::uint64_t ms) {
  // 3725500 ms gives 62 minutes, 5 seconds and 500 * 75 / 1000 = 37 frames, so "62:05:37". The
  // frame part is cut, not rounded, and reaches 74 at most.
  return fmt::format("{:02}:{:02}:{:02}", ms / 60000, (ms % 60000) / 1000, (ms % 1000) * 75 / 1000);
}

std::string cue_sheet(std::string_view title, std::string_view file_name, std::span<const Chapter> chapters,
                      std::string_view date) {
  std::string out;
  out += "REM GENRE \"DJ Mix\"\n";
  out += fmt::format("REM DATE \"{}\"\n", date);
  out += "REM COMMENT \"Recorded with Torvex DJ\"\n";
  out += "PERFORMER \"Torvex DJ\"\n";
  out += fmt::format("TITLE \"{}\"\n", cue_quote(title));
  out += fmt::format("FILE \"{}\" {}\n", cue_quote(file_name), ends_with_wav_ascii_lower(file_name) ? "WAVE" : "MP3");
  unsigned track = 0;
  for (const Chapter& c : chapters) {
    // Markers leave before the counter moves, so track numbers stay consecutive.
    if (c.kind == ChapterKind::Marker) {
      out += fmt::format("REM MARKER {} \"{}\"\n", cue_time(c.start_ms), cue_quote(c.title));
      continue;
    }
    ++track;
    out += fmt::format("  TRACK {:02} AUDIO\n", track);
    out += fmt::format("    TITLE \"{}\"\n", cue_quote(c.title));
    out += fmt::format("    PERFORMER \"{}\"\n", c.artist ? cue_quote(*c.artist) : std::string("Unknown Artist"));
    out += fmt::format("    INDEX 01 {}\n", cue_time(c.start_ms));
  }
  return out;
}

std::string tracklist_time(std::uint64_t ms) {
  // Part seconds are dropped: 59999 ms gives "0:59", and 3725500 ms gives "1:02:05".
  const std::uint64_t secs = ms / 1000;
  const std::uint64_t s = secs % 60;
  const std::uint64_t m = (secs % 3600) / 60;
  if (ms >= 3600000) return fmt::format("{}:{:02}:{:02}", ms / 3600000, m, s);
  return fmt::format("{}:{:02}", m, s);
}

std::string youtube_txt(std::string_view title, std::span<const Chapter> chapters, std::string_view date) {
  std::string out;
  out += fmt::format("{} \u2014 tracklist\n", title);
  out += fmt::format("Recorded {} with Torvex DJ\n\n", date);
  for (const Chapter& c : chapters) {
    if (c.kind != ChapterKind::Track) continue;
    // An empty artist counts as absent here, which avoids a line ending in a bare dash.
    if (c.artist && !c.artist->empty()) {
      out += fmt::format("{} {} \u2014 {}\n", tracklist_time(c.start_ms), c.title, *c.artist);
    } else {
      out += fmt::format("{} {}\n", tracklist_time(c.start_ms), c.title);
    }
  }
  return out;
}

std::vector<CueTrack> parse_cue_tracks(std::string_view text) {
  std::vector<CueTrack> out;
  bool in_track = false;
  std::string title;
  std::string performer;
  std::size_t pos = 0;
  // The <= with the size() + 1 end value lets a last line without a line break be read and then
  // stops the loop.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_space(line);
    // Clearing both texts keeps one track's title or performer from passing to a following track
    // that has none.
    if (line.size() > 5 && line.starts_with("TRACK ")) {
      in_track = true;
      title.clear();
      performer.clear();
      continue;
    }
    // Skips the sheet's own TITLE and PERFORMER, which stand before the first TRACK.
    if (!in_track) continue;
    if (line.starts_with("TITLE ")) {
      title = strip_quotes(line.substr(6));
    } else if (line.starts_with("PERFORMER ")) {
      performer = strip_quotes(line.substr(10));
    } else if (line.starts_with("INDEX 01 ")) {
      std::string_view rest = trim_space(line.substr(9));
      std::vector<std::uint64_t> parts;
      std::size_t p = 0;
      while (p <= rest.size()) {
        std::size_t colon = rest.find(':', p);
        std::string_view piece = rest.substr(p, colon == std::string_view::npos ? std::string_view::npos : colon - p);
        // A piece that is no number is left out, so "01:xx:00" yields two parts and adds no track.
        if (auto v = parse_u64(piece)) parts.push_back(*v);
        p = colon == std::string_view::npos ? rest.size() + 1 : colon + 1;
      }
      if (parts.size() == 3) {
        // "62:05:37" gives 3720000 + 5000 + 37 * 1000 / 75 = 3725493 ms, so a time written by
        // cue_time can come back a few milliseconds early. Only a title and performer read before
        // this line are included.
        out.push_back({parts[0] * 60000 + parts[1] * 1000 + parts[2] * 1000 / 75, title, performer});
      }
    }
  }
  return out;
}

}  // namespace torvex::set_recording
