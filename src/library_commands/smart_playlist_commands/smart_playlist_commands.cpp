/*
 * Checks, stores, evaluates and previews smart playlist rule trees. A tree handed in by the caller
 * goes through validate before it is used or stored, while a stored tree is read back through
 * stored_tree, which only parses it. Commands that name a playlist run inside with_playlist and
 * refuse a static one before looking at any rules; the others that need the library run inside
 * with_library. No state is kept between calls.
 */
#include "smart_playlist_commands/smart_playlist_commands.h"

#include <functional>

#include "command_frame/command_frame.h"
#include "database/database.h"
#include "models/models.h"
#include "playlist_commands/playlist_commands.h"

namespace torvex::smart_playlist_commands {
namespace {

using nlohmann::ordered_json;
using smart_playlist::RuleNode;

// Uses the creating opener, so even a preview can make the data folder when it is missing.
CommandAnswer with_library(const webshell::ShellHandle& shell, const command_frame::LibraryBody& body) {
  return command_frame::with_library(shell, webshell::kCreatingOpener, body);
}

using playlist_commands::with_playlist;

// Gives the commands that take a tree one shared check and one error prefix.
foundation::Result<void, std::string> validate(const RuleNode& rules) {
  if (auto valid = smart_playlist::validate_rule_syntax(rules); !valid) {
    return "Invalid rule syntax: " + valid.error().to_string();
  }
  return {};
}

// The stored tree of a smart playlist that has one.
foundation::Result<RuleNode, std::string> stored_tree(const models::Playlist& playlist) {
  // A smart playlist may have no rule text at all, which is reported apart from text that does not
  // parse.
  if (!playlist.rules_json) return std::string("Smart playlist has no rules defined");
  auto tree = RuleNode::deserialize(*playlist.rules_json);
  if (!tree) return "Failed to parse playlist rules: " + tree.error().to_string();
  return std::move(*tree);
}

}  // namespace

// Checks only that the text reads as a tree; whether its rules compile is left to validate.
foundation::Result<RuleNode, std::string> read_rule_tree(std::string_view json_text) {
  auto tree = RuleNode::deserialize(json_text);
  if (!tree) return tree.error().to_string();
  return std::move(*tree);
}

CommandAnswer validate_rule_syntax_v2(const RuleNode& rules) {
  if (auto valid = validate(rules); !valid) return valid.error();
  return ordered_json(nullptr);
}

CommandAnswer create_smart_playlist_v2(const webshell::ShellHandle& shell, std::string_view name,
                                       const RuleNode& rules, std::optional<std::string> description) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    // The check runs inside the body, so a library that cannot be opened is reported ahead of a
    // bad tree.
    if (auto valid = validate(rules); !valid) return valid.error();
    // A view into description, which stays alive until the database call below has returned.
    std::optional<std::string_view> text;
    if (description) text = *description;
    auto id = db.create_smart_playlist_v2(name, text, rules.serialize());
    if (!id) return "Failed to create smart playlist: " + id.error().to_string();
    return ordered_json(*id);
  });
}

CommandAnswer get_smart_playlist_rules(const webshell::ShellHandle& shell, std::int64_t playlist_id) {
  return with_playlist(shell, playlist_id,
                       [](const database::Database&, const models::Playlist& playlist) -> CommandAnswer {
                         if (!playlist.is_smart) return std::string("Not a smart playlist");
                         auto tree = stored_tree(playlist);
                         if (!tree) return tree.error();
                         // The answer is built from the parsed tree, not from the stored text, so
                         // it has the form serialize writes. ordered_json::parse throws on
                         // malformed text, so this line relies on serialize producing valid JSON.
                         return ordered_json::parse(tree->serialize());
                       });
}

// Runs the stored tree against the library on each call, so the tracks reflect the library as it
// is now.
CommandAnswer evaluate_smart_playlist_v2(const webshell::ShellHandle& shell, std::int64_t playlist_id) {
  return with_playlist(shell, playlist_id,
                       [](const database::Database& db, const models::Playlist& playlist) -> CommandAnswer {
                         if (!playlist.is_smart) return std::string("Cannot evaluate a static playlist");
                         auto tree = stored_tree(playlist);
                         if (!tree) return tree.error();
                         auto tracks = smart_playlist::evaluate_rules(*tree, db);
                         if (!tracks) return "Failed to evaluate playlist rules: " + tracks.error().to_string();
                         return webshell::to_ordered_json(*tracks);
                       });
}

CommandAnswer preview_smart_playlist_count(const webshell::ShellHandle& shell, const RuleNode& rules) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    if (auto valid = validate(rules); !valid) return valid.error();
    // Asks for the number alone, so no track list is built into the answer.
    auto count = smart_playlist::count_matching_tracks(rules, db);
    if (!count) return "Failed to count matching tracks: " + count.error().to_string();
    return ordered_json(*count);
  });
}

CommandAnswer preview_smart_playlist_tracks(const webshell::ShellHandle& shell, const RuleNode& rules) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    if (auto valid = validate(rules); !valid) return valid.error();
    // The same evaluate_rules call serves evaluate_smart_playlist_v2, so a previewed tree selects
    // tracks by the same code once it is stored. Only the error prefix differs.
    auto tracks = smart_playlist::evaluate_rules(rules, db);
    if (!tracks) return "Failed to evaluate rules: " + tracks.error().to_string();
    return webshell::to_ordered_json(*tracks);
  });
}

CommandAnswer update_smart_playlist_rules_v2(const webshell::ShellHandle& shell, std::int64_t playlist_id,
                                             const RuleNode& rules) {
  return with_playlist(shell, playlist_id,
                       [&](const database::Database& db, const models::Playlist& playlist) -> CommandAnswer {
                         // Tested before the tree, so a static playlist given bad rules gets this
                         // text and not the syntax error.
                         if (!playlist.is_smart) return std::string("Cannot update rules for a static playlist");
                         if (auto valid = validate(rules); !valid) return valid.error();
                         // Replaces the whole tree without reading the old one, so a smart
                         // playlist with missing or unparsable rules can be given new ones here.
                         if (auto updated = db.update_smart_playlist_rules(playlist_id, rules.serialize()); !updated) {
                           return "Failed to update smart playlist rules: " + updated.error().to_string();
                         }
                         return ordered_json(nullptr);
                       });
}

}  // namespace torvex::smart_playlist_commands
