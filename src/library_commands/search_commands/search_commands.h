#pragma once

// The web-view shell's search commands: query-language searches through one
// cached executor (search::SearchExecutor) kept in the shell's managed
// SearchState, checking a query without running it, and the saved searches
// and search history of the library.
//
// The state's mutex is the first lock a search takes and is held for the
// whole search, so searches run one at a time; the executor then takes the
// library connection's own lock. The saved-search and history commands
// open the library for themselves (the data folder is not created) and take
// no shared lock.
//
// Threads: any.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "foundation/poison_mutex.h"
#include "search/search.h"
#include "shell_handle/shell_handle.h"

namespace torvex::search_commands {

using webshell::CommandAnswer;

// The shell's one executor with its answer cache of 50 query texts.
struct SearchState {
  explicit SearchState(database::Database db) : executor(std::move(db)) {}

  foundation::PoisonMutex mutex;
  search::SearchExecutor executor;  // guarded by mutex
};

// A new state over the shell's shared library: an empty cache. Fails only
// with the shared handle's poisoned-lock text.
foundation::Result<std::shared_ptr<SearchState>, std::string> init_search_executor(
    const webshell::SharedDatabaseHandle& db);

// The tracks the query selects, or the query language's text unchanged. A
// text answered before comes from the cache (no history row).
CommandAnswer execute_search(SearchState& state, const std::string& query);
// "Query is valid. Generated SQL: <condition> (with N parameters)"; touches
// neither the cache, the library nor the history.
CommandAnswer validate_search_query(std::string_view query);
CommandAnswer clear_search_cache(SearchState& state);

// The library in the shared data folder, which must exist: "Failed to get
// app data directory: ", "Failed to open database: " + the cause.
foundation::Result<database::Database, std::string> open_database(const webshell::ShellHandle& shell);

CommandAnswer save_search(const webshell::ShellHandle& shell, std::string_view name, std::string_view query,
                          std::optional<std::string> description);
// The most used first, equal counts by name.
CommandAnswer get_saved_searches(const webshell::ShellHandle& shell);
CommandAnswer delete_saved_search(const webshell::ShellHandle& shell, std::int64_t id);
// Null, also for an id that names nothing.
CommandAnswer increment_search_use_count(const webshell::ShellHandle& shell, std::int64_t id);
// At most `limit` rows, newest first.
CommandAnswer get_search_history(const webshell::ShellHandle& shell, std::uint64_t limit);
CommandAnswer clear_search_history(const webshell::ShellHandle& shell);

}  // namespace torvex::search_commands
