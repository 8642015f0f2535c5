#pragma once

// Text quoted for messages, the way the system's messages show a value:
// in double quotes, with backslash escapes for the quote, the backslash,
// line breaks, tabs, NUL and other control characters (C0, DEL and C1 as
// "\u{7f}"). Invalid UTF-8 is replaced first. Any thread.

#include <string>
#include <string_view>

namespace torvex::foundation {

std::string debug_quoted(std::string_view text);

}  // namespace torvex::foundation
