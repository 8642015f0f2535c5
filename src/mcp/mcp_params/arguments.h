#pragma once

// The reading of a tool call's argument text, for every surface that
// receives one: at most 128 levels of nesting ("recursion limit exceeded"),
// and the parser's message with the line and column where it stopped for
// text that is not one JSON value. A key given twice keeps its last value.

#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/result.h"

namespace torvex::mcp_params {

foundation::Result<nlohmann::json> parse_arguments(std::string_view text);

}  // namespace torvex::mcp_params
