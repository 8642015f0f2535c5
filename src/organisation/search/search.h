#pragma once

// Search: the query language of the web-view shell's library search.
//
//   bpm:128  genre:house  bpm:>120  bpm:120-130  has:fingerprint
//   deep "night drive"  house OR techno AND NOT live  (a OR b)  - live
//
// A Tokenizer cuts the text into tokens, a QueryParser builds an expression
// tree by recursive descent (OR loosest, then AND, then NOT; terms are joined
// only by an explicit AND, and tokens after the first complete expression
// are ignored), an SqlGenerator turns the tree into a WHERE clause over the
// tracks table, and a SearchExecutor runs it through the library's filtered
// track query, records it in the search history and keeps the last 50
// answers.
//
// Only whitelisted field names reach the statement text, each as a fixed
// fragment of the program; every value the user typed is a bound parameter.
//
// Tokenizer, parser and generator are plain values for one thread; an
// executor may be shared by several threads.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/database.h"
#include "database/track_filter.h"
#include "foundation/result.h"
#include "models/models.h"

namespace torvex::search {

// ---- tokens -------------------------------------------------------------------

enum class TokenKind { Field, Colon, Value, And, Or, Not, LeftParen, RightParen, Word, GreaterThan, LessThan };

// The kind's name as error texts show it ("RightParen").
std::string_view token_name(TokenKind kind);

struct Token {
  TokenKind kind = TokenKind::Word;
  std::string text;  // the field name, the quoted text or the word; empty for the others

  bool operator==(const Token&) const = default;
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view query);

  // The tokens of the whole query, or "Unclosed quoted string".
  foundation::Result<std::vector<Token>> tokenize();

 private:
  std::string query_;
  std::size_t position_ = 0;  // byte offset of the next character
};

// ---- expression tree ----------------------------------------------------------

enum class Comparison { Equals, Contains, Range, GreaterThan, LessThan, Has };

struct SearchExpr {
  enum class Kind { FullText, Field, And, Or, Not, Group };

  Kind kind = Kind::FullText;
  std::string text;   // the full-text term, or the field name
  std::string value;  // the field search's value
  Comparison comparison = Comparison::Equals;
  std::vector<SearchExpr> children;  // two for And / Or, one for Not / Group

  static SearchExpr full_text(std::string term);
  static SearchExpr field(std::string name, std::string value, Comparison comparison);
  static SearchExpr pair(Kind kind, SearchExpr left, SearchExpr right);
  static SearchExpr wrap(Kind kind, SearchExpr inner);

  bool operator==(const SearchExpr&) const = default;
};

class QueryParser {
 public:
  explicit QueryParser(std::vector<Token> tokens);

  // "Empty query", "Expected closing parenthesis", "Expected value",
  // "Unexpected token: None" / "Unexpected token: Some(Name)".
  foundation::Result<SearchExpr> parse();

  foundation::Result<SearchExpr> parse_or();
  foundation::Result<SearchExpr> parse_and();
  foundation::Result<SearchExpr> parse_not();
  foundation::Result<SearchExpr> parse_primary();
  foundation::Result<std::string> expect_value();

 private:
  const Token* peek() const;

  std::vector<Token> tokens_;
  std::size_t next_ = 0;
};

// ---- SQL ----------------------------------------------------------------------

struct GeneratedQuery {
  database::TrackFilter filter;                // "WHERE ..."
  std::vector<database::SqlValue> parameters;  // in the order of the "?" marks

  std::string_view sql() const { return filter.text(); }
};

class SqlGenerator {
 public:
  // "Unknown field: {}", "Invalid range minimum: {}", "Invalid range
  // maximum: {}", "Unknown field for 'has:' operator: {}".
  static foundation::Result<GeneratedQuery> generate(const SearchExpr& expr);

  static foundation::Result<database::SqlText> generate_expr(const SearchExpr& expr,
                                                             std::vector<database::SqlValue>& parameters);
  static foundation::Result<database::SqlText> generate_field_search(const SearchExpr& expr,
                                                                     std::vector<database::SqlValue>& parameters);
  static database::SqlText generate_fulltext_search(const std::string& term,
                                                    std::vector<database::SqlValue>& parameters);
  // The whitelisted column of a field name, exact and lower-case.
  static foundation::Result<database::SqlText> sanitize_field(std::string_view field);
};

// ---- execution ----------------------------------------------------------------

class SearchExecutor {
 public:
  static constexpr std::size_t kCacheCapacity = 50;

  // The database handle is shared with the caller's other work through
  // db_mutex, which every search holds while it reads and records.
  explicit SearchExecutor(database::Database db, std::shared_ptr<std::mutex> db_mutex = std::make_shared<std::mutex>());

  // The tracks the query selects in library order. A query answered before
  // comes from the cache (no database access, no history entry) until
  // clear_cache. Errors are those of the tokenizer, parser and generator,
  // and "Database error: {}".
  foundation::Result<std::vector<models::Track>> execute_search(const std::string& query);

  void clear_cache();

 private:
  database::Database db_;
  std::shared_ptr<std::mutex> db_mutex_;

  // Least recently used first.
  std::mutex cache_mutex_;
  std::list<std::pair<std::string, std::vector<models::Track>>> cache_;
  std::unordered_map<std::string, decltype(cache_)::iterator> index_;
};

}  // namespace torvex::search
