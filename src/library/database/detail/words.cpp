/*
 * Sorts code points into word characters and separators for find_token, which comes here only for
 * bytes outside ASCII.
 */
#include "database/detail/words.h"

#include <unicode/uchar.h>

namespace torvex::database::detail {

bool is_alphanumeric(int c) {
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace torvex::database::detail
