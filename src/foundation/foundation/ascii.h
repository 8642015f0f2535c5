#pragma once

// ASCII text rules, for names and keywords that are ASCII by definition
// (file extensions, option words). Only 'A'..'Z' change; every other byte,
// UTF-8 sequences included, stays as it is, whatever the C locale says. For
// Unicode lower-casing use ICU. Any thread.

#include <string>
#include <string_view>

namespace torvex::foundation {

// The byte lower-cased by ASCII rules.
constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text lower-cased by ASCII rules.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace torvex::foundation
