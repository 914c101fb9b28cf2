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
// The page's scripts, in the order index.html loads them.
const pageScripts = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map(
  ([, name]) => new vm.Script(fs.readFileSync(path.join(pageDir, name), "utf8"), { filename: name }),
);
if (pageScripts.length === 0) throw new Error(`index.html in ${pageDir} loads no script`);

const defaultState = Object.freeze({
  symbol: null,
  connected: false,
  depth: 7,
  ibkr_rows: 10,
  company_info: null,
  health: null,
  recording_error: null,
  big_print: null,
  venues: null,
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
// `withBridge` is false), runs the page's scripts in it and waits for the start-up read to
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
  // The page's clock is the test's: it moves only with paints and page.advance(), and the
  // page's timers run on it, when it passes their time.
  const clock = { now: 0, timers: new Map(), lastTimer: 0 };
  Object.defineProperty(window.performance, "now", { value: () => clock.now, configurable: true });
  const addTimer = (callback, ms, args, every) => {
    const delay = Math.max(0, Number(ms) || 0);
    clock.timers.set(++clock.lastTimer, { at: clock.now + delay, callback, args, every: every ? delay : null });
    return clock.lastTimer;
  };
  window.setTimeout = (callback, ms, ...args) => addTimer(callback, ms, args, false);
  window.setInterval = (callback, ms, ...args) => addTimer(callback, ms, args, true);
  window.clearTimeout = window.clearInterval = (id) => clock.timers.delete(id);
  window.requestAnimationFrame = (callback) => {
    frameCallbacks.set(++lastFrame, callback);
    return lastFrame;
  };
  window.cancelAnimationFrame = (id) => frameCallbacks.delete(id);
  // Run as classic scripts, one after the other, as the page's <script src> would: they share
  // the window's globals, the page's namespace `monitor` among them.
  for (const script of pageScripts) script.runInContext(dom.getInternalVMContext());
  await settle();
  return page(dom, bridge, errors, frameCallbacks, clock);
}

// Moves the clock to `to`, running each timer due on the way at its own time, earliest first
// (the order they were set in for equal times).
function runClock(clock, to) {
  for (;;) {
    let next = null;
    for (const [id, timer] of clock.timers) {
      if (timer.at <= to && (next === null || timer.at < next[1].at)) next = [id, timer];
    }
    if (next === null) break;
    const [id, timer] = next;
    clock.now = Math.max(clock.now, timer.at);
    if (timer.every === null) clock.timers.delete(id);
    else timer.at += Math.max(1, timer.every);
    timer.callback(...timer.args);
  }
  clock.now = Math.max(clock.now, to);
}

const shown = (body) => [...body.rows].filter((tr) => !tr.classList.contains("spare"));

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
    // How many scripts index.html loads.
    scriptCount: pageScripts.length,
    // The page's pieces (monitor.status, monitor.book, ...).
    get monitor() {
      return vm.runInContext("monitor", dom.getInternalVMContext());
    },
    // Reads what one of the page's pieces holds under `name` (a pace, the trades waiting to
    // be drawn, the connection as the page sees it), or else a global of the page's scripts.
    global(name) {
      for (const piece of Object.values(this.monitor)) {
        if (piece !== null && typeof piece === "object" && name in piece) return piece[name];
      }
      return vm.runInContext(name, dom.getInternalVMContext());
    },
    key(init, target = document.body) {
      const event = new window.KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
      target.dispatchEvent(event);
      return event;
    },
    click(id) {
      $(id).dispatchEvent(new window.MouseEvent("click", { bubbles: true }));
    },
    // The next paint: runs the animation frame callbacks requested before it, then lets
    // `after` ms pass (by default the page's drawing period, so the next paint may draw again).
    paint(after = 100) {
      const due = [...frameCallbacks.values()];
      frameCallbacks.clear();
      for (const callback of due) callback(window.performance.now());
      runClock(clock, clock.now + after);
    },
    // Whether a paint was asked for (an animation frame is waiting).
    paintWanted: () => frameCallbacks.size > 0,
    // Moves the page's clock on by `ms` without a paint, running the timers due.
    advance(ms) {
      runClock(clock, clock.now + ms);
    },
    // Lets the page draw all it holds back (its paced parts come last): 2 s, paint by paint.
    drawAll() {
      for (let k = 0; k < 20; k++) this.paint();
    },
    now: () => clock.now,
    // Rows of a table body that show (not the hidden spare ones) as arrays of cell texts, or
    // of cell class names.
    rows: (id) => shown($(id)).map((tr) => [...tr.cells].map((td) => td.textContent)),
    classes: (id) => shown($(id)).map((tr) => [...tr.cells].map((td) => td.className)),
    shownRows: (id) => shown($(id)),
  };
}

module.exports = { makeBridge, loadPage, settle, defaultState };
