#pragma once

// The web-view shell's duplicate commands: scan the library with the
// duplicate finder (duplicates::DuplicateDetector) and store the groups it
// finds with their member pairs, read the stored groups back as the
// duplicate screens show them, dismiss a group, resolve one by keeping one
// member, and forget every result. A scan reports its stages as
// "duplicate-scan-progress" events. Resolving never deletes a file: the
// removed members' files are moved into the data folder's trash
// (".torvex-trash/<UTC time>/"), and a member sharing the kept file loses
// only its row.
//
// Group and track ids travel as decimal text. Each call opens the library
// in the shared data folder for itself; the folder is never created here.
//
// Threads: any; a scan runs its comparisons on the finder's own threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "duplicates/duplicates.h"
#include "models/models.h"
#include "shell_handle/shell_handle.h"

namespace torvex::duplicate_commands {

using webshell::CommandAnswer;

// The scan settings when "config" is absent or null: 0.92, 0.85, 0.80, 5.0 s
// and no file hashing.
duplicates::DuplicateConfig default_config();
// Reads a "config" argument: all five keys, or an array of the five values.
foundation::Result<duplicates::DuplicateConfig, std::string> read_config(std::string_view json_text);

// An id argument: an optional sign and decimal digits within 64 bits, else none.
std::optional<std::int64_t> parse_id(std::string_view text);

// The screens' energy level: energy x 10 rounded (halves away from zero),
// kept within 1 to 10.
std::uint8_t energy_level(double energy);

// A stored group as the screens show it: {"id", "primaryTrack",
// "candidates", "averageSimilarity"}; "Failed to load representative
// track: ", "Failed to load track N: " + the cause.
CommandAnswer to_frontend_group(const models::DuplicateGroup& group, const database::Database& db);

// The groups found, with empty ids; every group is stored with its pairs.
CommandAnswer scan_for_duplicates(const webshell::ShellHandle& shell,
                                  const std::optional<duplicates::DuplicateConfig>& config);
// The stored groups (of that exact status when given), highest similarity first.
CommandAnswer get_duplicate_groups(const webshell::ShellHandle& shell, const std::optional<std::string>& status_filter);
CommandAnswer get_duplicate_group_details(const webshell::ShellHandle& shell, std::string_view group_id);
CommandAnswer get_duplicate_stats(const webshell::ShellHandle& shell);
CommandAnswer dismiss_duplicate_group(const webshell::ShellHandle& shell, std::string_view group_id);
// Keeps one member, moves the others' files into the trash and removes
// their rows, then marks the group resolved (null also when removing the
// representative took the group with it). "Track N is not a member of group
// M" removes nothing.
CommandAnswer resolve_duplicate_group(const webshell::ShellHandle& shell, std::string_view group_id,
                                      std::string_view keep_track_id);
CommandAnswer clear_duplicate_results(const webshell::ShellHandle& shell);

}  // namespace torvex::duplicate_commands
