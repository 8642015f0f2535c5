// Every published tool schema compiled with ajv's draft 2020-12 build in
// strict mode (union types allowed, the generator's number formats
// declared): any error or warning fails. Then the examples of
// schema_examples.json: those under "accepted" must be read by the record's
// reader (torvex-tool-args read) and validate against its schema; those
// under "refused" must be refused by both.
//
//   node compile_schemas.cjs TORVEX_TOOL_ARGS
"use strict";

const fs = require("fs");
const os = require("os");
const path = require("path");
const { spawnSync } = require("child_process");
const { check, compileStrict, finish } = require("./strict_schemas.cjs");

const tool = process.argv[2];
if (!tool) {
  console.error("usage: node compile_schemas.cjs TORVEX_TOOL_ARGS");
  process.exit(2);
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "torvex-schemas-"));
try {
  const written = spawnSync(tool, ["schemas", dir], { encoding: "utf8" });
  if (written.status !== 0) {
    console.error("torvex-tool-args schemas failed: " + written.stderr);
    process.exit(1);
  }
  const validators = new Map();
  const files = fs.readdirSync(dir).filter((f) => f.endsWith(".json")).sort();
  check(files.length === 71, "71 schemas written, got " + files.length);
  for (const file of files) {
    const name = file.slice(0, -".json".length);
    try {
      const { validate, warnings } = compileStrict(JSON.parse(fs.readFileSync(path.join(dir, file), "utf8")));
      validators.set(name, validate);
      check(warnings.length === 0, name + " compiles without a warning: " + warnings.join("; "));
    } catch (e) {
      check(false, name + " compiles: " + e.message);
    }
  }

  const examples = JSON.parse(fs.readFileSync(path.join(__dirname, "schema_examples.json"), "utf8"));
  check(Object.keys(examples.accepted).sort().join() === [...validators.keys()].sort().join(),
        "every record has accepted examples");
  for (const [kind, wantRead] of [["accepted", true], ["refused", false]]) {
    for (const [name, list] of Object.entries(examples[kind])) {
      const validate = validators.get(name);
      if (!validate) {
        check(false, "no schema for " + name);
        continue;
      }
      for (const args of list) {
        const text = JSON.stringify(args);
        const read = spawnSync(tool, ["read", name, text], { encoding: "utf8" });
        check((read.status === 0) === wantRead, name + " " + text + " read: " + (read.stderr || read.stdout).trim());
        const valid = validate(args);
        check(valid === wantRead, name + " " + text + " validates: " + JSON.stringify(validate.errors));
      }
    }
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}

finish();
