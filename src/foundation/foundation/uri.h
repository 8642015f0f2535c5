#pragma once

// URI text (RFC 3986).

#include <string>
#include <string_view>

namespace torvex::foundation {

// Each "%" and two hexadecimal digits (either case) becomes that byte; a
// "%" without two after it, "+" and every other byte stay as they are. The
// result is bytes: it need not be UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace torvex::foundation
