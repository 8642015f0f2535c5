#pragma once

// Strict JSON: parses text into a value tree and remembers every key that an
// object repeats, which a plain parse silently drops. Readers of stored
// records (beat grids, the stems sidecar, the separation manifest) use it to
// refuse duplicates by the record's own known keys.
//
// Plain functions; any thread.

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace torvex::strict_json {

struct Document {
  nlohmann::json root;
  // Repeated keys, in the order of their repetition, per object; an object
  // is named by its JSON pointer ("" for the root, "/3" for the fourth element
  // of a root array, "/beats/0" ...).
  std::map<std::string, std::vector<std::string>> repeated_keys;
};

// Fails with the JSON parser's text (position included) for text that is
// not JSON.
foundation::Result<Document> parse(std::string_view text);

// The first key among `known` that the object at `pointer` repeats, in the
// order of repetition; none when it repeats none of them.
std::optional<std::string> first_repeated(const Document& doc, const std::string& pointer,
                                          std::initializer_list<std::string_view> known);
// The same with the known keys in a list (a record's json_record_keys).
std::optional<std::string> first_repeated(const Document& doc, const std::string& pointer,
                                          const std::vector<std::string_view>& known);

// The pointer of an array element below `pointer`.
std::string element_pointer(const std::string& pointer, std::size_t index);

}  // namespace torvex::strict_json
