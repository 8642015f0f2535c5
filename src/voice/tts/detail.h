#pragma once

// Inside the tts module only.

#include <cstddef>
#include <string>
#include <string_view>

namespace torvex::tts::detail {

// The first `count` characters (Unicode scalar values) of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace torvex::tts::detail
