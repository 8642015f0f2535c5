/*
 * Loads, checks, selects and writes the TOML files that map controllers to actions. The built-in
 * maps are parsed once and form the base list; load_all lays the files of the user's mapping
 * folder over it, matching entries by device name. From that merged list, find_map picks an entry
 * by a typed key and resolve_for_device picks one by port name. Importing, exporting and
 * installing defaults all write through write_file_replacing, so a reader meets either the old
 * file or the complete new one. Files in the folder that cannot be used are logged and skipped and
 * do not fail the load.
 */
#include "midi_config/midi_config.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <system_error>

#include "foundation/ascii.h"
#include "foundation/file_io.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/os_error.h"
#include "foundation/quote.h"
#include "foundation/sha256.h"
#include "foundation/unicode.h"
#include "foundation/utf8.h"
#include "midi_config/bundled_texts.h"

namespace torvex::midi_config {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::Result;

namespace {

// The whole file as UTF-8 text; a file that is not valid UTF-8 fails.
Result<std::string> read_text(const fs::path& path) {
  auto bytes = foundation::read_file(path);
  if (!bytes) return std::move(bytes).error();
  std::string text(bytes->begin(), bytes->end());
  // Map files are mostly ASCII, which needs no closer look.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // validate_utf8 yields a value when it finds a problem, so a true result here means invalid
  // text.
  if (!ascii && foundation::validate_utf8(text)) return Error("stream did not contain valid UTF-8");
  return text;
}

Result<void> create_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error("create " + dir.string(), foundation::os_error(ec));
  return {};
}

// The result is for display and lookup only: bytes that are not valid UTF-8 are replaced, so it
// may not name the file on disk. File access goes through the path that is kept beside it.
std::string file_name_text(const fs::path& path) {
  return path.has_filename() ? foundation::to_utf8_lossy(path.filename().string()) : std::string();
}

// An override of a built-in map ranks as a user map in the selections below.
bool is_user(MapSource s) { return s != MapSource::Bundled; }

}  // namespace

std::string_view name_of(MapSource source) {
  switch (source) {
    case MapSource::Bundled:
      return "bundled";
    case MapSource::UserOverride:
      return "user_override";
    case MapSource::User:
      return "user";
  }
  return "bundled";
}

// Builds the object by hand with a fixed key order. The two names go through append_json_string
// because they come from user files and may hold quotes or control characters.
std::string ImportOutcome::to_json() const {
  std::string out = "{\"file\":";
  foundation::append_json_string(out, file);
  out += ",\"device_name\":";
  foundation::append_json_string(out, device_name);
  out += ",\"mappings\":" + std::to_string(mappings);
  out += replaced_file ? ",\"replaced_file\":true" : ",\"replaced_file\":false";
  out += shadows_bundled ? ",\"shadows_bundled\":true}" : ",\"shadows_bundled\":false}";
  return out;
}

const std::vector<BundledMap>& bundled_maps() {
  static const std::vector<BundledMap> maps = [] {
    std::vector<BundledMap> out;
    for (const auto& t : detail::kBundledTexts) out.push_back(BundledMap{t.file, t.text});
    return out;
  }();
  return maps;
}

// SHA-256 digests, as hex text, of built-in texts that install_bundled_defaults may replace. While
// the list is empty, an installed file that differs from the built-in text is left alone.
const std::vector<std::string_view>& known_earlier_digests() {
  // No earlier release installed other texts under the built-in names yet.
  static const std::vector<std::string_view> digests;
  return digests;
}

fs::path mappings_dir(const fs::path& data_dir) { return data_dir / "midi-mappings"; }

// Checks only what the TOML reader itself checks. The limits on channels, numbers and empty maps
// are added by validate_map_body, which load_all and import_map use for user files.
Result<MappingConfig> parse_config(std::string_view text) {
  auto read = midi_mapping::read_mapping_toml(text);
  if (!read) return Error("invalid MIDI mapping TOML", Error(read.error().render()));
  return std::move(read).value();
}

// Returns the parsed map, or the first problem found. The index in a message counts from 0, so a
// bad third entry with channel 16 is reported as mappings[2].
Result<MappingConfig> validate_map_body(std::string_view text) {
  auto parsed = parse_config(text);
  if (!parsed) return parsed;
  const MappingConfig& c = *parsed;
  if (foundation::trim_unicode_space(c.device_name).empty()) return Error("device_name must not be empty");
  // A map without bindings is accepted only when it states why the hardware is unsupported;
  // otherwise it would match a device and do nothing.
  if (c.mappings.empty() && !c.unsupported_reason) {
    return Error(
        "map has no [[mappings]] — only unsupported-hardware placeholders (unsupported_reason set) may be empty");
  }
  for (std::size_t k = 0; k < c.mappings.size(); ++k) {
    const auto& m = c.mappings[k];
    if (m.channel > 15) {
      return Error("mappings[" + std::to_string(k) + "]: channel " + std::to_string(m.channel) +
                   " out of range (MIDI channels are 0-15)");
    }
    if (m.note_or_cc > 127) {
      return Error("mappings[" + std::to_string(k) + "]: note_or_cc " + std::to_string(m.note_or_cc) +
                   " out of range (0-127)");
    }
  }
  return parsed;
}

namespace {

// The built-in maps as loaded entries. Their texts never change at run
// time, so they are read once.
const std::vector<LoadedMap>& bundled_entries() {
  static const std::vector<LoadedMap> entries = [] {
    std::vector<LoadedMap> out;
    for (const BundledMap& b : bundled_maps()) {
      auto parsed = parse_config(b.text);
      // A built-in text that does not parse is left out without a log line, so this list can be
      // shorter than bundled_maps().
      if (!parsed) continue;
      out.push_back(LoadedMap{std::move(parsed).value(), std::string(b.file), std::string(b.text), std::nullopt,
                              MapSource::Bundled});
    }
    return out;
  }();
  return entries;
}

}  // namespace

// Returns at most one entry for each device name found in the folder. Built-in maps come first and
// keep their positions when overridden; new user maps follow in path order. Without a readable
// folder the result is the built-in maps alone.
std::vector<LoadedMap> load_all(const fs::path& data_dir) {
  std::vector<LoadedMap> maps = bundled_entries();
  std::error_code ec;
  fs::directory_iterator it(mappings_dir(data_dir), ec);
  if (ec) return maps;
  std::vector<fs::path> paths;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing error ends the scan but keeps the paths gathered so far.
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() == ".toml") paths.push_back(p);
  }
  // Directory order is unspecified, and the last file for a device name wins. Sorting makes that
  // repeatable: if a.toml and b.toml name the same device, b.toml is the one that counts.
  std::sort(paths.begin(), paths.end());
  for (const fs::path& p : paths) {
    auto text = read_text(p);
    if (!text) {
      foundation::log_tagged("midi", "skipping unreadable map " + p.string());
      continue;
    }
    auto valid = validate_map_body(*text);
    if (!valid) {
      foundation::log_tagged("midi", "skipping invalid map " + p.string() + ": " + valid.error().to_string());
      continue;
    }
    MappingConfig config = std::move(valid).value();
    auto same = std::find_if(maps.begin(), maps.end(),
                             [&](const LoadedMap& m) { return m.config.device_name == config.device_name; });
    if (same == maps.end()) {
      maps.push_back(LoadedMap{std::move(config), file_name_text(p), std::move(*text), p, MapSource::User});
      continue;
    }
    // An untouched copy of a built-in map, such as install_bundled_defaults writes, stays bundled
    // and only gains its path. Marking it as an override would let it outrank better matches in
    // resolve_for_device.
    if (same->source == MapSource::Bundled && same->text == *text) {
      same->path = p;
      continue;
    }
    same->config = std::move(config);
    same->file = file_name_text(p);
    same->text = std::move(*text);
    same->path = p;
    // Only a built-in entry becomes an override; a user map replaced by a later user file stays a
    // plain user map.
    if (same->source == MapSource::Bundled) same->source = MapSource::UserOverride;
  }
  return maps;
}

// Drops the source of each map, so a choice made from this list cannot prefer user maps the way
// resolve_for_device does.
std::vector<MappingConfig> all_configs(const fs::path& data_dir) {
  std::vector<MappingConfig> out;
  for (auto& m : load_all(data_dir)) out.push_back(std::move(m.config));
  return out;
}

// Reads one folder on its own: no built-in maps, no range checks, no log lines and no merging of
// equal device names. The order is whatever the directory iterator gives.
std::vector<MappingConfig> load_dir(const fs::path& dir) {
  std::vector<MappingConfig> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() != ".toml") continue;
    auto text = read_text(it->path());
    if (!text) continue;
    auto parsed = parse_config(*text);
    if (parsed) out.push_back(std::move(parsed).value());
  }
  return out;
}

// Case is ignored for ASCII letters only, and blanks around the key do not count. For a file
// My-Deck.toml, both "my-deck" and " MY-DECK.TOML " match.
bool LoadedMap::matches_key(std::string_view key) const {
  const std::string wanted = foundation::ascii_lower(foundation::trim_unicode_space(key));
  if (wanted == foundation::ascii_lower(config.device_name) || wanted == foundation::ascii_lower(file)) return true;
  constexpr std::string_view kExt = ".toml";
  if (file.size() >= kExt.size() && std::string_view(file).substr(file.size() - kExt.size()) == kExt) {
    return wanted == foundation::ascii_lower(std::string_view(file).substr(0, file.size() - kExt.size()));
  }
  return false;
}

const LoadedMap* find_map(const std::vector<LoadedMap>& maps, std::string_view key) {
  const LoadedMap* choice = nullptr;
  for (const LoadedMap& m : maps) {
    if (!m.matches_key(key)) continue;
    // A user map already chosen is not displaced by a built-in one. Between two of the same kind
    // the later entry wins. The returned pointer refers into the caller's vector and is valid only
    // as long as that is unchanged.
    if (choice != nullptr && is_user(choice->source) && !is_user(m.source)) continue;
    choice = &m;
  }
  return choice;
}

const LoadedMap* resolve_for_device(const std::vector<LoadedMap>& maps, std::string_view port_name) {
  const LoadedMap* best = nullptr;
  std::tuple<bool, std::size_t, std::size_t> best_key{};
  for (const LoadedMap& m : maps) {
    const auto score = m.config.match_specificity(port_name);
    if (!score) continue;
    // Tuples compare from left to right: a user map with specificity 3 beats a built-in one with
    // 10. Between equals in both, the longer device name wins, and on a full tie the >= below
    // takes the later entry.
    const std::tuple<bool, std::size_t, std::size_t> k{is_user(m.source), *score, m.config.device_name.size()};
    if (best == nullptr || k >= best_key) {
      best = &m;
      best_key = k;
    }
  }
  return best;
}

// The same choice as resolve_for_device without the source rank: specificity first, then device
// name length, then the later position.
const MappingConfig* config_for_device(const std::vector<MappingConfig>& configs, std::string_view port_name) {
  const MappingConfig* best = nullptr;
  std::pair<std::size_t, std::size_t> best_key{};
  for (const MappingConfig& c : configs) {
    const auto score = c.match_specificity(port_name);
    if (!score) continue;
    const std::pair<std::size_t, std::size_t> k{*score, c.device_name.size()};
    if (best == nullptr || k >= best_key) {
      best = &c;
      best_key = k;
    }
  }
  return best;
}

// Writes the text beside the destination and renames it into place. Both must be in one folder,
// since rename cannot cross file systems. On failure the temporary file is removed and an existing
// destination keeps its content. The process id and the counter keep concurrent writers from
// sharing a temporary name.
Result<void> write_file_replacing(const fs::path& destination, std::string_view text) {
  static std::atomic<unsigned> counter{0};
  const fs::path dir = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  // A short name of its own, so that a destination name near the length
  // limit still leaves room for it.
  const fs::path temp =
      dir / (".torvex-write-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto written = foundation::write_file(temp, {bytes, text.size()});
  if (!written) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return written;
  }
  if (std::rename(temp.c_str(), destination.c_str()) != 0) {
    // Saved first, because the removal below may change errno.
    const int err = errno;
    std::error_code ignored;
    fs::remove(temp, ignored);
    return foundation::os_error(err);
  }
  return {};
}

// The source is read and checked before anything in the data folder is touched, so a bad file
// leaves no trace there. The text is stored as it was read, with its comments and layout.
Result<ImportOutcome> import_map(const fs::path& data_dir, const fs::path& source, bool overwrite) {
  auto text = read_text(source);
  if (!text) return Error("could not read " + source.string(), std::move(text).error());
  auto valid = validate_map_body(*text);
  if (!valid) return Error(source.string() + " is not a valid Torvex DJ MIDI mapping", std::move(valid).error());
  const std::string stem = foundation::to_utf8_lossy(source.stem().string());
  std::string name;
  // Walks the name by code point, so a multi-byte letter is kept whole. Everything outside the
  // kept set becomes a dash: "My:Map (v2)" turns into "My-Map -v2-".
  for (std::size_t i = 0; i < stem.size();) {
    const std::size_t start = i;
    const int c = foundation::next_code_point(stem, i);
    const bool keep = c == '-' || c == '_' || c == ' ' || c == '.' ||
                      (c >= 0 && midi_mapping::is_letter_or_digit(static_cast<char32_t>(c)));
    if (keep) {
      name.append(stem, start, i - start);
    } else {
      name += '-';
    }
  }
  std::string_view trimmed = foundation::trim_unicode_space(name);
  while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  // A stem made only of dots, such as "...", ends up empty here.
  if (trimmed.empty()) {
    return Error("source file needs a usable name (got " + foundation::debug_quoted(source.string()) + ")");
  }
  const std::string file = std::string(trimmed) + ".toml";
  const fs::path dir = mappings_dir(data_dir);
  if (auto created = create_folder(dir); !created) return std::move(created).error();
  const fs::path destination = dir / file;
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as an
  // existing file and needs the overwrite flag. The rename then replaces the link itself.
  const bool exists = fs::symlink_status(destination, ec).type() != fs::file_type::not_found && !ec;
  if (exists && !overwrite) {
    return Error("a user mapping named " + file + " already exists — confirm overwrite to replace it");
  }
  if (auto written = write_file_replacing(destination, *text); !written) {
    return Error("write " + destination.string(), std::move(written).error());
  }
  const MappingConfig& config = *valid;
  const auto& bundled = bundled_entries();
  const bool shadows = std::any_of(bundled.begin(), bundled.end(),
                                   [&](const LoadedMap& m) { return m.config.device_name == config.device_name; });
  return ImportOutcome{file, config.device_name, config.mappings.size(), exists, shadows};
}

// Writes the map's original text, not a rendering of the parsed form, so comments survive. Missing
// parent folders are created, and an existing destination is replaced without asking.
Result<std::string> export_map(const fs::path& data_dir, std::string_view key, const fs::path& destination) {
  const std::vector<LoadedMap> maps = load_all(data_dir);
  const LoadedMap* map = find_map(maps, key);
  if (map == nullptr) {
    return Error("no mapping named " + foundation::debug_quoted(key) + " (device name or file name)");
  }
  if (destination.has_parent_path() && !destination.parent_path().empty()) {
    if (auto created = create_folder(destination.parent_path()); !created) return std::move(created).error();
  }
  if (auto written = write_file_replacing(destination, map->text); !written) {
    return Error("write " + destination.string(), std::move(written).error());
  }
  return map->config.device_name;
}

std::vector<MappingConfig> bundled_defaults() {
  std::vector<MappingConfig> out;
  for (const LoadedMap& m : bundled_entries()) out.push_back(m.config);
  return out;
}

// Stops at the first file that cannot be written; those installed before it stay. Running it again
// is harmless to files that already match, as they are not rewritten.
Result<void> install_bundled_defaults(const fs::path& data_dir) {
  const fs::path dir = mappings_dir(data_dir);
  if (auto created = create_folder(dir); !created) return created;
  for (const BundledMap& b : bundled_maps()) {
    const fs::path path = dir / std::string(b.file);
    auto current = read_text(path);
    bool write = !current;
    // A file that differs from the built-in text counts as the user's own unless its digest is a
    // known earlier one.
    if (current && *current != b.text) {
      const std::string digest = foundation::sha256_hex(*current);
      const auto& known = known_earlier_digests();
      write = std::find(known.begin(), known.end(), digest) != known.end();
    }
    if (!write) continue;
    if (auto written = write_file_replacing(path, b.text); !written) {
      return Error("write " + path.string(), std::move(written).error());
    }
  }
  return {};
}

}  // namespace torvex::midi_config
