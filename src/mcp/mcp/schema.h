#pragma once

// The input schema a tool publishes: the root JSON Schema of its argument
// record (draft 2020-12, definitions under "$defs"), built afresh on every
// call; two calls give equal objects. Its members are sorted by key at every
// level (nlohmann's objects), "required" keeps declaration order.

#include <nlohmann/json.hpp>

#include "mcp_params/record_reader.h"

namespace torvex::mcp {

template <mcp_params::kit::Record R>
nlohmann::json schema_object() {
  return mcp_params::root_schema<R>();
}

}  // namespace torvex::mcp
