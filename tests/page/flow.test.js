// What the trades say of the order flow: big prints, the side that took each trade, and
// TradeΔ (bought minus sold volume since the connection started), over "trade-update" events
// as the backend sends them.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, defaultState } = require("./harness");

const trade = (size, side, price = 10) => {
  const t = { time: "09:30:00", price, size, exchange: "ARCA" };
  if (side !== undefined) t.side = side;
  return t;
};
const repeat = (n, size) => Array.from({ length: n }, () => size);

async function connectedPage(state = {}) {
  const page = await loadPage({ replies: { get_state: () => ({ ...defaultState, ...state, big_print: state.big_print ?? null, venues: null }) } });
  page.bridge.fire("connection-status", { connected: true, symbol: "ABAT", ibkr_rows: 10 });
  page.bridge.fire("feed-health", { state: "live", reason: "", since_utc: "" });
  return page;
}

// The tape's rows, newest first, as their row classes.
const rowClasses = (page) => page.shownRows("tas-body").map((tr) => tr.className);

describe("big prints", () => {
  // The trades before, then the first size that is big and the one below it.
  const cases = [
    { name: "no trades before: the floor", before: [], big: 500 },
    { name: "a median under a hundred: still the floor", before: repeat(200, 60), big: 500 },
    { name: "five times the median", before: repeat(200, 200), big: 1000 },
    { name: "the median of an even count is between the middle two", before: [100, 300], big: 1000 },
    { name: "the median of an odd count is the middle one", before: [100, 900, 300], big: 1500 },
    { name: "only the last 200 trades count", before: [...repeat(200, 1000), ...repeat(200, 150)], big: 750 },
    { name: "the backend's size wins", bigPrint: 50, before: repeat(200, 1000), big: 50 },
    { name: "a size from the backend that is no number: figured", bigPrint: "50", before: repeat(200, 200), big: 1000 },
    { name: "a size from the backend of zero: figured", bigPrint: 0, before: [], big: 500 },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const page = await connectedPage({ big_print: c.bigPrint });
      for (const size of c.before) page.bridge.fire("trade-update", trade(size));
      assert.equal(page.monitor.flow.bigSize(), c.big);
      page.bridge.fire("trade-update", trade(c.big - 1));
      page.drawAll();
      assert.equal(rowClasses(page)[0], "", `${c.big - 1} is not big`);
      // The trade just below counted among those before the next one: only the figured size moves.
      const next = page.monitor.flow.bigSize();
      page.bridge.fire("trade-update", trade(next));
      page.drawAll();
      assert.equal(rowClasses(page)[0], "tas-big", `${next} is big`);
    });
  }

  it("are judged again from nothing on a new connection's tape", async () => {
    const page = await connectedPage();
    for (const size of repeat(200, 1000)) page.bridge.fire("trade-update", trade(size));
    assert.equal(page.monitor.flow.bigSize(), 5000);
    page.$("symbol-input").value = "MSFT";
    page.key({ key: "Enter" }, page.$("symbol-input"));
    assert.equal(page.monitor.flow.bigSize(), 500);
  });
});

describe("the side of a trade", () => {
  it("marks its row, the colours of the price before it staying on its cells", async () => {
    const page = await connectedPage();
    const trades = [
      trade(100, "buy", 10),
      trade(100, "sell", 10.01),
      trade(100, "mid", 10),
      trade(100, null, 10),
      trade(100, undefined, 10),
      trade(100, "<b>buy</b>", 10),
      trade(900, "buy", 10.02),
    ];
    for (const t of trades) page.bridge.fire("trade-update", t);
    page.drawAll();
    assert.deepEqual(rowClasses(page), ["tas-buy tas-big", "", "", "", "tas-mid", "tas-sell", "tas-buy"]);
    assert.deepEqual(
      page.classes("tas-body").map((cells) => cells[1]),
      ["tas-up", "tas-flat", "tas-flat", "tas-flat", "tas-down", "tas-up", "tas-flat"],
    );
  });
});

describe("TradeΔ", () => {
  const shown = (page) => [page.text("stat-tradedelta"), page.$("stat-tradedelta").className];

  it("follows a Ticks group of its own, dashes until a trade says its side", async () => {
    const page = await connectedPage();
    const groups = [...page.$("stats-bar").children].map((e) => e.textContent);
    assert.deepEqual(groups.slice(-3), ["Ticks--", "|", "TradeΔ--"]);
    page.bridge.fire("trade-update", trade(300));
    page.drawAll();
    assert.deepEqual(shown(page), ["--", "stat-value"], "an older backend says no side");
  });

  it("counts bought minus sold volume, its class by its sign, and comes back to zero", async () => {
    const page = await connectedPage();
    const steps = [
      [trade(300, "buy"), ["+300", "stat-value stat-bull"]],
      [trade(500, "sell"), ["-200", "stat-value stat-bear"]],
      [trade(400, "mid"), ["-200", "stat-value stat-bear"]],
      [trade(200, null), ["-200", "stat-value stat-bear"]],
      [trade(200, "buy"), ["0", "stat-value"]],
      [trade(12345, "buy"), ["+12.3k", "stat-value stat-bull"]],
      [trade(2500000, "sell"), ["-2.5M", "stat-value stat-bear"]],
    ];
    for (const [t, expected] of steps) {
      page.bridge.fire("trade-update", t);
      page.drawAll();
      assert.deepEqual(shown(page), expected, JSON.stringify(t));
    }
  });

  it("starts again from nothing when the status says a connection started", async () => {
    const page = await connectedPage();
    page.bridge.fire("trade-update", trade(700, "sell"));
    page.drawAll();
    assert.deepEqual(shown(page), ["-700", "stat-value stat-bear"]);
    page.bridge.fire("connection-status", { connected: true, symbol: "MSFT", ibkr_rows: 10 });
    page.drawAll();
    assert.deepEqual(shown(page), ["--", "stat-value"]);
    page.bridge.fire("trade-update", trade(100, "buy"));
    page.drawAll();
    assert.deepEqual(shown(page), ["+100", "stat-value stat-bull"]);
  });

  it("is drawn at most once a second, with the statistics when a frame brings them", async () => {
    const page = await connectedPage();
    const paced = page.global("PACED_MS");
    page.bridge.fire("trade-update", trade(100, "buy"));
    page.paint(0);
    assert.equal(page.text("stat-tradedelta"), "--", "not drawn by itself at once");
    page.advance(paced);
    assert.equal(page.text("stat-tradedelta"), "+100", "alone once a second passed without a frame");
    page.bridge.fire("trade-update", trade(100, "buy"));
    page.advance(paced / 2);
    assert.equal(page.text("stat-tradedelta"), "+100");
    page.advance(paced / 2);
    assert.equal(page.text("stat-tradedelta"), "+200");
  });

  it("is shown compact and signed, zero without a sign", async () => {
    const page = await loadPage();
    const cases = [
      [0, "0"],
      [5, "+5"],
      [-9999, "-9999"],
      [10000, "+10.0k"],
      [-123456, "-123.5k"],
      [1234567, "+1.2M"],
    ];
    for (const [value, text] of cases) assert.equal(page.monitor.stats.signedVolume(value), text, String(value));
  });
});
