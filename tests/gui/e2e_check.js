// Run by varnel-gui's test hook inside the loaded page, as the body of an async function,
// after the test's first line `const scenario = "live" | "refused" | "recover";`. It works the page as a
// user would (typing, Enter, keys, the button) through the page's own handlers, polls what
// the page shows, and returns it as JSON for e2e_test.cpp. It ends by closing the window.
const out = {scenario, timeouts: []};
const bridge = window.varnel;
const $ = (id) => document.getElementById(id);
const symbolInput = $("symbol-input");
const connectBtn = $("connect-btn");
const bookBody = $("book-body");
const tasBody = $("tas-body");

// Generous for ASan on a loaded two-core machine; every wait ends as soon as its test holds.
const LIMIT_MS = 10000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function waitFor(what, test) {
  const start = performance.now();
  while (!test()) {
    if (performance.now() - start > LIMIT_MS) {
      out.timeouts.push(what);
      return false;
    }
    await sleep(20);
  }
  return true;
}

// Every event as the page receives it, beside the page's own listeners.
const frames = [];
const statuses = [];
let trades = 0;
bridge.listen("depth-update", (e) => frames.push({
  bids: e.payload.bids.length,
  asks: e.payload.asks.length,
  after_status: statuses.length,
}));
bridge.listen("connection-status", (e) => statuses.push({
  connected: e.payload.connected,
  symbol: e.payload.symbol,
  frames_before: frames.length,
  trades_before: trades,
}));
bridge.listen("trade-update", () => { trades += 1; });

// The book's one-frame marks of change, as they are put on a price cell and taken off again.
const MARK = /\b(level-grew|level-shrank|best-new)\b/;
const marksSeen = {on: 0, off: 0};
new MutationObserver((records) => {
  for (const r of records) {
    const now = MARK.test(r.target.className);
    const before = MARK.test(r.oldValue || "");
    if (now && !before) marksSeen.on += 1;
    if (before && !now) marksSeen.off += 1;
  }
}).observe(bookBody, {subtree: true, attributes: true, attributeFilter: ["class"], attributeOldValue: true});

const levelsOf = (frame) => Math.max(frame.bids, frame.asks);
// Rows the page keeps hidden for later ("spare") show nothing: only the others are on screen.
const shownRows = (body) => Array.from(body.rows).filter((tr) => !tr.classList.contains("spare"));
const bookRows = () => shownRows(bookBody).map((tr) => Array.from(tr.cells, (td) => td.textContent));
// Level rows are those with a price on either side; the others are a level's further sub-rows.
const levelRows = () => bookRows().filter((cells) => cells[2] !== "" || cells[4] !== "");
const status = () => ({
  text: $("status-text").textContent,
  dot: $("status-dot").className,
  button: connectBtn.textContent,
  button_class: connectBtn.className,
  button_disabled: connectBtn.disabled,
});
const screen = () => ({
  book_html: bookBody.innerHTML,
  tob: [$("tob-bid").textContent, $("tob-spread").textContent, $("tob-ask").textContent],
  footer: [$("spread-display").textContent, $("update-count").textContent],
  stats: ["stat-pressure", "stat-zscore", "stat-delta", "stat-ticks", "stat-tradedelta"].map((id) => $(id).textContent),
  tape_html: tasBody.innerHTML,
  company: $("company-info").textContent,
});

// A user types the symbol in lower case and presses Enter in the input.
function typeSymbolAndEnter(text) {
  symbolInput.focus();
  symbolInput.value = "";
  for (const ch of text) {
    symbolInput.dispatchEvent(new KeyboardEvent("keydown", {key: ch, bubbles: true}));
    symbolInput.value += ch;
    symbolInput.dispatchEvent(new InputEvent("input", {data: ch, inputType: "insertText", bubbles: true}));
    symbolInput.dispatchEvent(new KeyboardEvent("keyup", {key: ch, bubbles: true}));
  }
  symbolInput.dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true}));
}

// A depth key pressed with the focus outside the input, where the page's document handler acts.
function pressKey(key) {
  const target = document.activeElement || document.body;
  target.dispatchEvent(new KeyboardEvent("keydown", {key, bubbles: true}));
}

// After a depth change: wait for a frame at `depth` levels, then for one more frame, and
// report what the frames and the table showed.
async function depthStep(key) {
  const from = frames.length;
  pressKey(key);
  const depth = Number($("depth-value").textContent);
  const reached = await waitFor("a frame at depth " + depth + " after " + key,
      () => frames.slice(from).some((f) => levelsOf(f) === depth));
  let first = frames.length;
  if (reached) first = from + frames.slice(from).findIndex((f) => levelsOf(f) === depth);
  await waitFor("a second frame at depth " + depth, () => frames.length > first + 1);
  return {
    key,
    label: $("depth-value").textContent,
    slider: $("depth-slider").value,
    frames_after_first: frames.slice(first).map(levelsOf),
    level_rows: levelRows().length,
  };
}

async function live() {
  out.status_at_start = status();
  typeSymbolAndEnter("abat");
  out.input_after_enter = symbolInput.value;
  out.status_while_connecting = status();

  await waitFor("connected status", () => status().text === "ABAT");
  await waitFor("book levels", () => levelRows().length > 0);
  await waitFor("top of book", () => $("tob-bid").textContent !== "--");
  await waitFor("tape rows", () => shownRows(tasBody).length > 0);
  await waitFor("statistics", () => $("stat-pressure").textContent !== "--");
  // The footer is drawn in the paint after its frame's: read the screen once it has been.
  await waitFor("the footer of the frame shown",
      () => $("spread-display").textContent === "Spread: $" + $("tob-spread").textContent);
  out.status_connected = status();
  out.live = screen();
  out.live.rows = bookRows();
  out.live.level_rows = levelRows().length;
  out.live.depth_label = $("depth-value").textContent;
  out.live.tape_rows = shownRows(tasBody).map((tr) => Array.from(tr.cells, (td) => td.textContent));
  out.live.tape_classes = shownRows(tasBody).map((tr) => tr.cells[1].className);
  out.live.band_classes = shownRows(bookBody).map((tr) => tr.className);
  // The level's size bar and tooltip on its price cells, as written and as the style sheet
  // sizes the bar; the side of each trade on its row; the venues at the company line's end.
  out.live.price_cells = shownRows(bookBody).map((tr) => [2, 4].map((c) => {
    const td = tr.cells[c];
    return {
      text: td.textContent,
      style: td.getAttribute("style"),
      title: td.getAttribute("title"),
      background_size: getComputedStyle(td).backgroundSize,
    };
  }));
  out.live.tape_row_classes = shownRows(tasBody).map((tr) => tr.className);
  out.live.venues = [$("company-venues").textContent, $("company-venues").title];

  // The screenshot: a full book and a tape with some history.
  await waitFor("a longer tape", () => shownRows(tasBody).length >= 12);
  try {
    const reply = await window.webkit.messageHandlers.varnelTestSnapshot.postMessage("");
    out.snapshot = JSON.parse(reply);
  } catch (err) {
    out.snapshot = {error: String(err && err.message)};
  }

  // The book changes all the time: marks of change come, and each goes again.
  await waitFor("a mark of change put on and taken off", () => marksSeen.on > 0 && marksSeen.off > 0);
  out.marks_seen = {...marksSeen};

  // The depth keys act on the document, so the input gives up the focus first.
  symbolInput.blur();
  out.focus_after_blur = document.activeElement === symbolInput ? "input" : "elsewhere";
  out.depth_steps = [await depthStep("+"), await depthStep("-"), await depthStep("-")];

  // Disconnect with the button; the last book stays as it was.
  connectBtn.click();
  await waitFor("disconnected status", () => statuses.some((s) => !s.connected));
  await waitFor("Disconnected shown", () => status().text === "Disconnected");
  out.status_disconnected = status();
  const atDisconnect = screen();
  const framesAtDisconnect = frames.length;
  const tradesAtDisconnect = trades;
  // Long enough for several 100 ms frame ticks and trades, were any still coming.
  await sleep(600);
  out.after_disconnect = {
    same_screen: JSON.stringify(screen()) === JSON.stringify(atDisconnect),
    book_rows: shownRows(bookBody).length,
    tape_rows: shownRows(tasBody).length,
    tob_bid: $("tob-bid").textContent,
    frames_since: frames.length - framesAtDisconnect,
    trades_since: trades - tradesAtDisconnect,
  };
}

async function refused() {
  typeSymbolAndEnter("abat");
  await waitFor("a status after connect", () => statuses.length > 0 && !statuses[statuses.length - 1].connected);
  await waitFor("Disconnected shown", () => status().text === "Disconnected");
  out.status_end = status();
  out.book_rows = shownRows(bookBody).length;
}

// What TWS does in a day, as the window shows it: a pause of connectivity (amber dot, the
// reason, the book dimmed until a live frame), then a restart (reconnecting, then live).
const marks = () => ["book-body", "tob-body", "footer"].filter((id) => $(id).classList.contains("stale"));
async function recover() {
  typeSymbolAndEnter("abat");
  await waitFor("connected status", () => statuses.some((s) => s.connected));
  await waitFor("stale shown", () => status().text === "ABAT \u00b7 connectivity lost");
  out.stale = {...status(), marked: marks()};
  await waitFor("live again", () => status().dot === "connected" && marks().length === 0);
  out.live_again = {...status(), marked: marks()};
  await waitFor("reconnecting shown", () => status().text.startsWith("ABAT \u00b7 reconnecting"));
  out.recovering = {...status(), marked: marks()};
  await waitFor("live after the restart", () => status().text === "ABAT" && marks().length === 0);
  await waitFor("a book after the restart", () => shownRows(bookBody).length > 0);
  out.after_restart = {...status(), marked: marks(), book_rows: shownRows(bookBody).length};
}

try {
  if (scenario === "live") await live();
  else if (scenario === "recover") await recover();
  else await refused();
} catch (err) {
  out.error = String(err && err.stack || err);
}
out.statuses = statuses;
out.frame_count = frames.length;
out.trade_count = trades;

setTimeout(() => { bridge.invoke("close_window"); }, 0);
return out;
