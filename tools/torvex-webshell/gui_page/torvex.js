// The page's side of the shell: torvex.invoke(cmd, args) answers a Promise
// with the command's value (or rejects with its rejection text);
// torvex.listen(name, fn) calls fn(payload) for each event of that name ("*":
// every event, as fn(payload, name)) and answers a function that stops it.
(function () {
  "use strict";
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  function parse(text) {
    try {
      return JSON.parse(text);
    } catch (e) {
      return text;
    }
  }

  function deliver(name, payload) {
    for (const key of [name, "*"]) {
      for (const fn of listeners.get(key) || []) {
        try {
          fn(payload, name);
        } catch (e) {
          console.error("listener of " + name + ": " + e);
        }
      }
    }
  }

  const bridge = new Promise(function (resolve) {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      const b = channel.objects.bridge;
      b.answered.connect(function (id, ok, valueJson) {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        const value = parse(valueJson);
        if (ok) call.resolve(value);
        else call.reject(value);
      });
      b.event.connect(function (name, payloadJson) {
        deliver(name, parse(payloadJson));
      });
      resolve(b);
    });
  });

  window.torvex = {
    bridge: bridge,
    invoke: function (cmd, args) {
      return bridge.then(function (b) {
        return new Promise(function (resolve, reject) {
          const id = String(nextId++);
          pending.set(id, { resolve: resolve, reject: reject });
          b.invoke(id, String(cmd), JSON.stringify(args === undefined ? {} : args));
        });
      });
    },
    listen: function (name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return function () {
        listeners.get(name).delete(fn);
      };
    },
  };
})();
