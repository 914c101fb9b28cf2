// Loads the monitor page into a jsdom window with a fake `window.varnel`
// bridge that records every command and can fire backend events.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

let jsdom;
try {
  jsdom = require("jsdom");
} catch (err) {
  throw new Error(
    `jsdom is not installed in ${__dirname} (${err.message}); run "npm ci" there first`,
  );
}
const { JSDOM, VirtualConsole } = jsdom;

const pageDir = path.resolve(__dirname, "../../varnel-gui/page");
const html = fs.readFileSync(path.join(pageDir, "index.html"), "utf8");
const mainScript = new vm.Script(fs.readFileSync(path.join(pageDir, "main.js"), "utf8"), {
  filename: "main.js",
});

const defaultState = Object.freeze({
  symbol: null,
  connected: false,
  depth: 7,
  ibkr_rows: 10,
  company_info: null,
  health: null,
  recording_error: null,
});

// Fake of the window's bridge. `replies` maps a command name to a function of
// the call's arguments: its return value resolves the call, an Error it throws
// rejects it. Commands without an entry resolve with null, and "get_state"
// with the default state. A reply may return a promise to hold the call open.
function makeBridge(replies = {}) {
  const calls = [];
  const listeners = new Map();
  const bridge = {
    calls,
    invoke(...callArgs) {
      // The arguments cross as JSON, as they do in the window; this also
      // turns the page realm's objects into plain objects of this one.
      calls.push(callArgs.map((a) => (a === undefined ? a : JSON.parse(JSON.stringify(a)))));
      const [name, args] = callArgs;
      const reply = replies[name];
      try {
        if (reply) return Promise.resolve(reply(args));
        return Promise.resolve(name === "get_state" ? { ...defaultState } : null);
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen(name, handler) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(handler);
      return () => listeners.get(name).delete(handler);
    },
    fire(name, payload) {
      for (const handler of listeners.get(name) || []) handler({ event: name, payload });
    },
    listenerCount(name) {
      return listeners.has(name) ? listeners.get(name).size : 0;
    },
    // Commands other than the start-up read, as [name, args] or [name].
    commands() {
      return calls.filter(([name]) => name !== "get_state");
    },
  };
  return bridge;
}

// Lets pending promise callbacks (the page's awaits) run.
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

// Builds a window from index.html, installs a fake bridge answering with
// `replies` as window.varnel (the way the window's start script does; none when
// `withBridge` is false), runs main.js in it and waits for the start-up read to
// finish. Console errors and uncaught page errors are collected in `errors`.
async function loadPage({ replies = {}, withBridge = true } = {}) {
  const bridge = withBridge ? makeBridge(replies) : null;
  const errors = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on("error", (...parts) => errors.push(parts));
  virtualConsole.on("jsdomError", (err) => errors.push(["jsdomError", err]));
  const dom = new JSDOM(html, { runScripts: "outside-only", virtualConsole });
  const { window } = dom;
  if (bridge) {
    Object.defineProperty(window, "varnel", {
      value: Object.freeze({
        invoke: (...a) => bridge.invoke(...a),
        listen: (...a) => bridge.listen(...a),
      }),
      enumerable: true,
    });
  }
  // Animation frames run only when the test paints (page.paint()), so a test sees
  // exactly what one paint draws; none run for a page that is never painted.
  const frameCallbacks = new Map();
  let lastFrame = 0;
  // The page's clock is the test's: it moves only with paints and page.advance().
  const clock = { now: 0 };
  Object.defineProperty(window.performance, "now", { value: () => clock.now, configurable: true });
  window.requestAnimationFrame = (callback) => {
    frameCallbacks.set(++lastFrame, callback);
    return lastFrame;
  };
  window.cancelAnimationFrame = (id) => frameCallbacks.delete(id);
  // Run as a classic script, as the page's <script src> would, so top-level
  // functions and bindings are globals of the window.
  mainScript.runInContext(dom.getInternalVMContext());
  await settle();
  return page(dom, bridge, errors, frameCallbacks, clock);
}

function page(dom, bridge, errors, frameCallbacks, clock) {
  const window = dom.window;
  const document = window.document;
  const $ = (id) => document.getElementById(id);
  return {
    window,
    document,
    bridge,
    errors,
    $,
    text: (id) => $(id).textContent,
    // Reads a top-level binding of the page script (let/const are not on window).
    global: (name) => vm.runInContext(name, dom.getInternalVMContext()),
    key(init, target = document.body) {
      const event = new window.KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
      target.dispatchEvent(event);
      return event;
    },
    click(id) {
      $(id).dispatchEvent(new window.MouseEvent("click", { bubbles: true }));
    },
    // The next paint: runs the animation frame callbacks requested before it, then lets
    // `after` ms pass (by default the tape's period, so the next paint may draw it again).
    paint(after = 100) {
      const due = [...frameCallbacks.values()];
      frameCallbacks.clear();
      for (const callback of due) callback(window.performance.now());
      clock.now += after;
    },
    // Moves the page's clock on by `ms` without a paint.
    advance(ms) {
      clock.now += ms;
    },
    // Rows of a table body as arrays of cell texts, or of cell class names.
    rows: (id) => [...$(id).rows].map((tr) => [...tr.cells].map((td) => td.textContent)),
    classes: (id) => [...$(id).rows].map((tr) => [...tr.cells].map((td) => td.className)),
  };
}

module.exports = { makeBridge, loadPage, settle, defaultState };
