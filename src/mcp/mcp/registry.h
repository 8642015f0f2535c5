#pragma once

// The assistants' tool catalog and the registry through which a surface
// (the copilot, the local MCP server, the web-view shell's server) uses it.
//
// McpToolCatalog is one static table of 106 tools, read by every thread
// without a lock. An McpRegistry adds what is per surface: the write rate
// limit (one accepted write every 10 ms; reads are exempt) and the published
// tool list, built once on first use. Copies of a registry share both.
//
// One tool call, on every surface: find the entry and run its validator,
// pass the write rate limit with the entry's tier, then execute.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/database.h"
#include "foundation/result.h"
#include "mcp/errors.h"
#include "mcp/resources.h"
#include "mcp/validators.h"

namespace torvex::mcp {

// Read tools skip the write rate limit; manage tools need confirm=true.
enum class ToolTier : std::uint8_t { Read = 0, Perform = 1, Manage = 2 };

// "read", "perform" or "manage".
std::string_view tier_name(ToolTier tier) noexcept;

using SchemaBuilder = nlohmann::json (*)();
using Validator = Validation (*)(std::string_view tool, const nlohmann::json& args);

// One tool of the catalog. read_only is set on exactly the read tools and
// destructive on exactly the manage tools.
struct McpToolEntry {
  std::string_view name;
  std::string_view description;
  SchemaBuilder schema;
  Validator validate;
  ToolTier tier;
  bool read_only;
  bool destructive;
};

inline constexpr std::size_t kToolCount = 106;

// The catalog, in its published order.
extern const std::array<McpToolEntry, kToolCount> McpToolCatalog;

// The entry whose name has exactly these bytes (no trimming, no case
// folding); null when there is none. A linear scan.
const McpToolEntry* find_tool(std::string_view name) noexcept;

// A tool's published hints; a hint is either true or left out.
struct ToolAnnotations {
  std::optional<bool> read_only_hint;
  std::optional<bool> destructive_hint;

  bool operator==(const ToolAnnotations&) const = default;
};

// A published tool definition (the protocol's Tool). Name and description
// point into the static catalog; the schema is shared by every copy.
struct ToolSpec {
  std::string_view name;
  std::string_view description;
  std::shared_ptr<const nlohmann::json> input_schema;
  ToolAnnotations annotations;
};

// The definition of one entry: its schema built, its hints from its flags.
ToolSpec tool_spec(const McpToolEntry& entry);

// {"name", "description", "inputSchema", "annotations"} in that order;
// annotations {"readOnlyHint": true}, {"destructiveHint": true} or {}.
nlohmann::ordered_json to_json(const ToolSpec& spec);

// The minimum spacing of two accepted write calls on one registry.
inline constexpr std::chrono::milliseconds kWriteSpacing{10};

class McpRegistry {
 public:
  // The monotonic clock the limiter reads; replaceable for tests.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  McpRegistry();
  explicit McpRegistry(Clock clock);

  // All 106 definitions in catalog order. The first call on a registry (and
  // its copies) builds them, once even when threads race; every call returns
  // a copy whose schemas are shared with the kept list.
  std::vector<ToolSpec> tool_specs() const;

  // The tier of the named tool; none for a name the catalog lacks.
  std::optional<ToolTier> tool_tier(std::string_view name) const;

  // The tool's tier when its validator accepts the arguments (unchanged);
  // the validator's error, or the unknown-tool error (-32601).
  foundation::Result<ToolTier, ErrorObject> validate_call(std::string_view name, const nlohmann::json& args) const;

  // The arguments coerced toward the tool's schema (built anew); an exact
  // copy for a name the catalog lacks. Never fails.
  nlohmann::json coerce_tool_args(std::string_view name, const nlohmann::json& args) const;

  // Read: success at once. A write: success when none was accepted in the
  // last 10 ms, which then counts from now; else -32603 "write operations
  // are rate limited to one every 10ms", rate_limited, details
  // {"min_spacing_ms": 10}, and the window stays where it was. The lock is
  // held only for the clock reading and the store.
  Validation check_write_rate_limit(ToolTier tier) const;

  // None when the call may go on; else the error result of the limiter's
  // refusal ("[rate_limited] ...").
  std::optional<ToolResult> write_rate_limit_gate(ToolTier tier) const;

  // The nine resources and the one template both servers announce, built
  // anew on each call.
  std::vector<ResourceSpec> resource_specs() const;
  std::vector<ResourceTemplateSpec> resource_templates() const;

  // The web-view shell's readers. They never fail: missing parts are null
  // (the mixer {}).
  nlohmann::json read_deck_resource(const ShellHandle& shell, std::size_t deck) const;
  nlohmann::json read_mixer_state(const ShellHandle& shell) const;
  nlohmann::json read_session_now(const ShellHandle& shell) const;
  // The shell's library file; the bare "music_library.db" when its data
  // folder is unknown.
  std::filesystem::path db_path(const ShellHandle& shell) const;
  // A new connection on db_path, or -32603 with the database's text, db_error.
  foundation::Result<database::Database, ErrorObject> open_db(const ShellHandle& shell) const;

  // ---- the shell's mixer writes ---------------------------------------------
  // Each changes the shell's mixer model and, when the engine runs, the
  // engine's parameters, both under the model's lock. Without a model:
  // -32603 "mixer state unavailable", state_unavailable; with its lock broken
  // "mixer lock poisoned"; nothing is written then. A missing engine is no
  // failure.

  // The crossfader, brought into -1..1.
  Validation set_mixer_value(const ShellHandle& shell, float value) const;
  // "volume" (0..1), "gain_db" (-96..12) or "trim_db" (-12..12): the model's
  // channel for decks a and b, the engine's deck for any deck; another name
  // writes nothing.
  Validation set_deck_mixer_param(const ShellHandle& shell, mcp_params::DeckId deck, std::string_view name,
                                  float value) const;
  // The headphone cue, likewise.
  Validation set_deck_mixer_cue(const ShellHandle& shell, mcp_params::DeckId deck, bool enabled) const;
  // The running engine's snapshot of deck 0..3 as its JSON object; null
  // without an engine or for another index.
  nlohmann::json deck_snapshot(std::size_t deck) const;

 private:
  struct LastWrite;
  struct ToolList;

  std::shared_ptr<LastWrite> last_write_;
  std::shared_ptr<ToolList> tool_list_;
};

}  // namespace torvex::mcp
