#pragma once

// Unicode text rules, by ICU: white space is the White_Space property.
// Bytes that are not valid UTF-8 count as no white space. Any thread.

#include <cstddef>
#include <string_view>

namespace torvex::foundation {

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view text);

// Decodes the code point at text[i] and advances i past it; a negative value
// for an invalid sequence (i still advances).
int next_code_point(std::string_view text, std::size_t& i);

// Whether the character at text[i] is Unicode white space; advances i.
bool unicode_space_at(std::string_view text, std::size_t& i);

}  // namespace torvex::foundation
