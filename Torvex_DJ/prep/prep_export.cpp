/*
 * Exports a list of tracks to a destination picked in a save panel. One table ties each format to
 * its menu title, file suffix and core key, and the missing key of M3U8 decides the path in run:
 * that playlist is built and written on the calling thread, the others become a pool task that
 * calls the core with library ids. A failure in the task is posted back to the application's
 * thread before the error callback runs. The helpers for horizontal space serve sanitizeFile,
 * which shapes the proposed file name.
 */
#include "prep/prep_export.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSaveFile>
#include <QString>
#include <QThreadPool>

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "bindings/core_call.h"
#include "foundation/numbers.h"
#include "torvex_dj_ops.h"

namespace torvex::models::PrepExport {

namespace b = torvex::bindings;

namespace {

// The views point at string literals, so they stay valid for the whole run of the program. An
// empty coreKey means that run writes the file itself.
struct FormatInfo {
  Format format;
  std::string_view title;
  std::string_view suffix;
  std::optional<std::string_view> coreKey;
};

constexpr std::array<FormatInfo, 5> kFormats = {{
    {Format::rekordbox, "Rekordbox XML\u2026", ".xml", "rekordbox"},
    {Format::serato, "Serato Crate\u2026", ".crate", "serato"},
    {Format::traktor, "Traktor NML\u2026", ".nml", "traktor"},
    {Format::engineDJ, "Engine DJ Library\u2026", " Engine Library", "engine_dj"},
    {Format::m3u8, "M3U8 Playlist\u2026", ".m3u8", std::nullopt},
}};

// allFormats hands out a view of this array, and PrepExportRunner::start uses the menu index as a
// position in it, so reordering it changes which format an index means.
constexpr std::array<Format, 5> kMenuOrder = {Format::rekordbox, Format::serato, Format::traktor, Format::engineDJ,
                                              Format::m3u8};

const FormatInfo& info(Format format) noexcept {
  for (const FormatInfo& f : kFormats) {
    if (f.format == format) return f;
  }
  // Reached only by a value outside the enum's names, as each of them has a row.
  return kFormats[0];
}

// Above the pool's default, as an export the user is waiting for.
constexpr int kUserInitiatedPriority = 1;

// The length of the horizontal space character at text[i] (space, tab and
// the other Unicode space separators), or 0.
std::size_t horizontal_space_at(std::string_view text, std::size_t i) {
  // char may be signed, and a negative value would never equal 0xC2; hence the unsigned bytes. The
  // caller must pass an i below text.size().
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const std::size_t left = text.size() - i;
  if (text[i] == ' ' || text[i] == '\t') return 1;
  if (left >= 2 && byte(0) == 0xC2 && byte(1) == 0xA0) return 2;  // U+00A0
  if (left >= 3) {
    // Packs the three UTF-8 bytes into one number, so the constants below are encoded bytes, not
    // code points: U+3000 is stored as E3 80 80 and compares as 0xE38080.
    const std::uint32_t cp = (static_cast<std::uint32_t>(byte(0)) << 16) | (static_cast<std::uint32_t>(byte(1)) << 8) | byte(2);
    if (cp == 0xE19A80) return 3;                      // U+1680
    if (cp >= 0xE28080 && cp <= 0xE2808A) return 3;    // U+2000 ... U+200A
    if (cp == 0xE280AF || cp == 0xE2819F) return 3;    // U+202F, U+205F
    if (cp == 0xE38080) return 3;                      // U+3000
  }
  return 0;
}

// The length of a horizontal space character ending at text[end - 1], or 0.
std::size_t horizontal_space_before(std::string_view text, std::size_t end) {
  // Tries one, two, then three bytes back and accepts only a space of exactly that length. For "a"
  // followed by C2 A0, one byte back finds the lone A0 and gives 0, two bytes back finds U+00A0
  // and gives 2.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (horizontal_space_at(text, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::span<const Format> allFormats() noexcept { return kMenuOrder; }
std::string_view title(Format format) noexcept { return info(format).title; }
std::string_view suffix(Format format) noexcept { return info(format).suffix; }
std::optional<std::string_view> coreKey(Format format) noexcept { return info(format).coreKey; }

std::optional<Format> fromTitle(std::string_view text) noexcept {
  for (const FormatInfo& f : kFormats) {
    // The whole title must match, with its ellipsis character; "Rekordbox XML" alone finds
    // nothing.
    if (f.title == text) return f.format;
  }
  return std::nullopt;
}

std::string m3u8(std::span<const PrepTrack> tracks) {
  std::string out = "#EXTM3U\n";
  for (const PrepTrack& t : tracks) {
    const double seconds = t.duration >= 0.0 ? t.duration : 0.0;  // NaN compares false: 0
    out += "#EXTINF:";
    out += std::to_string(foundation::saturating_round<std::int64_t>(seconds));
    out += ',';
    // Without an artist the separator goes too: "#EXTINF:215,Title" instead of "#EXTINF:215, -
    // Title".
    if (!t.artist.empty()) {
      out += t.artist;
      out += " - ";
    }
    out += t.title;
    out += '\n';
    out += t.path;
    out += '\n';
  }
  return out;
}

std::string sanitizeFile(std::string_view name) {
  std::string replaced;
  replaced.reserve(name.size());
  // Going byte by byte cannot damage UTF-8 text, because the replaced characters are ASCII and
  // never occur inside a longer sequence. "AC/DC: Live" becomes "AC-DC- Live".
  for (const char c : name) {
    switch (c) {
      case '/': case '\\': case ':': case '?': case '%': case '*': case '|': case '"': case '<': case '>':
        replaced += '-';
        break;
      default:
        replaced += c;
    }
  }
  // Trimming only narrows this view, so replaced must stay unchanged until the result is copied
  // out at the return.
  std::string_view rest = replaced;
  while (!rest.empty()) {
    const std::size_t n = horizontal_space_at(rest, 0);
    if (n == 0) break;
    rest.remove_prefix(n);
  }
  while (!rest.empty()) {
    const std::size_t n = horizontal_space_before(rest, rest.size());
    if (n == 0) break;
    rest.remove_suffix(n);
  }
  return rest.empty() ? std::string("export") : std::string(rest);
}

void run(Format format, std::span<const PrepTrack> tracks, const std::string& name, ErrorCallback onError,
         SavePanel& panel) {
  if (tracks.empty()) {
    onError("export: nothing to export");
    return;
  }
  SavePanel::Request request;
  // The suffix is added after cleaning, so a blank name still proposes "export.xml". The panel's
  // title shows the name as given.
  request.proposedName = sanitizeFile(name) + std::string(suffix(format));
  request.title = "Export \u201C" + name + "\u201D";
  request.canCreateDirectories = true;
  const std::optional<std::string> destination = panel.run(request);
  if (!destination || destination->empty()) return;

  const std::optional<std::string_view> key = coreKey(format);
  if (!key) {
    const std::string text = m3u8(tracks);
    // QSaveFile writes to a temporary file and replaces the destination only in commit, so a
    // failed write leaves an existing file as it was. The length comparison also treats a short
    // write as a failure.
    QSaveFile file(QString::fromStdString(*destination));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit()) {
      onError("export: " + file.errorString().toStdString());
    }
    return;
  }

  std::vector<std::int64_t> ids;
  ids.reserve(tracks.size());
  for (const PrepTrack& t : tracks) {
    // Tracks without a library id are left out, and the export goes on with the rest.
    if (t.trackId) ids.push_back(*t.trackId);
  }
  if (ids.empty()) {
    onError("export: these tracks aren't in the library index yet");
    return;
  }
  // The task owns copies of all it needs, because run returns at once and the caller's tracks,
  // name and panel may be gone before a pool thread starts it.
  QThreadPool::globalInstance()->start(
      [formatKey = std::string(*key), path = *destination, ids = std::move(ids), name, onError = std::move(onError)] {
        std::optional<std::string> failure;
        // An exception leaving a pool task would end the program, so each kind is turned into a
        // message here.
        try {
          (void)b::ffiPrepExport(formatKey, path, ids, name);
        } catch (const std::exception& e) {
          failure = "export: " + b::error_text(e);
        } catch (...) {
          failure = "export: unknown error";
        }
        if (!failure) return;
        QCoreApplication* app = QCoreApplication::instance();
        // With no application object there is no thread left to deliver to, and the message is
        // dropped.
        if (app == nullptr) return;
        QMetaObject::invokeMethod(app, [onError, line = *failure] { onError(line); }, Qt::QueuedConnection);
      },
      kUserInitiatedPriority);
}

}  // namespace torvex::models::PrepExport
