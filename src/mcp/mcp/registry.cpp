/*
 * Answers questions about the static tool catalog and gates calls to it. Lookup by name feeds the
 * tier, validation and coercion methods, which differ in how they treat an unknown name: no tier,
 * an error, or the arguments copied unchanged. The limiter's last accepted time and the built tool
 * list sit behind shared pointers, so copies of a registry act on the same ones. The tier that
 * validate_call returns is what the write gate expects next.
 */
#include "mcp/registry.h"

#include <mutex>
#include <utility>

#include "foundation/poison_mutex.h"
#include "mcp_params/coerce.h"

namespace torvex::mcp {

using nlohmann::json;
using nlohmann::ordered_json;

struct McpRegistry::LastWrite {
  explicit LastWrite(Clock c) : clock(std::move(c)) {}

  // Called while the mutex is held, so a replacement clock must not call back into the limiter.
  Clock clock;
  foundation::PoisonMutex mutex;
  std::optional<std::chrono::steady_clock::time_point> instant;  // guarded by mutex
};

struct McpRegistry::ToolList {
  std::once_flag once;
  std::vector<ToolSpec> specs;
};

std::string_view tier_name(ToolTier tier) noexcept {
  switch (tier) {
    case ToolTier::Read:
      return "read";
    case ToolTier::Perform:
      return "perform";
    case ToolTier::Manage:
      return "manage";
  }
  // Reached only by a value outside the three enumerators, such as a cast integer.
  return "unknown";
}

const McpToolEntry* find_tool(std::string_view name) noexcept {
  for (const McpToolEntry& entry : McpToolCatalog) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

ToolSpec tool_spec(const McpToolEntry& entry) {
  ToolSpec spec;
  spec.name = entry.name;
  spec.description = entry.description;
  spec.input_schema = std::make_shared<const json>(entry.schema());
  // An unset hint is left out by to_json, so an entry with both flags false publishes empty
  // annotations.
  if (entry.read_only) spec.annotations.read_only_hint = true;
  if (entry.destructive) spec.annotations.destructive_hint = true;
  return spec;
}

ordered_json to_json(const ToolSpec& spec) {
  ordered_json out = ordered_json::object();
  out["name"] = spec.name;
  out["description"] = spec.description;
  out["inputSchema"] = spec.input_schema ? ordered_json(*spec.input_schema) : ordered_json::object();
  ordered_json annotations = ordered_json::object();
  if (spec.annotations.read_only_hint) annotations["readOnlyHint"] = *spec.annotations.read_only_hint;
  if (spec.annotations.destructive_hint) annotations["destructiveHint"] = *spec.annotations.destructive_hint;
  out["annotations"] = std::move(annotations);
  return out;
}

McpRegistry::McpRegistry() : McpRegistry(Clock([] { return std::chrono::steady_clock::now(); })) {}

McpRegistry::McpRegistry(Clock clock)
    : last_write_(std::make_shared<LastWrite>(std::move(clock))), tool_list_(std::make_shared<ToolList>()) {}

std::vector<ToolSpec> McpRegistry::tool_specs() const {
  // The list is built in a local and moved in at the end. If a schema builder throws, the once
  // flag stays unset and the next call starts over from an empty list.
  std::call_once(tool_list_->once, [list = tool_list_.get()] {
    std::vector<ToolSpec> specs;
    specs.reserve(McpToolCatalog.size());
    for (const McpToolEntry& entry : McpToolCatalog) specs.push_back(tool_spec(entry));
    list->specs = std::move(specs);
  });
  return tool_list_->specs;
}

std::optional<ToolTier> McpRegistry::tool_tier(std::string_view name) const {
  const McpToolEntry* entry = find_tool(name);
  if (entry == nullptr) return std::nullopt;
  return entry->tier;
}

foundation::Result<ToolTier, ErrorObject> McpRegistry::validate_call(std::string_view name, const json& args) const {
  const McpToolEntry* entry = find_tool(name);
  if (entry == nullptr) return unknown_tool_error(name);
  if (auto checked = entry->validate(name, args); !checked) return std::move(checked).error();
  return entry->tier;
}

json McpRegistry::coerce_tool_args(std::string_view name, const json& args) const {
  const McpToolEntry* entry = find_tool(name);
  if (entry == nullptr) return mcp_params::kit::copy_json(args);
  // The entry's address is the key, and the captureless lambda casts it back to reach the schema
  // builder. This relies on catalog entries being static, so that an address keeps naming the same
  // tool.
  const auto& schema =
      coercion_schema(entry, [](const void* key) { return static_cast<const McpToolEntry*>(key)->schema(); });
  return mcp_params::coerce_value(args, schema.schema, schema.definitions);
}

Validation McpRegistry::check_write_rate_limit(ToolTier tier) const {
  if (tier == ToolTier::Read) return {};
  LastWrite& state = *last_write_;
  auto guard = state.mutex.lock();
  // Reads have already returned above, so a poisoned mutex refuses writes only.
  if (state.mutex.poisoned()) return internal_error("rate limiter lock poisoned", "internal_error");
  const auto now = state.clock();
  // With a write accepted at 0 ms, one at 4 ms is refused and one at 10 ms passes, since the
  // comparison is strict. The refused one does not move the window. The first write finds no
  // instant and passes.
  if (state.instant && now - *state.instant < kWriteSpacing) {
    return internal_error("write operations are rate limited to one every " + std::to_string(kWriteSpacing.count()) +
                              "ms",
                          "rate_limited", json{{"min_spacing_ms", kWriteSpacing.count()}});
  }
  state.instant = now;
  return {};
}

// Passing the gate uses up the write slot, so ask once per tool call; a second ask within the
// spacing is refused.
std::optional<ToolResult> McpRegistry::write_rate_limit_gate(ToolTier tier) const {
  auto checked = check_write_rate_limit(tier);
  if (checked) return std::nullopt;
  return tool_error_result(std::move(checked).error());
}

}  // namespace torvex::mcp
