// The book is drawn in place: rows kept across frames, only differing cells written.
// After every frame of long random sequences, book-body must be exactly what building
// the frame from nothing gives, its size bars, tooltips and marks of change included. A failure names the seed and the frame; to replay one
// seed at length: BOOK_SEED=<seed> BOOK_FRAMES=<n> node --test book-inplace.test.js
"use strict";

const { describe, it } = require("node:test");
const { loadPage } = require("./harness");
const { referenceBook, random, assertSameChildren } = require("./reference");

const MAKERS = ["NSDQ", "ARCA", "EDGX", "BATS", "IEX", "", "L1", "<b>MM</b>", "\u2502"];

// A book that moves the way a market does, mostly by small edits, now and then by jumps:
// levels appearing and vanishing, pairs (sub-rows) coming and going, the depth changing,
// a side emptying, a price or a statistic null.
class Market {
  constructor(rng) {
    this.rng = rng;
    this.bids = [];
    this.asks = [];
    this.updates = 0;
    this.reset(rng.int(0, 12));
  }

  pairs() {
    const n = this.rng.chance(0.08) ? 0 : this.rng.int(1, this.rng.chance(0.2) ? 6 : 3);
    return Array.from({ length: n }, () => [this.rng.pick(MAKERS), this.size()]);
  }

  size() {
    return this.rng.chance(0.1) ? this.rng.int(1, 9) : 100 * this.rng.int(1, 60);
  }

  price(side, i) {
    if (this.rng.chance(0.01)) return null;
    const mid = 20 + this.rng.int(-3, 3) / 100;
    const step = side === this.bids ? -0.01 : 0.01;
    return Math.round((mid + step * (i + 1)) * 10000) / 10000 + this.rng.int(0, 9) / 100000;
  }

  level(side, i) {
    return { price: this.price(side, i), total_size: 0, exchanges: this.pairs() };
  }

  fill(side, depth) {
    while (side.length > depth) side.pop();
    while (side.length < depth) side.push(this.level(side, side.length));
  }

  reset(depth) {
    this.bids.length = 0;
    this.asks.length = 0;
    this.fill(this.bids, this.rng.chance(0.1) ? 0 : depth);
    this.fill(this.asks, this.rng.chance(0.1) ? 0 : depth);
  }

  edit() {
    const rng = this.rng;
    const side = rng.chance(0.5) ? this.bids : this.asks;
    const i = rng.int(0, Math.max(0, side.length - 1));
    const lvl = side[i];
    const what = rng.next();
    if (lvl && what < 0.55) {
      if (lvl.exchanges.length > 0) rng.pick(lvl.exchanges)[1] = this.size();
    } else if (lvl && what < 0.65) {
      lvl.exchanges.splice(rng.int(0, lvl.exchanges.length), 0, [rng.pick(MAKERS), this.size()]);
    } else if (lvl && what < 0.75) {
      lvl.exchanges.splice(rng.int(0, lvl.exchanges.length), 1);
    } else if (what < 0.85) {
      side.splice(rng.int(0, side.length), 0, this.level(side, i));
    } else if (lvl && what < 0.95) {
      side.splice(i, 1);
    } else if (lvl) {
      lvl.price = this.price(side, i);
    }
  }

  step() {
    const rng = this.rng;
    if (rng.chance(0.02)) this.reset(rng.int(0, 50));
    else if (rng.chance(0.05)) {
      const depth = rng.int(0, rng.chance(0.3) ? 50 : 12);
      this.fill(this.bids, depth);
      this.fill(this.asks, depth);
    } else if (rng.chance(0.03)) {
      this.fill(rng.chance(0.5) ? this.bids : this.asks, 0);
    } else {
      for (let k = rng.int(0, 4); k > 0; k--) this.edit();
    }
    for (const side of [this.bids, this.asks]) {
      for (const lvl of side) lvl.total_size = lvl.exchanges.reduce((sum, [, size]) => sum + size, 0);
    }
    this.updates += 1;
    const bestBid = this.bids.length > 0 ? this.bids[0].price : null;
    const bestAsk = this.asks.length > 0 ? this.asks[0].price : null;
    const payload = {
      bids: this.bids,
      asks: this.asks,
      spread: bestBid !== null && bestAsk !== null ? bestAsk - bestBid : null,
      best_bid: bestBid,
      best_ask: bestAsk,
      update_count: this.updates,
      pressure: rng.next() * 2,
      pressure_z: rng.chance(0.3) ? null : rng.next() * 4 - 2,
      cumulative_delta: rng.next() * 20 - 10,
      upticks: rng.int(0, 9),
      downticks: rng.int(0, 9),
    };
    // As the window delivers it: parsed from JSON, a new object each frame.
    return JSON.parse(JSON.stringify(payload));
  }
}

const HEALTH = ["live", "stale", "recovering", "connecting", "stopped", "waiting"];

async function runSequence(seed, frames) {
  const rng = random(seed);
  const page = await loadPage();
  const body = page.$("book-body");
  const market = new Market(rng);
  page.bridge.fire("connection-status", { connected: true, symbol: "ABAT", ibkr_rows: 10 });
  // Marked while the depth stream is not live, by its own state when the health gives one.
  let marked = false;
  // The frame drawn before, which the level marks compare with; none before the first.
  let previous = null;
  for (let f = 0; f < frames; f++) {
    const where = `seed ${seed}, frame ${f}`;
    if (rng.chance(0.05)) {
      const whole = rng.pick(HEALTH);
      const depth = rng.chance(0.5) ? { state: rng.pick(HEALTH), reason: "d" } : undefined;
      page.bridge.fire("feed-health", { state: whole, reason: "r", since_utc: "", depth });
      marked = (depth ? depth.state : whole) !== "live";
    }
    const payload = market.step();
    page.bridge.fire("depth-update", payload);
    // Long enough for the book to be drawn again.
    page.paint(page.global("BOOK_PERIOD_MS"));
    assertSameChildren(body, referenceBook(page.document, payload.bids, payload.asks, previous), where);
    previous = payload;
    if (body.classList.contains("stale") !== marked) {
      throw new Error(`${where}: book-body ${marked ? "not " : ""}marked stale (class "${body.className}")`);
    }
  }
  if (page.errors.length > 0) throw new Error(`seed ${seed}: page errors ${JSON.stringify(page.errors)}`);
}

describe("book drawn in place", () => {
  const replay = process.env.BOOK_SEED;
  const seeds = replay !== undefined ? [Number(replay)] : [1, 2, 3, 20261216];
  const frames = Number(process.env.BOOK_FRAMES || 300);
  for (const seed of seeds) {
    it(`matches a rebuild after each of ${frames} random frames (seed ${seed})`, async () => {
      await runSequence(seed, frames);
    });
  }

  it("starts over when its rows were replaced by something else", async () => {
    const page = await loadPage();
    const body = page.$("book-body");
    const level = (price, exchanges) => ({ price, total_size: 0, exchanges });
    const frame = [[level(10, [["A", 1]]), level(9, [["B", 2]])], [level(11, [["C", 3]])]];
    page.monitor.book.render(...frame);
    const stranger = page.document.createElement("tr");
    body.replaceChildren(stranger);
    page.monitor.book.render(...frame);
    assertSameChildren(body, referenceBook(page.document, ...frame), "after a replacement");
  });
});
