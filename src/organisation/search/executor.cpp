// Running searches, with the search history and the answer cache.

#include "search/search.h"

namespace torvex::search {

using foundation::Error;
using foundation::Result;

SearchExecutor::SearchExecutor(database::Database db, std::shared_ptr<std::mutex> db_mutex)
    : db_(std::move(db)), db_mutex_(std::move(db_mutex)) {}

Result<std::vector<models::Track>> SearchExecutor::execute_search(const std::string& query) {
  {
    std::lock_guard cache_lock(cache_mutex_);
    // The key is the raw query text, so two spellings of one search are cached separately.
    if (const auto hit = index_.find(query); hit != index_.end()) {
      // Moves the entry to the most recently used end. Splicing keeps list iterators valid, so
      // index_ needs no change.
      cache_.splice(cache_.end(), cache_, hit->second);
      return hit->second->second;
    }
  }
  auto tokens = Tokenizer(query).tokenize();
  if (!tokens) return tokens.error();
  if (tokens->empty()) return Error("Empty query");
  auto expr = QueryParser(std::move(*tokens)).parse();
  if (!expr) return expr.error();
  auto generated = SqlGenerator::generate(*expr);
  if (!generated) return generated.error();

  // Database, then cache: the one order in which the two locks are taken.
  std::lock_guard db_lock(*db_mutex_);
  auto tracks = db_.query_tracks_with_filters(generated->filter, generated->parameters);
  // Errors return before anything is stored, so a failing query is run again next time.
  if (!tracks) return Error("Database error: " + tracks.error().to_string());
  // A search that cannot be recorded still answers.
  (void)db_.add_to_search_history(query, tracks->size());

  std::lock_guard cache_lock(cache_mutex_);
  // Another thread may have stored the same query since the first lookup; the old entry goes so
  // that list and index stay one to one.
  if (const auto old = index_.find(query); old != index_.end()) {
    cache_.erase(old->second);
    index_.erase(old);
  }
  if (cache_.size() >= kCacheCapacity) {
    // The index entry goes first, because its key is read from the list node that the pop
    // destroys.
    index_.erase(cache_.front().first);
    cache_.pop_front();
  }
  cache_.emplace_back(query, *tracks);
  index_[query] = std::prev(cache_.end());
  return std::move(*tracks);
}

void SearchExecutor::clear_cache() {
  std::lock_guard lock(cache_mutex_);
  cache_.clear();
  index_.clear();
}

}  // namespace torvex::search
