/*
 * Trims and splits UTF-8 text at Unicode white space and classifies code points. The scanning
 * functions share one cursor rule: reading a code point moves the byte index past it, so the loops
 * never step it themselves. Trimming and splitting return views into the caller's text, which must
 * outlive them.
 */
#include "database/detail/words.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace torvex::database::detail {

namespace {

bool is_space_at(std::string_view text, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x80) {
    ++i;
    // White_Space in ASCII: tab, line feed, vertical tab, form feed, carriage return, space.
    return byte == ' ' || (byte >= 0x09 && byte <= 0x0d);
  }
  const int c = next_code_point(text, i);
  // Ill-formed UTF-8 comes back negative and counts as non-space, so broken bytes stay inside the
  // words.
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

int next_code_point(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  auto pos = static_cast<std::int32_t>(i);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c;
}

bool is_alphanumeric(int c) {
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_space_at(text, i)) break;
    begin = i;
  }
  // i alone cannot tell blank text from a single last character, since both leave it at the end;
  // begin gets there only when everything was space.
  if (i >= text.size() && begin == text.size()) return text.substr(text.size());
  // From the first non-space, remember where the last non-space ended.
  std::size_t end = begin;
  i = begin;
  while (i < text.size()) {
    if (!is_space_at(text, i)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    if (is_space_at(text, i)) {
      // Within a run of spaces at equals start, so no empty piece is added: "a  b" gives a and b.
      if (at > start) out.push_back(text.substr(start, at - start));
      start = i;
    }
  }
  if (text.size() > start) out.push_back(text.substr(start));
  return out;
}

}  // namespace torvex::database::detail
