#pragma once

// The folder of controller maps ("midi-mappings" in the data folder) and
// the seven built-in maps: parsing and validating map texts, loading every
// map the program knows, finding a map by name, choosing the map for an
// input port, importing a user's file and exporting any map.
//
// The store keeps no state: every operation works from the folder's current
// contents. Any thread; the file operations block on I/O.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "midi_mapping/midi_mapping.h"

namespace torvex::midi_config {

using midi_mapping::MappingConfig;

enum class MapSource { Bundled, UserOverride, User };

// "bundled", "user_override", "user".
std::string_view name_of(MapSource source);

struct LoadedMap {
  MappingConfig config;
  std::string file;  // the built-in name, or the folder entry's name
  std::string text;  // the exact text the map was read from
  std::optional<std::filesystem::path> path;
  MapSource source = MapSource::Bundled;

  // The key, trimmed, equals (ASCII case ignored) the device name, the file
  // name, or the file name without its ".toml".
  bool matches_key(std::string_view key) const;
};

struct ImportOutcome {
  std::string file;
  std::string device_name;
  std::size_t mappings = 0;
  bool replaced_file = false;
  bool shadows_bundled = false;

  // {"file":...,"device_name":...,"mappings":n,"replaced_file":b,"shadows_bundled":b}
  std::string to_json() const;
};

// One built-in map: its file name and text, in list order.
struct BundledMap {
  std::string_view file;
  std::string_view text;
};
const std::vector<BundledMap>& bundled_maps();

// SHA-256 digests (lower-case hex) of texts that earlier releases installed
// under the built-in names; such files are replaced on installation.
const std::vector<std::string_view>& known_earlier_digests();

std::filesystem::path mappings_dir(const std::filesystem::path& data_dir);

// The text as one map; on failure "invalid MIDI mapping TOML" with the
// reader's positioned error as cause.
foundation::Result<MappingConfig> parse_config(std::string_view text);
// parse_config, then the checks of a usable map (device name, bindings,
// channel and number ranges).
foundation::Result<MappingConfig> validate_map_body(std::string_view text);

// The built-in maps, then the folder's files in path order, each valid
// file overriding the map of the same device name or appended. A bad file
// costs itself and one "[midi] skipping ..." line on standard error.
std::vector<LoadedMap> load_all(const std::filesystem::path& data_dir);
std::vector<MappingConfig> all_configs(const std::filesystem::path& data_dir);
// Every readable, parsable map file of a folder, in listing order; no
// validation, no built-in maps, no messages.
std::vector<MappingConfig> load_dir(const std::filesystem::path& dir);

// The preferred map among those that answer to the key: the last user map,
// else the last built-in map.
const LoadedMap* find_map(const std::vector<LoadedMap>& maps, std::string_view key);
// The best map for a port: user maps first, then the higher score, then
// the longer device name; the later one on a full tie.
const LoadedMap* resolve_for_device(const std::vector<LoadedMap>& maps, std::string_view port_name);
const MappingConfig* config_for_device(const std::vector<MappingConfig>& configs, std::string_view port_name);

foundation::Result<ImportOutcome> import_map(const std::filesystem::path& data_dir, const std::filesystem::path& source,
                                             bool overwrite);
// Writes the map's stored text to the destination; answers its device name.
foundation::Result<std::string> export_map(const std::filesystem::path& data_dir, std::string_view key,
                                           const std::filesystem::path& destination);

std::vector<MappingConfig> bundled_defaults();
// Makes the folder hold the current built-in texts, leaving the user's
// edits alone.
foundation::Result<void> install_bundled_defaults(const std::filesystem::path& data_dir);

// Writes the text to a temporary file beside the destination and renames it
// over the destination, so that a failed write leaves the old file whole.
// The error is the operating system's text.
foundation::Result<void> write_file_replacing(const std::filesystem::path& destination, std::string_view text);

}  // namespace torvex::midi_config
