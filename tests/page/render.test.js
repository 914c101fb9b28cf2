// Drawing of the backend's events: book, top of book, footer, statistics,
// tape, company line, and broker texts kept as text.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./harness");
const { shownRows } = require("./reference");

const level = (price, exchanges) => ({
  price,
  total_size: exchanges.reduce((sum, [, size]) => sum + size, 0),
  exchanges,
});

function depthPayload(overrides = {}) {
  return {
    bids: [],
    asks: [],
    spread: null,
    best_bid: null,
    best_ask: null,
    update_count: 0,
    pressure: 1,
    pressure_z: null,
    cumulative_delta: 0,
    upticks: 0,
    downticks: 0,
    ...overrides,
  };
}

const SEP = "\u2502";
const BID_ASK_CLASSES = ["bid-size", "", "bid-price", "", "ask-price", "", "ask-size"];

describe("renderBook", () => {
  const cases = [
    {
      name: "three bid pairs beside one ask pair: three sub-rows, prices and ask cells on the first only",
      bids: [level(10, [["NSDQ", 300], ["ARCA", 200], ["", 100]])],
      asks: [level(10.01, [["EDGX", 50]])],
      rows: [
        ["300", "NSDQ", "10.0000", SEP, "10.0100", "EDGX", "50"],
        ["200", "ARCA", "", SEP, "", "", ""],
        ["100", "L1", "", SEP, "", "", ""],
      ],
      bands: ["level-even", "level-even", "level-even"],
    },
    {
      name: "bands follow the level, not the sub-row",
      bids: [level(10, [["A", 1]]), level(9.99, [["B", 2]]), level(9.98, [["C", 3]])],
      asks: [level(10.01, [["D", 4]]), level(10.02, [["E", 5], ["F", 6]]), level(10.03, [["G", 7]])],
      rows: [
        ["1", "A", "10.0000", SEP, "10.0100", "D", "4"],
        ["2", "B", "9.9900", SEP, "10.0200", "E", "5"],
        ["", "", "", SEP, "", "F", "6"],
        ["3", "C", "9.9800", SEP, "10.0300", "G", "7"],
      ],
      bands: ["level-even", "level-odd", "level-odd", "level-even"],
    },
    {
      name: "a longer ask side leaves the bid cells of the extra levels empty",
      bids: [level(10, [["A", 1]])],
      asks: [level(10.01, [["", 2]]), level(10.02, [["B", 3]])],
      rows: [
        ["1", "A", "10.0000", SEP, "10.0100", "L1", "2"],
        ["", "", "", SEP, "10.0200", "B", "3"],
      ],
      bands: ["level-even", "level-odd"],
    },
    {
      name: "a longer bid side leaves the ask cells empty",
      bids: [level(10, [["A", 1]]), level(9.5, [["", 2]])],
      asks: [],
      rows: [
        ["1", "A", "10.0000", SEP, "", "", ""],
        ["2", "L1", "9.5000", SEP, "", "", ""],
      ],
      bands: ["level-even", "level-odd"],
    },
    {
      name: "four decimals, plain integer sizes, no total",
      bids: [level(123.45678, [["NSDQ", 1500000]])],
      asks: [level(0.1, [["ARCA", 7]])],
      rows: [["1500000", "NSDQ", "123.4568", SEP, "0.1000", "ARCA", "7"]],
      bands: ["level-even"],
    },
    {
      name: "a level without pairs still draws one row with its price",
      bids: [level(10, [])],
      asks: [level(10.5, [])],
      rows: [["", "", "10.0000", SEP, "10.5000", "", ""]],
      bands: ["level-even"],
    },
    { name: "no levels draw nothing", bids: [], asks: [], rows: [], bands: [] },
  ];

  for (const c of cases) {
    it(c.name, async () => {
      const page = await loadPage();
      page.monitor.book.render(c.bids, c.asks);
      assert.deepEqual(page.rows("book-body"), c.rows);
      assert.deepEqual(page.shownRows("book-body").map((tr) => tr.className), c.bands);
      for (const classes of page.classes("book-body")) assert.deepEqual(classes, BID_ASK_CLASSES);
    });
  }

  // What a frame writes when it follows [A 1, B 2 | C 3] at one level: only what differs.
  // Each case names the mutation records it should make (childList records on book-body
  // for rows, on a cell for a text, "class" for a band).
  it("writes only what differs from the frame on screen", async () => {
    const first = [[level(10, [["A", 1], ["B", 2]])], [level(11, [["C", 3]])]];
    const cases = [
      { name: "the same frame", frame: first, writes: [] },
      { name: "one size", frame: [[level(10, [["A", 5], ["B", 2]])], first[1]], writes: ["text 5"] },
      { name: "one empty cell filled", frame: [first[0], [level(11, [["C", 3], ["D", 4]])]], writes: ["text D", "text 4"] },
      {
        name: "a level more: a spare row shown, no row added",
        frame: [[...first[0], level(9, [["E", 6]])], first[1]],
        writes: ["class level-odd", "text 6", "text E", "text 9.0000"],
      },
      {
        name: "a level fewer and its price gone: its row hidden, not removed",
        frame: [[level(10, [["A", 1]])], []],
        writes: ["text ", "text ", "text ", "class spare"],
      },
      {
        name: "a level that takes the second row: its band and cells",
        frame: [[level(10, [["A", 1]]), level(9, [["B", 2]])], first[1]],
        writes: ["class level-odd", "text 9.0000"],
      },
    ];
    for (const c of cases) {
      const page = await loadPage();
      const body = page.$("book-body");
      page.monitor.book.render(...first);
      const observer = new page.window.MutationObserver(() => {});
      observer.observe(body, { childList: true, subtree: true, characterData: true, attributes: true });
      page.monitor.book.render(...c.frame);
      const writes = observer.takeRecords().map((r) => {
        if (r.type === "attributes") return `class ${r.target.className}`;
        if (r.target === body) return `rows +${r.addedNodes.length} -${r.removedNodes.length}`;
        return `text ${r.target.textContent}`;
      });
      assert.deepEqual(writes, c.writes, c.name);
      const [bids, asks] = c.frame;
      const fresh = await loadPage();
      fresh.monitor.book.render(bids, asks);
      assert.equal(shownRows(body, c.name).innerHTML, shownRows(fresh.$("book-body"), c.name).innerHTML, `${c.name}: as drawn from scratch`);
    }
  });

  it("keeps its rows: hidden ones come back writing only what differs, and many go at once", async () => {
    const page = await loadPage();
    const body = page.$("book-body");
    const levels = (n, pairs = 1) => Array.from({ length: n }, (_, i) => level(10 - i, [["A", i + 1], ["B", 2]].slice(0, pairs)));
    page.monitor.book.render(levels(3), []);
    const count = body.rows.length;
    assert.ok(count >= 3, "rows for the three levels, and some ahead");
    const observer = new page.window.MutationObserver(() => {});
    observer.observe(body, { childList: true, subtree: true, characterData: true, attributes: true });
    page.monitor.book.render(levels(2), []);
    page.monitor.book.render(levels(3), []);
    const writes = observer.takeRecords().map((r) => `${r.type} ${r.attributeName}`);
    assert.deepEqual(writes, ["attributes class", "attributes class"], "the third row hidden, then shown, its texts kept");
    assert.equal(body.rows.length, count);
    assert.deepEqual(page.rows("book-body"), levels(3).map((l, i) => [String(i + 1), "A", (10 - i).toFixed(4), SEP, "", "", ""]));

    // Forty levels of two sub-rows, then one level: the rows left over go, in one step.
    page.monitor.book.render(levels(40, 2), []);
    assert.equal(page.rows("book-body").length, 80);
    page.monitor.book.render(levels(1), []);
    const removed = observer.takeRecords().filter((r) => r.target === body && r.removedNodes.length > 0);
    assert.ok(body.rows.length < 20, `${body.rows.length} rows kept`);
    assert.deepEqual(page.rows("book-body"), [["1", "A", "10.0000", SEP, "", "", ""]]);
    assert.ok(removed.length > 0);
  });
});

describe("depth-update", () => {
  it("fills top of book and footer, with -- for null values", async () => {
    const page = await loadPage();
    page.bridge.fire(
      "depth-update",
      depthPayload({ best_bid: 10, best_ask: 10.0125, spread: 0.0125, update_count: 42 }),
    );
    page.paint();
    assert.deepEqual(
      ["tob-bid", "tob-ask", "tob-spread", "spread-display", "update-count"].map(page.text),
      ["10.0000", "10.0125", "0.0125", "Spread: $0.0125", "Updates: 42"],
    );

    page.bridge.fire("depth-update", depthPayload({ best_bid: 9.5, update_count: 43 }));
    // The footer is drawn at its own pace: by the paints that follow.
    page.drawAll();
    assert.deepEqual(
      ["tob-bid", "tob-ask", "tob-spread", "spread-display", "update-count"].map(page.text),
      ["9.5000", "--", "--", "Spread: --", "Updates: 43"],
    );
    assert.deepEqual(page.errors, []);
  });

  it("draws the book and the statistics from the same payload", async () => {
    const page = await loadPage();
    page.bridge.fire(
      "depth-update",
      depthPayload({
        bids: [level(10, [["A", 300]])],
        asks: [level(10.01, [["B", 100]])],
        pressure: 3,
        pressure_z: 2,
        cumulative_delta: 0.5,
        upticks: 4,
        downticks: 1,
      }),
    );
    page.paint();
    assert.deepEqual(page.rows("book-body"), [["300", "A", "10.0000", SEP, "10.0100", "B", "100"]]);
    assert.deepEqual(
      ["stat-pressure", "stat-zscore", "stat-delta", "stat-ticks"].map(page.text),
      ["3.00", "+2.00", "+0.5", "\u21914 \u21931"],
    );
  });
});

describe("no number shows a negative zero", () => {
  it("in the book, the top of book, the footer and the tape", async () => {
    const page = await loadPage();
    page.bridge.fire(
      "depth-update",
      depthPayload({
        bids: [level(-0.00001, [["A", 1]])],
        asks: [level(-0, [["B", 2]])],
        best_bid: -0.00001,
        best_ask: -0,
        spread: -0.00004,
        pressure_z: -0.004,
        cumulative_delta: -0.01,
      }),
    );
    page.bridge.fire("trade-update", { time: "t", price: -0.00002, size: -0, exchange: "X" });
    page.drawAll();
    assert.deepEqual(page.rows("book-body"), [["1", "A", "0.0000", SEP, "0.0000", "B", "2"]]);
    assert.deepEqual(["tob-bid", "tob-ask", "tob-spread"].map(page.text), ["0.0000", "0.0000", "0.0000"]);
    assert.equal(page.text("spread-display"), "Spread: $0.0000");
    assert.deepEqual(["stat-zscore", "stat-delta"].map(page.text), ["0.00", "0.0"]);
    assert.deepEqual(page.rows("tas-body"), [["t", "0.0000", "0", "X"]]);
    // A real negative keeps its sign.
    page.bridge.fire("depth-update", depthPayload({ spread: -0.0001, best_bid: 10.0001, best_ask: 10 }));
    page.drawAll();
    assert.equal(page.text("tob-spread"), "-0.0001");
    assert.equal(page.text("spread-display"), "Spread: $-0.0001");
  });
});

describe("updateStats", () => {
  const base = depthPayload();
  // [statistic id, payload fields, text, trend class or null]
  const cases = [
    ["stat-pressure", { pressure: 1.05 }, "1.05", null],
    ["stat-pressure", { pressure: 1.0501 }, "1.05", "stat-bull"],
    ["stat-pressure", { pressure: 1 }, "1.00", null],
    ["stat-pressure", { pressure: 0.95 }, "0.95", null],
    ["stat-pressure", { pressure: 0.9499 }, "0.95", "stat-bear"],
    ["stat-pressure", { pressure: 3 }, "3.00", "stat-bull"],
    ["stat-pressure", { pressure: -0.001 }, "0.00", "stat-bear"],
    // A figure that was not finite arrives as null.
    ["stat-pressure", { pressure: null }, "--", null],
    ["stat-delta", { cumulative_delta: null }, "--", null],
    ["stat-zscore", { pressure_z: null }, "--", null],
    ["stat-zscore", { pressure_z: 1.0001 }, "+1.00", "stat-bull"],
    ["stat-zscore", { pressure_z: 1 }, "+1.00", null],
    ["stat-zscore", { pressure_z: 0 }, "0.00", null],
    ["stat-zscore", { pressure_z: -0.001 }, "0.00", null],
    ["stat-zscore", { pressure_z: 0.004 }, "0.00", null],
    ["stat-zscore", { pressure_z: 0.005 }, "+0.01", null],
    ["stat-zscore", { pressure_z: -0.5 }, "-0.50", null],
    ["stat-zscore", { pressure_z: -1.0001 }, "-1.00", "stat-bear"],
    ["stat-zscore", { pressure_z: -1 }, "-1.00", null],
    ["stat-delta", { cumulative_delta: 0.51 }, "+0.5", "stat-bull"],
    ["stat-delta", { cumulative_delta: 0.5 }, "+0.5", null],
    ["stat-delta", { cumulative_delta: 0 }, "0.0", null],
    ["stat-delta", { cumulative_delta: -0.04 }, "0.0", null],
    ["stat-delta", { cumulative_delta: -0 }, "0.0", null],
    ["stat-delta", { cumulative_delta: -0.51 }, "-0.5", "stat-bear"],
    ["stat-delta", { cumulative_delta: -0.5 }, "-0.5", null],
    ["stat-delta", { cumulative_delta: -12.34 }, "-12.3", "stat-bear"],
    ["stat-ticks", { upticks: 6, downticks: 3 }, "\u21916 \u21933", "stat-bull"],
    ["stat-ticks", { upticks: 5, downticks: 3 }, "\u21915 \u21933", null],
    ["stat-ticks", { upticks: 0, downticks: 0 }, "\u21910 \u21930", null],
    ["stat-ticks", { upticks: 3, downticks: 6 }, "\u21913 \u21936", "stat-bear"],
    ["stat-ticks", { upticks: 3, downticks: 5 }, "\u21913 \u21935", null],
    ["stat-ticks", { upticks: 0, downticks: 20 }, "\u21910 \u219320", "stat-bear"],
  ];

  it("formats each value and marks it against its thresholds", async () => {
    // One page for the whole table, in this order, so a class left over from
    // the previous case would show.
    const page = await loadPage();
    for (const [id, fields, text, trend] of cases) {
      page.monitor.stats.update({ ...base, ...fields });
      const label = `${id} ${JSON.stringify(fields)}`;
      assert.equal(page.text(id), text, label);
      assert.equal(page.$(id).className, trend ? `stat-value ${trend}` : "stat-value", label);
    }
  });
});

describe("trade tape", () => {
  const trade = (price, overrides = {}) => ({ time: "09:30:01", price, size: 100, exchange: "NSDQ", ...overrides });

  it("colours by the previous trade's price and puts the newest first", async () => {
    const page = await loadPage();
    const sequence = [
      [trade(10, { time: "09:30:01", size: 100, exchange: "NSDQ" }), "tas-flat"],
      [trade(10.01, { time: "09:30:02", size: 250, exchange: "ARCA" }), "tas-up"],
      [trade(10.005, { time: "09:30:03", size: 5, exchange: "" }), "tas-down"],
      [trade(10.005, { time: "09:30:04", size: 7, exchange: "IEX" }), "tas-flat"],
    ];
    for (const [t] of sequence) page.bridge.fire("trade-update", t);
    assert.deepEqual(page.rows("tas-body"), [], "drawn at the next paint");
    page.paint();

    assert.deepEqual(page.rows("tas-body"), [
      ["09:30:04", "10.0050", "7", "IEX"],
      ["09:30:03", "10.0050", "5", ""],
      ["09:30:02", "10.0100", "250", "ARCA"],
      ["09:30:01", "10.0000", "100", "NSDQ"],
    ]);
    const expected = sequence.map(([, colour]) => ["", colour, colour, ""]).reverse();
    assert.deepEqual(page.classes("tas-body"), expected);
  });

  it("keeps at most 200 rows, dropping the oldest", async () => {
    const page = await loadPage();
    for (let i = 1; i <= 201; i++) {
      page.monitor.tape.add(trade(100 + i / 100, { time: `t${i}`, size: i }));
      if (i % 50 === 0) page.paint();
    }
    page.paint();
    const rows = page.rows("tas-body");
    assert.equal(rows.length, 200);
    assert.deepEqual(rows[0], ["t201", "102.0100", "201", "NSDQ"]);
    assert.deepEqual(rows[199], ["t2", "100.0200", "2", "NSDQ"]);
    assert.equal(page.global("MAX_TAS_ROWS"), 200);
  });
});

describe("company line", () => {
  const cases = [
    [{ long_name: "Acme Corp", industry: "Technology", category: "Software" }, "Acme Corp | Technology / Software"],
    [{ long_name: "Acme Corp", industry: "", category: "" }, "Acme Corp"],
    [{ long_name: "Acme Corp", industry: "Technology", category: "" }, "Acme Corp | Technology / "],
    [{ long_name: "Acme Corp", industry: "", category: "Software" }, "Acme Corp |  / Software"],
  ];
  it("shows the long name and, when either is present, industry / category", async () => {
    const page = await loadPage();
    for (const [info, text] of cases) {
      page.bridge.fire("company-info", info);
      assert.equal(page.text("company-info"), text, JSON.stringify(info));
    }
  });
});

describe("broker texts are shown as text", () => {
  const evil = "<img src=x onerror=alert(1)>";

  it("in the company line, the book, the tape and the status", async () => {
    const page = await loadPage();
    page.bridge.fire("company-info", { long_name: evil, industry: "<b>x</b>", category: "&amp;" });
    page.monitor.book.render([level(10, [[evil, 1]])], [level(11, [["<script>alert(2)</script>", 2]])]);
    page.bridge.fire("trade-update", { time: "<i>t</i>", price: 10, size: 1, exchange: evil });
    page.bridge.fire("connection-status", { connected: true, symbol: evil, ibkr_rows: 10 });

    assert.equal(page.text("company-info"), `${evil} | <b>x</b> / &amp;`);
    assert.deepEqual(page.rows("book-body")[0], ["1", evil, "10.0000", SEP, "11.0000", "<script>alert(2)</script>", "2"]);
    assert.deepEqual(page.rows("tas-body")[0], ["<i>t</i>", "10.0000", "1", evil]);
    assert.equal(page.text("status-text"), evil);
    for (const tag of ["img", "b", "i"]) {
      assert.equal(page.document.querySelector(tag), null, `no <${tag}> element was created`);
    }
    assert.equal(page.document.querySelectorAll("script").length, page.scriptCount, "only the page's own scripts");
  });
});
