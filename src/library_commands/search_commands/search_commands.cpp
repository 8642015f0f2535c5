/*
 * Serves the web view's search box and its saved searches and history. Running a query and
 * clearing the cache work on a long-lived SearchState, whose executor is used under a mutex;
 * init_search_executor must have made that state first. Saved searches and history do not use it:
 * each of those calls opens the library for itself. validate_search_query needs neither, as it
 * only translates the query text.
 */
#include "search_commands/search_commands.h"

#include "command_frame/command_frame.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

namespace torvex::search_commands {
namespace {

using nlohmann::ordered_json;

constexpr webshell::LibraryOpener kOpener{"Failed to get app data directory: ", false, "",
                                          "Failed to open database: "};

CommandAnswer with_library(const webshell::ShellHandle& shell, const command_frame::LibraryBody& body) {
  return command_frame::with_library(shell, kOpener, body);
}

using command_frame::null_or;

}  // namespace

foundation::Result<std::shared_ptr<SearchState>, std::string> init_search_executor(
    const webshell::SharedDatabaseHandle& db) {
  // The lease is needed only while the handle is copied and ends with this function, so later
  // searches do not hold it. If it cannot be had, no state is made.
  auto lease = db.lock();
  if (!lease) return lease.error();
  // A copy of the handle shares its connection and that connection's lock.
  return std::make_shared<SearchState>(database::Database(**lease));
}

CommandAnswer execute_search(SearchState& state, const std::string& query) {
  auto guard = state.mutex.lock();
  // Checked after locking, because an earlier holder may have failed while this call was waiting.
  // The guard then covers the whole search, so searches on one state run one after another.
  if (state.mutex.poisoned()) return std::string(webshell::kPoisonedLockText);
  auto tracks = state.executor.execute_search(query);
  if (!tracks) return tracks.error().to_string();
  return webshell::to_ordered_json(*tracks);
}

// Takes the query through tokenizer, parser and SQL generator and stops at the first stage that
// refuses it, with that stage's text. The SQL is only shown, not run, so a valid answer says
// nothing about whether any track matches.
CommandAnswer validate_search_query(std::string_view query) {
  search::Tokenizer tokenizer(query);
  auto tokens = tokenizer.tokenize();
  if (!tokens) return tokens.error().to_string();
  // Text without any token is answered here, so the parser does not receive an empty list.
  if (tokens->empty()) return std::string("Empty query");
  // The tokens are moved into the parser and must not be used after this line.
  search::QueryParser parser(std::move(*tokens));
  auto expr = parser.parse();
  if (!expr) return expr.error().to_string();
  auto generated = search::SqlGenerator::generate(*expr);
  if (!generated) return generated.error().to_string();
  return ordered_json("Query is valid. Generated SQL: " + std::string(generated->sql()) + " (with " +
                      std::to_string(generated->parameters.size()) + " parameters)");
}

CommandAnswer clear_search_cache(SearchState& state) {
  auto guard = state.mutex.lock();
  if (state.mutex.poisoned()) return std::string(webshell::kPoisonedLockText);
  // Drops only what the executor has cached. The search history lives in the library and is
  // cleared by clear_search_history.
  state.executor.clear_cache();
  return ordered_json(nullptr);
}

foundation::Result<database::Database, std::string> open_database(const webshell::ShellHandle& shell) {
  return webshell::open_library(shell, kOpener);
}

CommandAnswer save_search(const webshell::ShellHandle& shell, std::string_view name, std::string_view query,
                          std::optional<std::string> description) {
  return with_library(shell, [&](const database::Database& db) -> CommandAnswer {
    // Keeps a missing description apart from an empty one; the view stays valid because
    // `description` lives until the call returns.
    std::optional<std::string_view> text;
    if (description) text = *description;
    auto id = db.save_search(name, query, text);
    if (!id) return "Failed to save search: " + id.error().to_string();
    return ordered_json(*id);
  });
}

CommandAnswer get_saved_searches(const webshell::ShellHandle& shell) {
  return with_library(shell, [](const database::Database& db) -> CommandAnswer {
    auto saved = db.get_saved_searches();
    if (!saved) return "Failed to get saved searches: " + saved.error().to_string();
    return webshell::to_ordered_json(*saved);
  });
}

CommandAnswer delete_saved_search(const webshell::ShellHandle& shell, std::int64_t id) {
  return with_library(shell, [id](const database::Database& db) -> CommandAnswer {
    return null_or(db.delete_saved_search(id), "Failed to delete saved search: ");
  });
}

CommandAnswer increment_search_use_count(const webshell::ShellHandle& shell, std::int64_t id) {
  return with_library(shell, [id](const database::Database& db) -> CommandAnswer {
    return null_or(db.increment_search_use_count(id), "Failed to increment use count: ");
  });
}

CommandAnswer get_search_history(const webshell::ShellHandle& shell, std::uint64_t limit) {
  return with_library(shell, [limit](const database::Database& db) -> CommandAnswer {
    // The database takes a signed limit, and a plain cast would turn the largest unsigned value,
    // 18446744073709551615, into -1. Capping first makes it 9223372036854775807, while an ordinary
    // limit such as 50 passes unchanged.
    const auto capped = static_cast<std::int64_t>(
        std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    auto rows = db.get_search_history(capped);
    if (!rows) return "Failed to get search history: " + rows.error().to_string();
    return webshell::to_ordered_json(*rows);
  });
}

CommandAnswer clear_search_history(const webshell::ShellHandle& shell) {
  return with_library(shell, [](const database::Database& db) -> CommandAnswer {
    return null_or(db.clear_search_history(), "Failed to clear search history: ");
  });
}

}  // namespace torvex::search_commands
