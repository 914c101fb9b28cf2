// A level's size bar, its tooltip and its one-frame mark of change, over recorded frames as
// the backend sends them ("depth-update" events), drawn at the page's own pace.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { loadPage } = require("./harness");

const level = (price, exchanges) => ({
  price,
  total_size: exchanges.reduce((sum, [, size]) => sum + size, 0),
  exchanges,
});

function depth(bids, asks, count = 1) {
  const bestBid = bids.length > 0 ? bids[0].price : null;
  const bestAsk = asks.length > 0 ? asks[0].price : null;
  return {
    bids,
    asks,
    spread: bestBid !== null && bestAsk !== null ? bestAsk - bestBid : null,
    best_bid: bestBid,
    best_ask: bestAsk,
    update_count: count,
    pressure: 1,
    pressure_z: null,
    cumulative_delta: 0,
    upticks: 0,
    downticks: 0,
  };
}

async function connectedPage() {
  const page = await loadPage();
  page.bridge.fire("connection-status", { connected: true, symbol: "ABAT", ibkr_rows: 10 });
  page.bridge.fire("feed-health", { state: "live", reason: "", since_utc: "" });
  return page;
}

// Fires a frame and lets the page draw it (a book period later it may draw again).
function show(page, frame) {
  page.bridge.fire("depth-update", JSON.parse(JSON.stringify(frame)));
  page.paint(page.global("BOOK_PERIOD_MS"));
}

// The bid and the ask price cell of each shown row: [class, style, title] (null when absent).
function priceCells(page) {
  const of = (td) => [td.className, td.getAttribute("style"), td.getAttribute("title")];
  return page.shownRows("book-body").map((tr) => [of(tr.cells[2]), of(tr.cells[4])]);
}

const marksOf = (page) =>
  priceCells(page).map(([bid, ask]) => [bid[0], ask[0]].map((c) => c.replace(/^(bid|ask)-price ?/, "")));

describe("size bars and tooltips", () => {
  it("measure each level against the largest total on either side, in steps of 2 %, the tooltip summing from the best", async () => {
    const page = await connectedPage();
    show(
      page,
      depth(
        [level(10, [["NSDQ", 300], ["ARCA", 100]]), level(9.99, [["IEX", 100]]), level(9.98, [["", 0]])],
        [level(10.01, [["EDGX", 800]]), level(10.02, [["BATS", 266]])],
      ),
    );
    assert.deepEqual(priceCells(page), [
      [
        ["bid-price", "--bar:50%", "Size 400 \u00b7 cumulative 400"],
        ["ask-price", "--bar:100%", "Size 800 \u00b7 cumulative 800"],
      ],
      // The first level's second sub-row: no price, no bar, no tooltip.
      [
        ["bid-price", null, null],
        ["ask-price", null, null],
      ],
      [
        ["bid-price", "--bar:12%", "Size 100 \u00b7 cumulative 500"],
        ["ask-price", "--bar:34%", "Size 266 \u00b7 cumulative 1066"],
      ],
      [
        ["bid-price", "--bar:0%", "Size 0 \u00b7 cumulative 500"],
        ["ask-price", null, null],
      ],
    ]);
    // The largest is on the bid side now, and the levels move up a row: every bar follows.
    show(page, depth([level(10, [["NSDQ", 1000]])], [level(10.01, [["EDGX", 800]]), level(10.02, [["BATS", 266]])]));
    assert.deepEqual(
      priceCells(page).map(([bid, ask]) => [bid[1], ask[1]]),
      [
        ["--bar:100%", "--bar:80%"],
        [null, "--bar:26%"],
      ],
    );
  });

  it("are written only when the rounded bar or the tooltip changes", async () => {
    const page = await connectedPage();
    const frame = (bidSize, askSize) => depth([level(10, [["A", bidSize]]), level(9.99, [["B", 500]])], [level(10.01, [["C", askSize]])]);
    show(page, frame(1000, 300));
    const observer = new page.window.MutationObserver(() => {});
    observer.observe(page.$("book-body"), { subtree: true, attributes: true, attributeOldValue: true });
    const writes = () =>
      observer
        .takeRecords()
        .filter((r) => r.attributeName !== "class")
        .map((r) => `${r.attributeName} ${r.target.getAttribute(r.attributeName)}`);
    // 1001 instead of 1000: the other bars round to the same step and the tooltips of the
    // levels above the changed one stay.
    show(page, frame(1001, 300));
    assert.deepEqual(writes(), ["title Size 1001 \u00b7 cumulative 1001", "title Size 500 \u00b7 cumulative 1501"]);
    show(page, frame(1001, 300));
    assert.deepEqual(writes(), [], "the same frame again");
    show(page, frame(1001, 600));
    assert.deepEqual(writes(), ["style --bar:60%", "title Size 600 \u00b7 cumulative 600"]);
  });

  it("are drawn by the style sheet from the custom property, without a transition or an animation", () => {
    const css = fs.readFileSync(path.join(__dirname, "../../varnel-gui/page/styles.css"), "utf8");
    assert.match(css, /#book-body td\.bid-price,\s*#book-body td\.ask-price\s*\{[^}]*background-size:\s*var\(--bar, 0%\)/);
    assert.doesNotMatch(css, /(transition|animation)[a-z-]*\s*:/);
  });
});

describe("marks of what changed", () => {
  const before = depth([level(10, [["A", 300]]), level(9.99, [["B", 200]])], [level(10.01, [["C", 400]]), level(10.02, [["D", 100]])]);

  it("are on in the frame that changed and off in the next, in both directions", async () => {
    const page = await connectedPage();
    show(page, before);
    assert.deepEqual(marksOf(page), [["", ""], ["", ""]], "the connection's first frame marks nothing");
    // The best bid grows, the second bid shrinks, a new best ask comes in front.
    const changed = depth(
      [level(10, [["A", 300], ["E", 50]]), level(9.99, [["B", 100]])],
      [level(10.005, [["F", 10]]), level(10.01, [["C", 400]]), level(10.02, [["D", 600]])],
    );
    show(page, changed);
    assert.deepEqual(marksOf(page), [
      ["level-grew", "best-new"],
      ["", ""],
      ["level-shrank", ""],
      ["", "level-grew"],
    ]);
    // The next frame, the same book: every mark goes.
    show(page, changed);
    assert.deepEqual(marksOf(page), [["", ""], ["", ""], ["", ""], ["", ""]]);
    // Back: the best ask gone (a new best), the sizes back down and up.
    show(page, before);
    assert.deepEqual(marksOf(page), [
      ["level-shrank", "best-new"],
      ["level-grew", "level-shrank"],
    ]);
  });

  it("go after one frame when no newer one comes, at the pace trades wait for a frame", async () => {
    const page = await connectedPage();
    show(page, before);
    page.bridge.fire("depth-update", depth([level(10, [["A", 900]])], before.asks));
    page.paint(0);
    const drawnAt = page.now();
    assert.deepEqual(marksOf(page), [["level-grew", ""], ["", ""]]);
    page.advance(page.global("TAKE_ALONG_MS") - 1);
    assert.deepEqual(marksOf(page)[0], ["level-grew", ""], "still within its frame");
    page.advance(Math.max(page.global("BOOK_PERIOD_MS"), page.global("TAKE_ALONG_MS")) - (page.now() - drawnAt));
    assert.deepEqual(marksOf(page)[0], ["", ""]);
  });

  it("go with the status when the connection ends, and the book stays as it was after", async () => {
    const page = await connectedPage();
    show(page, before);
    page.bridge.fire("depth-update", depth([level(10, [["A", 900]]), before.bids[1]], before.asks));
    page.bridge.fire("connection-status", { connected: false, symbol: "ABAT", ibkr_rows: 10 });
    assert.deepEqual(marksOf(page), [["", ""], ["", ""]]);
    assert.equal(priceCells(page)[0][0][2], "Size 900 \u00b7 cumulative 900", "the newest frame drawn");
    const drawn = page.$("book-body").innerHTML;
    page.drawAll();
    assert.equal(page.$("book-body").innerHTML, drawn);
  });

  it("compare with the frame drawn before, not with frames that were never drawn", async () => {
    const page = await connectedPage();
    show(page, before);
    // Two frames between draws: the size goes up, then back. What shows did not change.
    page.bridge.fire("depth-update", depth([level(10, [["A", 900]]), before.bids[1]], before.asks));
    page.bridge.fire("depth-update", depth(before.bids, before.asks));
    page.paint(page.global("BOOK_PERIOD_MS"));
    assert.deepEqual(marksOf(page), [["", ""], ["", ""]]);
  });

  it("start over with a new connection: its first frame marks nothing", async () => {
    const page = await connectedPage();
    show(page, before);
    page.$("symbol-input").value = "MSFT";
    page.key({ key: "Enter" }, page.$("symbol-input"));
    page.bridge.fire("connection-status", { connected: true, symbol: "MSFT", ibkr_rows: 10 });
    show(page, depth([level(10, [["A", 900]])], [level(10.5, [["C", 1]])]));
    assert.deepEqual(marksOf(page), [["", ""]]);
  });
});
