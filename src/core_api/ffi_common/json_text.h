#pragma once

// The compact JSON text of core answers.

#include <string>

#include <nlohmann/json.hpp>

namespace torvex::ffi {

// Compact text of a value tree (keys in byte order, no spaces); "{}" when the
// value cannot be written. Invalid UTF-8 is written with U+FFFD, so one bad
// path never empties a whole answer.
std::string to_json_string(const nlohmann::json& value);

}  // namespace torvex::ffi
