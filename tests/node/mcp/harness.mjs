// The local MCP server of a core on a data folder, and the web-view
// shell's MCP server on a shell's folders, for the Node.js tests:
// a token of the test's own stored in the keychain (the one the harness's
// server then reads), torvex-mcp-harness started on the data folder, its
// port read from its first line.
import { spawn, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createServer } from "node:net";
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

// torvex-shell-mcp-harness on `root`: the shell's framework folder in it,
// the library beside that. A first run makes the library; its port setting
// is then set to a port nothing listens on, and a second run enables the
// server there. Resolves {port, status, ask(command), stop()}.
export async function startShellHarness(harness, root) {
  const framework = join(root, "framework.app");
  const library = join(root, "app.torvex.dj", "music_library.db");
  const run = () => {
    const child = spawn(harness, ["--data-dir", framework], { stdio: ["pipe", "pipe", "inherit"] });
    const waiting = [];
    createInterface({ input: child.stdout }).on("line", (line) => waiting.shift()?.(JSON.parse(line)));
    const ask = (command) =>
      new Promise((resolve) => {
        waiting.push(resolve);
        child.stdin.write(`${command}\n`);
      });
    const stop = () =>
      new Promise((done) => {
        child.once("exit", done);
        child.stdin.end();
      });
    return { ask, stop };
  };
  const first = run();
  await first.ask("status");
  await first.stop();
  const probe = createServer();
  await new Promise((r) => probe.listen(0, "127.0.0.1", r));
  const { port } = probe.address();
  await new Promise((r) => probe.close(r));
  const stored = spawnSync("sqlite3", [
    library,
    `INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('mcp_server_port', '${port}', datetime('now'))`,
  ]);
  if (stored.status !== 0) throw new Error(`sqlite3 failed: ${stored.stderr}`);
  const shell = run();
  const status = await shell.ask("enable");
  if (status.running !== true) throw new Error(`the shell's server did not start: ${JSON.stringify(status)}`);
  return { port: status.port, status, ask: shell.ask, stop: shell.stop };
}
