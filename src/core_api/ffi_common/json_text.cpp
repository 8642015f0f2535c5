/*
 * Writes answers through foundation's JSON dump and turns a thrown standard exception into "{}".
 */
#include "ffi_common/json_text.h"

#include "foundation/json.h"

namespace torvex::ffi {

std::string to_json_string(const nlohmann::json& value) {
  try {
    return foundation::dump_json(value);
  } catch (const std::exception&) {
    return "{}";
  }
}

}  // namespace torvex::ffi
