// What the user does: connect and disconnect (the button, Enter in the symbol), the depth (the
// slider, + and -), keeping the window on top, closing it (Ctrl+W), and where the keys go.
"use strict";

monitor.input = (() => {
  const symbolInput = document.getElementById("symbol-input");
  const connectBtn = document.getElementById("connect-btn");
  const depthSlider = document.getElementById("depth-slider");
  const depthValue = document.getElementById("depth-value");
  const aotCheckbox = document.getElementById("aot-checkbox");

  // The page gave the symbol input the focus itself at start-up (nothing was connected) and the
  // user has not touched it since: a connection that comes up gives the keys back to the depth.
  let focusedByPage = false;
  // set_always_on_top requests sent, so that only the newest one's answer sets the box.
  let keepAboveRequests = 0;

  const invoke = (name, args) => monitor.bridge.invoke(name, args);
  const send = (name, args) => monitor.bridge.send(name, args);

  async function handleConnect() {
    const status = monitor.status;
    const symbol = symbolInput.value.trim().toUpperCase();
    if (symbol === "") return;
    symbolInput.value = symbol;
    const attempt = status.connecting();
    monitor.tape.clear();
    monitor.drawing.newConnection();
    monitor.stats.reset();
    status.showMarks();
    let failure = null;
    try {
      await invoke("connect", { symbol });
      // On success the backend's "connection-status" event updates the status.
    } catch (err) {
      failure = err;
    }
    status.connectEnded(attempt, failure);
  }

  async function handleDisconnect() {
    const status = monitor.status;
    status.disconnecting();
    try {
      await invoke("disconnect");
    } catch (err) {
      status.disconnectFailed(err);
    } finally {
      status.disconnectEnded();
    }
  }

  function setDepth(depth) {
    send("set_depth", { depth });
  }

  function adjustDepth(delta) {
    const current = parseInt(depthSlider.value, 10);
    const max = parseInt(depthSlider.max, 10);
    const next = Math.min(Math.max(current + delta, 1), max);
    if (next === current) return;
    depthSlider.value = String(next);
    depthValue.textContent = String(next);
    setDepth(next);
  }

  function onKeyDown(event) {
    // Typing a symbol must not change the depth or close the window.
    if (document.activeElement === symbolInput) return;
    if (event.key === "+" || event.key === "=") {
      adjustDepth(1);
    } else if (event.key === "-") {
      adjustDepth(-1);
    } else if (event.ctrlKey && event.key === "w") {
      event.preventDefault();
      send("close_window");
    } else if (event.key === "/" && !event.ctrlKey && !event.altKey && !event.metaKey) {
      // To the symbol, without typing the slash; its text selected, so typing replaces it.
      event.preventDefault();
      symbolInput.focus();
      symbolInput.select();
    }
  }

  for (const name of ["keydown", "mousedown", "blur"]) {
    symbolInput.addEventListener(name, () => {
      focusedByPage = false;
    });
  }

  symbolInput.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      handleConnect();
      // The keys act on the depth again.
      symbolInput.blur();
    } else if (event.key === "Escape") {
      symbolInput.blur();
    }
  });

  connectBtn.addEventListener("click", () => {
    if (monitor.status.connected || monitor.status.cancellable()) handleDisconnect();
    else handleConnect();
  });

  depthSlider.addEventListener("input", () => {
    const depth = parseInt(depthSlider.value, 10);
    depthValue.textContent = String(depth);
    setDepth(depth);
  });

  aotCheckbox.addEventListener("change", async () => {
    const enabled = aotCheckbox.checked;
    const request = ++keepAboveRequests;
    let failure = null;
    try {
      await invoke("set_always_on_top", { enabled });
    } catch (err) {
      failure = err;
    }
    // A newer request decides the box.
    if (request !== keepAboveRequests) return;
    // Refused (a Wayland display): the box shows what the window does.
    if (failure !== null) aotCheckbox.checked = !enabled;
    monitor.status.keepAboveEnded(failure);
  });

  document.addEventListener("keydown", onKeyDown);

  // The start-up read of the backend's state: its symbol and depth.
  function showState(state) {
    if (state.symbol) symbolInput.value = state.symbol;
    // The slider keeps itself within its range; the label shows the depth as received.
    depthSlider.value = String(state.depth);
    depthValue.textContent = String(state.depth);
  }

  // Nothing is connected at start-up: the keys go to the symbol.
  function focusSymbol() {
    symbolInput.focus();
    focusedByPage = true;
  }

  // A connection came up: the keys go back to the depth if the page had sent them to the symbol.
  function connectionUp() {
    if (focusedByPage && document.activeElement === symbolInput) symbolInput.blur();
    focusedByPage = false;
  }

  return { showState, focusSymbol, connectionUp };
})();
