#include "database/detail/words.h"

#include <unicode/uchar.h>

namespace torvex::database::detail {

bool is_alphanumeric(int c) {
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    if (foundation::unicode_space_at(text, i)) {
      if (at > start) out.push_back(text.substr(start, at - start));
      start = i;
    }
  }
  if (text.size() > start) out.push_back(text.substr(start));
  return out;
}

}  // namespace torvex::database::detail
