/*
 * Writes floats as text with std::to_chars, which ignores the locale and picks the shortest digits
 * that read back exactly.
 */
#include "foundation/numbers.h"

#include <charconv>
#include <cstring>

namespace torvex::foundation {

namespace {

template <class Float>
std::string format_shortest(Float value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string out(buf, end);
  // to_chars gives "128" for 128.0, so ".0" is added; "1e+30" already has an exponent and stays.
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

}  // namespace

std::string format_f32(float value) { return format_shortest(value); }
std::string format_f64(double value) { return format_shortest(value); }

std::string format_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0.0 ? "inf" : "-inf";
  // Fixed notation of the largest doubles takes 309 digits.
  char buf[400];
  // Tiny values need more room than huge ones: 5e-324 takes 326 characters, nearly all zeros.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, end);
}

std::string format_decimal_f32(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0.0f ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, end);
}

}  // namespace torvex::foundation
