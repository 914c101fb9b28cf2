// Run by varnel-gui's test hook inside the loaded page, as the body of an async function,
// after page_probe.cpp's first line `const params = {...};` and old_renderer.js (which defines
// `oldRenderer`, the book and tape as drawn before in-place rendering and batching).
//
// With the program connected to varnel-sim, it first lets the market run (`market_seconds`)
// while it records the "depth-update" payloads, then disconnects and, with `bench` set,
// measures the current page beside `oldRenderer` in the same page, interleaved run by run:
//   - frames: handler + style + layout per frame, in runs of ten back to back (the timer
//     steps in whole milliseconds), for the recorded frames and for frames where every cell
//     changes;
//   - the tape: a batch of 100 trades and a single trade, from the JSON text to layout;
//   - phases at a steady rate (frames at 10/s, trades at 5/s, a trade flood), whose CPU
//     (painting included) page_probe.cpp reads from /proc by the phases' wall-clock times.
// Returns the figures as JSON and then closes the window.
const out = {params};
const phases = [];
const bridge = window.varnel;
const dispatch = window.__varnel_dispatch;
const bookBody = document.getElementById("book-body");
const tasBody = document.getElementById("tas-body");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// After the next paint, so that painting and timers fall outside the measured span.
const afterPaint = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
// The current page holds a frame and its trades back for its next draw, at its own pace (its
// statistics and footer longer); these draw them now, for the timings of a frame or a batch on
// its own.
// The page's pieces (its namespace `monitor`); an older build's page, also measured, has its
// functions as globals instead.
const pieces = typeof monitor === "object" && monitor !== null ? monitor : null;
const pageTapeFlush = pieces ? pieces.tape.flush : window.flushTrades;
const pageDrawFlush = pieces ? pieces.drawing.flush : window.flushDraw;
const flushNewTape = typeof pageTapeFlush === "function" ? pageTapeFlush : () => {};
const flushNewDraw = typeof pageDrawFlush === "function" ? pageDrawFlush : () => {};
out.tape_flush_found = typeof pageTapeFlush === "function";
out.draw_flush_found = typeof pageDrawFlush === "function";

const MAKERS = ["NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX", "NYSE", "CHX", ""];

async function phase(name, body) {
  const start = Date.now();
  const extra = await body();
  phases.push({name, start_ms: start, end_ms: Date.now(), ...(extra || {})});
}

function quantiles(samples) {
  if (samples.length === 0) return {n: 0};
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const round = (v) => Math.round(v * 1000) / 1000;
  return {n: sorted.length, median: round(at(0.5)), p10: round(at(0.1)), p90: round(at(0.9)),
          max: round(sorted[sorted.length - 1])};
}

// Frame i: `depth` levels a side, `pairs` pairs a level; every cell but the separator differs
// from frame i - 1 (prices, sizes and makers all move with i).
function allChangedFrame(i) {
  const side = (base, step) => Array.from({length: params.depth}, (_, level) => {
    const exchanges = Array.from({length: params.pairs}, (_, p) =>
      [MAKERS[(level + p + i) % MAKERS.length], 100 * (1 + ((level * 7 + p * 13 + i) % 40))]);
    return {
      price: Math.round((base + step * level + (i % 5) * 0.01) * 100) / 100,
      total_size: exchanges.reduce((sum, pair) => sum + pair[1], 0),
      exchanges,
    };
  });
  const bids = side(20.0, -0.01);
  const asks = side(20.02, 0.01);
  const spread = Math.round((asks[0].price - bids[0].price) * 10000) / 10000;
  return {
    bids, asks, spread, best_bid: bids[0].price, best_ask: asks[0].price,
    update_count: 1000 + i * 37, pressure: 0.9 + (i % 30) / 100,
    pressure_z: i % 7 === 0 ? null : (i % 40) / 10 - 2, cumulative_delta: (i % 21) - 10.5,
    upticks: i % 9, downticks: (i * 5) % 9,
  };
}

// The book's cell texts of a frame, row by row, to count what a frame changes.
function bookTexts(payload) {
  const texts = [];
  const levels = Math.max(payload.bids.length, payload.asks.length);
  for (let i = 0; i < levels; i++) {
    const bid = payload.bids[i];
    const ask = payload.asks[i];
    const bidPairs = bid ? bid.exchanges : [];
    const askPairs = ask ? ask.exchanges : [];
    for (let s = 0; s < Math.max(bidPairs.length, askPairs.length, 1); s++) {
      const b = bidPairs[s];
      const a = askPairs[s];
      texts.push(b ? String(b[1]) : "", b ? b[0] : "", s === 0 && bid ? String(bid.price) : "",
                 s === 0 && ask ? String(ask.price) : "", a ? a[0] : "", a ? String(a[1]) : "");
    }
  }
  return texts;
}

function changedShare(frames) {
  let changed = 0;
  let cells = 0;
  for (let k = 1; k < frames.length; k++) {
    const before = bookTexts(frames[k - 1]);
    const after = bookTexts(frames[k]);
    const n = Math.max(before.length, after.length);
    for (let c = 0; c < n; c++) if (before[c] !== after[c]) changed++;
    cells += n;
  }
  return cells === 0 ? null : Math.round((1000 * changed) / cells) / 10;
}

function truncated(payload, levels) {
  return {...payload, bids: payload.bids.slice(0, levels), asks: payload.asks.slice(0, levels)};
}

function tradeBatch(first, count) {
  const pairs = [];
  for (let k = 0; k < count; k++) {
    const n = first + k;
    const second = Math.floor(n / 50);
    const time = "10:" + String(Math.floor(second / 60) % 60).padStart(2, "0") + ":" +
        String(second % 60).padStart(2, "0");
    pairs.push(["trade-update", {time, price: 20 + ((n * 7) % 11) / 100, size: 100 * (1 + n % 9),
                                 exchange: MAKERS[n % (MAKERS.length - 1)]}]);
  }
  return JSON.stringify(pairs);
}

// The book and the tape are shared by both renderers: while the old one draws, the current
// page's rows are set aside, and put back as they were (the same nodes) before it draws again.
function makeSwitch(body) {
  let saved = null;
  return (who) => {
    if (who === "old" && saved === null) saved = Array.from(body.childNodes);
    else if (who === "new" && saved !== null) {
      body.replaceChildren(...saved);
      saved = null;
    }
  };
}
const useBook = makeSwitch(bookBody);
const useTape = makeSwitch(tasBody);

// The page's own handler, the function its "depth-update" listener calls. Timed frames are
// drawn whole at once (statistics and footer too, as the old renderer draws them); frames and
// trades delivered at a steady rate are drawn as the page draws them by itself.
const newFrame = pieces ? pieces.drawing.onDepthUpdate : window.onDepthUpdate;
const renderers = {
  new: {frame: (p) => { newFrame(p); flushNewDraw(); }, text: (t) => { dispatch(t); flushNewTape(); }},
  old: {frame: (p) => oldRenderer.onDepthUpdate(p), text: (t) => oldRenderer.dispatch(t)},
};

// The market as the program shows it, recording its frames.
async function market() {
  const recorded = [];
  let frames = 0;
  let trades = 0;
  const stopDepth = bridge.listen("depth-update", (event) => {
    frames++;
    if (params.record) recorded.push(event.payload);
  });
  const stopTrades = bridge.listen("trade-update", () => { trades++; });
  const waitUntil = performance.now() + params.first_frame_limit_ms;
  while (frames === 0 && performance.now() < waitUntil) await sleep(50);
  out.first_frame_seen = frames > 0;
  await sleep(params.settle_ms);
  await phase("market", async () => {
    const frames0 = frames;
    const trades0 = trades;
    await sleep(params.market_seconds * 1000);
    return {frames: frames - frames0, trades: trades - trades0};
  });
  // The frames to replay: a short market may not have given enough yet.
  const enoughBy = performance.now() + params.first_frame_limit_ms;
  while (recorded.length < params.min_frames && performance.now() < enoughBy) await sleep(50);
  stopDepth();
  stopTrades();
  out.book_rows_live = bookBody.rows.length;
  return recorded;
}

// Milliseconds per frame (handler + style + layout), `count` frames back to back after a
// paint; the frame before the first is drawn untimed, so each timed frame changes what it
// would change after its predecessor.
async function timeFrames(render, frames, first, count) {
  const n = frames.length;
  render(frames[(first - 1 + n) % n]);
  await afterPaint();
  const t0 = performance.now();
  for (let k = 0; k < count; k++) {
    render(frames[(first + k) % n]);
    void bookBody.offsetHeight;
  }
  return (performance.now() - t0) / count;
}

async function framesBench(real, synth) {
  const runLength = 10;
  const results = {realistic: {new: [], old: []}, all_changed: {new: [], old: []}};
  for (let run = 0; run < params.frame_runs; run++) {
    // Alternate which goes first, so neither always follows the other's garbage.
    const order = run % 2 === 0 ? ["new", "old"] : ["old", "new"];
    for (const who of order) {
      useBook(who);
      const render = renderers[who].frame;
      results.realistic[who].push(await timeFrames(render, real, run * runLength + 1, runLength));
      results.all_changed[who].push(await timeFrames(render, synth, run * runLength + 1, runLength));
    }
  }
  useBook("new");
  out.frame_ms = {realistic: {new: quantiles(results.realistic.new), old: quantiles(results.realistic.old)},
                  all_changed: {new: quantiles(results.all_changed.new),
                                old: quantiles(results.all_changed.old)}};
  out.book_rows = bookBody.rows.length;
  out.book_cells = bookBody.getElementsByTagName("td").length;

  // The bridge's share: JSON.parse of a recorded frame's text.
  const texts = real.slice(0, 20).map((p) => JSON.stringify([["depth-update", p]]));
  out.frame_text_bytes = texts[0].length;
  const parse = [];
  for (let run = 0; run < params.frame_runs; run++) {
    const t0 = performance.now();
    for (let k = 0; k < 50; k++) JSON.parse(texts[k % texts.length]);
    parse.push((performance.now() - t0) / 50);
  }
  out.frame_parse_ms = quantiles(parse);
}

async function tapeBench() {
  const result = {batch100: {new: [], old: []}, one: {new: [], old: []}};
  let sent = 0;
  const timeBatches = async (who, size, count) => {
    const texts = [];
    for (let k = 0; k < count; k++, sent += size) texts.push(tradeBatch(sent, size));
    await afterPaint();
    const t0 = performance.now();
    for (const text of texts) {
      renderers[who].text(text);
      void tasBody.offsetHeight;
    }
    return (performance.now() - t0) / count;
  };
  for (let run = 0; run < params.tape_runs; run++) {
    const order = run % 2 === 0 ? ["new", "old"] : ["old", "new"];
    for (const who of order) {
      useTape(who);
      result.batch100[who].push(await timeBatches(who, 100, 5));
      result.one[who].push(await timeBatches(who, 1, 20));
    }
  }
  useTape("new");
  out.tape_ms = {batch100: {new: quantiles(result.batch100.new), old: quantiles(result.batch100.old)},
                 one: {new: quantiles(result.one.new), old: quantiles(result.one.old)}};
}

// `send(k)` every `periodMs` for `seconds`, on a fixed grid; extra fields from `after`.
async function steady(seconds, periodMs, send) {
  const started = performance.now();
  const count = Math.max(1, Math.round((seconds * 1000) / periodMs));
  let late = 0;
  for (let k = 0; k < count; k++) {
    const wait = started + k * periodMs - performance.now();
    if (wait > 0) await sleep(wait); else late++;
    send(k);
  }
  await sleep(Math.max(0, started + count * periodMs - performance.now()));
  return {sent: count, late};
}

// The steady phases, by name: frames at 10/s and trades at 5/s as the window delivers them,
// painted as they come, for the current page and the old renderer.
function steadyPhases(real) {
  const texts = (frames) => frames.map((p) => JSON.stringify([["depth-update", p]]));
  const depth50 = texts(real);
  const depth7 = texts(real.map((p) => truncated(p, 7)));
  const trades = Array.from({length: 64}, (_, k) => tradeBatch(k, 1));
  const phases = [];
  for (const who of ["new", "old"]) {
    const run = renderers[who].text;
    // The current page draws its trades at the next paint by itself.
    const deliver = who === "new" ? (t) => dispatch(t) : run;
    phases.push(
        {name: `frames_depth50_${who}`, who, body: (seconds) =>
          steady(seconds, 100, (k) => run(depth50[k % depth50.length]))},
        {name: `frames_depth7_${who}`, who, body: (seconds) =>
          steady(seconds, 100, (k) => run(depth7[k % depth7.length]))},
        {name: `trades_5ps_${who}`, who, body: (seconds) =>
          steady(seconds, 200, (k) => deliver(trades[k % trades.length]))});
  }
  // The floor of any update: one short text changing, in the footer or in one book cell.
  const updateCount = document.getElementById("update-count");
  phases.push(
      {name: "text_footer", who: "new", body: (seconds) =>
        steady(seconds, 100, (k) => { updateCount.textContent = "Updates: " + (100000 + k); })},
      // Two short texts far apart (the statistics above the book, the footer below it):
      // the area painted for one update may be what joins them rather than their own size.
      {name: "text_top_and_bottom", who: "new", body: async (seconds) => {
        const stat = document.getElementById("stat-ticks");
        const before = stat.textContent;
        const result = await steady(seconds, 100, (k) => {
          updateCount.textContent = "Updates: " + (200000 + k);
          stat.textContent = "\u2191" + (k % 10) + " \u2193" + (k % 7);
        });
        stat.textContent = before;
        return result;
      }},
      bookCell("text_book_cell_3"));
  // The floor is measured three times, first, in the middle and last, for its median: one
  // sample moved with the machine's load by a third.
  phases.unshift(bookCell("text_book_cell"));
  phases.splice(Math.floor(phases.length / 2), 0, bookCell("text_book_cell_2"));
  return phases;
}

// One book cell changing 10 times a second: the floor of any update.
function bookCell(name) {
  return {name, who: "new", body: async (seconds) => {
    // Put back as it was: the page compares with what it wrote last.
    const cell = bookBody.rows[0].cells[0];
    const before = cell.textContent;
    const result = await steady(seconds, 100, (k) => { cell.textContent = String(100 + (k % 50)); });
    cell.textContent = before;
    return result;
  }};
}

async function runSteady(step, seconds) {
  useBook(step.who);
  useTape(step.who);
  await phase(step.name, () => step.body(seconds));
  useBook("new");
  useTape("new");
}

// Trades at `flood_rate` a second in `flood_hz` batches a second, as the window delivers a
// flood (one call per main-loop pass); the tape's rows and the document's size as it goes.
async function flood(who, seconds) {
  useTape(who);
  const perBatch = Math.max(1, Math.round(params.flood_rate / params.flood_hz));
  const deliver = who === "new" ? (t) => dispatch(t) : renderers.old.text;
  let maxRows = 0;
  const nodes = [];
  let sent = 0;
  const started = performance.now();
  const steadyResult = await steady(seconds, 1000 / params.flood_hz, (k) => {
    deliver(tradeBatch(sent, perBatch));
    sent += perBatch;
    maxRows = Math.max(maxRows, tasBody.rows.length);
    if (k % (params.flood_hz * 10) === 0) {
      nodes.push({at_s: Math.round((performance.now() - started) / 100) / 10,
                  document: document.getElementsByTagName("*").length});
    }
  });
  await afterPaint();
  maxRows = Math.max(maxRows, tasBody.rows.length);
  const elapsed = (performance.now() - started) / 1000;
  return {trades: sent, trades_per_second: Math.round(sent / elapsed), max_rows: maxRows,
          rows_at_end: tasBody.rows.length, dom_nodes: nodes, late_batches: steadyResult.late};
}

// Plain script work with no DOM, to tell a slow page from a busy machine.
function calibration() {
  const t0 = performance.now();
  let x = 0;
  for (let k = 0; k < 20000000; k++) x = (x + k * 7) % 1000003;
  return {ms: Math.round(performance.now() - t0), check: x};
}

try {
  out.handler_found = typeof newFrame === "function";
  const recorded = await market();
  out.frames_recorded = recorded.length;
  if (params.bench) {
    if (!out.handler_found) throw new Error("the page's onDepthUpdate was not found");
    if (recorded.length < 2) throw new Error(`only ${recorded.length} frames came from the market`);
    // The book stays as it is; what follows draws it from the recorded frames. Disconnected,
    // the page dims what is no longer live; the measures are of a live page, undimmed.
    await bridge.invoke("disconnect").catch(() => {});
    await sleep(100);
    for (const element of [...document.querySelectorAll(".stale")]) element.classList.remove("stale");
    await sleep(params.gc_pause_ms / 6);
    out.calibration = calibration();
    out.cells_changed_pct = {realistic: changedShare(recorded)};
    const synth = Array.from({length: 64}, (_, i) => allChangedFrame(i));
    out.cells_changed_pct.all_changed = changedShare(synth);
    out.recorded_levels = recorded[recorded.length - 1].bids.length;
    await framesBench(recorded, synth);
    await tapeBench();
    // The benches leave garbage behind: the idle phase comes after the collector's work.
    await sleep(params.gc_pause_ms);
    await phase("idle", async () => { await sleep(params.replay_seconds * 500); });
    for (const step of steadyPhases(recorded)) await runSteady(step, params.replay_seconds);
    await phase("flood_old", () => flood("old", params.old_flood_seconds));
    await phase("flood_new", () => flood("new", params.flood_seconds));
    useTape("new");
  } else if (params.only) {
    // One steady phase alone, for a profiler attached from outside.
    if (recorded.length < 2) throw new Error(`only ${recorded.length} frames came from the market`);
    await bridge.invoke("disconnect").catch(() => {});
    await sleep(1000);
    for (const element of [...document.querySelectorAll(".stale")]) element.classList.remove("stale");
    await phase("idle", async () => { await sleep(params.replay_seconds * 500); });
    const floods = {flood_new: () => flood("new", params.replay_seconds),
                    flood_old: () => flood("old", params.replay_seconds)};
    const step = steadyPhases(recorded).find((p) => p.name === params.only);
    if (step) await runSteady(step, params.replay_seconds);
    else if (floods[params.only]) await phase(params.only, floods[params.only]);
    else throw new Error("no phase named " + params.only);
    useTape("new");
  }
} catch (err) {
  out.error = String(err && err.stack || err);
}
out.phases = phases;
setTimeout(() => { bridge.invoke("close_window"); }, 0);
return out;
