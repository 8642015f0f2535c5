/*
 * Checks UTF-8 validation, lossy decoding and debug quoting on strings whose bytes are spelled out
 * as escapes. Validation gives the place and length of the first bad sequence, while the other two
 * put U+FFFD where bytes do not decode.
 */
#include "foundation/utf8.h"

#include <gtest/gtest.h>

namespace torvex::foundation {
namespace {

struct Utf8Case {
  std::string text;
  std::string error;  // empty: valid
};

TEST(Utf8, ReportsTheFirstBadSequenceLikeTheRestOfTheSystem) {
  // The length counts the bytes that could still have begun a character: in E2 82 ( the third byte
  // breaks it, giving 2, while ED may not be followed by A0, giving 1. Text that ends in
  // mid-character is called incomplete instead.
  const Utf8Case cases[] = {
      {"plain ascii", ""},
      {"Bj\xC3\xB6rk \xE2\x80\x94 J\xC3\xB3ga \xF0\x9F\x8E\xB5", ""},
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xC3(", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xE2\x82(", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x8E(", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"ok\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
  };
  for (const auto& c : cases) {
    const auto err = validate_utf8(c.text);
    EXPECT_EQ(err ? err->to_string() : "", c.error) << c.text;
  }
}

TEST(Utf8, LossyDecodingReplacesEachBadSequenceOnce) {
  // The literals are split because a hex escape swallows every hex digit after it, and "b" is one.
  EXPECT_EQ(to_utf8_lossy("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_utf8_lossy("\xE2\x82(x"), "\xEF\xBF\xBD(x");
  EXPECT_EQ(to_utf8_lossy("end\xF0\x9F"), "end\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8_lossy("\xC3\xB6"), "\xC3\xB6");
}

}  // namespace
}  // namespace torvex::foundation

#include "foundation/quote.h"

namespace torvex::foundation {
namespace {

TEST(DebugQuoted, EscapesQuotesBackslashesAndControlCharacters) {
  EXPECT_EQ(debug_quoted("plain"), "\"plain\"");
  EXPECT_EQ(debug_quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // The explicit length keeps the zero byte and the "e" after it; built from the pointer alone,
  // the string would stop at the zero.
  EXPECT_EQ(debug_quoted(std::string("l\n\r\t\0e", 6)), "\"l\\n\\r\\t\\0e\"");
  EXPECT_EQ(debug_quoted("\x01\x7f\xC2\x85"), "\"\\u{1}\\u{7f}\\u{85}\"");
  EXPECT_EQ(debug_quoted("caf\xC3\xA9 \xFF"), "\"caf\xC3\xA9 \xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace torvex::foundation
