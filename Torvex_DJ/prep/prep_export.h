#pragma once

// PrepExport: the export menu's helper. One export asks for a destination
// through a save panel, then writes an M3U8 playlist itself or hands the
// tracks' library ids to the core's export (rekordbox XML, Serato crates,
// Traktor NML, an Engine DJ library) on a background pool.
//
// Threads: run() on the GUI thread only (it runs the panel modally and writes
// the M3U8 file there); every message reaches the error callback on the GUI
// thread. m3u8() and sanitizeFile() are pure and any thread's.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/prep_records.h"

namespace torvex::models {

// The platform's save panel, shown modally.
class SavePanel {
 public:
  struct Request {
    std::string proposedName;  // the file name the panel starts with
    std::string title;
    bool canCreateDirectories = true;  // no file type restriction is set
  };

  virtual ~SavePanel() = default;
  // The chosen file's path, or none when the user cancelled or the panel
  // yielded no destination.
  virtual std::optional<std::string> run(const Request& request) = 0;
};

namespace PrepExport {

// The export formats, in menu order.
enum class Format { rekordbox, serato, traktor, engineDJ, m3u8 };

// All five in menu order.
std::span<const Format> allFormats() noexcept;
// The menu title, the format's identity ("Rekordbox XML…").
std::string_view title(Format format) noexcept;
// The format of a menu title; none for an unknown title.
std::optional<Format> fromTitle(std::string_view title) noexcept;
// The suffix of the proposed file name (".xml", " Engine Library" ...).
std::string_view suffix(Format format) noexcept;
// The format word the core's export takes; none for M3U8.
std::optional<std::string_view> coreKey(Format format) noexcept;

using ErrorCallback = std::function<void(const std::string& line)>;

// Runs one export of the tracks under the name (the crate's or playlist's):
// "export: nothing to export" for an empty list (no panel); nothing when the
// panel is cancelled; the M3U8 file written atomically at once ("export: "
// and the write error's text when it fails); for the other formats the
// tracks' library ids in order ("export: these tracks aren't in the library
// index yet" when none has one) exported on a background pool, whose failure
// arrives as "export: " and the error's text form. Success reports nothing.
void run(Format format, std::span<const PrepTrack> tracks, const std::string& name, ErrorCallback onError,
         SavePanel& panel);

// The extended M3U text of the tracks: "#EXTM3U", then per track
// "#EXTINF:<seconds>,<artist - title>" and its path; every line ended by a
// line feed.
std::string m3u8(std::span<const PrepTrack> tracks);

// The name usable as a file name: / \ : ? % * | " < > each become "-",
// horizontal white space is trimmed at both ends, "export" when nothing is
// left.
std::string sanitizeFile(std::string_view name);

}  // namespace PrepExport

}  // namespace torvex::models
