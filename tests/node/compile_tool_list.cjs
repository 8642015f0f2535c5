// The tool list the registry publishes (torvex-registry-call list): 106
// definitions, each {name, description, inputSchema, annotations}, every
// inputSchema compiled with ajv's draft 2020-12 build in strict mode (union
// types allowed, the generator's number formats declared): any error or
// warning fails.
//
//   node compile_tool_list.cjs TORVEX_REGISTRY_CALL
"use strict";

const { spawnSync } = require("child_process");
const { check, compileStrict, finish } = require("./strict_schemas.cjs");

const tool = process.argv[2];
if (!tool) {
  console.error("usage: node compile_tool_list.cjs TORVEX_REGISTRY_CALL");
  process.exit(2);
}

const listed = spawnSync(tool, ["list"], { encoding: "utf8", maxBuffer: 64 << 20 });
if (listed.status !== 0) {
  console.error("torvex-registry-call list failed: " + listed.stderr);
  process.exit(1);
}
const tools = JSON.parse(listed.stdout);
check(Array.isArray(tools) && tools.length === 106, "106 tools listed, got " + tools.length);
check(new Set(tools.map((t) => t.name)).size === tools.length, "tool names are unique");
for (const t of tools) {
  check(JSON.stringify(Object.keys(t)) === JSON.stringify(["name", "description", "inputSchema", "annotations"]),
        t.name + " has exactly name, description, inputSchema, annotations: " + Object.keys(t).join());
  try {
    const { validate, warnings } = compileStrict(t.inputSchema);
    check(warnings.length === 0, t.name + " compiles without a warning: " + warnings.join("; "));
    check(t.inputSchema.type === "object", t.name + " takes an object");
    // Every tool accepts the arguments an assistant sends for it at the
    // least: its required keys with schema-shaped values are checked by the
    // records' own examples; here, an unknown key is always refused.
    check(!validate({ __unknown_key__: 1 }), t.name + " refuses an unknown key");
  } catch (e) {
    check(false, t.name + " compiles: " + e.message);
  }
}

finish();
