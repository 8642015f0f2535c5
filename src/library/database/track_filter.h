#pragma once

// Filters for the general track query (Database::query_tracks_with_filters).
//
// The statement text of a filter can only be composed from pieces fixed at
// compile time: SqlFragment accepts nothing but a string literal (its
// constructor is consteval, so text read or built at run time does not
// compile), and SqlText and TrackFilter are made only of such fragments and
// of "?" placeholders. Every value from a user, an assistant, a file or a
// stored rule therefore travels as an SqlValue bound to a placeholder and can
// never change the statement.
//
//   auto cond = SqlText("key IN (") + SqlText::placeholders(keys.size()) + SqlText(")");
//   db.query_tracks_with_filters(TrackFilter::where(cond), values);
//
// Plain values; any thread.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace torvex::database {

// A piece of statement text written into the program: column names,
// operators, parentheses, fixed sub-selects and "?" placeholders. Checked at
// compile time: printable ASCII only, no quoted text other than the empty
// literal '', no double quotes, backslashes, statement separators, comments
// or numbered and named parameters.
class SqlFragment {
 public:
  template <std::size_t N>
  consteval SqlFragment(const char (&text)[N]) : text_(text, N - 1) {  // NOLINT: implicit by design
    if (text[N - 1] != '\0') throw "a fragment must be a string literal";
    check(text_);
  }

  constexpr std::string_view text() const noexcept { return text_; }

 private:
  static consteval void check(std::string_view t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
      const char c = t[i];
      const char next = i + 1 < t.size() ? t[i + 1] : '\0';
      if (c < 0x20 || c > 0x7e) throw "only printable ASCII in a fragment";
      if (c == '"' || c == '\\' || c == ';' || c == '`' || c == '[' || c == ']') throw "forbidden character";
      if (c == ':' || c == '@' || c == '$') throw "named parameters are not allowed";
      if (c == '?' && next >= '0' && next <= '9') throw "numbered parameters are not allowed";
      if ((c == '-' && next == '-') || (c == '/' && next == '*')) throw "comments are not allowed";
      if (c == '\'') {
        // Only the empty text literal ''.
        const char after = i + 2 < t.size() ? t[i + 2] : '\0';
        if (next != '\'' || after == '\'') throw "only the empty literal '' may be quoted";
        ++i;
      }
    }
  }

  std::string_view text_;
};

// Statement text composed of fragments and placeholders only.
class SqlText {
 public:
  SqlText() = default;
  SqlText(SqlFragment fragment) : text_(fragment.text()) {}  // NOLINT: implicit by design

  // "?, ?, ?" with count placeholders (nothing for 0), for IN lists.
  static SqlText placeholders(std::size_t count);
  // The parts with separator between them.
  static SqlText join(const std::vector<SqlText>& parts, SqlFragment separator);

  SqlText& operator+=(const SqlText& other) {
    text_ += other.text_;
    return *this;
  }
  friend SqlText operator+(SqlText a, const SqlText& b) { return a += b; }

  std::string_view str() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }

 private:
  std::string text_;
};

// The filter of the general track query: empty (every track) or "WHERE "
// followed by a condition.
class TrackFilter {
 public:
  // No condition: every track.
  TrackFilter() = default;
  // "WHERE " + condition; an empty condition selects every track.
  static TrackFilter where(const SqlText& condition);

  // "" or "WHERE ...".
  std::string_view text() const noexcept { return text_; }

 private:
  std::string text_;
};

// One value bound to a placeholder: NULL, integer, real, text or blob.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

}  // namespace torvex::database
