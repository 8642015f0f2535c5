// The MCP TypeScript SDK's client against the local server of a core:
// the tool list, calls, refusals, the write limit across sessions, the
// resources and the end of a session. With --engine the core runs its
// realtime engine on the run's audio server.
//
//   node sdk_client.mjs HARNESS [--engine]
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { createRequire } from "node:module";
import { dataFolder, newToken, startHarness, storeToken } from "./harness.mjs";

// The schemas compile as the registry's own check compiles them: strict,
// with the generator's number formats declared.
const { compileStrict } = createRequire(import.meta.url)("../strict_schemas.cjs");

const [harness, ...flags] = process.argv.slice(2);
const dataDir = dataFolder();
const engine = flags.includes("--engine");
const token = newToken();
storeToken(token);
const server = await startHarness(harness, dataDir, { engine });
const url = new URL(`http://127.0.0.1:${server.port}/mcp`);

async function connect(bearer = token) {
  const transport = new StreamableHTTPClientTransport(url, {
    requestInit: { headers: bearer ? { Authorization: `Bearer ${bearer}` } : {} },
  });
  const client = new Client({ name: "torvex-sdk-test", version: "1.0.0" });
  await client.connect(transport);
  return { client, transport };
}

// The JSON-RPC error a call was refused with.
async function refusal(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail("the call was not refused");
}

let checks = 0;
function ok(what) {
  checks += 1;
  console.log(`ok: ${what}`);
}

try {
  // Nothing without the token.
  await assert.rejects(connect(null));
  await assert.rejects(connect("0".repeat(32)));
  ok("no session without the bearer token");

  const { client, transport } = await connect();
  assert.equal(client.getServerVersion()?.name, "torvex-dj");
  assert.deepEqual(client.getServerCapabilities(), { resources: { listChanged: true }, tools: { listChanged: true } });
  ok("initialize answers the capabilities");

  const { tools, nextCursor } = await client.listTools({ cursor: "ignored" });
  assert.equal(tools.length, 106);
  assert.equal(nextCursor, undefined);
  assert.equal(tools[0].name, "library_search");
  assert.equal(tools.at(-1).name, "autopilot_skip");
  const forms = new Set(tools.map((t) => JSON.stringify(t.annotations ?? {})));
  assert.deepEqual([...forms].sort(), ['{"destructiveHint":true}', '{"readOnlyHint":true}', "{}"]);
  for (const tool of tools) assert.deepEqual(compileStrict(tool.inputSchema).warnings, [], tool.name);
  ok("106 tools, in order, three annotation forms, every input schema compiles");

  const camelot = await client.callTool({ name: "camelot_for_key", arguments: { key: "A Minor" } });
  assert.equal(camelot.isError, false);
  assert.match(JSON.stringify(camelot.structuredContent), /"8A"/);
  assert.equal(camelot.content[0].text, JSON.stringify(camelot.structuredContent));
  ok("camelot_for_key A Minor is 8A");

  for (const [name, args] of [["no_such_tool", {}], ["playlist_delete", { id: 3 }], ["playlist_delete", { id: 3, confirm: false }]]) {
    const e = await refusal(client.callTool({ name, arguments: args }));
    assert.equal(e.code, -32602, `${name}: ${e.message}`);
    assert.deepEqual(e.data, { code: "validation_error", tool: name });
  }
  ok("unknown and unconfirmed calls are refused with -32602 and the validation code");

  const unwired = await client.callTool({ name: "prep_acoustid_key_status", arguments: {} });
  assert.equal(unwired.isError, true);
  assert.equal(unwired.structuredContent, undefined);
  assert.equal(unwired.content[0].text,
    "[tool_error] tool 'prep_acoustid_key_status' is registered but not yet wired for the in-app copilot");
  ok("an executor failure is an error result with its text only");

  // Two sessions share the server's write limit: writes sent together land
  // within its 10 ms unless the machine spaces them further.
  const other = await connect();
  let limited = null;
  for (let attempt = 0; attempt < 50 && !limited; attempt += 1) {
    const answers = await Promise.all([
      client.callTool({ name: "mixer_deck_volume", arguments: { deck: "a", volume: 0.5 } }),
      other.client.callTool({ name: "mixer_deck_volume", arguments: { deck: "b", volume: 0.5 } }),
    ]);
    limited = answers.find((a) => a.content[0].text.startsWith("[rate_limited] ")) ?? null;
  }
  assert.ok(limited, "no write of two sessions was ever refused");
  assert.equal(limited.isError, true);
  assert.equal(limited.content[0].text, "[rate_limited] write operations are rate limited to one every 10ms");
  ok("writes of two sessions within 10 ms: the second is rate limited");

  const { resources } = await client.listResources();
  assert.equal(resources.length, 9);
  const { resourceTemplates } = await client.listResourceTemplates();
  assert.equal(resourceTemplates.length, 1);
  for (const uri of ["deck://e", "deck://A", "deck://a/", "library://tracks?x=1"]) {
    const e = await refusal(client.readResource({ uri }));
    assert.equal(e.code, -32002, uri);
  }
  const bad = await refusal(client.readResource({ uri: "library://search?q=%FF" }));
  assert.equal(bad.code, -32602);
  assert.equal(bad.message, "MCP error -32602: invalid resource query");
  for (const uri of ["library://search?q=", "library://search?q=dj%20mix", "library://search?q=a+b",
                     "library://search?q=100%", "library://tracks", "mixer://state", "session://now",
                     "clips://grid", "prep://stats"]) {
    const { contents } = await client.readResource({ uri });
    assert.equal(contents.length, 1, uri);
    assert.equal(contents[0].uri, uri);
    assert.equal(contents[0].mimeType, "application/json");
    JSON.parse(contents[0].text);
  }
  const mixer = JSON.parse((await client.readResource({ uri: "mixer://state" })).contents[0].text);
  assert.deepEqual(Object.keys(mixer).sort(), ["effects", "params"]);
  if (engine) {
    const deck = JSON.parse((await client.readResource({ uri: "deck://a" })).contents[0].text);
    assert.equal(typeof deck, "object");
    const volume = await client.callTool({ name: "mixer_deck_volume", arguments: { deck: "a", volume: 0.25 } });
    assert.equal(volume.isError, false, volume.content[0].text);
  }
  ok("resources by their exact URI");

  const ended = transport.sessionId;
  await transport.terminateSession();
  const stale = await fetch(url, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json",
               Accept: "application/json, text/event-stream", "Mcp-Session-Id": ended },
    body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "tools/list" }),
  });
  assert.equal(stale.status, 404);
  ok("an ended session's id is unknown");

  await other.client.close();
  await client.close();
  console.log(`sdk client: ${checks} checks passed${engine ? " on the audio server" : ""}`);
} finally {
  await server.stop();
}
