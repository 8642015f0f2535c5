/*
 * Escapes text for XML and assembles single lines of markup. XmlLine collects the indent, name and
 * attributes in text_, and empty() or start() closes the tag and moves the string out, so each
 * line is finished once. Values pass through attr() unescaped, so callers run library text through
 * xml_escape() first.
 */
#include "exporter/xml_text.h"

#include <charconv>
#include <cstdint>

#include "foundation/utf8.h"

namespace torvex::exports {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Decodes one code point of valid UTF-8 at text[i]; answers its length.
std::size_t decode(std::string_view text, std::size_t i, std::uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // The lead byte gives the length and each later byte adds six bits: C3 A9 gives 3, then 3 * 64 +
  // 0x29 = 0xE9. The continuation bytes are read without a bounds check, hence the need for valid
  // input.
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return len;
}

// Surrogates need no test, since valid UTF-8 cannot encode them.
bool allowed_in_xml(std::uint32_t cp) {
  if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
  return cp != 0xFFFE && cp != 0xFFFF;
}

}  // namespace

std::string xml_escape(std::string_view raw) {
  // Invalid sequences first become U+FFFD, so what follows walks valid UTF-8.
  std::string repaired;
  if (foundation::validate_utf8(raw)) {
    repaired = foundation::to_utf8_lossy(raw);
    raw = repaired;
  }
  std::string out;
  out.reserve(raw.size() + raw.size() / 8);
  for (std::size_t i = 0; i < raw.size();) {
    std::uint32_t cp = 0;
    const std::size_t len = decode(raw, i, cp);
    // One pass over the input, so inserted entities are not escaped again; an input of "&lt;"
    // becomes "&amp;lt;".
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (allowed_in_xml(cp)) {
          out.append(raw.substr(i, len));
        } else {
          out += kReplacement;
        }
    }
    i += len;
  }
  return out;
}

XmlLine::XmlLine(int indent, std::string_view name) {
  text_.assign(static_cast<std::size_t>(indent), ' ');
  text_ += '<';
  text_ += name;
}

XmlLine& XmlLine::attr(std::string_view name, std::string_view value) {
  text_ += ' ';
  text_ += name;
  text_ += "=\"";
  text_ += value;
  text_ += '"';
  return *this;
}

XmlLine& XmlLine::attr(std::string_view name, std::int64_t value) {
  // The longest value, the lowest 64-bit integer, takes 20 characters, so to_chars cannot run out
  // of room.
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  return attr(name, std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
}

std::string XmlLine::empty() {
  text_ += "/>\n";
  return std::move(text_);
}

std::string XmlLine::start() {
  text_ += ">\n";
  return std::move(text_);
}

std::string end_tag(int indent, std::string_view name) {
  std::string out(static_cast<std::size_t>(indent), ' ');
  out += "</";
  out += name;
  out += ">\n";
  return out;
}

}  // namespace torvex::exports
