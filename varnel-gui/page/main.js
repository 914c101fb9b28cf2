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
// The feed's health as last heard (see healthFrom), or null before any.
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
// Price of the newest trade received, for colouring the next one.
let lastTradePrice = null;
// Why the recording (--record) stopped, as the backend said it, or null while it records or
// when there is none. Once set it stays in the status line: nothing later undoes it.
let recordingError = null;
// The status line's own text, without the recording's failure, and whether it is an error.
let statusLine = "";
let statusError = false;
// The status line shows the health's reason, whose countdown moves with the clock.
let statusCounts = false;
// The page gave the symbol input the focus itself at start-up (nothing was connected) and the
// user has not touched it since: a connection that comes up gives the keys back to the depth.
let focusedByPage = false;

const bridge = window.varnel || null;

const symbolInput = document.getElementById("symbol-input");
const connectBtn = document.getElementById("connect-btn");
const statusDot = document.getElementById("status-dot");
const statusText = document.getElementById("status-text");
const depthSlider = document.getElementById("depth-slider");
const depthValue = document.getElementById("depth-value");
const aotCheckbox = document.getElementById("aot-checkbox");
const companyInfo = document.getElementById("company-info");
const statsBar = document.getElementById("stats-bar");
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
const bookAge = document.getElementById("book-age");
const updateCount = document.getElementById("update-count");

const now = () => performance.now();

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

// ---- connection status, feed health and company line ----

// Every status text goes through here, so a failed recording stays in view whatever the
// connection does next. An error is drawn in the ask colour; the whole text is the tooltip,
// as the toolbar may cut it.
function setStatus(text, error = false, counts = false) {
  statusLine = text;
  statusError = error;
  statusCounts = counts;
  const shown = recordingError === null ? text : text + " \u00b7 " + recordingError;
  setText(statusText, shown);
  if (statusText.title !== shown) statusText.title = shown;
  statusText.classList.toggle("error", error || recordingError !== null);
  if (counts) scheduleCountdown();
}

function onRecordingFailed(payload) {
  if (payload === null || typeof payload !== "object" || typeof payload.message !== "string") return;
  recordingError = payload.message;
  setStatus(statusLine === "" ? statusText.textContent : statusLine, statusError, statusCounts);
}

// The feed is up but its data is late or being re-requested.
function degraded() {
  return health !== null && (health.state === "stale" || health.state === "recovering");
}

// TWS refused one of the streams for good: the whole stays "stale", its reason says which.
function streamRefused() {
  return health !== null && [health.depth, health.trades].some((s) => s !== null && s.state === "stopped");
}

// The health's reason with its countdown ("reconnecting in 4 s", "tape resumes in 12 s") as
// it stands now: whole seconds left until next_try_ms after the health arrived, rounded up.
function healthReason() {
  const reason = health.reason || health.state;
  if (health.next_try_ms <= 0) return reason;
  return reason.replace(/\bin \d+ s\b/, "in " + secondsLeft() + " s");
}

function msLeft() {
  return health.arrived + health.next_try_ms - now();
}

function secondsLeft() {
  return Math.max(0, Math.ceil(msLeft() / 1000));
}

let countdownTimer = 0;

// Wakes when the seconds shown would change.
function scheduleCountdown() {
  if (countdownTimer !== 0 || health === null || health.next_try_ms <= 0) return;
  const left = msLeft();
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
  if (degraded()) setStatus(name + " \u00b7 " + healthReason(), streamRefused(), true);
  else setStatus(name);
  showButton();
}

// ---- what is current ----

// A stream's data on screen is current: connected, not being replaced by a connect, and the
// stream live (by its own state when the backend gives one, else by the whole's; a backend
// without health at all is taken as live).
function streamLive(which) {
  if (!connected || awaitingStatus || connectFailed) return false;
  if (health === null) return true;
  const own = health[which];
  return (own !== null ? own.state : health.state) === "live";
}

const DEPTH_MARKED = [bookBody, tobBody, statsBar, footer];
const TAPE_MARKED = [tasBody];
// As last drawn; null before the first.
let depthMarked = null;
let tapeMarked = null;

// Dims what is not current and undims it once its stream is live again; nothing is cleared.
function showMarks() {
  const depth = !streamLive("depth");
  const tape = !streamLive("trades");
  if (depth !== depthMarked) {
    // The book is current from here: its age counts from now, not from its last frame.
    if (!depth) bookCurrentSince = now();
    depthMarked = depth;
    for (const element of DEPTH_MARKED) element.classList.toggle("stale", depth);
    // The age says nothing of a stream that is not live: it goes with the marks.
    if (depth && ageShown !== "") {
      setText(bookAge, "");
      ageShown = "";
    }
    scheduleAge();
  }
  if (tape !== tapeMarked) {
    tapeMarked = tape;
    for (const element of TAPE_MARKED) element.classList.toggle("stale", tape);
  }
}

function onConnectionStatus(status) {
  // What came before the status is drawn with it, not after.
  flushDraw();
  const wasConnected = connected;
  connected = status.connected === true;
  awaitingStatus = false;
  if (connected) {
    connectedSymbol = status.symbol;
    connectFailed = false;
    showConnected();
    if (focusedByPage && document.activeElement === symbolInput) symbolInput.blur();
    focusedByPage = false;
  } else {
    setClass(statusDot, "disconnected");
    if (cancellable()) setStatus("Connecting\u2026");
    else if (wasConnected || !connectFailed) showDisconnected();
    showButton();
  }
  connectBtn.disabled = false;
  showMarks();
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

// Health is not a payload the page trusts for its shape: anything but an object with a string
// state is ignored. "depth", "trades" and "next_try_ms" are absent from an older backend.
function healthFrom(value) {
  if (value === null || typeof value !== "object" || typeof value.state !== "string") return null;
  const stream = (s) =>
    s !== null && typeof s === "object" && typeof s.state === "string"
      ? { state: s.state, reason: typeof s.reason === "string" ? s.reason : "" }
      : null;
  return {
    state: value.state,
    reason: typeof value.reason === "string" ? value.reason : "",
    since_utc: typeof value.since_utc === "string" ? value.since_utc : "",
    depth: stream(value.depth),
    trades: stream(value.trades),
    next_try_ms: isNumber(value.next_try_ms) && value.next_try_ms > 0 ? value.next_try_ms : 0,
    // The countdown runs from when the page heard it.
    arrived: now(),
  };
}

function onFeedHealth(payload) {
  const next = healthFrom(payload);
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
  setText(companyInfo, companyText(info));
}

// ---- book, top of book, statistics ----

// The book's rows as last written, index for index with book-body's rows: { tr, cells,
// texts, cls }. The page is the only writer of book-body, so comparing with these is
// comparing with the screen, without reading the DOM back.
const bookRows = [];

// Cell classes of a book row, by column; they depend on the column only.
const BOOK_CELL_CLASSES = ["bid-size", "", "bid-price", "", "ask-price", "", "ask-size"];
const BOOK_SEPARATOR = "\u2502";
// A row added or removed changes the book's height, and WebKit then repaints the whole book
// (measured: a row appended and removed 10 times a second cost as much as five times the
// text it holds, and three times that once the book scrolls). So rows no longer needed stay,
// hidden (class "spare"), below the last level; they go only when more than SPARE_ROWS are
// left over, and rows are added a few at a time.
const SPARE_ROWS = 12;
const ROWS_ADDED_AHEAD = 4;

function newBookRow() {
  const tr = document.createElement("tr");
  tr.className = "spare";
  const cells = [];
  for (let c = 0; c < BOOK_CELL_CLASSES.length; c++) {
    const td = textCell(c === 3 ? BOOK_SEPARATOR : "", BOOK_CELL_CLASSES[c]);
    cells.push(td);
    tr.append(td);
  }
  const texts = ["", "", "", BOOK_SEPARATOR, "", "", ""];
  return { tr, cells, texts, cls: "spare" };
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

function setRowClass(row, cls) {
  if (row.cls === cls) return;
  row.cls = cls;
  row.tr.className = cls;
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

// Makes sure `count` rows exist, adding a few more than asked at once.
function growBook(count) {
  if (bookRows.length >= count) return;
  const added = document.createDocumentFragment();
  while (bookRows.length < count + ROWS_ADDED_AHEAD) {
    const row = newBookRow();
    bookRows.push(row);
    added.append(row.tr);
  }
  bookBody.append(added);
}

function subRowCount(bids, asks) {
  let count = 0;
  const levels = Math.max(bids.length, asks.length);
  for (let i = 0; i < levels; i++) {
    const b = bids[i] ? bids[i].exchanges.length : 0;
    const a = asks[i] ? asks[i].exchanges.length : 0;
    count += Math.max(b, a, 1);
  }
  return count;
}

// One level can take several sub-rows (one per exchange pair on the longer side); all
// of them share the level's band, and only the first shows prices. Rows on screen are
// kept and only what differs is written; rows are added or hidden at the end only.
function renderBook(bids, asks) {
  if (!bookRowsCurrent()) {
    bookRows.length = 0;
    bookBody.replaceChildren();
  }
  growBook(subRowCount(bids, asks));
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
      const row = bookRows[r];
      setRowClass(row, band);
      setBookCell(row, 0, b ? String(b[1]) : "");
      setBookCell(row, 1, b ? exchangeName(b[0]) : "");
      setBookCell(row, 2, s === 0 && bid ? fixed(bid.price, 4) : "");
      setBookCell(row, 4, s === 0 && ask ? fixed(ask.price, 4) : "");
      setBookCell(row, 5, a ? exchangeName(a[0]) : "");
      setBookCell(row, 6, a ? String(a[1]) : "");
    }
  }
  // Hidden, their texts kept: shown again, they write only what differs.
  for (let k = r; k < bookRows.length; k++) setRowClass(bookRows[k], "spare");
  if (bookRows.length - r > SPARE_ROWS) {
    while (bookRows.length > r + ROWS_ADDED_AHEAD) bookRows.pop().tr.remove();
  }
}

function setStat(element, text, trend) {
  setText(element, text);
  setClass(element, trend ? "stat-value " + trend : "stat-value");
}

function trendClass(value, bullAbove, bearBelow) {
  if (value > bullAbove) return "stat-bull";
  if (value < bearBelow) return "stat-bear";
  return null;
}

function resetStats() {
  for (const element of [statPressure, statZscore, statDelta, statTicks]) setStat(element, "--", null);
}

// A figure the backend could not compute (null) is shown as "--", without a trend.
function updateStats(payload) {
  const pressure = payload.pressure;
  if (isNumber(pressure)) setStat(statPressure, fixed(pressure, 2), trendClass(pressure, 1.05, 0.95));
  else setStat(statPressure, "--", null);

  const z = payload.pressure_z;
  if (isNumber(z)) setStat(statZscore, signed(z, 2), trendClass(z, 1, -1));
  else setStat(statZscore, "--", null);

  const delta = payload.cumulative_delta;
  if (isNumber(delta)) setStat(statDelta, signed(delta, 1), trendClass(delta, 0.5, -0.5));
  else setStat(statDelta, "--", null);

  const up = payload.upticks;
  const down = payload.downticks;
  setStat(statTicks, "\u2191" + up + " \u2193" + down, trendClass(up - down, 2, -2));
}

function footerTexts(payload) {
  return [
    "Updates: " + payload.update_count,
    isNumber(payload.spread) ? "Spread: $" + decimal(payload.spread, 4) : "Spread: --",
  ];
}

// ---- age of the book ----

// When the book on screen was last known to be current: its last frame, or its stream going
// live. A quiet book sends no frames; the footer then says for how long nothing changed.
let bookCurrentSince = -Infinity;
const AGE_SHOWN_AFTER_MS = 5000;
let ageTimer = 0;

function ageText() {
  if (depthMarked !== false) return "";
  const age = now() - bookCurrentSince;
  return age >= AGE_SHOWN_AFTER_MS ? "no change for " + Math.floor(age / 1000) + " s" : "";
}

// Wakes when the age text would appear or change; frames in between move the time on
// without touching the timer.
function scheduleAge() {
  if (ageTimer !== 0 || depthMarked !== false) return;
  const age = now() - bookCurrentSince;
  const wait = age < AGE_SHOWN_AFTER_MS ? AGE_SHOWN_AFTER_MS - age : 1000 - (age % 1000);
  ageTimer = setTimeout(onAgeTimer, wait);
}

function onAgeTimer() {
  ageTimer = 0;
  requestDraw();
  scheduleAge();
}

// ---- drawing ----

// Without its compositor WebKit paints each update into a new bitmap, and every paint has a
// fixed cost (measured: one cell changed 10 times a second cost 3.6 % of a core, 5 times
// 2.2 %) on top of the area it covers. So everything a draw changes is written in one go, and
// two draws are at least DRAW_PERIOD_MS apart. The book and the top of book are drawn at most
// every BOOK_PERIOD_MS, the newest frame whole; the trades that came meanwhile at most every
// TAPE_MS, with the book's draw while frames come; the statistics and the footer (figured
// every frame) at most every PACED_MS. A tape insert moves every row of the tape, and drawn
// with book changes WebKit paints the box around both, most of the window. Measured with
// bench/gui/run-page-bench against varnel-sim's default market, all processes: the book drawn
// with every frame (100 ms) cost 13.1 % of a core, every 200 ms 10.6 %; the tape and the
// figures at 4 a second, 14.1 %. Drawing runs from a timer, never from an animation frame:
// asking for animation frames 10 times a second kept WebKit's display refresh ticking and cost
// 3 % of a core by itself. A zero-delay timer runs after the whole batch of events the window
// delivered at once.
const DRAW_PERIOD_MS = 100;
const BOOK_PERIOD_MS = 200;
const TAPE_MS = 500;
const PACED_MS = 1000;
// While frames come, trades and figures wait up to this long after the last frame for the
// next one to take them along, rather than have a paint of their own between two frames.
const TAKE_ALONG_MS = 250;
// How late a draw may run after it was due and still count its period from then.
const LATENESS_MS = 20;

// The newest frame whose book and top of book are not drawn yet, and when the first frame of
// those came.
let frameDue = null;
let frameWaitingSince = 0;
// When the last book was drawn.
let bookAt = -Infinity;
// The newest frame whose statistics and footer are not drawn yet.
let pacedDue = null;
let ageShown = "";
let lastFrameAt = -Infinity;
// When the last draw was due (the period counts from there), and the last tape and paced
// draws ran.
let drawnAt = -Infinity;
let tapeAt = -Infinity;
let pacedAt = -Infinity;
let drawTimer = 0;
let drawTimerAt = Infinity;

// Trades received since the tape was last drawn, oldest first, as the texts and colour of
// their rows. At most MAX_TAS_ROWS: an older one could never be shown. Colours are fixed on
// arrival, so dropping a trade here changes nothing else.
const pendingTrades = [];
let tradesWaitingSince = 0;

// The footer's age text goes with the frame that makes it wrong, whatever the pace.
function ageCleared() {
  return ageShown !== "" && ageText() === "";
}

// When the book may be drawn next, Infinity when no frame waits.
function bookDueAt() {
  if (frameDue === null) return Infinity;
  return Math.max(drawnAt + DRAW_PERIOD_MS, bookAt + BOOK_PERIOD_MS, frameWaitingSince);
}

// When the next draw may run for what waits; Infinity when nothing waits.
function drawDueAt() {
  const period = drawnAt + DRAW_PERIOD_MS;
  const nextFrame = lastFrameAt + TAKE_ALONG_MS;
  let at = bookDueAt();
  if (pendingTrades.length > 0) {
    at = Math.min(at, Math.max(period, tradesWaitingSince, tapeAt + TAPE_MS, nextFrame));
  }
  if (ageCleared()) at = Math.min(at, period);
  else if (pacedDue !== null || ageText() !== ageShown) {
    at = Math.min(at, Math.max(period, pacedAt + PACED_MS, nextFrame));
  }
  return at;
}

function requestDraw() {
  const at = drawDueAt();
  if (drawTimer !== 0) {
    if (drawTimerAt <= at) return;
    clearTimeout(drawTimer);
    drawTimer = 0;
  }
  if (at === Infinity) return;
  drawTimerAt = at;
  drawTimer = setTimeout(onDrawTimer, Math.max(0, at - now()));
}

function onDrawTimer() {
  drawTimer = 0;
  drawTimerAt = Infinity;
  if (drawDueAt() <= now()) draw(false);
  requestDraw();
}

// Draws what waits now, in one go, whatever the periods: for a status that must be shown
// with what came before it, and for measuring.
function flushDraw() {
  draw(true);
  requestDraw();
}

// The book, the statistics and the tape each sit in a box of a fixed size, so that a change
// inside one is laid out and repainted within it. That holds for one box at a time: changes in
// two of them laid out together made WebKit lay out the whole window and repaint it, the tape
// included. Reading a size lays out what is written so far; the next box's changes then have
// a layout of their own.
function layOutNow(element) {
  void element.offsetHeight;
}

// A period counts from when its draw was due, not from when the timer ran, so that timer
// delays do not push each frame a little later; by at most LATENESS_MS.
function anchored(due, t) {
  return Math.max(due, t - LATENESS_MS);
}

function draw(everything) {
  const t = now();
  const bookDue = bookDueAt();
  const book = frameDue !== null && (everything || bookDue <= t);
  const tape = pendingTrades.length > 0 && (everything || t - tapeAt >= TAPE_MS);
  const age = ageText();
  const paced = (pacedDue !== null || age !== ageShown) && (everything || ageCleared() || t - pacedAt >= PACED_MS);
  // Nothing written, nothing painted: the period does not start.
  if (!book && !tape && !paced) return;
  drawnAt = everything ? t : anchored(drawDueAt(), t);
  if (tape) {
    tapeAt = t;
    flushTrades();
    layOutNow(tasBody);
  }
  if (book) {
    const payload = frameDue;
    frameDue = null;
    bookAt = everything ? t : anchored(bookDue, t);
    renderBook(payload.bids, payload.asks);
    setText(tobBid, fixed(payload.best_bid, 4));
    setText(tobAsk, fixed(payload.best_ask, 4));
    setText(tobSpread, fixed(payload.spread, 4));
    layOutNow(bookBody);
  }
  if (paced) {
    pacedAt = t;
    if (pacedDue !== null) {
      updateStats(pacedDue);
      const [count, spread] = footerTexts(pacedDue);
      setText(updateCount, count);
      setText(spreadDisplay, spread);
      pacedDue = null;
    }
    setText(bookAge, age);
    ageShown = age;
  }
}

function onDepthUpdate(payload) {
  lastFrameAt = now();
  bookCurrentSince = lastFrameAt;
  if (frameDue === null) frameWaitingSince = lastFrameAt;
  frameDue = payload;
  pacedDue = payload;
  requestDraw();
}

// ---- time and sales ----

// Queues a trade for the next draw, coloured by the previous trade's price.
function renderTrade(trade) {
  const price = trade.price;
  let colour = "tas-flat";
  if (lastTradePrice !== null && price > lastTradePrice) colour = "tas-up";
  else if (lastTradePrice !== null && price < lastTradePrice) colour = "tas-down";
  lastTradePrice = price;

  if (pendingTrades.length === 0) tradesWaitingSince = now();
  pendingTrades.push([trade.time || "", fixed(price, 4), String(trade.size), trade.exchange || "", colour]);
  if (pendingTrades.length > MAX_TAS_ROWS) pendingTrades.shift();
  requestDraw();
}

// A tape row as a freshly built one would be: its four texts, and the colour on price and size.
function writeTradeRow(tr, [time, price, size, exchange, colour]) {
  const cells = tr.cells;
  setText(cells[0], time);
  setText(cells[1], price);
  setClass(cells[1], colour);
  setText(cells[2], size);
  setClass(cells[2], colour);
  setText(cells[3], exchange);
}

function newTradeRow() {
  const tr = document.createElement("tr");
  tr.className = "spare";
  tr.append(textCell(""), textCell(""), textCell(""), textCell(""));
  return tr;
}

// Rows of tas-body that show a trade, from the top; the rest, below them, are spare (hidden).
let tapeShown = 0;
// As the book's, the tape's height changes as seldom as it can: a growing tape cost half as
// much again as a full one, whose rows are only moved. So it grows by a screenful of hidden
// rows at a time, up to MAX_TAS_ROWS, and a trade takes the lowest row: a spare one while
// there are, else the oldest trade's.
const TAPE_ROWS_ADDED = 30;

// Puts the queued trades on the tape in one step, newest first: the rows they take are moved
// from the bottom to the top and written anew, so none is added only to be removed.
function flushTrades() {
  const n = pendingTrades.length;
  if (n === 0) return;
  let total = tasBody.rows.length;
  const shown = Math.min(MAX_TAS_ROWS, tapeShown + n);
  if (shown > total) {
    const grown = Math.min(MAX_TAS_ROWS, Math.max(shown, total + TAPE_ROWS_ADDED));
    const more = document.createDocumentFragment();
    for (; total < grown; total++) more.append(newTradeRow());
    tasBody.append(more);
  }
  const taken = [];
  for (let k = 0; k < n; k++) {
    const last = tasBody.lastElementChild;
    last.remove();
    taken.push(last);
  }
  const rows = document.createDocumentFragment();
  for (let i = n - 1; i >= 0; i--) {
    const tr = taken.pop();
    writeTradeRow(tr, pendingTrades[i]);
    tr.removeAttribute("class");
    rows.append(tr);
  }
  pendingTrades.length = 0;
  tapeShown = shown;
  tasBody.insertBefore(rows, tasBody.firstChild);
}

// A new connection's tape starts empty, its first trade flat.
function clearTape() {
  pendingTrades.length = 0;
  lastTradePrice = null;
  tapeShown = 0;
  // Its first trade need not wait for the old tape's pace.
  tapeAt = -Infinity;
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
  awaitingStatus = true;
  setStatus("Connecting\u2026");
  showButton();
  connectBtn.disabled = false;
  clearTape();
  // The old connection's last frame is drawn whole before its statistics are reset; no frame
  // of the new one has come.
  flushDraw();
  lastFrameAt = -Infinity;
  resetStats();
  showMarks();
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
  setStatus("Error: " + errorText(failure), true);
  connectBtn.disabled = false;
  showMarks();
}

async function handleDisconnect() {
  // While a connect is waiting, "disconnect" is how the backend is told to drop it.
  if (pendingConnect !== null) pendingConnect.cancelled = true;
  connectBtn.disabled = true;
  try {
    await invoke("disconnect");
  } catch (err) {
    setStatus("Error: " + errorText(err), true);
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
      showConnected();
    } else showDisconnected();
    if (state.company_info) onCompanyInfo(state.company_info);
  } catch (err) {
    console.error("init failed:", err);
  } finally {
    showMarks();
    if (!connected) {
      symbolInput.focus();
      focusedByPage = true;
    }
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
