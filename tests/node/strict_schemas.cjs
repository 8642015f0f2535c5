// What the schema checks share: a pass/fail count, and one schema compiled
// with ajv's draft 2020-12 build in strict mode (union types allowed, the
// generator's number formats declared), collecting every warning.
"use strict";

const Ajv2020 = require("ajv/dist/2020");

let passed = 0;
let failed = 0;

function check(ok, what) {
  if (ok) {
    passed += 1;
  } else {
    failed += 1;
    console.log("FAIL " + what);
  }
}

// Compiles `schema` with a fresh ajv: {validate, warnings}; throws what ajv
// throws on a schema it refuses.
function compileStrict(schema) {
  const warnings = [];
  const record = (m) => warnings.push(String(m));
  const ajv = new Ajv2020({ strict: true, allowUnionTypes: true, logger: { log: record, warn: record, error: record } });
  for (const format of ["double", "int64", "uint8", "uint32", "uint64"]) ajv.addFormat(format, true);
  return { validate: ajv.compile(schema), warnings };
}

// Prints the counts and ends the process: 0 when nothing failed.
function finish() {
  console.log(passed + " passed, " + failed + " failed");
  process.exit(failed === 0 ? 0 : 1);
}

module.exports = { check, compileStrict, finish };
