// The local MCP server of a core on a data folder, for the Node.js tests:
// a token of the test's own stored in the keychain (the one the harness's
// server then reads), torvex-mcp-harness started on the data folder, its
// port read from its first line.
import { spawn, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

// Stores `token` as the keychain's "mcp_bearer_token" of the application:
// in its own tier, with the shared tier's copy cleared (the store reads the
// shared tier first and copies the application's value there on a read).
export function storeToken(token) {
  const attributes = ["service", "app.torvex.dj", "account", "mcp_bearer_token"];
  spawnSync("secret-tool", ["clear", "xdg:schema", "T7RVX4DJ2Q.app.torvex.shared", ...attributes]);
  const stored = spawnSync(
    "secret-tool",
    ["store", "--label=Torvex DJ MCP bearer token", "xdg:schema", "app.torvex.dj", ...attributes],
    { input: token },
  );
  if (stored.status !== 0) throw new Error(`secret-tool store failed: ${stored.stderr}`);
}

// A new data folder, removed when the process exits.
export function dataFolder() {
  const dir = mkdtempSync(join(tmpdir(), "torvex-mcp-"));
  process.on("exit", () => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

export function newToken() {
  return randomBytes(16).toString("hex");
}

// Starts the harness; resolves {port, child, stop()} once it serves.
export function startHarness(harness, dataDir, { engine = false } = {}) {
  const args = ["--data-dir", dataDir];
  if (engine) args.push("--engine");
  const child = spawn(harness, args, { stdio: ["pipe", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    child.on("exit", (code) => reject(new Error(`torvex-mcp-harness exited with ${code}`)));
    lines.once("line", (line) => {
      const { port } = JSON.parse(line);
      const stop = () =>
        new Promise((done) => {
          child.removeAllListeners("exit");
          child.once("exit", done);
          child.stdin.end();
        });
      resolve({ port, child, stop });
    });
  });
}
