#pragma once

// Unicode text rules, by ICU: white space is the White_Space property.
// Bytes that are not valid UTF-8 count as no white space. Any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace torvex::foundation {

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view text);

// The full Unicode lower-case mapping of the text in the root locale (one
// character may become several; a final capital sigma becomes the final
// form). Bytes that are not valid UTF-8 become U+FFFD.
std::string unicode_lower(std::string_view text);

// The pieces between runs of Unicode white space; empty pieces dropped.
std::vector<std::string_view> split_unicode_space(std::string_view text);

// Decodes the code point at text[i] and advances i past it; a negative value
// for an invalid sequence (i still advances).
int next_code_point(std::string_view text, std::size_t& i);

// Whether the character at text[i] is Unicode white space; advances i.
bool unicode_space_at(std::string_view text, std::size_t& i);

// The text's Unicode scalar values; an invalid sequence becomes U+FFFD.
std::u32string code_points(std::string_view text);

// The Levenshtein distance of two character sequences: insertion, deletion
// and substitution each cost 1; characters compared by value.
std::size_t edit_distance(std::u32string_view a, std::u32string_view b);

}  // namespace torvex::foundation
