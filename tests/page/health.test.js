// The feed's health as the page shows it: the status dot and text while
// connected, and the marks on the book, top of book and footer while the data
// is not current.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, defaultState } = require("./harness");

const MARKED = ["book-body", "tob-body", "footer"];
const SINCE = "2026-12-16T15:01:02.345Z";

const health = (state, reason = "") => ({ state, reason, since_utc: SINCE });
const up = (symbol = "ABAT") => ({ connected: true, symbol, ibkr_rows: 10 });
const down = { connected: false, symbol: "ABAT", ibkr_rows: 10 };

function frame(updateCount, bidPrice = 10) {
  return {
    bids: [{ price: bidPrice, total_size: 100, exchanges: [["NSDQ", 100]] }],
    asks: [],
    spread: null,
    best_bid: bidPrice,
    best_ask: null,
    update_count: updateCount,
    pressure: 1,
    pressure_z: null,
    cumulative_delta: 0,
    upticks: 0,
    downticks: 0,
  };
}

function view(page) {
  return {
    dot: page.$("status-dot").className,
    text: page.text("status-text"),
    button: page.text("connect-btn"),
    marked: MARKED.filter((id) => page.$(id).classList.contains("stale")),
  };
}

const liveView = (symbol = "ABAT") => ({ dot: "connected", text: symbol, button: "Disconnect", marked: [] });
const staleView = (text) => ({ dot: "stale", text, button: "Disconnect", marked: MARKED });

// A page connected to ABAT and live, with one frame drawn.
async function livePage() {
  const page = await loadPage();
  page.bridge.fire("feed-health", health("connecting"));
  page.bridge.fire("connection-status", up());
  page.bridge.fire("feed-health", health("live"));
  page.bridge.fire("depth-update", frame(1));
  assert.deepEqual(view(page), liveView());
  return page;
}

describe("feed-health while connected", () => {
  // [state, reason, status text]
  const cases = [
    ["stale", "connectivity lost", "ABAT \u00b7 connectivity lost"],
    ["stale", "farm broken", "ABAT \u00b7 farm broken"],
    ["stale", "farm broken: usfarm, usfarm.nj", "ABAT \u00b7 farm broken: usfarm, usfarm.nj"],
    ["recovering", "tape resumes in 12 s", "ABAT \u00b7 tape resumes in 12 s"],
    ["stale", "heartbeat late", "ABAT \u00b7 heartbeat late"],
    ["stale", "tape paused (competing session)", "ABAT \u00b7 tape paused (competing session)"],
    ["recovering", "reconnecting in 4 s (attempt 3)", "ABAT \u00b7 reconnecting in 4 s (attempt 3)"],
    ["recovering", "reconnecting (attempt 3)", "ABAT \u00b7 reconnecting (attempt 3)"],
    ["recovering", "", "ABAT \u00b7 recovering"],
    ["stale", "", "ABAT \u00b7 stale"],
  ];
  for (const [state, reason, text] of cases) {
    it(`${state} "${reason}" turns the dot amber, shows the reason and marks the data`, async () => {
      const page = await livePage();
      page.$("footer").classList.add("keep");
      page.bridge.fire("feed-health", health(state, reason));
      assert.deepEqual(view(page), staleView(text));
      assert.ok(page.$("footer").classList.contains("keep"), "other classes stay");
      assert.deepEqual(page.errors, []);
    });
  }

  it("back to live: dot and text at once, the marks only with the next frame", async () => {
    const page = await livePage();
    page.$("book-body").classList.add("keep");
    page.bridge.fire("feed-health", health("stale", "connectivity lost"));
    page.bridge.fire("depth-update", frame(2, 11));
    assert.deepEqual(view(page), staleView("ABAT \u00b7 connectivity lost"), "a frame while stale keeps the marks");
    assert.equal(page.text("tob-bid"), "11.0000", "and is still drawn");

    page.bridge.fire("feed-health", health("recovering", "reconnecting in 4 s (attempt 3)"));
    assert.deepEqual(view(page), staleView("ABAT \u00b7 reconnecting in 4 s (attempt 3)"));

    page.bridge.fire("feed-health", health("live"));
    assert.deepEqual(view(page), { ...liveView(), marked: MARKED });

    page.bridge.fire("depth-update", frame(3, 12));
    assert.deepEqual(view(page), liveView());
    assert.equal(page.text("tob-bid"), "12.0000");
    // The footer is drawn in the paint after the frame's.
    page.paint();
    page.paint();
    assert.equal(page.text("update-count"), "Updates: 3");
    assert.ok(page.$("book-body").classList.contains("keep"), "other classes stay");
  });

  it("a reason holding markup is shown as text", async () => {
    const evil = "<img src=x onerror=alert(1)>";
    const page = await livePage();
    page.bridge.fire("feed-health", health("stale", evil));
    assert.equal(page.text("status-text"), `ABAT \u00b7 ${evil}`);
    assert.equal(page.document.querySelector("img"), null);
  });

  it("connecting and stopped while connected leave the connect's text alone", async () => {
    const page = await livePage();
    page.bridge.fire("feed-health", health("stale", "connectivity lost"));
    page.$("symbol-input").value = "tsla";
    page.key({ key: "Enter" }, page.$("symbol-input"));
    page.bridge.fire("feed-health", health("stopped", "ended by a new connect"));
    page.bridge.fire("feed-health", health("connecting"));
    assert.deepEqual(view(page), { dot: "connected", text: "Connecting\u2026", button: "Disconnect", marked: MARKED });
  });

  it("ignores a payload without a state", async () => {
    const page = await livePage();
    for (const payload of [null, "stale", {}, { state: 3, reason: "x" }]) page.bridge.fire("feed-health", payload);
    assert.deepEqual(view(page), liveView());
    assert.deepEqual(page.errors, []);
  });
});

describe("feed-health across connections", () => {
  // The live health and the connected status come in either order.
  const orders = [
    ["status first", [["connection-status", up("TSLA")], ["feed-health", health("live")]]],
    ["health first", [["feed-health", health("live")], ["connection-status", up("TSLA")]]],
  ];
  for (const [name, events] of orders) {
    it(`a new connection starts unmarked (${name})`, async () => {
      const page = await livePage();
      page.bridge.fire("feed-health", health("recovering", "reconnecting (attempt 2)"));
      page.bridge.fire("feed-health", health("stopped", "gave up"));
      page.bridge.fire("connection-status", down);
      // The feed stopped by itself: the page says why.
      assert.deepEqual(view(page), {
        dot: "disconnected",
        text: "Disconnected \u00b7 gave up",
        button: "Connect",
        marked: MARKED,
      });

      page.bridge.fire("feed-health", health("connecting"));
      for (const [event, payload] of events) page.bridge.fire(event, payload);
      assert.deepEqual(view(page), liveView("TSLA"));
    });
  }

  it("a repeated connected status while stale keeps the amber dot and the marks", async () => {
    const page = await livePage();
    page.bridge.fire("feed-health", health("stale", "farm broken"));
    page.bridge.fire("connection-status", up());
    assert.deepEqual(view(page), staleView("ABAT \u00b7 farm broken"));
  });
});

describe("start-up with health", () => {
  // [name, state fields, expected view]
  const cases = [
    [
      "connected and stale",
      { symbol: "ABAT", connected: true, health: health("stale", "connectivity lost") },
      staleView("ABAT \u00b7 connectivity lost"),
    ],
    [
      "connected and recovering without a reason",
      { symbol: "ABAT", connected: true, health: health("recovering") },
      staleView("ABAT \u00b7 recovering"),
    ],
    ["connected and live", { symbol: "ABAT", connected: true, health: health("live") }, liveView()],
    ["connected, no health from an older backend", { symbol: "ABAT", connected: true, health: undefined }, liveView()],
    [
      "not connected, the last feed stopped",
      { symbol: "ABAT", connected: false, health: health("stopped", "IBKR connect failed: Connection refused") },
      {
        dot: "disconnected",
        text: "Disconnected \u00b7 IBKR connect failed: Connection refused",
        button: "Connect",
        marked: [],
      },
    ],
    ["not connected, never started", { symbol: null, connected: false, health: null }, {
      dot: "disconnected",
      text: "Disconnected",
      button: "Connect",
      marked: [],
    }],
  ];
  for (const [name, fields, expected] of cases) {
    it(name, async () => {
      const page = await loadPage({ replies: { get_state: () => ({ ...defaultState, ...fields }) } });
      assert.deepEqual(view(page), expected);
      assert.deepEqual(page.errors, []);
    });
  }

  it("a frame after going live again clears the marks of a reloaded page", async () => {
    const page = await loadPage({
      replies: {
        get_state: () => ({ ...defaultState, symbol: "ABAT", connected: true, health: health("stale", "heartbeat late") }),
      },
    });
    page.bridge.fire("depth-update", frame(5));
    assert.deepEqual(view(page).marked, MARKED);
    page.bridge.fire("feed-health", health("live"));
    page.bridge.fire("depth-update", frame(6));
    assert.deepEqual(view(page), liveView());
  });
});
