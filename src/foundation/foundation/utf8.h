#pragma once

// UTF-8 checks with the error texts the rest of the system shows.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace torvex::foundation {

struct Utf8Error {
  std::size_t valid_up_to = 0;           // bytes before the bad sequence
  std::optional<std::size_t> error_len;  // length of the bad sequence; none when cut short

  // "invalid utf-8 sequence of 1 bytes from index 3", or
  // "incomplete utf-8 byte sequence from index 3" when the text ends inside a sequence.
  std::string to_string() const;
};

// The first encoding error of the text, or none when it is valid UTF-8.
std::optional<Utf8Error> validate_utf8(std::string_view text) noexcept;

// The text with every invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

}  // namespace torvex::foundation
