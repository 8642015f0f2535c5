#pragma once

// The XML text of the NML and rekordbox files, written line by line: every
// element on its own line after its indent, attributes in the order given,
// each as a space, its name, "=" and its value in double quotes.

#include <cstdint>
#include <string>
#include <string_view>

namespace torvex::exports {

// The text with the XML special characters replaced, in this order: "&",
// "<", ">", the double and the single quotation mark. Characters that XML 1.0
// does not allow in a document (the control characters other than tab, line
// feed and carriage return; U+FFFE and U+FFFF) and invalid UTF-8 become
// U+FFFD, so that no library text can make the file unreadable.
std::string xml_escape(std::string_view text);

// One line of an element, built attribute by attribute.
class XmlLine {
 public:
  // "<name" after `indent` spaces.
  XmlLine(int indent, std::string_view name);

  // Appends ` name="value"`; the value is written as given (escape it first
  // when it comes from the library).
  XmlLine& attr(std::string_view name, std::string_view value);
  XmlLine& attr(std::string_view name, std::int64_t value);

  // The line as an empty-element tag ("/>") or a start tag (">"), with its
  // line feed.
  std::string empty();
  std::string start();

 private:
  std::string text_;
};

// `indent` spaces, "</name>" and a line feed.
std::string end_tag(int indent, std::string_view name);

}  // namespace torvex::exports
