#pragma once

// Operating-system error texts in one form everywhere:
// "No such file or directory (os error 2)".

#include <cerrno>
#include <string>
#include <system_error>

#include "foundation/error.h"

namespace torvex::foundation {

std::string os_error_text(int errnum);

// An Error whose message is the OS text of errnum.
inline Error os_error(int errnum) { return Error(os_error_text(errnum)); }
// An Error for the calling thread's errno, read at the call.
inline Error last_os_error() { return os_error(errno); }
inline Error os_error(const std::error_code& ec) {
  return ec.category() == std::generic_category() || ec.category() == std::system_category() ? os_error(ec.value())
                                                                                             : Error(ec.message());
}

}  // namespace torvex::foundation
