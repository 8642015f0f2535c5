#pragma once

// torvex-registry-call's op mode: each TOOL ARGS pair validated as the local
// server validates it, then answered by the operations behind the tool.

#include <functional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/result.h"
#include "mcp/errors.h"
#include "mcp/registry.h"

namespace torvex::registry_call {

using Validate = std::function<foundation::Result<mcp::ToolTier, mcp::ErrorObject>(
    const mcp::McpRegistry&, std::string_view, const nlohmann::json&)>;

// Prints one line per call: the operation's answer, {"ok": true} for none,
// {"job_id": n} for a job start, {"error": text} for a failure, or the
// validator's error object. Exit 1 when any call was refused or failed, 2
// for a wrong command line or data folder.
int run_ops(const mcp::McpRegistry& registry, std::string_view data_dir, bool with_engine,
            std::span<const std::string_view> calls, const Validate& validate);

}  // namespace torvex::registry_call
