// The feed's health as the page shows it: the status dot and text while
// connected, and the marks on what is not current: the book, top of book,
// statistics and footer while the depth stream is not live, the tape while the
// trades stream is not.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, settle, defaultState } = require("./harness");

const DEPTH = ["book-body", "tob-body", "stats-bar", "footer"];
const TAPE = ["tas-body"];
const MARKED = [...DEPTH, ...TAPE];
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

  it("back to live: dot, text and marks at once; frames while stale are drawn, nothing is cleared", async () => {
    const page = await livePage();
    page.$("book-body").classList.add("keep");
    page.bridge.fire("feed-health", health("stale", "connectivity lost"));
    page.bridge.fire("depth-update", frame(2, 11));
    page.paint();
    assert.deepEqual(view(page), staleView("ABAT \u00b7 connectivity lost"), "a frame while stale keeps the marks");
    assert.equal(page.text("tob-bid"), "11.0000", "and is still drawn");

    page.bridge.fire("feed-health", health("recovering", "reconnecting in 4 s (attempt 3)"));
    assert.deepEqual(view(page), staleView("ABAT \u00b7 reconnecting in 4 s (attempt 3)"));
    assert.equal(page.text("tob-bid"), "11.0000");

    page.bridge.fire("feed-health", health("live"));
    assert.deepEqual(view(page), liveView());
    assert.equal(page.text("tob-bid"), "11.0000", "the book before the next frame stays");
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
      // The feed stopped by itself: the page says why, and nothing is current.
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
        marked: MARKED,
      },
    ],
    ["not connected, never started", { symbol: null, connected: false, health: null }, {
      dot: "disconnected",
      text: "Disconnected",
      button: "Connect",
      marked: MARKED,
    }],
  ];
  for (const [name, fields, expected] of cases) {
    it(name, async () => {
      const page = await loadPage({ replies: { get_state: () => ({ ...defaultState, ...fields }) } });
      assert.deepEqual(view(page), expected);
      assert.deepEqual(page.errors, []);
    });
  }

  it("going live again clears the marks of a reloaded page", async () => {
    const page = await loadPage({
      replies: {
        get_state: () => ({ ...defaultState, symbol: "ABAT", connected: true, health: health("stale", "heartbeat late") }),
      },
    });
    page.bridge.fire("depth-update", frame(5));
    page.paint();
    assert.deepEqual(view(page).marked, MARKED);
    page.bridge.fire("feed-health", health("live"));
    assert.deepEqual(view(page), liveView());
  });
});

// The contract's health, per stream: { state, reason, since_utc, depth, trades, next_try_ms }.
const streams = (state, reason, depth, trades, nextTryMs = 0) => ({
  ...health(state, reason),
  depth: { state: depth, reason: "" },
  trades: { state: trades, reason: "" },
  next_try_ms: nextTryMs,
});

describe("each stream's marks", () => {
  // [name, health, ids marked, status text, drawn as an error]
  const cases = [
    [
      "the tape waiting its turn marks the tape alone",
      streams("recovering", "tape resumes in 12 s", "live", "waiting"),
      TAPE,
      "ABAT \u00b7 tape resumes in 12 s",
      false,
    ],
    [
      "the tape paused by a competing session marks the tape alone",
      streams("stale", "tape paused (competing session)", "live", "stale"),
      TAPE,
      "ABAT \u00b7 tape paused (competing session)",
      false,
    ],
    [
      "the depth refused marks the book side alone, as an error",
      streams("stale", "depth refused: Max number (3) of market depth requests has been reached", "stopped", "live"),
      DEPTH,
      "ABAT \u00b7 depth refused: Max number (3) of market depth requests has been reached",
      true,
    ],
    [
      "the book asked again marks the book side alone",
      streams("recovering", "depth halted", "recovering", "live"),
      DEPTH,
      "ABAT \u00b7 depth halted",
      false,
    ],
    [
      "a broken farm marks both",
      streams("stale", "farm broken: usfarm", "stale", "stale"),
      MARKED,
      "ABAT \u00b7 farm broken: usfarm",
      false,
    ],
  ];
  for (const [name, payload, marked, text, error] of cases) {
    it(`${name}, and live again unmarks it`, async () => {
      const page = await livePage();
      page.bridge.fire("trade-update", { time: "t", price: 10, size: 1, exchange: "X" });
      page.paint();
      page.bridge.fire("feed-health", payload);
      assert.deepEqual(view(page), { dot: "stale", text, button: "Disconnect", marked });
      assert.equal(page.$("status-text").classList.contains("error"), error);
      // Nothing is cleared.
      assert.equal(page.rows("tas-body").length, 1);
      assert.equal(page.rows("book-body").length, 1);

      page.bridge.fire("feed-health", streams("live", "", "live", "live"));
      assert.deepEqual(view(page), liveView());
      assert.equal(page.$("status-text").classList.contains("error"), false);
    });
  }

  // [name, what happens to a live page]
  const notLive = [
    ["a status that is not connected", (page) => page.bridge.fire("connection-status", down)],
    ["the feed stopped while the page still shows it connected", (page) => page.bridge.fire("feed-health", health("stopped", "connection lost"))],
    [
      "a switch to another symbol while it runs",
      (page) => {
        page.$("symbol-input").value = "tsla";
        page.key({ key: "Enter" }, page.$("symbol-input"));
      },
    ],
  ];
  for (const [name, act] of notLive) {
    it(`${name} marks everything, until a connection is live`, async () => {
      const page = await livePage();
      act(page);
      await settle();
      assert.deepEqual(view(page).marked, MARKED);
      page.bridge.fire("feed-health", health("connecting"));
      page.bridge.fire("connection-status", up("TSLA"));
      assert.deepEqual(view(page).marked, MARKED, "connected, not yet live");
      page.bridge.fire("feed-health", health("live"));
      assert.deepEqual(view(page), liveView("TSLA"));
    });
  }

  it("a failed switch marks everything though the last status said connected", async () => {
    const page = await loadPage({
      replies: {
        connect: () => {
          throw new Error("No security definition has been found for the request");
        },
      },
    });
    page.bridge.fire("connection-status", up());
    page.bridge.fire("feed-health", health("live"));
    page.$("symbol-input").value = "nosuch";
    page.key({ key: "Enter" }, page.$("symbol-input"));
    await settle();
    assert.deepEqual(view(page), {
      dot: "connected",
      text: "Error: No security definition has been found for the request",
      button: "Disconnect",
      marked: MARKED,
    });
  });
});

describe("the countdown", () => {
  // [reason, next_try_ms, [ms after the event, text shown]...]
  const cases = [
    [
      "reconnecting in 4 s (attempt 3)",
      4000,
      [[0, "in 4 s"], [999, "in 4 s"], [1000, "in 3 s"], [2500, "in 2 s"], [3999, "in 1 s"], [4000, "in 0 s"], [9000, "in 0 s"]],
    ],
    ["reconnecting in 4 s (attempt 1)", 3500, [[0, "in 4 s"], [499, "in 4 s"], [500, "in 3 s"], [3500, "in 0 s"]]],
    ["tape resumes in 12 s", 12000, [[0, "in 12 s"], [2000, "in 10 s"], [11001, "in 1 s"], [12000, "in 0 s"]]],
    // No next try (0), or an older backend without the key: the text as sent.
    ["reconnecting in 4 s (attempt 3)", 0, [[0, "in 4 s"], [3000, "in 4 s"]]],
    ["reconnecting in 4 s (attempt 3)", undefined, [[0, "in 4 s"], [3000, "in 4 s"]]],
  ];
  for (const [reason, nextTry, steps] of cases) {
    it(`"${reason}" with next_try_ms ${nextTry} counts from the event's arrival`, async () => {
      const page = await livePage();
      // Not from the page's start: from when the event came.
      page.advance(2345);
      const start = page.now();
      const payload = { ...health("recovering", reason), next_try_ms: nextTry };
      page.bridge.fire("feed-health", payload);
      for (const [at, expected] of steps) {
        page.advance(start + at - page.now());
        const text = page.text("status-text");
        assert.equal(text, "ABAT \u00b7 " + reason.replace(/in \d+ s/, expected), `${at} ms after`);
        assert.equal(page.$("status-text").title, text);
      }
    });
  }

  it("writes the status once a second, and stops with the next health", async () => {
    const page = await livePage();
    const writes = [];
    const observer = new page.window.MutationObserver((records) => writes.push(records.length));
    page.bridge.fire("feed-health", { ...health("recovering", "reconnecting in 3 s (attempt 2)"), next_try_ms: 3000 });
    observer.observe(page.$("status-text"), { childList: true, characterData: true, subtree: true });
    const seen = [page.text("status-text")];
    for (let t = 0; t < 6000; t += 50) {
      page.advance(50);
      await settle();
      if (seen.at(-1) !== page.text("status-text")) seen.push(page.text("status-text"));
    }
    assert.deepEqual(seen, ["in 3 s", "in 2 s", "in 1 s", "in 0 s"].map((n) => `ABAT \u00b7 reconnecting ${n} (attempt 2)`));
    assert.equal(writes.length, 3, "one write per second shown");

    page.bridge.fire("feed-health", { ...health("recovering", "reconnecting in 5 s (attempt 3)"), next_try_ms: 5000 });
    page.advance(1000);
    page.bridge.fire("feed-health", health("live"));
    page.advance(10000);
    assert.equal(page.text("status-text"), "ABAT");
  });
});

describe("an error in the status", () => {
  const error = (page) => ({
    error: page.$("status-text").classList.contains("error"),
    title: page.$("status-text").title,
    text: page.text("status-text"),
  });
  // [name, steps to an error, its text, steps back, the text after]
  const cases = [
    [
      "a failed connect, then a connection",
      async (page) => {
        page.$("symbol-input").value = "abat";
        page.click("connect-btn");
        await settle();
      },
      "Error: IBKR connect failed: Connection refused (127.0.0.1:7497)",
      (page) => {
        page.bridge.fire("connection-status", up());
        page.bridge.fire("feed-health", health("live"));
      },
      "ABAT",
    ],
    [
      "a feed that stopped by itself, then a new start",
      (page) => {
        page.bridge.fire("feed-health", health("stopped", "IBKR connect failed: Connection refused"));
        page.bridge.fire("connection-status", down);
      },
      "Disconnected \u00b7 IBKR connect failed: Connection refused",
      (page) => {
        page.$("symbol-input").value = "abat";
        page.key({ key: "Enter" }, page.$("symbol-input"));
      },
      "Connecting\u2026",
    ],
  ];
  for (const [name, toError, text, back, after] of cases) {
    it(`is drawn in the ask colour with the whole text as its tooltip: ${name}`, async () => {
      const held = new Promise(() => {});
      let connects = 0;
      const page = await loadPage({
        replies: {
          connect: () => {
            if (connects++ === 0) throw new Error("IBKR connect failed: Connection refused (127.0.0.1:7497)");
            return held;
          },
        },
      });
      await toError(page);
      assert.deepEqual(error(page), { error: true, title: text, text });
      await back(page);
      assert.deepEqual(error(page), { error: false, title: after, text: after });
    });
  }

  it("a disconnect asked for, and a degraded feed, are not errors", async () => {
    const page = await livePage();
    page.bridge.fire("feed-health", health("stale", "farm broken: usfarm"));
    assert.equal(error(page).error, false);
    page.bridge.fire("feed-health", health("stopped", "disconnected"));
    page.bridge.fire("connection-status", down);
    assert.deepEqual(error(page), { error: false, title: "Disconnected", text: "Disconnected" });
  });
});
