// The search commands on a library in a private data folder: the executor
// over the shell's shared library, saved searches and history on
// connections of their own.

#include "search_commands/search_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "shell_library.h"
#include "support/test_shell.h"
#include "support/tracks.h"

namespace torvex::search_commands {
namespace {

using nlohmann::ordered_json;

// Seeds a real library file and checks the search commands through three routes into it. db_
// inserts tracks directly, state_ is the executor built on the separate connection held in
// shared_, and the saved-search and history commands are handed shell_. A track added through db_
// therefore does not pass through the executor, which is what lets a test show a stale cached
// answer. SetUp has to finish before a test uses state_, and it leaves one track, so a house
// search starts with one match.
class SearchCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_shell_library(shell_);
    ASSERT_TRUE(db_);
    // Relies on the assertion above: the same path has just been opened, so this second open is
    // dereferenced directly.
    shared_ = std::make_shared<webshell::SharedDatabaseHandle>(*database::Database::open(shell_.library()));
    auto state = init_search_executor(*shared_);
    ASSERT_TRUE(state) << state.error();
    state_ = *state;
    // The genre is "Deep House", so genre:house finds it by part of the text and without regard to
    // case.
    add("House One", "Deep House");
  }
  void add(const std::string& title, const std::string& genre) {
    // The path comes from the title, so several tracks in one test need different titles to keep
    // their paths apart.
    auto t = test::minimal_track("/m/" + title + ".mp3", title);
    t.genre = genre;
    ASSERT_TRUE(db_->insert_track(t));
  }
  // The limit is 100, so the count is exact only up to that many rows.
  std::size_t history_rows() { return get_search_history(shell_, 100)->size(); }

  test::TestShell shell_;
  std::optional<database::Database> db_;
  std::shared_ptr<webshell::SharedDatabaseHandle> shared_;
  std::shared_ptr<SearchState> state_;
};

TEST_F(SearchCommands, ARepeatedQueryIsAnsweredFromTheCacheUntilItIsCleared) {
  auto first = execute_search(*state_, "genre:house");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->size(), 1u);
  EXPECT_EQ(history_rows(), 1u);
  add("House Two", "House");
  EXPECT_EQ(*execute_search(*state_, "genre:house"), *first) << "a stale answer until the cache is cleared";
  // An answer from the cache adds no history row; the count stays at 1 after two calls.
  EXPECT_EQ(history_rows(), 1u);
  EXPECT_TRUE(clear_search_cache(*state_)->is_null());
  EXPECT_EQ(execute_search(*state_, "genre:house")->size(), 2u);
  // The cleared cache made the query run again, and that run was recorded as the second row.
  EXPECT_EQ(history_rows(), 2u);
  // A limit of 0 gives an empty list although two rows exist.
  EXPECT_EQ(get_search_history(shell_, 0)->size(), 0u);
  ASSERT_TRUE(clear_search_history(shell_));
  EXPECT_EQ(history_rows(), 0u);
  EXPECT_EQ(execute_search(*state_, "genre:house")->size(), 2u) << "the history does not empty the cache";
}

TEST_F(SearchCommands, QueriesAreCheckedWithoutRunning) {
  for (const char* blank : {"", "   "}) {
    EXPECT_EQ(execute_search(*state_, blank).error(), "Empty query");
    EXPECT_EQ(validate_search_query(blank).error(), "Empty query");
  }
  auto valid = validate_search_query("genre:house");
  ASSERT_TRUE(valid) << valid.error();
  const std::string text = valid->get<std::string>();
  // rfind from position 0 can match only at the start, so 0 means the text begins with this
  // prefix. The SQL itself is left open.
  EXPECT_EQ(text.rfind("Query is valid. Generated SQL: ", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - std::string(" (with 1 parameters)").size()), " (with 1 parameters)") << text;
  EXPECT_EQ(validate_search_query("nosuch:x").error(), execute_search(*state_, "nosuch:x").error());
  // Validation leaves no history, and neither do the blank and unknown-field queries the executor
  // refused.
  EXPECT_EQ(history_rows(), 0u);
}

TEST_F(SearchCommands, SavedSearchesAreListedByUseThenName) {
  const auto b = save_search(shell_, "b", "genre:house", std::nullopt)->get<std::int64_t>();
  const auto a = save_search(shell_, "a", "bpm:120", "warm up")->get<std::int64_t>();
  const auto c = save_search(shell_, "c", "x", std::nullopt)->get<std::int64_t>();
  // A name can be saved once, even with a different query; the list below still holds three
  // entries.
  const auto dup = save_search(shell_, "b", "other", std::nullopt);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().rfind("Failed to save search: ", 0), 0u) << dup.error();
  // The counts end as c 3, b 1, a 1. c leads by use, and the tie puts a before b although b was
  // saved first.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(increment_search_use_count(shell_, c));
  ASSERT_TRUE(increment_search_use_count(shell_, b));
  ASSERT_TRUE(increment_search_use_count(shell_, a));
  // Counting a use of an unknown id answers null, while deleting one below is an error.
  EXPECT_TRUE(increment_search_use_count(shell_, 999)->is_null());
  const auto saved = *get_saved_searches(shell_);
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0]["name"], "c");
  EXPECT_EQ(saved[1]["name"], "a");
  EXPECT_EQ(saved[2]["name"], "b");
  EXPECT_EQ(saved[1]["description"], "warm up");
  EXPECT_EQ(delete_saved_search(shell_, 999).error(), "Failed to delete saved search: Query returned no rows");
  EXPECT_TRUE(delete_saved_search(shell_, a)->is_null());
}

TEST(SearchCommandsWithoutFolder, TheFolderIsNotCreated) {
  test::TestShell shell;
  const auto answer = get_saved_searches(shell);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().rfind("Failed to open database: ", 0), 0u) << answer.error();
  EXPECT_FALSE(std::filesystem::exists(shell.data_dir()));
  // Built with a message, the shell fails to give its data folder, which has a prefix different
  // from the open error.
  test::TestShell failing(std::string("no home"));
  EXPECT_EQ(get_saved_searches(failing).error().rfind("Failed to get app data directory: ", 0), 0u);
}

}  // namespace
}  // namespace torvex::search_commands
