// The tape draws the trades received between two paints in one step. After each paint it
// must be exactly what inserting them one by one gives: rows, order, colours (which follow
// the previous trade's price, drawn or not), side and big-print classes, the 200-row cap.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, settle } = require("./harness");
const { ReferenceTape, random, assertSameChildren } = require("./reference");

const PRICES = [10, 10.01, 10.005, 9.99, 10];
const EXCHANGES = ["NSDQ", "ARCA", "", undefined, "<b>X</b>"];
const SIDES = ["buy", "sell", "mid", null];

function randomTrade(rng, n) {
  const trade = { price: rng.pick(PRICES), size: rng.int(1, 5000), exchange: rng.pick(EXCHANGES) };
  // Some sizes big against the rest; sides as the backend gives them, or none from an older one.
  if (rng.chance(0.5)) trade.size = rng.int(1, 300);
  if (rng.chance(0.8)) trade.side = rng.pick(SIDES);
  if (!rng.chance(0.05)) trade.time = `09:30:${String(n % 60).padStart(2, "0")}`;
  return trade;
}

// Fires `count` trades, as the window would between two paints, into the page and the reference.
function fireBatch(page, reference, rng, count, first) {
  for (let k = 0; k < count; k++) {
    const trade = randomTrade(rng, first + k);
    page.bridge.fire("trade-update", trade);
    reference.add(trade);
  }
}

// Lets the tape's pace pass, so that the next draw may draw the tape again.
const drawTape = (page) => page.paint(page.global("TAPE_MS"));

describe("tape batches", () => {
  // Batch sizes, each followed by a paint; every sequence starts from an empty tape.
  const sequences = [
    [1, 1, 3],
    [199, 1, 1],
    [150, 100],
    [200, 200],
    [201],
    [450, 3, 0, 2],
    [0, 5, 197, 1],
  ];
  for (const sizes of sequences) {
    it(`one insertion per paint, as one by one: batches ${sizes.join(", ")}`, async () => {
      const rng = random(sizes.length * 1000 + sizes[0]);
      const page = await loadPage();
      const body = page.$("tas-body");
      const reference = new ReferenceTape(page.document);
      const observer = new page.window.MutationObserver(() => {});
      observer.observe(body, { childList: true });
      let sent = 0;
      for (const [b, count] of sizes.entries()) {
        fireBatch(page, reference, rng, count, sent);
        sent += count;
        assert.ok(page.global("pendingTrades").length <= 200, "no more queued than can be shown");
        drawTape(page);
        const where = `batches ${sizes.join(", ")}: after batch ${b}`;
        assertSameChildren(body, reference.body, where);
        // The trades' rows go to the top in one step, last; before it, rows the tape grows by
        // are added at its end.
        const records = observer.takeRecords().filter((r) => r.addedNodes.length > 0);
        const last = records.pop();
        assert.deepEqual(
          last === undefined ? [] : [last.addedNodes.length, last.previousSibling],
          count === 0 ? [] : [Math.min(count, 200), null],
          `${where}: rows inserted in one step`,
        );
        assert.ok(records.every((r) => r.nextSibling === null), `${where}: grown at the end`);
        assert.ok(body.rows.length <= 200, `${where}: ${body.rows.length} rows`);
      }
    });
  }

  it("as one by one over a long random sequence, with connects and statuses between", async () => {
    const seed = 13;
    const rng = random(seed);
    const page = await loadPage();
    const body = page.$("tas-body");
    const reference = new ReferenceTape(page.document);
    let sent = 0;
    for (let b = 0; b < 300; b++) {
      const where = `seed ${seed}, batch ${b}`;
      const count = rng.chance(0.05) ? rng.int(150, 450) : rng.int(0, 6);
      fireBatch(page, reference, rng, count, sent);
      sent += count;
      const between = rng.next();
      if (between < 0.03) {
        // A new connection's tape starts empty, whatever was still waiting to be drawn.
        page.$("symbol-input").value = "abc";
        page.click("connect-btn");
        await settle();
        reference.clear();
      } else if (between < 0.06) {
        // A status is drawn after the trades that came before it, without waiting to paint.
        page.bridge.fire("connection-status", { connected: false, symbol: null, ibkr_rows: 10 });
        assertSameChildren(body, reference.body, `${where}: at a status`);
      }
      drawTape(page);
      assertSameChildren(body, reference.body, where);
    }
    assert.deepEqual(page.errors, []);
  });

  it("a flood between two draws keeps only what can show, and draws it in one step", async () => {
    const rng = random(7);
    const page = await loadPage();
    const reference = new ReferenceTape(page.document);
    fireBatch(page, reference, rng, 3, 0);
    drawTape(page);
    assertSameChildren(page.$("tas-body"), reference.body, "the first trades");

    const observer = new page.window.MutationObserver(() => {});
    observer.observe(page.$("tas-body"), { childList: true });
    fireBatch(page, reference, rng, 1000, 3);
    assert.equal(page.global("pendingTrades").length, 200);
    drawTape(page);
    assertSameChildren(page.$("tas-body"), reference.body, "after a flood");
    const added = observer.takeRecords().filter((r) => r.addedNodes.length > 0);
    assert.equal(added.pop().addedNodes.length, 200, "one insertion at the top");
    assert.ok(added.every((r) => r.nextSibling === null), "after the tape grew at its end");
    assert.equal(page.$("tas-body").rows.length, 200);
  });

  it("is drawn at most once its pace; then a book frame takes it along", async () => {
    const rng = random(21);
    const page = await loadPage();
    const tapePace = page.global("TAPE_MS");
    const body = page.$("tas-body");
    const reference = new ReferenceTape(page.document);
    fireBatch(page, reference, rng, 3, 0);
    page.paint(0);
    assertSameChildren(body, reference.body, "the first trades, at once");

    // Trades within the pace wait, whatever paints come...
    const early = [randomTrade(rng, 3), randomTrade(rng, 4)];
    for (const trade of early) page.bridge.fire("trade-update", trade);
    page.paint(tapePace / 2);
    page.paint(tapePace / 2 - 1);
    assertSameChildren(body, reference.body, "within the pace, nothing more drawn");
    // ...until it is over.
    for (const trade of early) reference.add(trade);
    page.advance(1);
    assertSameChildren(body, reference.body, "after the pace");

    // Once the pace is over, a book frame takes the waiting trades along: one draw for both.
    const frame = {
      bids: [],
      asks: [],
      best_bid: null,
      best_ask: null,
      spread: null,
      update_count: 1,
      pressure: 1,
      pressure_z: null,
      cumulative_delta: 0,
      upticks: 0,
      downticks: 0,
    };
    page.bridge.fire("depth-update", frame);
    page.paint(tapePace);
    fireBatch(page, reference, rng, 4, 5);
    page.bridge.fire("depth-update", { ...frame, update_count: 2 });
    page.paint(0);
    assertSameChildren(body, reference.body, "with the book frame");
    assert.equal(page.global("pendingTrades").length, 0);
    assert.deepEqual(page.errors, []);
  });
});
