// What the page writes, and when: everything a frame changes (the book, the top of book and
// the trades that came meanwhile) in one go after the events that brought it, at most once a
// period; the statistics and the footer at most every 250 ms. The clock is the harness's: the
// page's timers run only when a test moves it (page.paint() lets a moment pass).
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./harness");
const { ReferenceTape, assertSameChildren } = require("./reference");

function frame(count, spread = null) {
  const bid = { price: 10 + count / 100, total_size: 5, exchanges: [["NSDQ", 100 + count]] };
  return {
    bids: [bid],
    asks: [],
    spread,
    best_bid: bid.price,
    best_ask: null,
    update_count: count,
    pressure: 1 + count / 1000,
    pressure_z: null,
    cumulative_delta: count,
    upticks: count,
    downticks: 0,
  };
}

const footer = (page) => [page.text("update-count"), page.text("spread-display")];
const trade = (n) => ({ time: `10:00:${String(n % 60).padStart(2, "0")}`, price: 10 + n / 100, size: n, exchange: "ARCA" });
const live = { state: "live", reason: "", since_utc: "" };

// Records which parts of the page each step wrote: "book", "tob", "tape", "stats", "footer".
function writesOf(page) {
  const parts = [
    ["book", page.$("book-body")],
    ["tob", page.$("tob-body")],
    ["tape", page.$("tas-body")],
    ["stats", page.$("stats-bar")],
    ["footer", page.$("footer")],
  ];
  const observer = new page.window.MutationObserver(() => {});
  for (const [, element] of parts) {
    observer.observe(element, { childList: true, characterData: true, subtree: true, attributes: true });
  }
  return () => {
    const records = observer.takeRecords();
    return parts.filter(([, element]) => records.some((r) => element.contains(r.target))).map(([name]) => name);
  };
}

// Moves the clock on `ms` milliseconds one at a time, calling `seen(parts, t)` with the parts
// written at each (so a draw's time is known to the millisecond).
function stepBy(page, wrote, ms, seen) {
  for (let k = 0; k < ms; k++) {
    page.advance(k === 0 ? 0 : 1);
    const parts = wrote();
    if (parts.length > 0) seen(parts, page.now());
  }
  page.advance(1);
}

// A page connected and live, with nothing drawn yet.
async function livePage() {
  const page = await loadPage();
  page.bridge.fire("connection-status", { connected: true, symbol: "ABAT", ibkr_rows: 10 });
  page.bridge.fire("feed-health", live);
  return page;
}

describe("drawing", () => {
  it("a frame and the trades before it are drawn in one go, after the events", async () => {
    const page = await livePage();
    const wrote = writesOf(page);
    page.bridge.fire("trade-update", trade(1));
    page.bridge.fire("depth-update", frame(1, 0.01));
    assert.deepEqual(wrote(), [], "nothing within the events' own handlers");
    page.paint();
    assert.deepEqual(wrote(), ["book", "tob", "tape", "stats", "footer"]);
    assert.deepEqual(page.rows("book-body"), [["101", "NSDQ", "10.0100", "\u2502", "", "", ""]]);
    assert.equal(page.text("stat-ticks"), "\u21911 \u21930");
    assert.deepEqual(footer(page), ["Updates: 1", "Spread: $0.0100"]);
    assert.equal(page.rows("tas-body").length, 1);
    assert.deepEqual(page.errors, []);
  });

  it("draws at most once a period, the newest frame", async () => {
    const page = await livePage();
    const wrote = writesOf(page);
    page.bridge.fire("depth-update", frame(1));
    page.paint(30);
    assert.deepEqual(wrote(), ["book", "tob", "stats", "footer"]);
    // Two frames within the period: nothing until it is over, then the newer alone.
    page.bridge.fire("depth-update", frame(2));
    page.paint(30);
    page.bridge.fire("depth-update", frame(3));
    page.paint(39);
    assert.deepEqual(wrote(), [], "within the period");
    page.advance(1);
    page.paint();
    assert.deepEqual(wrote(), ["book", "tob"]);
    assert.equal(page.text("tob-bid"), "10.0300");
  });

  it("draws the book at most every book period, the newest frame whole, and any two draws a period apart", async () => {
    const page = await livePage();
    const period = page.global("DRAW_PERIOD_MS");
    const bookPeriod = page.global("BOOK_PERIOD_MS");
    const wrote = writesOf(page);
    const draws = [];
    const books = [];
    let newest = null;
    // Frames and trades at uneven times for 3 s.
    for (let n = 1; page.now() < 3000; n++) {
      if (n % 3 !== 0) {
        newest = frame(n);
        page.bridge.fire("depth-update", newest);
      } else page.bridge.fire("trade-update", trade(n));
      stepBy(page, wrote, n % 2 === 0 ? 37 : 61, (parts, t) => {
        draws.push(t);
        if (parts.includes("book")) books.push([t, page.text("tob-bid"), newest.best_bid.toFixed(4)]);
      });
    }
    for (let k = 1; k < draws.length; k++) assert.ok(draws[k] - draws[k - 1] >= period, `draws at ${draws[k - 1]}, ${draws[k]}`);
    for (let k = 1; k < books.length; k++) assert.ok(books[k][0] - books[k - 1][0] >= bookPeriod, `books at ${books[k - 1][0]}, ${books[k][0]}`);
    assert.ok(books.length >= Math.floor(3000 / (bookPeriod + 61)), `${books.length} book draws`);
    for (const [at, shown, expected] of books) assert.equal(shown, expected, `the newest frame at ${at} ms`);
    page.drawAll();
    assert.equal(page.text("tob-bid"), newest.best_bid.toFixed(4), "the last frame drawn");
  });

  it("draws the statistics and the footer at most 4 times a second while frames come at 10", async () => {
    const page = await livePage();
    const paced = page.global("PACED_MS");
    const wrote = writesOf(page);
    const drawn = [];
    let books = 0;
    for (let n = 1; n <= 100; n++) {
      page.bridge.fire("depth-update", frame(n, n / 10000));
      stepBy(page, wrote, 100, (parts, t) => {
        if (parts.includes("book")) books++;
        if (parts.includes("stats") || parts.includes("footer")) {
          assert.ok(parts.includes("stats") && parts.includes("footer"), `at ${t} ms: both or neither`);
          assert.ok(parts.includes("book"), `at ${t} ms: with a frame's draw, not in one of their own`);
          drawn.push(t);
        }
      });
    }
    assert.ok(books >= Math.floor(10000 / (page.global("BOOK_PERIOD_MS") + 100)), `${books} book draws`);
    for (let k = 1; k < drawn.length; k++) {
      assert.ok(drawn[k] - drawn[k - 1] >= Math.max(250, paced), `draws at ${drawn[k - 1]} and ${drawn[k]} ms`);
    }
    assert.ok(drawn.length <= 40, `${drawn.length} draws in 10 s`);
    assert.ok(drawn.length >= Math.floor(10000 / (paced + 100)), `${drawn.length} draws in 10 s`);
    // Frames stop: the last one's figures are drawn all the same, without another frame.
    page.drawAll();
    assert.deepEqual(footer(page), ["Updates: 100", "Spread: $0.0100"]);
    assert.equal(page.text("stat-delta"), "+100.0");
  });

  it("trades wait for a frame to take them along, at the tape's pace; without one they go alone", async () => {
    const page = await livePage();
    const tapePace = page.global("TAPE_MS");
    const bookPeriod = page.global("BOOK_PERIOD_MS");
    const wrote = writesOf(page);
    page.bridge.fire("depth-update", frame(1));
    page.paint(20);
    wrote();
    // A trade 20 ms after a frame waits for the next frame's draw and goes with it.
    page.bridge.fire("trade-update", trade(1));
    page.paint(bookPeriod - 20);
    assert.deepEqual(wrote(), []);
    page.bridge.fire("depth-update", frame(2));
    page.paint(20);
    assert.deepEqual(wrote(), ["book", "tob", "tape"], "in the frame's draw");
    const drawnAt = page.now() - 20;
    // The next trades wait for the tape's pace: books drawn within it go without them...
    page.bridge.fire("trade-update", trade(2));
    for (let n = 3; page.now() + bookPeriod < drawnAt + tapePace; n++) {
      page.paint(bookPeriod - 20);
      page.bridge.fire("depth-update", frame(n));
      page.paint(20);
      assert.deepEqual(wrote(), ["book", "tob"], `frame ${n}`);
    }
    // ...and when no frame comes once it is over, they are drawn without one, taking along
    // the last frame's mark of its new best bid, which lasts one drawn frame.
    const lastFrame = page.now() - 20;
    const due = Math.max(drawnAt + tapePace, lastFrame + page.global("TAKE_ALONG_MS"));
    page.advance(due - page.now() - 1);
    assert.deepEqual(wrote(), []);
    page.advance(1);
    assert.deepEqual(wrote(), ["book", "tape"]);
    assert.equal(page.$("book-body").querySelector(".best-new"), null);
  });

  it("without frames, trades are drawn at once, then at most once the tape's pace", async () => {
    const page = await livePage();
    const tapePace = page.global("TAPE_MS");
    const wrote = writesOf(page);
    const reference = new ReferenceTape(page.document);
    for (const n of [1, 2]) {
      page.bridge.fire("trade-update", trade(n));
      reference.add(trade(n));
    }
    page.paint(10);
    assert.deepEqual(wrote(), ["tape"]);
    page.bridge.fire("trade-update", trade(3));
    reference.add(trade(3));
    page.paint(tapePace - 11);
    assert.deepEqual(wrote(), []);
    page.advance(1);
    assert.deepEqual(wrote(), ["tape"]);
    assertSameChildren(page.$("tas-body"), reference.body, "after three trades");
  });

  it("a status draws what came before it, without waiting to paint", async () => {
    const page = await loadPage();
    page.bridge.fire("depth-update", frame(5));
    page.bridge.fire("trade-update", trade(1));
    page.bridge.fire("connection-status", { connected: false, symbol: null, ibkr_rows: 10 });
    assert.deepEqual(footer(page), ["Updates: 5", "Spread: --"]);
    assert.equal(page.text("tob-bid"), "10.0500");
    assert.equal(page.rows("tas-body").length, 1);
  });

  it("a flood within one book period is drawn in one go: the newest frame, the trades that can show", async () => {
    const page = await livePage();
    page.bridge.fire("depth-update", frame(1));
    page.paint(10);
    const wrote = writesOf(page);
    const reference = new ReferenceTape(page.document);
    for (let n = 1; n <= 600; n++) {
      page.bridge.fire("trade-update", trade(n));
      reference.add(trade(n));
      if (n % 100 === 0) page.bridge.fire("depth-update", frame(1 + n / 100));
    }
    page.advance(page.global("BOOK_PERIOD_MS") - 11);
    assert.deepEqual(wrote(), []);
    assert.equal(page.global("pendingTrades").length, 200, "no more kept than can be shown");
    page.advance(1);
    assert.deepEqual(wrote(), ["book", "tob", "tape"], "the tape's first draw comes with the frame");
    assert.equal(page.text("tob-bid"), "10.0700");
    assertSameChildren(page.$("tas-body"), reference.body, "after the flood");
  });
});

describe("the book's age in the footer", () => {
  const age = (page) => page.text("book-age");
  // Moves the clock to `t` ms after `start`, painting on the way as a window does.
  function runTo(page, start, t) {
    while (page.now() < start + t) page.paint(Math.min(100, start + t - page.now()));
    page.paint(0);
  }

  it("says for how long no frame came while live, once a second, and goes with the next frame", async () => {
    const page = await livePage();
    page.bridge.fire("depth-update", frame(1));
    const start = page.now();
    page.paint(0);
    const observer = new page.window.MutationObserver(() => {});
    observer.observe(page.$("book-age"), { childList: true, characterData: true, subtree: true });
    // [ms after the frame, text]
    for (const [t, text] of [[4999, ""], [5000, "no change for 5 s"], [5999, "no change for 5 s"], [6000, "no change for 6 s"], [12500, "no change for 12 s"]]) {
      runTo(page, start, t);
      assert.equal(age(page), text, `${t} ms after the frame`);
    }
    assert.equal(observer.takeRecords().length, 8, "one write a second from 5 s on");

    const wrote = writesOf(page);
    page.bridge.fire("depth-update", frame(2));
    page.paint();
    assert.equal(age(page), "");
    assert.deepEqual(wrote(), ["book", "tob", "stats", "footer"], "in the frame's own draw");
  });

  it("is not shown while the book is not live, and counts from its going live again", async () => {
    const page = await livePage();
    page.bridge.fire("depth-update", frame(1));
    const start = page.now();
    runTo(page, start, 6000);
    assert.equal(age(page), "no change for 6 s");
    page.bridge.fire("feed-health", { state: "stale", reason: "farm broken: usfarm", since_utc: "" });
    page.paint();
    assert.equal(age(page), "", "gone with the stream");
    runTo(page, start, 20000);
    assert.equal(age(page), "");

    page.bridge.fire("feed-health", live);
    const back = page.now();
    runTo(page, back, 4999);
    assert.equal(age(page), "");
    runTo(page, back, 5000);
    assert.equal(age(page), "no change for 5 s");
    page.bridge.fire("connection-status", { connected: false, symbol: "ABAT", ibkr_rows: 10 });
    page.paint();
    assert.equal(age(page), "");
  });
});
