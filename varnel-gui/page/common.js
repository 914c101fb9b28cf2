// Monitor page: shows what the backend's events say and turns the user's input into backend
// commands. It talks to the backend only through `window.varnel` (invoke a named command,
// listen to a named event), which the window injects before the page's scripts run. Broker
// texts are always inserted as text nodes.
//
// The page is a few classic scripts, one per job, which index.html loads in this order: this
// one (the namespace and what every piece uses), health.js, status.js, venues.js, levels.js,
// book.js, stats.js, flow.js, tape.js, drawing.js (when what is drawn), input.js and start.js
// (the bridge and the start-up). Each adds its piece to `monitor` and keeps its state to
// itself; a piece reaches another through `monitor` when called, once all are loaded.
"use strict";

const monitor = {};

(() => {
  const isNumber = (value) => typeof value === "number" && Number.isFinite(value);

  // `digits` decimals. A value that rounds to zero is shown without a sign: toFixed turns
  // -0.001 into "-0.00".
  function decimal(value, digits) {
    const text = value.toFixed(digits);
    return text.charCodeAt(0) === 45 && Number(text) === 0 ? text.slice(1) : text;
  }

  // "--" where the backend had no value (null, also for a float that was not finite).
  function fixed(value, digits) {
    return isNumber(value) ? decimal(value, digits) : "--";
  }

  // "+" before a value shown above zero; a negative one carries its own minus, zero neither.
  function signed(value, digits) {
    const text = decimal(value, digits);
    return Number(text) > 0 ? "+" + text : text;
  }

  function exchangeName(name) {
    return name ? name : "L1";
  }

  function textCell(text, className) {
    const td = document.createElement("td");
    if (className) td.className = className;
    td.textContent = text;
    return td;
  }

  // Writes a text only when it differs: writing the same text again still replaces the node,
  // and WebKit then lays out and repaints it.
  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  function setClass(element, className) {
    if (element.className !== className) element.className = className;
  }

  monitor.now = () => performance.now();
  monitor.format = { isNumber, decimal, fixed, signed, exchangeName };
  monitor.dom = { textCell, setText, setClass };
})();
