#pragma once

// Small builders of mapping texts for the reader tests.

#include <string>
#include <utility>
#include <vector>

#include "midi_mapping/midi_mapping.h"

namespace torvex::midi_mapping::test {

// A binding's TOML lines: the four required keys, with some replaced
// (an empty value removes the key) and others added after them.
inline std::string binding_lines(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::pair<std::string, std::string>> fields{
      {"event_type", "\"note_on\""}, {"channel", "0"}, {"note_or_cc", "1"}, {"action", "{ type = \"Play\" }"}};
  for (const auto& [key, value] : changes) {
    bool found = false;
    for (auto& f : fields) {
      if (f.first == key) {
        f.second = value;
        found = true;
      }
    }
    if (!found) fields.emplace_back(key, value);
  }
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!value.empty()) out += key + " = " + value + "\n";
  }
  return out;
}

inline std::string doc_with_binding(const std::vector<std::pair<std::string, std::string>>& changes) {
  return "device_name = \"X\"\n\n[[mappings]]\n" + binding_lines(changes);
}

// The reader's message for a TOML text, or "ok".
inline std::string toml_message(const std::string& text) {
  auto read = read_mapping_toml(text);
  return read ? std::string("ok") : read.error().message;
}

// The JSON reader's message without its position, or "ok".
inline std::string strip_position(const std::string& message) {
  const auto at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

}  // namespace torvex::midi_mapping::test
