#include "foundation/os_error.h"

#include <fmt/format.h>

#include <cstring>

namespace torvex::foundation {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, errnum);
}

}  // namespace torvex::foundation
