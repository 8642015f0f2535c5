// The MCP conformance runner's server scenarios against the local server
// of a headless core, through the bearer proxy, with the scenarios that
// assume the reference server's own tools, prompts or features named in the
// baseline.
//
//   node conformance.mjs HARNESS BASELINE [--shell]
//
// With --shell, HARNESS is torvex-shell-mcp-harness and the server the
// web-view shell's.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { startBearerProxy } from "./bearer-proxy.mjs";
import { dataFolder, newToken, startHarness, startShellHarness, storeToken } from "./harness.mjs";

const [harness, baseline, ...flags] = process.argv.slice(2);
const dataDir = dataFolder();
const require = createRequire(import.meta.url);
const runner = join(dirname(require.resolve("@modelcontextprotocol/conformance/package.json")), "dist", "index.js");

const token = newToken();
storeToken(token);
const server = flags.includes("--shell") ? await startShellHarness(harness, dataDir) : await startHarness(harness, dataDir);
const proxy = await startBearerProxy(server.port, token);
// The proxy runs in this process: the runner is awaited, not waited for.
const run = await new Promise((resolve) => {
  const child = spawn(process.execPath,
    [runner, "server", "--url", `http://127.0.0.1:${proxy.port}/mcp`, "--expected-failures", baseline],
    { stdio: ["ignore", "inherit", "inherit"] });
  const timer = setTimeout(() => child.kill("SIGKILL"), 600_000);
  child.on("exit", (status, signal) => {
    clearTimeout(timer);
    resolve({ status, signal });
  });
});
proxy.close();
await server.stop();
const ok = run.status === 0;
console.log(ok ? "conformance: every scenario passed or failed as the baseline says"
               : `conformance: the runner exited ${run.status ?? run.signal}: a scenario differs from the baseline`);
process.exit(ok ? 0 : 1);
