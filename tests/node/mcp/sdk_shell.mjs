// The MCP TypeScript SDK's client against the web-view shell's MCP server:
// the catalog with its schemas, refusals, and each change's notification
// arriving before the answer of the call that made it.
//
//   node sdk_shell.mjs SHELL_HARNESS
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { dataFolder, newToken, startShellHarness, storeToken } from "./harness.mjs";

const { compileStrict } = createRequire(import.meta.url)("../strict_schemas.cjs");

const [harness] = process.argv.slice(2);
const root = dataFolder();
const token = newToken();
storeToken(token);

const shell = await startShellHarness(harness, root);
const status = shell.status;
const url = new URL(`http://127.0.0.1:${status.port}/mcp`);

let checks = 0;
function ok(what) {
  checks += 1;
  console.log(`ok: ${what}`);
}

try {
  const transport = new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: "torvex-sdk-shell-test", version: "1.0.0" });
  // Every notification of ours, in arrival order, beside the answers.
  const seen = [];
  client.fallbackNotificationHandler = async (n) => {
    if (n.method.startsWith("notifications/torvex-dj/")) seen.push(n);
  };
  await client.connect(transport);
  assert.equal(transport.protocolVersion ?? "2025-11-25", "2025-11-25");
  assert.deepEqual(client.getServerCapabilities(), { resources: { listChanged: true }, tools: { listChanged: true } });
  ok("initialize answers 2025-11-25 and the two capabilities");

  const { tools } = await client.listTools();
  assert.equal(tools.length, 106);
  for (const tool of tools) compileStrict(tool.inputSchema);
  ok("106 tools whose schemas compile");

  const unknown = await client.callTool({ name: "Deck_play", arguments: { deck: "a" } }).catch((e) => e);
  assert.equal(unknown.code, -32601);
  assert.deepEqual(unknown.data, { code: "unknown_tool", details: { tool: "Deck_play" } });
  const unconfirmed = await client
    .callTool({ name: "playlist_delete", arguments: { id: 1, confirm: false } })
    .catch((e) => e);
  assert.equal(unconfirmed.code, -32602);
  assert.equal(unconfirmed.data.code, "confirmation_required");
  ok("unknown tools and missing confirmations are protocol errors");

  // Each call: its notifications must all be in before its answer.
  const pause = () => new Promise((r) => setTimeout(r, 15));
  async function call(name, args) {
    await pause();
    const before = seen.length;
    const result = await client.callTool({ name, arguments: args });
    return { result, events: seen.slice(before) };
  }
  const cases = [
    ["mixer_cue_mix", { mix: -0.2 }, "cue_mix_changed", { mix: -0.2 }],
    ["mixer_crossfader_curve", { curve: "linear" }, "crossfader_curve_changed", { curve: "linear" }],
    ["autopilot_stop", {}, "autopilot_stopped", {}],
    ["set_cue_device", { confirm: true }, "output_device_changed", null],
    ["mixer_crossfader", { position: 0.25 }, null, null],
    ["deck_stop", { deck: "a" }, null, null],
  ];
  for (const [name, args, event, params] of cases) {
    const { result, events } = await call(name, args);
    if (event === null) {
      assert.equal(events.length, 0, name);
    } else {
      assert.equal(events.length, 1, name);
      assert.equal(events[0].method, `notifications/torvex-dj/${event}`);
      if (params !== null) assert.deepEqual(events[0].params, params);
    }
    if (name === "deck_stop") {
      assert.equal(result.isError, true);
      assert.equal(result.content[0].text, "[state_unavailable] realtime engine not initialized");
    } else {
      assert.notEqual(result.isError, true, name);
    }
  }
  ok("each change is announced before its answer; failures and quiet tools send nothing");

  const mixer = await client.readResource({ uri: "mixer://state" });
  assert.equal(JSON.parse(mixer.contents[0].text).master_cue_mix, 0);
  ok("mixer://state holds the clamped cue mix");

  await transport.terminateSession();
  await client.close();
} finally {
  await shell.stop();
}
console.log(`${checks} checks passed`);
