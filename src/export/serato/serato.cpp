/*
 * Turns tracks into binary crate files made of nested tag, length and content fields. Both export
 * calls first make sure the target folder exists, then gather views of the track paths and hand
 * them to create_crate_file, which builds the whole file in memory before it writes and commits
 * it. The views point into the caller's tracks, so these must stay unchanged during the call. The
 * first error ends the export and goes back to the caller.
 */
#include "serato/serato.h"

#include <algorithm>

#include "exporter/output_file.h"
#include "foundation/log.h"
#include "foundation/os_error.h"
#include "foundation/quote.h"

namespace torvex::exports::serato {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::Result;

namespace {

constexpr std::string_view kVersion = "1.0/Serato ScratchLive Crate";

// Shifts make the most significant byte come first whatever the machine's own byte order: 179 is
// written as 00 00 00 B3.
void put_u32(std::string& out, std::uint32_t value) {
  out += static_cast<char>((value >> 24) & 0xFF);
  out += static_cast<char>((value >> 16) & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
  out += static_cast<char>(value & 0xFF);
}

// The length counts the content alone, without the 8 bytes of tag and length. The content may
// itself be a run of finished fields, which is how nesting works.
void put_field(std::string& out, std::string_view tag, std::string_view content) {
  out += tag;
  put_u32(out, static_cast<std::uint32_t>(content.size()));
  out += content;
}

// The folder the crates go to, created with its missing parents.
Result<fs::path> crate_folder(const fs::path& output_path) {
  auto folder = output_folder(output_path);
  if (!folder) return folder.error();
  std::error_code ec;
  if (!folder->empty()) fs::create_directories(*folder, ec);
  if (ec) return foundation::os_error(ec);
  return folder;
}

}  // namespace

std::string crate_file_stem(std::string_view crate_name) {
  std::string stem(crate_name);
  std::replace(stem.begin(), stem.end(), '/', '-');
  std::replace(stem.begin(), stem.end(), '\0', '-');
  return stem;
}

void SeratoExporter::add_column(std::string& buffer, std::string_view name, std::uint16_t width) {
  put_field(buffer, "tvcn", name);
  // High byte first: a width of 200 gives 00 C8. The view below needs its explicit size of 2,
  // because a zero high byte would end a C string at once.
  const char bytes[2] = {static_cast<char>(width >> 8), static_cast<char>(width & 0xFF)};
  put_field(buffer, "tvcw", std::string_view(bytes, 2));
}

std::string SeratoExporter::crate_bytes(std::span<const std::string_view> paths) {
  std::string out;
  // The bytes before the first track: 8 + 28 for the version field, then 8 + 135 for the columns
  // (six times 18 bytes plus 27 letters of names). A changed column or version text changes this
  // sum, which only sizes the reservation.
  std::size_t size = 179;
  for (const std::string_view path : paths) size += 16 + path.size();
  out.reserve(size);
  put_field(out, "vrsn", kVersion);
  std::string columns;
  add_column(columns, "song", 200);
  add_column(columns, "artist", 150);
  add_column(columns, "album", 150);
  add_column(columns, "bpm", 60);
  add_column(columns, "key", 60);
  add_column(columns, "length", 80);
  put_field(out, "ovct", columns);
  for (const std::string_view path : paths) {
    out += "otrk";
    // The outer length covers the whole nested field, its 8 header bytes included: a path of 20
    // bytes gives 28 here and 20 inside.
    put_u32(out, static_cast<std::uint32_t>(8 + path.size()));
    put_field(out, "ptrk", path);
  }
  return out;
}

Result<void> SeratoExporter::create_crate_file(std::string_view crate_name, std::span<const std::string_view> paths,
                                               const fs::path& folder) {
  const std::string bytes = crate_bytes(paths);
  const fs::path path = folder / (crate_file_stem(crate_name) + ".crate");
  auto created = ReplacingFile::create(path);
  if (!created) {
    return created.error().context("Failed to create crate file: " + foundation::debug_quoted(path.native()));
  }
  // A failed write returns before commit, so an earlier crate of that name is not replaced.
  if (auto r = created->write(bytes); !r) return r;
  return created->commit();
}

Result<void> SeratoExporter::export_tracks(std::span<const models::Track> tracks, std::span<const CueList>,
                                           const fs::path& output_path) {
  auto folder = crate_folder(output_path);
  if (!folder) return folder.error();
  std::vector<std::string_view> paths;
  paths.reserve(tracks.size());
  for (const models::Track& track : tracks) paths.push_back(track.path);
  return create_crate_file(options_.library_name.value_or("Torvex DJ - All Tracks"), paths, *folder);
}

Result<void> SeratoExporter::export_playlists(std::span<const models::Track> tracks, std::span<const CueList>,
                                              std::span<const models::Playlist> playlists,
                                              std::span<const PlaylistMembers> members, const fs::path& output_path) {
  auto folder = crate_folder(output_path);
  if (!folder) return folder.error();
  // Playlist i belongs to member list i; whatever the longer span has beyond the shorter one is
  // ignored.
  const std::size_t lists = std::min(playlists.size(), members.size());
  for (std::size_t i = 0; i < lists; ++i) {
    const models::Playlist& playlist = playlists[i];
    if (playlist.is_smart) {
      foundation::log_line("Warning: Skipping smart playlist '" + playlist.name +
                           "' - Serato smart crates require different format");
      continue;
    }
    std::vector<std::string_view> paths;
    for (const std::size_t p : resolve_members(members[i].second, tracks.size())) paths.push_back(tracks[p].path);
    if (paths.empty()) {
      foundation::log_line("Warning: Playlist '" + playlist.name + "' has no tracks, skipping");
      continue;
    }
    if (auto r = create_crate_file(playlist.name, paths, *folder); !r) return r;
  }
  return {};
}

}  // namespace torvex::exports::serato
