// Run by varnel-gui's test hook inside the loaded page, as the body of an async function,
// after page_probe.cpp's first line `const params = {...};`. Events are fed the way the
// window delivers them: as JSON text of [name, payload] pairs handed to the bridge's
// dispatch function, which parses it and calls the page's own listeners. Returns the figures
// as JSON and then closes the window.
const out = {params};
const bridge = window.varnel;
const dispatch = window.__varnel_dispatch;
const bookBody = document.getElementById("book-body");
const tasBody = document.getElementById("tas-body");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// After the next paint, so that painting and timers fall outside the measured span.
const afterPaint = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const scriptStart = performance.now();

const MAKERS = ["NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX", "NYSE", "CHX", ""];

// Frame i: `depth` levels a side, `pairs` exchange pairs a level, prices and sizes moving with i
// so that every frame changes the table.
function depthFrame(i) {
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

function quantiles(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const round = (v) => Math.round(v * 1000) / 1000;
  return {n: sorted.length, median: round(at(0.5)), p95: round(at(0.95)), max: round(sorted[sorted.length - 1]),
          mean: round(sorted.reduce((s, v) => s + v, 0) / sorted.length)};
}

// The timer's step, which bounds what one measurement can resolve.
function timerStep() {
  let step = Infinity;
  for (let k = 0; k < 50; k++) {
    const a = performance.now();
    let b = a;
    while (b === a) b = performance.now();
    step = Math.min(step, b - a);
  }
  return Math.round(step * 1e6) / 1e6;
}

async function frames() {
  const texts = [];
  const payloads = [];
  for (let i = 0; i < params.frames + params.warmup; i++) {
    payloads.push(depthFrame(i));
    texts.push(JSON.stringify([["depth-update", payloads[i]]]));
  }
  out.frame_text_bytes = texts[0].length;
  // The page's own handler, the function its "depth-update" listener calls.
  const handler = window.onDepthUpdate;
  out.handler_found = typeof handler === "function";
  const total = [];
  const handlerOnly = [];
  const layoutOnly = [];
  const viaDispatch = [];
  for (let i = 0; i < params.frames + params.warmup; i++) {
    await afterPaint();
    let t0 = performance.now();
    handler(payloads[i]);
    const t1 = performance.now();
    void bookBody.offsetHeight;  // style and layout of the new rows
    let t2 = performance.now();
    if (i >= params.warmup) {
      total.push(t2 - t0);
      handlerOnly.push(t1 - t0);
      layoutOnly.push(t2 - t1);
    }

    await afterPaint();
    t0 = performance.now();
    dispatch(texts[(i + 1) % texts.length]);
    void bookBody.offsetHeight;
    t2 = performance.now();
    if (i >= params.warmup) viaDispatch.push(t2 - t0);
  }
  // The timer may step in whole milliseconds: spans of ten frames back to back (each with its
  // layout) resolve a tenth of that per frame.
  // Interleaved with them, the floor any frame of this shape pays when it replaces the rows:
  // the same rows and cells, empty, cloned from one prepared row and swapped in one step.
  const perFrameInRuns = [];
  const floorInRuns = [];
  const bareRow = bookBody.rows[0].cloneNode(false);
  for (const td of bookBody.rows[0].cells) bareRow.append(td.cloneNode(false));
  const bareFrame = () => {
    const rows = document.createDocumentFragment();
    for (let r = 0; r < bookBody.rows.length; r++) rows.append(bareRow.cloneNode(true));
    bookBody.replaceChildren(rows);
  };
  for (let run = 0; run < Math.max(1, Math.floor(params.frames / 10)); run++) {
    await afterPaint();
    let t0 = performance.now();
    for (let k = 0; k < 10; k++) {
      handler(payloads[(run * 10 + k) % payloads.length]);
      void bookBody.offsetHeight;
    }
    perFrameInRuns.push((performance.now() - t0) / 10);

    await afterPaint();
    t0 = performance.now();
    for (let k = 0; k < 10; k++) {
      bareFrame();
      void bookBody.offsetHeight;
    }
    floorInRuns.push((performance.now() - t0) / 10);
  }
  out.book_rows = bookBody.rows.length;
  out.book_cells = bookBody.getElementsByTagName("td").length;
  out.frame_total_ms = quantiles(total);
  out.frame_build_ms = quantiles(handlerOnly);
  out.frame_layout_ms = quantiles(layoutOnly);
  out.frame_dispatch_ms = quantiles(viaDispatch);
  out.frame_in_runs_of_ten_ms = quantiles(perFrameInRuns);
  out.bare_rows_in_runs_of_ten_ms = quantiles(floorInRuns);
}

function tradeText(first, count, second) {
  const pairs = [];
  for (let k = 0; k < count; k++) {
    const n = first + k;
    const time = "10:" + String(Math.floor(second / 60) % 60).padStart(2, "0") + ":" +
        String(second % 60).padStart(2, "0");
    pairs.push(["trade-update", {time, price: 20 + ((n * 7) % 11) / 100, size: 100 * (1 + n % 9),
                                 exchange: MAKERS[n % (MAKERS.length - 1)]}]);
  }
  return JSON.stringify(pairs);
}

// The tape at `rate` trades a second for `seconds`, in batches every 100 ms as the window
// delivers events (one call per main-loop pass).
async function tape() {
  const perBatch = Math.round(params.trade_rate / 10);
  const batches = params.tape_seconds * 10;
  const started = performance.now();
  out.tape_start_ms = Math.round(started - scriptStart);
  let maxRows = 0;
  let sent = 0;
  let late = 0;
  const batchMs = [];
  const nodes = [];
  for (let b = 0; b < batches; b++) {
    const due = started + b * 100;
    const wait = due - performance.now();
    if (wait > 0) await sleep(wait); else late += 1;
    const text = tradeText(sent, perBatch, Math.floor(b / 10));
    const t0 = performance.now();
    dispatch(text);
    void tasBody.offsetHeight;
    batchMs.push(performance.now() - t0);
    sent += perBatch;
    maxRows = Math.max(maxRows, tasBody.rows.length);
    if (b % 50 === 0 || b === batches - 1) {
      nodes.push({at_s: Math.round((performance.now() - started) / 100) / 10,
                  document: document.getElementsByTagName("*").length,
                  tape: tasBody.getElementsByTagName("*").length});
    }
  }
  const elapsed = (performance.now() - started) / 1000;
  out.tape_end_ms = Math.round(performance.now() - scriptStart);
  out.trades_sent = sent;
  out.trades_per_second = Math.round(sent / elapsed);
  out.batches_late = late;
  out.tape_batch_ms = quantiles(batchMs);
  out.tape_max_rows = maxRows;
  out.tape_rows_at_end = tasBody.rows.length;
  out.dom_nodes = nodes;
}

// Plain script work with no DOM, to tell a slow page from a busy machine.
function calibration() {
  const t0 = performance.now();
  let x = 0;
  for (let k = 0; k < 20000000; k++) x = (x + k * 7) % 1000003;
  return {ms: Math.round(performance.now() - t0), check: x};
}

try {
  out.timer_step_ms = timerStep();
  out.calibration = calibration();
  await frames();
  await tape();
} catch (err) {
  out.error = String(err && err.stack || err);
}
setTimeout(() => { bridge.invoke("close_window"); }, 0);
return out;
