#pragma once

// Lenient coercion of a tool's arguments toward the tool's JSON Schema.
// Assistants send numbers and booleans as strings, with stray spaces,
// booleans as words ("yes", "off"), integers as "3.0"; the schema guides the
// rewrite of such strings into the JSON types it asks for. Only strings are
// ever converted; what cannot be converted travels on exactly as it came, so
// that the record's reader reports it. Never fails, never changes its input;
// coercing twice gives what coercing once gives. Pure functions: any thread.
//
// Depth is bounded: below 128 levels (of values, or of schemas followed
// through alternatives) a value is passed on as it stands, a chain of "$ref"
// is followed for at most 32 hops, and alternatives that lead back to a
// schema already applied to the same value end there.

#include <nlohmann/json.hpp>

namespace torvex::mcp_params {

// The schema's definitions: its "definitions" member when it has one (and
// then only when that is an object: "$defs" is not consulted), otherwise
// its "$defs" member when that is an object; else none.
const nlohmann::json* schema_definitions(const nlohmann::json& schema);

// Follows "$ref" through the definitions by the name after its last "/";
// stops at a schema without a string "$ref", at a name the definitions do
// not hold, or after 32 hops. A reference into `schema` or `definitions`.
const nlohmann::json& resolve_schema(const nlohmann::json& schema, const nlohmann::json* definitions);

// The value moved toward the schema: strings trimmed of Unicode white space
// become booleans ("1", "on", "yes", "true"; "0", "no", "off", "false",
// ASCII case ignored), integers or numbers where the schema's "type" asks
// for them; arrays are coerced element by element through "items", objects
// member by member through "properties"; "anyOf" (else "oneOf") tries each
// alternative on a string, then the object alternative.
nlohmann::json coerce_value(const nlohmann::json& value, const nlohmann::json& schema,
                            const nlohmann::json* definitions);

// coerce_value with the schema's own definitions.
nlohmann::json coerce_args_to_schema(const nlohmann::json& args, const nlohmann::json& schema);

}  // namespace torvex::mcp_params
