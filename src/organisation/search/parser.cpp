// The query language's grammar, by recursive descent.

#include <string>

#include "search/search.h"

namespace torvex::search {

using foundation::Error;
using foundation::Result;

SearchExpr SearchExpr::full_text(std::string term) {
  SearchExpr e;
  e.kind = Kind::FullText;
  e.text = std::move(term);
  return e;
}

SearchExpr SearchExpr::field(std::string name, std::string value, Comparison comparison) {
  SearchExpr e;
  e.kind = Kind::Field;
  e.text = std::move(name);
  e.value = std::move(value);
  e.comparison = comparison;
  return e;
}

// The order of the children matters: the generator reads the first as the left operand and the
// second as the right one.
SearchExpr SearchExpr::pair(Kind kind, SearchExpr left, SearchExpr right) {
  SearchExpr e;
  e.kind = kind;
  e.children.push_back(std::move(left));
  e.children.push_back(std::move(right));
  return e;
}

SearchExpr SearchExpr::wrap(Kind kind, SearchExpr inner) {
  SearchExpr e;
  e.kind = kind;
  e.children.push_back(std::move(inner));
  return e;
}

QueryParser::QueryParser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

// Null means the tokens are used up, so callers test it before reading. The pointer stays valid
// after next_ moves, because tokens_ does not change once parsing starts.
const Token* QueryParser::peek() const { return next_ < tokens_.size() ? &tokens_[next_] : nullptr; }

Result<SearchExpr> QueryParser::parse() {
  if (tokens_.empty()) return Error("Empty query");
  return parse_or();
}

Result<SearchExpr> QueryParser::parse_or() {
  auto left = parse_and();
  if (!left) return left;
  SearchExpr expr = std::move(*left);
  // The loop groups to the left: "a OR b OR c" becomes Or(Or(a, b), c).
  while (peek() != nullptr && peek()->kind == TokenKind::Or) {
    ++next_;
    auto right = parse_and();
    if (!right) return right;
    expr = SearchExpr::pair(SearchExpr::Kind::Or, std::move(expr), std::move(*right));
  }
  return expr;
}

Result<SearchExpr> QueryParser::parse_and() {
  auto left = parse_not();
  if (!left) return left;
  SearchExpr expr = std::move(*left);
  // Runs inside each operand of parse_or, which makes AND bind tighter: "house OR techno AND live"
  // becomes Or(house, And(techno, live)).
  while (peek() != nullptr && peek()->kind == TokenKind::And) {
    ++next_;
    auto right = parse_not();
    if (!right) return right;
    expr = SearchExpr::pair(SearchExpr::Kind::And, std::move(expr), std::move(*right));
  }
  return expr;
}

Result<SearchExpr> QueryParser::parse_not() {
  if (peek() != nullptr && peek()->kind == TokenKind::Not) {
    ++next_;
    // Takes one primary only, so "NOT a AND b" is And(Not(a), b); negating more needs parentheses.
    // A second NOT directly after the first is refused by parse_primary.
    auto inner = parse_primary();
    if (!inner) return inner;
    return SearchExpr::wrap(SearchExpr::Kind::Not, std::move(*inner));
  }
  return parse_primary();
}

Result<std::string> QueryParser::expect_value() {
  const Token* t = peek();
  // Keywords have their own token kinds, so an unquoted "and" after a colon is refused while a
  // quoted one is accepted.
  if (t == nullptr || (t->kind != TokenKind::Value && t->kind != TokenKind::Word)) return Error("Expected value");
  ++next_;
  return t->text;
}

namespace {

// "a-b" with both pieces non-empty and no other "-": a range, whatever the field.
bool is_range(const std::string& value) {
  // "120-130" passes; "-5", "120-" and "2024-01-05" do not and are compared as plain values.
  if (value.empty() || value.front() == '-') return false;
  const auto dash = value.find('-');
  if (dash == std::string::npos || dash + 1 == value.size()) return false;
  return value.find('-', dash + 1) == std::string::npos;
}

Comparison plain_comparison(const std::string& field, const std::string& value) {
  // The shape of the value is tested before the field name, so the name decides only for values
  // that are not ranges.
  if (is_range(value)) return Comparison::Range;
  if (field == "has") return Comparison::Has;
  if (field == "title" || field == "album" || field == "genre" || field == "artist") return Comparison::Contains;
  return Comparison::Equals;
}

}  // namespace

Result<SearchExpr> QueryParser::parse_primary() {
  const Token* t = peek();
  if (t == nullptr) return Error("Unexpected token: None");
  switch (t->kind) {
    case TokenKind::LeftParen: {
      ++next_;
      // Going back to the loosest level allows any expression inside, nested parentheses included.
      // "()" fails there, since the closing parenthesis cannot start an expression.
      auto inner = parse_or();
      if (!inner) return inner;
      if (peek() == nullptr || peek()->kind != TokenKind::RightParen) return Error("Expected closing parenthesis");
      ++next_;
      return SearchExpr::wrap(SearchExpr::Kind::Group, std::move(*inner));
    }
    case TokenKind::Word:
    case TokenKind::Value:
      ++next_;
      return SearchExpr::full_text(t->text);
    case TokenKind::Field:
      // The Tokenizer emits a Field only when a colon follows; the test covers token lists built
      // in another way.
      if (next_ + 1 < tokens_.size() && tokens_[next_ + 1].kind == TokenKind::Colon) {
        std::string field = t->text;
        next_ += 2;
        const Token* op = peek();
        // "bpm:>120" arrives as Field, Colon, GreaterThan, Word. A written operator settles the
        // comparison, so plain_comparison and its range test are skipped.
        if (op != nullptr && (op->kind == TokenKind::LessThan || op->kind == TokenKind::GreaterThan)) {
          const Comparison comparison =
              op->kind == TokenKind::LessThan ? Comparison::LessThan : Comparison::GreaterThan;
          ++next_;
          auto value = expect_value();
          if (!value) return value.error();
          return SearchExpr::field(std::move(field), std::move(*value), comparison);
        }
        auto value = expect_value();
        if (!value) return value.error();
        // Must be worked out before the next statement moves field and value away.
        const Comparison comparison = plain_comparison(field, *value);
        return SearchExpr::field(std::move(field), std::move(*value), comparison);
      }
      break;
    default:
      break;
  }
  return Error("Unexpected token: Some(" + std::string(token_name(t->kind)) + ")");
}

}  // namespace torvex::search
