#include "foundation/utf8.h"

#include <fmt/format.h>

namespace torvex::foundation {

std::string Utf8Error::to_string() const {
  if (error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

namespace {

// Length of the valid sequence at text[i], or the error found there. The
// error length counts the bytes of the longest prefix that could still have
// begun a valid sequence, so that a lossy decode replaces exactly those.
struct Step {
  std::size_t len = 0;
  bool ok = false;
  bool truncated = false;
};

Step step_at(std::string_view text, std::size_t i) noexcept {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {1, true, false};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false, false};
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= text.size()) return {k, false, true};
    const unsigned char b = byte(i + k);
    const bool fits = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) return {k, false, false};
  }
  return {need, true, false};
}

// The end of the run of ASCII bytes from text[i]: most texts (JSON answers
// above all) are ASCII throughout and are taken a run at a time.
std::size_t ascii_run_end(std::string_view text, std::size_t i) noexcept {
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::optional<Utf8Error> validate_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    i = ascii_run_end(text, i);
    if (i == text.size()) break;
    const Step s = step_at(text, i);
    if (!s.ok) {
      Utf8Error e;
      e.valid_up_to = i;
      if (!s.truncated) e.error_len = s.len;
      return e;
    }
    i += s.len;
  }
  return std::nullopt;
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t end = ascii_run_end(text, i); end > i) {
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    const Step s = step_at(text, i);
    if (s.ok) {
      out.append(text.substr(i, s.len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += s.len;
  }
  return out;
}

}  // namespace torvex::foundation
