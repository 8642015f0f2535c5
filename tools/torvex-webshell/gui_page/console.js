// The command console: the shell's commands by module (from the bridge's
// catalog), a command field with JSON arguments, the last answer and a live
// log of the shell's events.
(function () {
  "use strict";
  const kMaxEvents = 200;
  const $ = (id) => document.getElementById(id);

  function el(tag, cls, text) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // A placeholder value of an argument's kind, for the arguments field.
  function sample(kind) {
    if (kind.endsWith("?")) return null;
    if (kind.endsWith("[]")) return [];
    if (kind === "string") return "";
    if (kind === "bool") return false;
    if (/^[iuf](8|16|32|64)$/.test(kind)) return 0;
    return {};
  }

  function pick(entry) {
    $("command").value = entry.name;
    const args = {};
    for (const a of entry.args) args[a.key] = sample(a.kind);
    $("args").value = JSON.stringify(args, null, 2);
    $("argsError").textContent = "";
    $("command").focus();
  }

  function buildCatalog(entries) {
    const modules = new Map();
    for (const e of entries) {
      if (!modules.has(e.module)) modules.set(e.module, []);
      modules.get(e.module).push(e);
    }
    const root = $("modules");
    const names = $("names");
    for (const [module, list] of modules) {
      const group = el("details", "module");
      group.open = true;
      group.appendChild(el("summary", null, module + " (" + list.length + ")"));
      for (const e of list) {
        const row = el("div", "command");
        row.dataset.name = e.name;
        row.appendChild(el("span", "name", e.name));
        row.appendChild(el("span", "route " + e.route, e.route));
        const keys = e.args.map((a) => a.key + ": " + a.kind).join(", ");
        row.appendChild(el("div", "keys", keys || "no arguments"));
        row.addEventListener("click", () => pick(e));
        group.appendChild(row);
        const option = el("option");
        option.value = e.name;
        names.appendChild(option);
      }
      root.appendChild(group);
    }
    $("count").textContent = entries.length + " commands in " + modules.size + " modules";
  }

  function filterCatalog() {
    const text = $("filter").value.trim().toLowerCase();
    for (const group of document.querySelectorAll("#modules .module")) {
      let shown = 0;
      for (const row of group.querySelectorAll(".command")) {
        const hit = !text || row.textContent.toLowerCase().includes(text);
        row.hidden = !hit;
        if (hit) shown++;
      }
      group.hidden = shown === 0;
    }
  }

  function showAnswer(cmd, ok, value, ms) {
    const pre = $("answer");
    pre.className = ok ? "ok" : "error";
    pre.textContent = typeof value === "string" && !ok ? value : JSON.stringify(value, null, 2);
    $("answerMeta").textContent = cmd + " · " + (ok ? "ok" : "rejected") + " · " + ms + " ms";
  }

  // Invokes the command in the form; answers {ok, value} once the answer shows.
  async function invokeForm() {
    const cmd = $("command").value.trim();
    if (!cmd) return { ok: false, value: "no command" };
    let args;
    try {
      args = JSON.parse($("args").value.trim() || "{}");
    } catch (e) {
      $("argsError").textContent = "The arguments are not JSON: " + e.message;
      return { ok: false, value: "arguments are not JSON" };
    }
    $("argsError").textContent = "";
    $("answerMeta").textContent = cmd + " · waiting";
    const started = performance.now();
    try {
      const value = await torvex.invoke(cmd, args);
      showAnswer(cmd, true, value, Math.round(performance.now() - started));
      return { ok: true, value: value };
    } catch (error) {
      showAnswer(cmd, false, error, Math.round(performance.now() - started));
      return { ok: false, value: error };
    }
  }

  const counts = new Map();
  function logEvent(payload, name) {
    counts.set(name, (counts.get(name) || 0) + 1);
    $("eventCounts").textContent = [...counts].map(([n, c]) => n + " " + c).join(" · ");
    if ($("pause").checked) return;
    const list = $("events");
    const item = el("li");
    item.appendChild(el("span", "time", new Date().toTimeString().slice(0, 8)));
    item.appendChild(el("span", "event", name));
    item.appendChild(el("code", null, JSON.stringify(payload)));
    list.insertBefore(item, list.firstChild);
    while (list.childElementCount > kMaxEvents) list.removeChild(list.lastChild);
  }

  async function smoke(bridge) {
    await new Promise((resolve) => {
      bridge.setupEnded.connect(resolve);
      bridge.awaitSetup();
    });
    $("command").value = "get_mixer_state";
    $("args").value = "{}";
    const result = await invokeForm();
    // The mark tells the window's grab that the answer is on screen.
    document.documentElement.classList.add("smoke-shown");
    bridge.smokeShown(result.ok, JSON.stringify(result.value));
  }

  torvex.bridge.then((bridge) => {
    buildCatalog(JSON.parse(bridge.catalog));
    bridge.setupEnded.connect(() => {
      $("setup").textContent = "ready";
      $("setup").classList.add("ready");
    });
    bridge.awaitSetup();
    torvex.listen("*", logEvent);
    $("filter").addEventListener("input", filterCatalog);
    $("call").addEventListener("submit", (e) => {
      e.preventDefault();
      invokeForm();
    });
    $("args").addEventListener("keydown", (e) => {
      if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        invokeForm();
      }
    });
    $("clear").addEventListener("click", () => {
      $("events").textContent = "";
      counts.clear();
      $("eventCounts").textContent = "";
    });
    if (bridge.smoke) smoke(bridge);
  });
})();
