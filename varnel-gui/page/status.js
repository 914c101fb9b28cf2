// The connection as the page sees it: the status line, its dot and the connect button, the
// feed's health with its countdown, the dimming of data that is not current, and the company
// line (its venues: venues.js). Only status events, the start-up read and the connect and
// disconnect calls change it.
"use strict";

monitor.status = (() => {
  const { setText, setClass } = monitor.dom;
  const feed = monitor.health;

  const connectBtn = document.getElementById("connect-btn");
  const statusDot = document.getElementById("status-dot");
  const statusText = document.getElementById("status-text");
  const companyName = document.getElementById("company-name");
  // Dimmed while their stream is not live.
  const DEPTH_MARKED = ["book-body", "tob-body", "stats-bar", "footer"].map((id) => document.getElementById(id));
  const TAPE_MARKED = [document.getElementById("tas-body")];

  // The page's view of the connection; only status events and the start-up read set it.
  let connected = false;
  // Symbol of the current connection, as the last status said.
  let connectedSymbol = null;
  // The feed's health as last heard (see health.js), or null before any.
  let health = null;
  // The newest connect call still waiting for its reply: { cancelled }. An older
  // call's reply finds another object here and leaves the status alone.
  let pendingConnect = null;
  // A connect was asked for and no status has answered it yet: what is on screen belongs to
  // the connection being replaced. Only a status ends it (the backend sends one before its
  // reply), or the connect's own failure.
  let awaitingStatus = false;
  // The newest connect call failed by itself: a later "not connected" status
  // (which says nothing new) keeps its error in view.
  let connectFailed = false;
  // Why the recording (--record) stopped, as the backend said it, or null while it records or
  // when there is none. Once set it stays in the status line: nothing later undoes it.
  let recordingError = null;
  // Why the window could not be kept on top, until a later request succeeds; null otherwise.
  let keepAboveError = null;
  // The status line's own text, without the recording's failure, and whether it is an error.
  let statusLine = "";
  let statusError = false;
  // The status line shows the health's reason, whose countdown moves with the clock.
  let statusCounts = false;
  let countdownTimer = 0;
  // The marks as last drawn; null before the first.
  let depthMarked = null;
  let tapeMarked = null;

  // Every status text goes through here, so a failed recording stays in view whatever the
  // connection does next. An error is drawn in the ask colour; the whole text is the tooltip,
  // as the toolbar may cut it.
  function setStatus(text, error = false, counts = false) {
    statusLine = text;
    statusError = error;
    statusCounts = counts;
    let shown = text;
    for (const note of [recordingError, keepAboveError]) if (note !== null) shown += " \u00b7 " + note;
    setText(statusText, shown);
    if (statusText.title !== shown) statusText.title = shown;
    statusText.classList.toggle("error", error || recordingError !== null || keepAboveError !== null);
    if (counts) scheduleCountdown();
  }

  function onRecordingFailed(payload) {
    if (payload === null || typeof payload !== "object" || typeof payload.message !== "string") return;
    recordingError = payload.message;
    setStatus(statusLine === "" ? statusText.textContent : statusLine, statusError, statusCounts);
  }

  // A set_always_on_top call was answered: `failure` is its error, null on success.
  function keepAboveEnded(failure) {
    const next = failure === null ? null : monitor.bridge.errorText(failure);
    if (next === keepAboveError) return;
    keepAboveError = next;
    setStatus(statusLine === "" ? statusText.textContent : statusLine, statusError, statusCounts);
  }

  const degraded = () => feed.degraded(health);

  // Wakes when the seconds shown would change.
  function scheduleCountdown() {
    if (countdownTimer !== 0 || health === null || health.next_try_ms <= 0) return;
    const left = feed.msLeft(health);
    if (left <= 0) return;
    const step = left % 1000;
    countdownTimer = setTimeout(onCountdown, step > 0 ? step : 1000);
  }

  function onCountdown() {
    countdownTimer = 0;
    if (statusCounts && connected && degraded()) showConnected();
  }

  // A connect call is waiting and the user has not asked to stop it.
  function cancellable() {
    return pendingConnect !== null && !pendingConnect.cancelled;
  }

  function showButton() {
    if (connected) {
      setText(connectBtn, "Disconnect");
      setClass(connectBtn, "connected");
    } else if (cancellable()) {
      // A connect that hangs can be stopped from here.
      setText(connectBtn, "Disconnect");
      setClass(connectBtn, "connecting");
    } else {
      setText(connectBtn, "Connect");
      setClass(connectBtn, "");
    }
  }

  function showConnected() {
    const name = connectedSymbol ? connectedSymbol : "Connected";
    setClass(statusDot, degraded() ? "stale" : "connected");
    // The reason is the broker's text: set as text only.
    if (degraded()) setStatus(name + " \u00b7 " + feed.reason(health), feed.streamRefused(health), true);
    else setStatus(name);
    showButton();
  }

  // "Disconnected", with the reason when the feed stopped by itself (a restart that failed, an
  // auto-connect that could not reach TWS), which is an error. A disconnect asked for says
  // "disconnected" itself.
  function showDisconnected() {
    if (health !== null && health.state === "stopped" && health.reason !== "" && health.reason !== "disconnected") {
      setStatus("Disconnected \u00b7 " + health.reason, true);
    } else {
      setStatus("Disconnected");
    }
  }

  // A stream's data on screen is current: connected, not being replaced by a connect, and the
  // stream live (by its own state when the backend gives one, else by the whole's; a backend
  // without health at all is taken as live).
  function streamLive(which) {
    if (!connected || awaitingStatus || connectFailed) return false;
    if (health === null) return true;
    const own = health[which];
    return (own !== null ? own.state : health.state) === "live";
  }

  // Dims what is not current and undims it once its stream is live again; nothing is cleared.
  function showMarks() {
    const depth = !streamLive("depth");
    const tape = !streamLive("trades");
    if (depth !== depthMarked) {
      depthMarked = depth;
      for (const element of DEPTH_MARKED) element.classList.toggle("stale", depth);
      monitor.drawing.bookMarked(depth);
    }
    if (tape !== tapeMarked) {
      tapeMarked = tape;
      for (const element of TAPE_MARKED) element.classList.toggle("stale", tape);
    }
  }

  function onConnectionStatus(status) {
    // What came before the status is drawn with it, not after.
    if (status.connected === true) monitor.drawing.flush();
    else monitor.drawing.flushStopped();
    const wasConnected = connected;
    connected = status.connected === true;
    awaitingStatus = false;
    if (connected) {
      // The backend says so once a connection started: its figures start from nothing.
      monitor.flow.newConnection();
      connectedSymbol = status.symbol;
      connectFailed = false;
      showConnected();
      monitor.input.connectionUp();
    } else {
      setClass(statusDot, "disconnected");
      if (cancellable()) setStatus("Connecting\u2026");
      else if (wasConnected || !connectFailed) showDisconnected();
      showButton();
    }
    connectBtn.disabled = false;
    showMarks();
  }

  function onFeedHealth(payload) {
    const next = feed.from(payload);
    if (next === null) return;
    health = next;
    if (countdownTimer !== 0) clearTimeout(countdownTimer);
    countdownTimer = 0;
    showMarks();
    if (!connected) {
      // Nobody waits for a reply that would say why (the start-up's own connect).
      if (health.state === "stopped" && pendingConnect === null) showDisconnected();
      return;
    }
    if (health.state === "live" || degraded()) {
      showConnected();
    } else {
      // "connecting" or "stopped" while connected: the status text belongs to the
      // connect in progress or the coming status event.
      setClass(statusDot, "connected");
    }
  }

  function companyText(info) {
    const industry = info.industry || "";
    const category = info.category || "";
    let text = info.long_name || "";
    if (industry !== "" || category !== "") text += " | " + industry + " / " + category;
    return text;
  }

  function onCompanyInfo(info) {
    setText(companyName, companyText(info));
  }

  // The start-up read of the backend's state.
  function showState(state) {
    // Absent from an older backend: the page then shows the connection as live.
    health = feed.from(state.health);
    if (typeof state.recording_error === "string") recordingError = state.recording_error;
    if (state.connected) {
      connected = true;
      connectedSymbol = state.symbol;
      showConnected();
    } else showDisconnected();
    if (state.company_info) onCompanyInfo(state.company_info);
    // Absent from an older backend, as null.
    if (state.venues !== undefined) monitor.venues.show(state.venues);
  }

  // A connect call starts; returns the attempt, which connectEnded takes back.
  function connecting() {
    const attempt = { cancelled: false };
    pendingConnect = attempt;
    // Whatever TWS says of the new connection's venues comes after this, before or after its
    // status.
    monitor.venues.clear();
    connectFailed = false;
    awaitingStatus = true;
    setStatus("Connecting\u2026");
    showButton();
    connectBtn.disabled = false;
    return attempt;
  }

  // The connect call of `attempt` was answered: `failure` is its error, null on success.
  function connectEnded(attempt, failure) {
    // A newer connect owns the status now.
    if (pendingConnect !== attempt) return;
    pendingConnect = null;
    showButton();
    if (failure === null) {
      // The reply may come after the events it follows (a stream refused at once): a status
      // that said "not connected" meanwhile was held back as "Connecting…".
      if (!connected) showDisconnected();
      showMarks();
      return;
    }
    if (attempt.cancelled) {
      // The user stopped it: not an error. The status event says the same.
      if (!connected) setStatus("Disconnected");
      showMarks();
      return;
    }
    // The backend stopped the previous connection before it tried: nothing shown is current.
    connectFailed = true;
    awaitingStatus = false;
    setStatus("Error: " + monitor.bridge.errorText(failure), true);
    connectBtn.disabled = false;
    showMarks();
  }

  // A disconnect call starts; while a connect is waiting, it is how the backend is told to
  // drop it.
  function disconnecting() {
    if (pendingConnect !== null) pendingConnect.cancelled = true;
    connectBtn.disabled = true;
  }

  function disconnectFailed(err) {
    setStatus("Error: " + monitor.bridge.errorText(err), true);
  }

  // The disconnect call was answered, either way.
  function disconnectEnded() {
    connectBtn.disabled = false;
    showButton();
  }

  return {
    get connected() {
      return connected;
    },
    cancellable,
    showMarks,
    showState,
    connecting,
    connectEnded,
    disconnecting,
    disconnectFailed,
    disconnectEnded,
    onConnectionStatus,
    onFeedHealth,
    onCompanyInfo,
    onRecordingFailed,
    keepAboveEnded,
  };
})();
