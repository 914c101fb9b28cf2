// The page's side of the bridge (`window.varnel`, which the window injects) and its start-up:
// every backend event is handed to its piece, then the backend's state is read once.
"use strict";

monitor.bridge = (() => {
  const bridge = window.varnel || null;

  // Resolves with the command's reply or rejects with an Error carrying the
  // backend's text. Without a bridge (the page opened outside the window) every
  // call rejects, so the page stays usable and says why.
  async function invoke(name, args) {
    if (!bridge) {
      throw new Error("window.varnel is missing: the page is not running inside the Varnel window");
    }
    return args === undefined ? bridge.invoke(name) : bridge.invoke(name, args);
  }

  // For commands whose outcome the page ignores.
  function send(name, args) {
    invoke(name, args).catch(() => {});
  }

  function errorText(err) {
    return err && typeof err.message === "string" ? err.message : String(err);
  }

  return { invoke, send, errorText };
})();

(() => {
  async function init() {
    const status = monitor.status;
    try {
      const state = await monitor.bridge.invoke("get_state");
      monitor.input.showState(state);
      monitor.flow.showState(state);
      status.showState(state);
    } catch (err) {
      console.error("init failed:", err);
    } finally {
      status.showMarks();
      if (!status.connected) monitor.input.focusSymbol();
    }
  }

  const bridge = window.varnel || null;
  if (bridge) {
    const { drawing, status, tape } = monitor;
    bridge.listen("depth-update", (event) => drawing.onDepthUpdate(event.payload));
    bridge.listen("connection-status", (event) => status.onConnectionStatus(event.payload));
    bridge.listen("company-info", (event) => status.onCompanyInfo(event.payload));
    bridge.listen("trade-update", (event) => tape.add(event.payload));
    bridge.listen("feed-health", (event) => status.onFeedHealth(event.payload));
    bridge.listen("recording-failed", (event) => status.onRecordingFailed(event.payload));
    bridge.listen("feed-venues", (event) => monitor.venues.show(event.payload));
  }

  // All pieces are in.
  Object.freeze(monitor);
  init();
})();
