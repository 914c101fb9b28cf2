// A book frame is drawn in its handler; its footer in the next paint, and the tape in a paint
// that draws neither (or with the frame, when its trades came with it). After those paints the
// page must show exactly what drawing everything in the handler gave.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./harness");
const { ReferenceTape, assertSameChildren } = require("./reference");

function frame(count, spread) {
  const bid = { price: 10 + count / 100, total_size: 5, exchanges: [["NSDQ", 100 + count]] };
  return {
    bids: [bid],
    asks: [],
    spread,
    best_bid: bid.price,
    best_ask: null,
    update_count: count,
    pressure: 1,
    pressure_z: null,
    cumulative_delta: 0,
    upticks: count,
    downticks: 0,
  };
}

const footer = (page) => [page.text("update-count"), page.text("spread-display")];
const trade = (n) => ({ time: `10:00:0${n}`, price: 10 + n / 100, size: n, exchange: "ARCA" });

describe("paints", () => {
  it("the footer follows its frame by one paint and shows the newest frame", async () => {
    const page = await loadPage();
    page.bridge.fire("depth-update", frame(1, 0.01));
    page.bridge.fire("depth-update", frame(2, null));
    // The book, top of book and statistics at once.
    assert.deepEqual(page.rows("book-body"), [["102", "NSDQ", "10.0200", "\u2502", "", "", ""]]);
    assert.equal(page.text("tob-bid"), "10.0200");
    assert.equal(page.text("stat-ticks"), "\u21912 \u21930");
    page.paint();
    assert.deepEqual(footer(page), ["Updates: 0", "Spread: --"], "not in the frame's own paint");
    page.paint();
    assert.deepEqual(footer(page), ["Updates: 2", "Spread: --"]);

    page.bridge.fire("depth-update", frame(3, 0.0125));
    page.paint();
    page.paint();
    assert.deepEqual(footer(page), ["Updates: 3", "Spread: $0.0125"]);
    assert.deepEqual(page.errors, []);
  });

  it("one paint draws the footer or the tape, never both; trades with a frame join its paint", async () => {
    const page = await loadPage();
    const body = page.$("tas-body");
    const reference = new ReferenceTape(page.document);
    page.bridge.fire("depth-update", frame(1, null));
    page.paint();
    // The footer waits for this paint; a trade arriving now waits for the one after.
    page.bridge.fire("trade-update", trade(1));
    reference.add(trade(1));
    page.paint();
    assert.deepEqual(footer(page), ["Updates: 1", "Spread: --"]);
    assert.equal(body.rows.length, 0, "the footer's paint draws no trade");
    page.paint();
    assertSameChildren(body, reference.body, "in a paint of its own");

    // A trade and a frame between two paints: the tape with the book, the footer after.
    page.bridge.fire("trade-update", trade(2));
    reference.add(trade(2));
    page.bridge.fire("depth-update", frame(2, null));
    page.paint();
    assertSameChildren(body, reference.body, "with the frame");
    assert.deepEqual(footer(page), ["Updates: 1", "Spread: --"]);
    page.paint();
    assert.deepEqual(footer(page), ["Updates: 2", "Spread: --"]);
    assert.deepEqual(page.errors, []);
  });

  it("a status draws the footer and the trades that came before it, without waiting to paint", async () => {
    const page = await loadPage();
    page.bridge.fire("depth-update", frame(5, null));
    page.bridge.fire("trade-update", trade(1));
    page.bridge.fire("connection-status", { connected: false, symbol: null, ibkr_rows: 10 });
    assert.deepEqual(footer(page), ["Updates: 5", "Spread: --"]);
    assert.equal(page.$("tas-body").rows.length, 1);
  });

  it("a page that is not painted still draws its footer", async () => {
    const page = await loadPage();
    page.bridge.fire("depth-update", frame(7, 0.5));
    await new Promise((resolve) => setTimeout(resolve, 250));
    assert.deepEqual(footer(page), ["Updates: 7", "Spread: $0.5000"]);
    // The paints that come late find nothing more to draw.
    page.paint();
    page.paint();
    assert.deepEqual(footer(page), ["Updates: 7", "Spread: $0.5000"]);
  });
});
