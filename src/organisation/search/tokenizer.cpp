// The query language's tokens.

#include <array>

#include "foundation/ascii.h"
#include "foundation/unicode.h"
#include "search/search.h"

namespace torvex::search {

std::string_view token_name(TokenKind kind) {
  // Indexed by the enum's value, so the names must keep the order of TokenKind, and a new kind
  // needs its name at the same place.
  static constexpr std::array<std::string_view, 11> kNames{
      "Field", "Colon", "Value", "And", "Or", "Not", "LeftParen", "RightParen", "Word", "GreaterThan", "LessThan"};
  return kNames[static_cast<std::size_t>(kind)];
}

Tokenizer::Tokenizer(std::string_view query) : query_(query) {}

namespace {

// Whether the character at i is white space; i is left alone.
bool space_at(const std::string& text, std::size_t i) {
  return i < text.size() && foundation::unicode_space_at(text, i);
}

std::size_t next_char(const std::string& text, std::size_t i) {
  foundation::next_code_point(text, i);
  return i;
}

}  // namespace

// position_ is kept between calls, so a Tokenizer serves one pass; a second call after a success
// yields no tokens.
foundation::Result<std::vector<Token>> Tokenizer::tokenize() {
  std::vector<Token> tokens;
  const std::string& q = query_;
  while (position_ < q.size()) {
    if (space_at(q, position_)) {
      position_ = next_char(q, position_);
      continue;
    }
    const char c = q[position_];
    switch (c) {
      case '-':
        // Only a dash standing alone means NOT: "- live" gives Not and Word, while "-live" falls
        // through and stays one word.
        if (position_ + 1 >= q.size() || space_at(q, position_ + 1)) {
          tokens.push_back({TokenKind::Not, {}});
          ++position_;
          continue;
        }
        break;
      case ':':
        tokens.push_back({TokenKind::Colon, {}});
        ++position_;
        continue;
      case '<':
        // Recognised only where a token starts; inside a word, as in "a<b", the character is part
        // of the word.
        tokens.push_back({TokenKind::LessThan, {}});
        ++position_;
        continue;
      case '>':
        tokens.push_back({TokenKind::GreaterThan, {}});
        ++position_;
        continue;
      case '(':
        tokens.push_back({TokenKind::LeftParen, {}});
        ++position_;
        continue;
      case ')':
        tokens.push_back({TokenKind::RightParen, {}});
        ++position_;
        continue;
      case '"': {
        std::string text;
        ++position_;
        bool closed = false;
        while (position_ < q.size()) {
          const char d = q[position_];
          if (d == '"') {
            closed = true;
            ++position_;
            break;
          }
          // Only an escaped quote is special; a backslash before anything else is kept as text.
          if (d == '\\' && position_ + 1 < q.size() && q[position_ + 1] == '"') {
            text += '"';
            position_ += 2;
            continue;
          }
          const std::size_t end = next_char(q, position_);
          text.append(q, position_, end - position_);
          position_ = end;
        }
        if (!closed) return foundation::Error("Unclosed quoted string");
        // Quoted text skips the keyword and field tests below, so a quoted "and" is a search term.
        // Empty quotes still give a token.
        tokens.push_back({TokenKind::Value, std::move(text)});
        continue;
      }
      default:
        break;
    }
    // A word: up to white space, a parenthesis, a colon or the end.
    const std::size_t start = position_;
    // Takes at least one character, since white space, parentheses and colons were handled above,
    // so the outer loop moves on. Dashes do not end a word, which keeps "120-130" whole for the
    // parser's range test.
    while (position_ < q.size()) {
      const char d = q[position_];
      if (d == '(' || d == ')' || d == ':' || space_at(q, position_)) break;
      position_ = next_char(q, position_);
    }
    std::string word = q.substr(start, position_ - start);
    // The keywords are ASCII: no other character upper-cases into them.
    const std::string folded = foundation::ascii_lower(word);
    // Keywords are tested before fields, so "not:" gives Not and Colon rather than a field called
    // "not".
    if (folded == "and") {
      tokens.push_back({TokenKind::And, {}});
    } else if (folded == "or") {
      tokens.push_back({TokenKind::Or, {}});
    } else if (folded == "not") {
      tokens.push_back({TokenKind::Not, {}});
    } else if (position_ < q.size() && q[position_] == ':') {
      // The colon is left unread; the next round of the outer loop emits it as its own token.
      tokens.push_back({TokenKind::Field, std::move(word)});
    } else {
      tokens.push_back({TokenKind::Word, std::move(word)});
    }
  }
  return tokens;
}

}  // namespace torvex::search
