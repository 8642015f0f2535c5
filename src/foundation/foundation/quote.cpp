/*
 * Builds the quoted form in one pass over the bytes of the repaired text, escaping quotes,
 * backslashes and control characters and copying the rest.
 */
#include "foundation/quote.h"

#include <fmt/format.h>

#include "foundation/utf8.h"

namespace torvex::foundation {

std::string debug_quoted(std::string_view text) {
  const std::string valid = to_utf8_lossy(text);
  std::string out = "\"";
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xa0) {
          // C1 control characters (U+0080 to U+009F).
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(valid[i + 1]));
          // The escape stands for both bytes, so the second must not be copied too.
          ++i;
        } else {
          // Longer UTF-8 sequences pass through here byte by byte, unchanged.
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace torvex::foundation
