#pragma once

// The documents made from a set's chapters: the CUE sheet and the text
// tracklist beside the WAV file, and a reader for CUE sheets. (The ID3
// chapter frames inside the WAV are in detail/id3.h.) Pure text builders;
// any thread. The chapter lists are expected in start_ms order; nothing here
// sorts. Output is UTF-8 without a byte-order mark, every line ended by "\n".

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "set_recording/chapters.h"

namespace torvex::set_recording {

// A CUE value: double quotes become apostrophes, CR and LF are removed.
std::string cue_quote(std::string_view text);

// "mm:ss:ff" (ff in 75ths of a second; mm not limited to two digits).
std::string cue_time(std::uint64_t start_ms);

// The CUE sheet of the set: header, then per chapter a "REM MARKER" line
// (markers) or a TRACK block (tracks, numbered from 01).
std::string cue_sheet(std::string_view title, std::string_view file_name, std::span<const chapters::Chapter> chapters,
                      std::string_view date);

// "m:ss" below one hour, "h:mm:ss" from then on.
std::string tracklist_time(std::uint64_t start_ms);

// The text tracklist: title line, recording line, empty line, one line per
// track chapter (markers are left out).
std::string youtube_txt(std::string_view title, std::span<const chapters::Chapter> chapters, std::string_view date);

struct CueTrack {
  std::uint64_t start_ms = 0;
  std::string title;
  std::string performer;
  friend bool operator==(const CueTrack&, const CueTrack&) = default;
};

// The tracks of a CUE sheet with a usable "INDEX 01" line, in document order.
std::vector<CueTrack> parse_cue_tracks(std::string_view text);

}  // namespace torvex::set_recording
