// The tool catalog as the model sees it (function rows with their schemas
// inlined) and as the front end lists it (names, tiers, descriptions).

#include "copilot_turns/copilot_turns.h"

namespace torvex::agent_loop {

namespace {

using nlohmann::json;

// Counts steps into members and elements as well as expansions, so a definition that refers to
// itself still ends. With Node = {"properties": {"next": {"$ref": Node}}} and a reference at depth
// 0, expansions happen at depths 0, 3, 6, 9, 12 and 15.
constexpr int kMaxInlineDepth = 16;
constexpr std::string_view kDefsPrefix = "#/$defs/";

void walk(json& node, const json& definitions, int depth) {
  if (depth > kMaxInlineDepth) return;
  if (node.is_array()) {
    for (auto& element : node) walk(element, definitions, depth + 1);
    return;
  }
  if (!node.is_object()) return;
  if (auto ref = node.find("$ref"); ref != node.end() && ref->is_string()) {
    const auto& target = ref->get_ref<const std::string&>();
    if (target.rfind(kDefsPrefix, 0) == 0 && definitions.is_object()) {
      const auto name = target.substr(kDefsPrefix.size());
      if (auto def = definitions.find(name); def != definitions.end()) {
        json replacement = *def;
        // Only an object can take the referring node's other members; a definition such as true
        // replaces the node whole.
        if (replacement.is_object()) {
          for (auto it = node.begin(); it != node.end(); ++it)
            if (it.key() != "$ref") replacement[it.key()] = it.value();
        }
        // This ends the life of the string target refers to, so the name and the sibling members
        // are taken before it.
        node = std::move(replacement);
        // The same node is walked again because the definition may itself be a reference or
        // contain some.
        walk(node, definitions, depth + 1);
        return;
      }
    }
  }
  for (auto& member : node) walk(member, definitions, depth + 1);
}

std::string description_of(const mcp::ToolSpec& spec) { return std::string(spec.description); }

}  // namespace

void inline_schema_refs(json& schema) {
  // A copy, because the walk rewrites the schema, "$defs" included, while it looks definitions up.
  const json definitions = schema.is_object() && schema.contains("$defs") ? schema["$defs"] : json(nullptr);
  walk(schema, definitions, 0);
  if (schema.is_object()) schema.erase("$defs");
}

json openai_tools() {
  json rows = json::array();
  for (const auto& spec : registry().tool_specs()) {
    // A tool without an object schema gets null parameters, which the inlining leaves unchanged.
    json parameters = spec.input_schema && spec.input_schema->is_object() ? *spec.input_schema : json(nullptr);
    inline_schema_refs(parameters);
    rows.push_back({{"type", "function"},
                    {"function",
                     {{"name", spec.name}, {"description", description_of(spec)}, {"parameters", std::move(parameters)}}}});
  }
  return rows;
}

json tool_manifest() {
  json rows = json::array();
  for (const auto& spec : registry().tool_specs()) {
    const auto* entry = mcp::find_tool(spec.name);
    rows.push_back({{"name", spec.name},
                    {"tier", entry != nullptr ? std::string(mcp::tier_name(entry->tier)) : "unknown"},
                    {"description", description_of(spec)}});
  }
  // The braced list is evaluated left to right, so the count is read before the rows are moved.
  return {{"count", rows.size()}, {"tools", std::move(rows)}};
}

}  // namespace torvex::agent_loop
