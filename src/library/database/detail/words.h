#pragma once

// Unicode word splitting for the library search: white space is the Unicode
// White_Space property, tokens are runs of Unicode alphabetic or numeric
// characters. Bytes that are not valid UTF-8 count as neither.

#include <string_view>
#include <vector>

#include "foundation/unicode.h"

namespace torvex::database::detail {

using foundation::next_code_point;
using foundation::split_unicode_space;
using foundation::trim_unicode_space;

// Calls fn(token) for each maximal run of alphanumeric characters, in order,
// until fn returns true. Returns whether it did.
template <class F>
bool find_token(std::string_view text, F&& fn);

// Whether the code point is alphabetic or numeric (letter, digit, or other
// numeric character such as a Roman numeral or a fraction).
bool is_alphanumeric(int code_point);

template <class F>
bool find_token(std::string_view text, F&& fn) {
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t at = i;
    // ASCII fast path: most library text is ASCII.
    const auto byte = static_cast<unsigned char>(text[i]);
    bool alnum;
    if (byte < 0x80) {
      alnum = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
      ++i;
    } else {
      alnum = is_alphanumeric(next_code_point(text, i));
    }
    if (alnum) {
      if (start == std::string_view::npos) start = at;
    } else if (start != std::string_view::npos) {
      if (fn(text.substr(start, at - start))) return true;
      start = std::string_view::npos;
    }
  }
  if (start != std::string_view::npos) return fn(text.substr(start));
  return false;
}

}  // namespace torvex::database::detail
