/*
 * Turns JSON into a Content tree, either from text or from an nlohmann::json value, and words a
 * node for messages. For text, parse_json runs a Parser whose methods share one cursor, pos_, and
 * recurse through value() for each nested element. An error is thrown as a Failure holding a byte
 * index, which parse_json catches and turns into a line and column. The nlohmann path walks the
 * existing tree recursively and reports its one error, excessive depth, through a string. Both
 * paths apply the same depth limit and give non-negative integers the Unsigned kind.
 */
#include "strict_json/content.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "foundation/numbers.h"
#include "foundation/quote.h"

namespace torvex::strict_json {

// Integers beyond 2^53 may be rounded to the nearest double. Kinds that are not numbers give 0.0,
// so a caller that must tell them from a real zero checks kind first.
double Content::as_double() const {
  switch (kind) {
    case Kind::Unsigned:
      return static_cast<double>(u);
    case Kind::Signed:
      return static_cast<double>(i);
    case Kind::Float:
      return f;
    default:
      return 0.0;
  }
}

namespace {

// Thrown inside Parser and caught in parse_json, so it does not leave this file. The message is a
// bare pointer, which works because the parser passes string literals.
struct Failure {
  const char* message;
  std::size_t index;  // bytes consumed when the reader stopped
};

// A recursive-descent reader with the position rules of the messages: an
// error about the byte just read points at it, an error about the next,
// unread byte ("peek") points one further.
class Parser {
 public:
  explicit Parser(std::string_view in) : in_(in) {}

  Content document() {
    Content root = value();
    // Taken before the trailing white space is skipped, so the reported end is that of the root
    // value itself.
    end_index_ = pos_;
    skip_ws();
    if (pos_ < in_.size()) peek_fail("trailing characters");
    return root;
  }

  std::size_t end_index() const { return end_index_; }

 private:
  [[noreturn]] void fail(const char* msg) { throw Failure{msg, pos_}; }
  // Capped at the text's length, so an error at the end of input points at the last byte. In "[1
  // 2]" the unexpected 2 is at offset 3, giving index 4 and so column 4.
  [[noreturn]] void peek_fail(const char* msg) { throw Failure{msg, std::min(in_.size(), pos_ + 1)}; }

  bool at_end() const { return pos_ >= in_.size(); }
  // Callers check at_end() first; there is no bounds check here.
  char peek() const { return in_[pos_]; }

  void skip_ws() {
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++pos_;
    }
  }

  // Records the node's byte range in the input: begin is after leading white space, end is just
  // past the last byte of the value. Nested values pass through here too, so each gets its own
  // range.
  Content value() {
    skip_ws();
    const std::size_t begin = pos_;
    Content out = value_at();
    out.begin = begin;
    out.end = pos_;
    return out;
  }

  // Chooses the reader by the first byte, which is enough in JSON. Expects white space already
  // skipped. Literals and strings consume that byte here, while seq(), map() and number() start on
  // it.
  Content value_at() {
    if (at_end()) peek_fail("EOF while parsing a value");
    const char c = peek();
    Content out;
    switch (c) {
      case 'n':
        ++pos_;
        ident("ull");
        out.kind = Content::Kind::Null;
        return out;
      case 't':
        ++pos_;
        ident("rue");
        out.kind = Content::Kind::Bool;
        out.boolean = true;
        return out;
      case 'f':
        ++pos_;
        ident("alse");
        out.kind = Content::Kind::Bool;
        out.boolean = false;
        return out;
      case '"':
        ++pos_;
        out.kind = Content::Kind::String;
        out.str = string_body();
        return out;
      case '[':
        return seq();
      case '{':
        return map();
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        peek_fail("expected value");
    }
  }

  // Matches the remainder of a literal whose first letter is consumed. A wrong byte is consumed
  // before the comparison, so the error points at it. What follows the literal is left to the
  // caller: "nullx" fails later as trailing characters.
  void ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) fail("EOF while parsing a value");
      const char c = in_[pos_++];
      if (c != expected) fail("expected ident");
    }
  }

  // Called before the bracket is consumed, so the error points at the bracket that goes too deep.
  // Exactly kMaxDepth nested containers pass. The count is given back only on a normal end; after
  // a throw the parser is not used again.
  void enter() {
    if (--depth_left_ < 0) peek_fail("recursion limit exceeded");
  }

  Content seq() {
    enter();
    ++pos_;  // '['
    Content out;
    out.kind = Content::Kind::Seq;
    bool first = true;
    for (;;) {
      skip_ws();
      if (at_end()) peek_fail("EOF while parsing a list");
      char c = peek();
      // Tested before the comma logic, so an empty list ends here, as does one whose last element
      // has been read.
      if (c == ']') {
        ++pos_;
        break;
      }
      if (!first) {
        if (c != ',') peek_fail("expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (at_end()) peek_fail("EOF while parsing a value");
        // Without this test value() would meet the bracket and report "expected value" instead of
        // naming the comma.
        if (peek() == ']') peek_fail("trailing comma");
      }
      first = false;
      out.seq.push_back(value());
    }
    ++depth_left_;
    return out;
  }

  // Reads members in text order and appends each one, so repeated keys are all kept; nothing here
  // compares them. Lists and objects share the depth budget taken by enter().
  Content map() {
    enter();
    ++pos_;  // '{'
    Content out;
    out.kind = Content::Kind::Map;
    bool first = true;
    for (;;) {
      skip_ws();
      if (at_end()) peek_fail("EOF while parsing an object");
      char c = peek();
      if (c == '}') {
        ++pos_;
        break;
      }
      if (!first) {
        if (c != ',') peek_fail("expected `,` or `}`");
        ++pos_;
        skip_ws();
        if (at_end()) peek_fail("EOF while parsing a value");
        // Reread after the comma and white space, because the key test below needs the byte now
        // under the cursor.
        c = peek();
        if (c == '}') peek_fail("trailing comma");
      }
      first = false;
      if (c != '"') peek_fail("key must be a string");
      ++pos_;
      std::string key = string_body();
      skip_ws();
      if (at_end()) peek_fail("EOF while parsing an object");
      if (peek() != ':') peek_fail("expected `:`");
      ++pos_;
      Content v = value();
      out.map.emplace_back(std::move(key), std::move(v));
    }
    ++depth_left_;
    return out;
  }

  // Reads exactly four digits, in either case, and leaves the cursor after them. A bad digit is
  // already consumed when it is refused, so the error points at it.
  unsigned hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) fail("unexpected end of hex escape");
      const char c = in_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        fail("invalid escape");
      }
    }
    return v;
  }

  // Expects a code point that is not a surrogate; string_body() combines or refuses those first.
  // U+20AC falls in the three-byte branch and becomes E2 82 AC.
  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Length of the UTF-8 sequence starting at pos_, or 0 when it is invalid.
  std::size_t utf8_length() const {
    const auto b0 = static_cast<unsigned char>(in_[pos_]);
    std::size_t len = 0;
    unsigned cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      cp = b0 & 0x07;
    } else {
      // Covers continuation bytes, C0 and C1, which could only begin overlong forms, and F5
      // upwards, which would exceed U+10FFFF.
      return 0;
    }
    if (pos_ + len > in_.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(in_[pos_ + k]);
      if ((b & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (b & 0x3F);
    }
    // The lead byte alone does not rule out every bad form, so the decoded value is checked: E0 80
    // 80 decodes to 0 and is refused as overlong, and encoded surrogates are refused too.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return 0;
    }
    return len;
  }

  std::string string_body() {
    std::string out;
    for (;;) {
      if (at_end()) fail("EOF while parsing a string");
      const char c = in_[pos_];
      const auto uc = static_cast<unsigned char>(c);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        ++pos_;
        if (at_end()) fail("EOF while parsing a string");
        const char e = in_[pos_++];
        switch (e) {
          case '"':
            out.push_back('"');
            break;
          case '\\':
            out.push_back('\\');
            break;
          case '/':
            out.push_back('/');
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u': {
            unsigned cp = hex4();
            if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (pos_ + 1 >= in_.size() || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') {
                fail("lone leading surrogate in hex escape");
              }
              pos_ += 2;
              const unsigned low = hex4();
              if (low < 0xDC00 || low > 0xDFFF) fail("invalid unicode code point");
              // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
              // 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default:
            fail("invalid escape");
        }
        continue;
      }
      if (uc < 0x20) {
        // The byte has only been looked at, so it is consumed to make the error include it. A raw
        // line feed is therefore reported at column 0 of the next line.
        ++pos_;
        fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (uc < 0x80) {
        out.push_back(c);
        ++pos_;
        continue;
      }
      const std::size_t len = utf8_length();
      if (len == 0) {
        ++pos_;
        fail("invalid unicode code point");
      }
      out.append(in_.substr(pos_, len));
      pos_ += len;
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Checks the JSON grammar by hand first, since from_chars accepts forms JSON forbids, such as
  // leading zeros. Then converts the text: integers that fit become Unsigned or Signed, everything
  // else Float.
  Content number() {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) fail("EOF while parsing a value");
    if (!is_digit(peek())) {
      ++pos_;
      fail("invalid number");
    }
    if (peek() == '0') {
      ++pos_;
      // A leading zero must stand alone, so "01" is refused while "0", "0.5" and "0e1" go on.
      if (!at_end() && is_digit(peek())) peek_fail("invalid number");
    } else {
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (at_end()) fail("EOF while parsing a value");
      if (!is_digit(peek())) {
        ++pos_;
        fail("invalid number");
      }
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) fail("EOF while parsing a value");
      if (!is_digit(peek())) {
        ++pos_;
        fail("invalid number");
      }
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    const std::string_view text = in_.substr(start, pos_ - start);
    Content out;
    if (!is_float) {
      // Parsing into an unsigned type does not accept a minus sign, so it is taken off and applied
      // afterwards.
      const std::string_view digits = negative ? text.substr(1) : text;
      std::uint64_t magnitude = 0;
      const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      if (ec == std::errc() && p == digits.data() + digits.size()) {
        if (!negative) {
          out.kind = Content::Kind::Unsigned;
          out.u = magnitude;
          return out;
        }
        // "-0" is the float -0.0, as every negative integer that does not
        // fit a signed 64-bit value.
        if (magnitude != 0 && magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          out.kind = Content::Kind::Signed;
          // The subtraction is unsigned and wraps, so a magnitude of 2^63 becomes the smallest
          // 64-bit value without a signed overflow.
          out.i = static_cast<std::int64_t>(0 - magnitude);
          return out;
        }
      }
      // Integers beyond 64 bits are read as floats.
    }
    double v = 0.0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is refused.
      const auto e = text.find_first_of("eE");
      // from_chars reports both cases with the same error, so the sign of the exponent decides:
      // "1e-400" becomes 0.0 and "1e400" fails.
      const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
      if (!tiny) fail("number out of range");
      v = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v)) {
      fail("number out of range");
    }
    out.kind = Content::Kind::Float;
    out.f = v;
    return out;
  }

  // A view, so the text must outlive the parser; the strings in the resulting tree are copies.
  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t end_index_ = 0;
  int depth_left_ = kMaxDepth;
};

std::string position_of(std::string_view text, std::size_t index) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t k = 0; k < index && k < text.size(); ++k) {
    if (text[k] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format(" at line {} column {}", line, column);
}

// Fills a fresh node, since list and object elements are appended to what out already holds.
// Writes error only when it returns false, and does not set begin or end, as there is no source
// text.
bool convert(const nlohmann::json& j, Content& out, int depth, std::string& error) {
  using V = nlohmann::json::value_t;
  switch (j.type()) {
    case V::null:
    case V::discarded:
      out.kind = Content::Kind::Null;
      return true;
    case V::boolean:
      out.kind = Content::Kind::Bool;
      out.boolean = j.get<bool>();
      return true;
    case V::number_unsigned:
      out.kind = Content::Kind::Unsigned;
      out.u = j.get<std::uint64_t>();
      return true;
    case V::number_integer: {
      const auto v = j.get<std::int64_t>();
      // nlohmann::json can hold a non-negative number in its signed type. Folding it into Unsigned
      // gives the same kind as the text parser gives for the same number.
      if (v >= 0) {
        out.kind = Content::Kind::Unsigned;
        out.u = static_cast<std::uint64_t>(v);
      } else {
        out.kind = Content::Kind::Signed;
        out.i = v;
      }
      return true;
    }
    case V::number_float:
      out.kind = Content::Kind::Float;
      out.f = j.get<double>();
      return true;
    case V::string:
      out.kind = Content::Kind::String;
      out.str = j.get_ref<const std::string&>();
      return true;
    // JSON text has no binary type; the bytes become a list of unsigned integers.
    case V::binary:
      out.kind = Content::Kind::Seq;
      for (auto b : j.get_binary()) {
        Content e;
        e.kind = Content::Kind::Unsigned;
        e.u = b;
        out.seq.push_back(std::move(e));
      }
      return true;
    case V::array:
    case V::object:
      // The root is at depth 0, so kMaxDepth nested containers pass and the next one fails, as in
      // the text parser.
      if (depth >= kMaxDepth) {
        error = "recursion limit exceeded";
        return false;
      }
      if (j.is_array()) {
        out.kind = Content::Kind::Seq;
        for (const auto& e : j) {
          Content c;
          if (!convert(e, c, depth + 1, error)) return false;
          out.seq.push_back(std::move(c));
        }
      } else {
        out.kind = Content::Kind::Map;
        // Keys arrive in the sorted order nlohmann::json keeps, not in the order they were
        // written.
        for (const auto& [k, v] : j.items()) {
          Content c;
          if (!convert(v, c, depth + 1, error)) return false;
          out.map.emplace_back(k, std::move(c));
        }
      }
      return true;
  }
  out.kind = Content::Kind::Null;
  return true;
}

}  // namespace

// Only syntax errors become a ParseFailure; other exceptions, such as running out of memory, reach
// the caller. On success the second field gives the position where the root value ended.
std::variant<Parsed, ParseFailure> parse_json(std::string_view text) {
  Parser parser(text);
  try {
    Content root = parser.document();
    return Parsed{std::move(root), position_of(text, parser.end_index())};
  } catch (const Failure& f) {
    return ParseFailure{std::string(f.message) + position_of(text, f.index)};
  }
}

// When this returns no value, error holds the reason; on success error is left untouched.
std::optional<Content> from_json_value(const nlohmann::json& value, std::string& error) {
  Content out;
  if (!convert(value, out, 0, error)) return std::nullopt;
  return out;
}

// Scalars show their value, while lists and objects give only their type, which keeps messages
// short however large the node is.
std::string describe(const Content& c) {
  switch (c.kind) {
    case Content::Kind::Null:
      return "unit value";
    case Content::Kind::Bool:
      return fmt::format("boolean `{}`", c.boolean ? "true" : "false");
    case Content::Kind::Unsigned:
      return fmt::format("integer `{}`", c.u);
    case Content::Kind::Signed:
      return fmt::format("integer `{}`", c.i);
    case Content::Kind::Float:
      return fmt::format("floating point `{}`", foundation::format_f64(c.f));
    case Content::Kind::String:
      return "string " + foundation::debug_quoted(c.str);
    case Content::Kind::Seq:
      return "sequence";
    case Content::Kind::Map:
      return "map";
  }
  return "unit value";
}

}  // namespace torvex::strict_json
