// The page's side of the bridge, injected at document start into the window's own page
// (top frame only). It defines window.varnel:
//   invoke(name, args) -> Promise: resolves with the command's JSON reply (null for an empty
//     success) or rejects with an Error whose message is exactly the backend's text;
//   listen(name, handler) -> function that removes the listener; the handler is called with
//     {event, payload}.
// Both directions carry JSON text, never structured values, so key order survives.
(() => {
  "use strict";

  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.varnel;
  if (!channel) return;

  // Taken now, before any page script runs, so later changes to globals cannot reroute calls.
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const report = typeof window.reportError === "function"
      ? window.reportError.bind(window)
      : (err) => console.error(err);

  const listeners = new Map();  // event name -> Set of handlers

  function invoke(name, args) {
    if (typeof name !== "string") {
      return Promise.reject(new TypeError("invoke: the command name must be a string"));
    }
    let message;
    try {
      message = stringify({command: name, args: args === undefined ? null : args});
    } catch (err) {
      return Promise.reject(
          new TypeError("invoke: the arguments of '" + name + "' cannot be sent as JSON: " +
                        err.message));
    }
    return post(message).then((reply) => parse(reply));
  }

  function listen(name, handler) {
    if (typeof name !== "string") throw new TypeError("listen: the event name must be a string");
    if (typeof handler !== "function") throw new TypeError("listen: the handler must be a function");
    let handlers = listeners.get(name);
    if (!handlers) {
      handlers = new Set();
      listeners.set(name, handlers);
    }
    // A wrapper per call, so one function listened twice is also removed twice.
    const entry = (event) => handler(event);
    handlers.add(entry);
    return () => {
      handlers.delete(entry);
    };
  }

  // Called by the window with a JSON array of [name, payload] pairs, oldest first.
  function dispatch(batch) {
    for (const [name, payload] of parse(batch)) {
      const handlers = listeners.get(name);
      if (!handlers) continue;
      // A copy: a handler may remove itself or add others while the event is delivered.
      for (const handler of [...handlers]) {
        try {
          handler({event: name, payload});
        } catch (err) {
          report(err);
        }
      }
    }
  }

  const fixed = {writable: false, configurable: false, enumerable: false};
  Object.defineProperty(window, "varnel", {...fixed, value: Object.freeze({invoke, listen})});
  Object.defineProperty(window, "__varnel_dispatch", {...fixed, value: dispatch});
})();
