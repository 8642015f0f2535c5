#include "foundation/unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace torvex::foundation {

int next_code_point(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  auto pos = static_cast<std::int32_t>(i);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c;
}

bool unicode_space_at(std::string_view text, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x80) {
    ++i;
    // White_Space in ASCII: tab, line feed, vertical tab, form feed, carriage return, space.
    return byte == ' ' || (byte >= 0x09 && byte <= 0x0d);
  }
  const int c = next_code_point(text, i);
  return c >= 0 && u_isUWhiteSpace(c);
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t i = 0;
  std::size_t begin = text.size();
  while (i < text.size()) {
    const std::size_t at = i;
    if (!unicode_space_at(text, i)) {
      begin = at;
      break;
    }
  }
  if (begin == text.size()) return text.substr(text.size());
  std::size_t end = begin;
  i = begin;
  while (i < text.size()) {
    if (!unicode_space_at(text, i)) end = i;
  }
  return text.substr(begin, end - begin);
}

}  // namespace torvex::foundation
