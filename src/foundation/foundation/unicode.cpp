/*
 * Scans UTF-8 by ICU's rules and builds trimming, splitting, lower-casing and edit distance on
 * that. The scanning functions share one convention: a byte offset passed by reference moves past
 * one character per call, so loops save it first when they need where the character began. Trimmed
 * and split results are views into the caller's text and must not outlive it. Lower-casing goes
 * through UTF-16 instead, the form ICU's string case mapping takes.
 */
#include "foundation/unicode.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <vector>

namespace torvex::foundation {

// The caller ensures i < text.size(), as the macro reads the first byte unchecked. Offsets pass
// through 32-bit integers, which bounds the text's length.
int next_code_point(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  auto pos = static_cast<std::int32_t>(i);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const int c = next_code_point(text, i);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

// One row of the table at a time.
std::size_t edit_distance(std::u32string_view a, std::u32string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // Deletion, insertion, then match or substitution; diagonal is the previous row's left
      // neighbour, saved before being overwritten. For "ab" against "b" the row goes 0 1, then 1
      // 1, then 2 1: distance 1.
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
      diagonal = above;
    }
  }
  return row[b.size()];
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
    // The end moves only past non-space, so inner spaces stay and trailing ones drop: " a b "
    // gives begin 1, end 4.
    if (!unicode_space_at(text, i)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::string unicode_lower(std::string_view name) {
  if (name.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;

  // UTF-8 -> UTF-16, invalid bytes replaced by U+FFFD.
  std::u16string wide(name.size() + 1, u'\0');
  int32_t wide_len = 0;
  // A UTF-8 byte yields at most one UTF-16 unit, so the buffer also has room for the terminator.
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, name.data(),
                       static_cast<int32_t>(name.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  wide.resize(static_cast<std::size_t>(wide_len));

  // Full lower-case mapping in the root locale: one character may become
  // several, and a capital sigma at the end of a word becomes the final form.
  const UChar* src = wide.data();
  const int32_t src_len = wide_len;
  std::u16string lower(static_cast<std::size_t>(src_len) + 8, u'\0');
  status = U_ZERO_ERROR;
  int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), src, src_len, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU returns the length needed, so the second call fits. The status must be reset
    // first, because ICU functions do nothing when entered with a failure.
    lower.assign(static_cast<std::size_t>(lower_len), u'\0');
    status = U_ZERO_ERROR;
    lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), src, src_len, "", &status);
  }
  if (U_FAILURE(status)) return {};

  // A UTF-16 unit takes at most three UTF-8 bytes; a surrogate pair takes four for two units.
  std::string out(static_cast<std::size_t>(lower_len) * 3, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), lower_len, 0xFFFD, nullptr,
                     &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    if (foundation::unicode_space_at(text, i)) {
      // Equal offsets mean a leading or repeated space, hence no piece.
      if (at > start) out.push_back(text.substr(start, at - start));
      start = i;
    }
  }
  if (text.size() > start) out.push_back(text.substr(start));
  return out;
}

}  // namespace torvex::foundation
