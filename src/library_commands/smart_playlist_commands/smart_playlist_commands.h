#pragma once

// The web-view shell's rule-tree commands: check a tree, create a smart
// playlist from one, read, evaluate and replace a smart playlist's stored
// tree, and preview how many and which tracks a tree selects. They share the
// smart playlists (flag and rules text) of the playlist commands and open
// the library with playlist_commands::create_database. A tree is checked
// before it is stored, so none that fails to compile is ever stored.
//
// Threads: any.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "smart_playlist/smart_playlist.h"
#include "shell_handle/shell_handle.h"

namespace torvex::smart_playlist_commands {

using webshell::CommandAnswer;

// Reads a "rules" argument as a rule tree; the reader's text on refusal.
foundation::Result<smart_playlist::RuleNode, std::string> read_rule_tree(std::string_view json_text);

// Null when the tree compiles; "Invalid rule syntax: " + the cause.
CommandAnswer validate_rule_syntax_v2(const smart_playlist::RuleNode& rules);
// The new smart playlist's id.
CommandAnswer create_smart_playlist_v2(const webshell::ShellHandle& shell, std::string_view name,
                                       const smart_playlist::RuleNode& rules, std::optional<std::string> description);
CommandAnswer get_smart_playlist_rules(const webshell::ShellHandle& shell, std::int64_t playlist_id);
CommandAnswer evaluate_smart_playlist_v2(const webshell::ShellHandle& shell, std::int64_t playlist_id);
CommandAnswer preview_smart_playlist_count(const webshell::ShellHandle& shell, const smart_playlist::RuleNode& rules);
CommandAnswer preview_smart_playlist_tracks(const webshell::ShellHandle& shell, const smart_playlist::RuleNode& rules);
CommandAnswer update_smart_playlist_rules_v2(const webshell::ShellHandle& shell, std::int64_t playlist_id,
                                             const smart_playlist::RuleNode& rules);

}  // namespace torvex::smart_playlist_commands
