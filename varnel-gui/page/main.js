// Monitor page: shows what the backend's events say and turns the user's input
// into backend commands. It talks to the backend only through `window.varnel`
// (invoke a named command, listen to a named event), which the window injects
// before this script runs. Broker texts are always inserted as text nodes.
"use strict";

const MAX_TAS_ROWS = 200;

// The page's view of the connection; only status events and the start-up read set it.
let connected = false;
// Symbol of the current connection, as the last status said.
let connectedSymbol = null;
// The feed's health as last heard ({state, reason, since_utc}), or null before any.
let health = null;
// The newest connect call still waiting for its reply: { cancelled }. An older
// call's reply finds another object here and leaves the status alone.
let pendingConnect = null;
// The newest connect call failed by itself: a later "not connected" status
// (which says nothing new) keeps its error in view.
let connectFailed = false;
// Whether the book, top of book and footer are marked as not current.
let staleMarked = false;
// Price of the newest trade received, for colouring the next one.
let lastTradePrice = null;
// Why the recording (--record) stopped, as the backend said it, or null while it records or
// when there is none. Once set it stays in the status line: nothing later undoes it.
let recordingError = null;
// The status line's own text, without the recording's failure.
let statusLine = "";

const bridge = window.varnel || null;

const symbolInput = document.getElementById("symbol-input");
const connectBtn = document.getElementById("connect-btn");
const statusDot = document.getElementById("status-dot");
const statusText = document.getElementById("status-text");
const depthSlider = document.getElementById("depth-slider");
const depthValue = document.getElementById("depth-value");
const aotCheckbox = document.getElementById("aot-checkbox");
const companyInfo = document.getElementById("company-info");
const statPressure = document.getElementById("stat-pressure");
const statZscore = document.getElementById("stat-zscore");
const statDelta = document.getElementById("stat-delta");
const statTicks = document.getElementById("stat-ticks");
const tobBid = document.getElementById("tob-bid");
const tobAsk = document.getElementById("tob-ask");
const tobSpread = document.getElementById("tob-spread");
const bookBody = document.getElementById("book-body");
const tobBody = document.getElementById("tob-body");
const footer = document.getElementById("footer");
const tasBody = document.getElementById("tas-body");
const spreadDisplay = document.getElementById("spread-display");
const updateCount = document.getElementById("update-count");

// ---- bridge ----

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

// ---- formatting ----

function fixed(value, digits) {
  return value === null || value === undefined ? "--" : value.toFixed(digits);
}

function signed(value, digits) {
  return (value >= 0 ? "+" : "") + value.toFixed(digits);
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

// ---- connection status, feed health and company line ----

// Every status text goes through here, so a failed recording stays in view whatever the
// connection does next.
function setStatus(text) {
  statusLine = text;
  statusText.textContent = recordingError === null ? text : text + " \u00b7 " + recordingError;
}

function onRecordingFailed(payload) {
  if (payload === null || typeof payload !== "object" || typeof payload.message !== "string") return;
  recordingError = payload.message;
  setStatus(statusLine === "" ? statusText.textContent : statusLine);
}

// The feed is up but its data is late or being re-requested.
function degraded() {
  return health !== null && (health.state === "stale" || health.state === "recovering");
}

// A connect call is waiting and the user has not asked to stop it.
function cancellable() {
  return pendingConnect !== null && !pendingConnect.cancelled;
}

function showButton() {
  if (connected) {
    connectBtn.textContent = "Disconnect";
    connectBtn.className = "connected";
  } else if (cancellable()) {
    // A connect that hangs can be stopped from here.
    connectBtn.textContent = "Disconnect";
    connectBtn.className = "connecting";
  } else {
    connectBtn.textContent = "Connect";
    connectBtn.className = "";
  }
}

function showConnected() {
  const name = connectedSymbol ? connectedSymbol : "Connected";
  statusDot.className = degraded() ? "stale" : "connected";
  // The reason is the broker's text: set as text only.
  setStatus(degraded() ? name + " \u00b7 " + (health.reason || health.state) : name);
  showButton();
}

function setStaleMarks(on) {
  staleMarked = on;
  for (const element of [bookBody, tobBody, footer]) element.classList.toggle("stale", on);
}

function onConnectionStatus(status) {
  // Trades and the footer that came before the status are drawn with it, not after.
  flushTrades();
  flushFooter();
  const wasConnected = connected;
  connected = status.connected === true;
  if (connected) {
    connectedSymbol = status.symbol;
    connectFailed = false;
    // A new connection starts unmarked; a repeated status during a recovery keeps the marks.
    if (!degraded()) setStaleMarks(false);
    showConnected();
  } else {
    statusDot.className = "disconnected";
    if (cancellable()) setStatus("Connecting\u2026");
    else if (wasConnected || !connectFailed) setStatus(disconnectedText());
    showButton();
  }
  connectBtn.disabled = false;
}

// "Disconnected", with the reason when the feed stopped by itself (a restart that
// failed, an auto-connect that could not reach TWS).
function disconnectedText() {
  if (health !== null && health.state === "stopped" && health.reason !== "") {
    return "Disconnected \u00b7 " + health.reason;
  }
  return "Disconnected";
}

// Health is not a payload the page trusts for its shape: anything but an object
// with a string state is ignored.
function healthFrom(value) {
  if (value === null || typeof value !== "object" || typeof value.state !== "string") return null;
  return {
    state: value.state,
    reason: typeof value.reason === "string" ? value.reason : "",
    since_utc: typeof value.since_utc === "string" ? value.since_utc : "",
  };
}

function onFeedHealth(payload) {
  const next = healthFrom(payload);
  if (next === null) return;
  health = next;
  // Marks go only with the first frame after the feed is live again (onDepthUpdate).
  if (degraded()) setStaleMarks(true);
  if (!connected) {
    // Nobody waits for a reply that would say why (the start-up's own connect).
    if (health.state === "stopped" && pendingConnect === null) {
      setStatus(disconnectedText());
    }
    return;
  }
  if (health.state === "live" || degraded()) {
    showConnected();
  } else {
    // "connecting" or "stopped" while connected: the status text belongs to the
    // connect in progress or the coming status event.
    statusDot.className = "connected";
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
  companyInfo.textContent = companyText(info);
}

// ---- book, top of book, footer, statistics ----

// The book's rows as last written, index for index with book-body's rows: { tr, cells,
// texts, band }. The page is the only writer of book-body, so comparing with these is
// comparing with the screen, without reading the DOM back.
const bookRows = [];

// Cell classes of a book row, by column; they depend on the column only.
const BOOK_CELL_CLASSES = ["bid-size", "", "bid-price", "", "ask-price", "", "ask-size"];
const BOOK_SEPARATOR = "\u2502";

function newBookRow() {
  const tr = document.createElement("tr");
  const cells = [];
  for (let c = 0; c < BOOK_CELL_CLASSES.length; c++) {
    const td = textCell(c === 3 ? BOOK_SEPARATOR : "", BOOK_CELL_CLASSES[c]);
    cells.push(td);
    tr.append(td);
  }
  const texts = ["", "", "", BOOK_SEPARATOR, "", "", ""];
  return { tr, cells, texts, band: "" };
}

// Writes a cell's text only when it differs. An empty text leaves the cell without a
// text node, as a freshly built cell would be.
function setBookCell(row, c, text) {
  if (row.texts[c] === text) return;
  row.texts[c] = text;
  const td = row.cells[c];
  if (text !== "" && td.firstChild !== null) td.firstChild.data = text;
  else td.textContent = text;
}

// If anything else replaced book-body's rows (a test, a probe), start from empty rather
// than write into rows no longer shown.
function bookRowsCurrent() {
  const n = bookRows.length;
  return (
    bookBody.childNodes.length === n &&
    (n === 0 || (bookBody.firstChild === bookRows[0].tr && bookBody.lastChild === bookRows[n - 1].tr))
  );
}

// One level can take several sub-rows (one per exchange pair on the longer side); all
// of them share the level's band, and only the first shows prices. Rows on screen are
// kept and only what differs is written; rows are added or removed at the end only. The
// whole frame is written within one event handler, so no half-drawn frame is painted.
function renderBook(bids, asks) {
  if (!bookRowsCurrent()) {
    bookRows.length = 0;
    bookBody.replaceChildren();
  }
  const added = document.createDocumentFragment();
  const levels = Math.max(bids.length, asks.length);
  let r = 0;
  for (let i = 0; i < levels; i++) {
    const bid = bids[i];
    const ask = asks[i];
    const bidPairs = bid ? bid.exchanges : [];
    const askPairs = ask ? ask.exchanges : [];
    const subRows = Math.max(bidPairs.length, askPairs.length, 1);
    const band = i % 2 === 0 ? "level-even" : "level-odd";
    for (let s = 0; s < subRows; s++, r++) {
      const b = bidPairs[s];
      const a = askPairs[s];
      let row = bookRows[r];
      if (row === undefined) {
        row = newBookRow();
        bookRows.push(row);
        added.append(row.tr);
      }
      if (row.band !== band) {
        row.band = band;
        row.tr.className = band;
      }
      setBookCell(row, 0, b ? String(b[1]) : "");
      setBookCell(row, 1, b ? exchangeName(b[0]) : "");
      setBookCell(row, 2, s === 0 && bid ? fixed(bid.price, 4) : "");
      setBookCell(row, 4, s === 0 && ask ? fixed(ask.price, 4) : "");
      setBookCell(row, 5, a ? exchangeName(a[0]) : "");
      setBookCell(row, 6, a ? String(a[1]) : "");
    }
  }
  if (added.firstChild !== null) bookBody.append(added);
  while (bookRows.length > r) bookRows.pop().tr.remove();
}

// Writes a text only when it differs: writing the same text again still replaces the node,
// and WebKit then lays out and repaints it.
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function setStat(element, text, trend) {
  setText(element, text);
  const className = trend ? "stat-value " + trend : "stat-value";
  if (element.className !== className) element.className = className;
}

function trendClass(value, bullAbove, bearBelow) {
  if (value > bullAbove) return "stat-bull";
  if (value < bearBelow) return "stat-bear";
  return null;
}

function resetStats() {
  for (const element of [statPressure, statZscore, statDelta, statTicks]) setStat(element, "--", null);
}

function updateStats(payload) {
  const pressure = payload.pressure;
  setStat(statPressure, pressure.toFixed(2), trendClass(pressure, 1.05, 0.95));

  const z = payload.pressure_z;
  if (z === null || z === undefined) setStat(statZscore, "--", null);
  else setStat(statZscore, signed(z, 2), trendClass(z, 1, -1));

  const delta = payload.cumulative_delta;
  setStat(statDelta, signed(delta, 1), trendClass(delta, 0.5, -0.5));

  const up = payload.upticks;
  const down = payload.downticks;
  setStat(statTicks, "\u2191" + up + " \u2193" + down, trendClass(up - down, 2, -2));
}

// The book, the statistics and the tape each sit in a box of a fixed size, so that a change
// inside one is laid out and repainted within it. That holds for one box at a time: changes in
// two of them laid out together made WebKit lay out the whole window and repaint it, the tape
// included. Reading a size lays out what is written so far; the next box's changes then have
// a layout of their own.
function layOutNow(element) {
  void element.offsetHeight;
}

function onDepthUpdate(payload) {
  if (staleMarked && health !== null && health.state === "live") setStaleMarks(false);
  // The trades waiting for a paint join this frame's: one paint for both.
  flushTrades();
  layOutNow(tasBody);
  renderBook(payload.bids, payload.asks);
  setText(tobBid, fixed(payload.best_bid, 4));
  setText(tobAsk, fixed(payload.best_ask, 4));
  setText(tobSpread, fixed(payload.spread, 4));
  layOutNow(bookBody);
  updateStats(payload);
  queueFooter([
    "Updates: " + payload.update_count,
    payload.spread === null || payload.spread === undefined
      ? "Spread: --"
      : "Spread: $" + payload.spread.toFixed(4),
  ]);
}

// ---- paints ----

// Without its compositor WebKit paints each update into one new bitmap the size of the box
// around all of that update's changes, and the cost grows with the box. The book with its
// statistics (top left), the footer (the window's width, at its bottom) and the tape (right)
// are far apart: painted together their box is the whole window. So the footer and the tape
// each wait for a paint of their own, one after the other: a paint that draws a book frame
// draws nothing else of them, and one paint draws one of them.
// A book frame was written since the last paint began: the next paint is the book's.
let bookUnpainted = false;
let paintFrame = 0;

function requestPaint() {
  if (paintFrame === 0 && typeof window.requestAnimationFrame === "function") {
    paintFrame = window.requestAnimationFrame(onPaint);
  }
}

// Runs as a paint begins: what it writes is painted by it.
function onPaint() {
  paintFrame = 0;
  if (bookUnpainted) {
    bookUnpainted = false;
    // Trades that came with the frame join its paint, as they would have joined its handler.
    if (tapeDue) {
      layOutNow(tasBody);
      flushTrades();
    }
  } else if (pendingFooter !== null) flushFooter();
  else if (tapeDue) flushTrades();
  if (pendingFooter !== null || tapeDue) requestPaint();
}

// ---- footer ----

// The footer's texts as the newest frame gives them: [update count, spread]; null once drawn.
let pendingFooter = null;
// Draws the footer of a page that is not painted (hidden).
let footerTimer = 0;
const FOOTER_FALLBACK_MS = 100;

function queueFooter(texts) {
  pendingFooter = texts;
  bookUnpainted = true;
  requestPaint();
  if (footerTimer === 0) footerTimer = setTimeout(flushFooter, FOOTER_FALLBACK_MS);
}

function flushFooter() {
  if (footerTimer !== 0) clearTimeout(footerTimer);
  footerTimer = 0;
  if (pendingFooter === null) return;
  setText(updateCount, pendingFooter[0]);
  setText(spreadDisplay, pendingFooter[1]);
  pendingFooter = null;
}

// ---- time and sales ----

// Trades received since the tape was last drawn, oldest first, as the texts and colour of
// their rows. At most MAX_TAS_ROWS: an older one could never be shown. Colours are fixed on
// arrival, so dropping a trade here changes nothing else.
const pendingTrades = [];
// The flush waits for the next paint; the timer flushes a page that is not painted (hidden).
const TAPE_FALLBACK_MS = 250;
// The tape is drawn at most once in this time, the book's own frame period, unless a book frame
// draws it sooner: every paint costs the window's whole changed area, so a flood of trades
// must not bring a paint per delivery.
const TAPE_PERIOD_MS = 100;
// The period's timer, then the fallback's.
let tapeTimer = 0;
// The period is over: the next paint of the tape's own draws it.
let tapeDue = false;
let tapeDrawnAt = -Infinity;

// Queues a trade for the next paint, coloured by the previous trade's price.
function renderTrade(trade) {
  const price = trade.price;
  let colour = "tas-flat";
  if (lastTradePrice !== null && price > lastTradePrice) colour = "tas-up";
  else if (lastTradePrice !== null && price < lastTradePrice) colour = "tas-down";
  lastTradePrice = price;

  pendingTrades.push([trade.time || "", fixed(price, 4), String(trade.size), trade.exchange || "", colour]);
  if (pendingTrades.length > MAX_TAS_ROWS) pendingTrades.shift();
  if (tapeTimer === 0 && !tapeDue) {
    const wait = tapeDrawnAt + TAPE_PERIOD_MS - performance.now();
    if (wait > 0) tapeTimer = setTimeout(requestTapeFlush, wait);
    else requestTapeFlush();
  }
}

// A coming paint draws the tape; the timer draws it on a page that is not painted.
function requestTapeFlush() {
  tapeDue = true;
  requestPaint();
  tapeTimer = setTimeout(flushTrades, TAPE_FALLBACK_MS);
}

function cancelTapeFlush() {
  if (tapeTimer !== 0) clearTimeout(tapeTimer);
  tapeTimer = 0;
  tapeDue = false;
}

// A tape row as a freshly built one would be: its four texts, and the colour on price and size.
function writeTradeRow(tr, [time, price, size, exchange, colour]) {
  const cells = tr.cells;
  cells[0].textContent = time;
  cells[1].textContent = price;
  cells[1].className = colour;
  cells[2].textContent = size;
  cells[2].className = colour;
  cells[3].textContent = exchange;
}

function newTradeRow() {
  const tr = document.createElement("tr");
  tr.append(textCell(""), textCell(""), textCell(""), textCell(""));
  return tr;
}

// Puts the queued trades on the tape in one step, newest first, keeping at most
// MAX_TAS_ROWS rows: the rows that would be pushed out go first, so none is added only
// to be removed. A full tape's flood would make and drop a hundred rows each time; the rows
// pushed out are written anew and put at the top instead.
function flushTrades() {
  cancelTapeFlush();
  if (pendingTrades.length === 0) return;
  tapeDrawnAt = performance.now();
  const keep = MAX_TAS_ROWS - pendingTrades.length;
  const spare = [];
  while (tasBody.rows.length > keep) {
    const last = tasBody.lastElementChild;
    last.remove();
    spare.push(last);
  }
  const rows = document.createDocumentFragment();
  for (let i = pendingTrades.length - 1; i >= 0; i--) {
    const tr = spare.length > 0 ? spare.pop() : newTradeRow();
    writeTradeRow(tr, pendingTrades[i]);
    rows.append(tr);
  }
  pendingTrades.length = 0;
  tasBody.insertBefore(rows, tasBody.firstChild);
}

// A new connection's tape starts empty, its first trade flat.
function clearTape() {
  cancelTapeFlush();
  pendingTrades.length = 0;
  tapeDrawnAt = -Infinity;
  lastTradePrice = null;
  tasBody.replaceChildren();
}

// ---- user actions ----

async function handleConnect() {
  const symbol = symbolInput.value.trim().toUpperCase();
  if (symbol === "") return;
  symbolInput.value = symbol;
  const attempt = { cancelled: false };
  pendingConnect = attempt;
  connectFailed = false;
  setStatus("Connecting\u2026");
  showButton();
  connectBtn.disabled = false;
  clearTape();
  resetStats();
  let failure = null;
  try {
    await invoke("connect", { symbol });
    // On success the backend's "connection-status" event updates the status.
  } catch (err) {
    failure = err;
  }
  // A newer connect owns the status now.
  if (pendingConnect !== attempt) return;
  pendingConnect = null;
  showButton();
  if (failure === null) {
    // The reply may come after the events it follows (a stream refused at once): a status
    // that said "not connected" meanwhile was held back as "Connecting…".
    if (!connected) setStatus(disconnectedText());
    return;
  }
  if (attempt.cancelled) {
    // The user stopped it: not an error. The status event says the same.
    if (!connected) setStatus("Disconnected");
    return;
  }
  connectFailed = true;
  setStatus("Error: " + errorText(failure));
  connectBtn.disabled = false;
}

async function handleDisconnect() {
  // While a connect is waiting, "disconnect" is how the backend is told to drop it.
  if (pendingConnect !== null) pendingConnect.cancelled = true;
  connectBtn.disabled = true;
  try {
    await invoke("disconnect");
  } catch (err) {
    setStatus("Error: " + errorText(err));
  } finally {
    connectBtn.disabled = false;
    showButton();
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
  }
}

symbolInput.addEventListener("keydown", (event) => {
  if (event.key === "Enter") handleConnect();
});

connectBtn.addEventListener("click", () => {
  if (connected || cancellable()) handleDisconnect();
  else handleConnect();
});

depthSlider.addEventListener("input", () => {
  const depth = parseInt(depthSlider.value, 10);
  depthValue.textContent = String(depth);
  setDepth(depth);
});

aotCheckbox.addEventListener("change", () => {
  send("set_always_on_top", { enabled: aotCheckbox.checked });
});

document.addEventListener("keydown", onKeyDown);

// ---- start-up ----

async function init() {
  try {
    const state = await invoke("get_state");
    if (state.symbol) symbolInput.value = state.symbol;
    // The slider keeps itself within its range; the label shows the depth as received.
    depthSlider.value = String(state.depth);
    depthValue.textContent = String(state.depth);
    // Absent from an older backend: the page then shows the connection as live.
    health = healthFrom(state.health);
    if (typeof state.recording_error === "string") recordingError = state.recording_error;
    if (state.connected) {
      connected = true;
      connectedSymbol = state.symbol;
      if (degraded()) setStaleMarks(true);
      showConnected();
    }
    else setStatus(disconnectedText());
    if (state.company_info) onCompanyInfo(state.company_info);
  } catch (err) {
    console.error("init failed:", err);
  } finally {
    if (!connected) symbolInput.focus();
  }
}

if (bridge) {
  bridge.listen("depth-update", (event) => onDepthUpdate(event.payload));
  bridge.listen("connection-status", (event) => onConnectionStatus(event.payload));
  bridge.listen("company-info", (event) => onCompanyInfo(event.payload));
  bridge.listen("trade-update", (event) => renderTrade(event.payload));
  bridge.listen("feed-health", (event) => onFeedHealth(event.payload));
  bridge.listen("recording-failed", (event) => onRecordingFailed(event.payload));
}

init();
