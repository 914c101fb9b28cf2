// Start-up, user input and the connect / disconnect flows, seen through the
// commands the page sends over the fake bridge.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, settle, defaultState } = require("./harness");

// A reply that stays open until the test settles it.
function heldReply() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { reply: () => promise, resolve, reject };
}

function statusView(page) {
  return {
    dot: page.$("status-dot").className,
    text: page.text("status-text"),
    button: page.text("connect-btn"),
    buttonClass: page.$("connect-btn").className,
    disabled: page.$("connect-btn").disabled,
  };
}

const DISCONNECTED = { dot: "disconnected", text: "Disconnected", button: "Connect", buttonClass: "", disabled: false };
const connectedView = (text) => ({ dot: "connected", text, button: "Disconnect", buttonClass: "connected", disabled: false });
// A connect waiting for its reply from a disconnected page: the button cancels it.
const CONNECTING = { ...DISCONNECTED, text: "Connecting\u2026", button: "Disconnect", buttonClass: "connecting" };

describe("start-up", () => {
  it("shows the initial page when nothing is connected, and focuses the input", async () => {
    const page = await loadPage();
    assert.deepEqual(page.bridge.calls, [["get_state"]], "get_state is invoked with the name alone");
    assert.deepEqual(statusView(page), DISCONNECTED);
    assert.equal(page.$("symbol-input").value, "");
    assert.equal(page.$("depth-slider").value, "7");
    assert.equal(page.text("depth-value"), "7");
    assert.equal(page.text("company-info"), "");
    assert.equal(page.document.activeElement, page.$("symbol-input"));
    for (const name of ["depth-update", "connection-status", "company-info", "trade-update", "feed-health"]) {
      assert.equal(page.bridge.listenerCount(name), 1, name);
    }
    assert.deepEqual(page.errors, []);
  });

  // [name, state fields, expected]
  const cases = [
    ["depth 0 keeps the slider at 1", { depth: 0 }, { slider: "1", label: "0" }],
    ["depth 100 keeps the slider at 50", { depth: 100 }, { slider: "50", label: "100" }],
    ["depth 23", { depth: 23 }, { slider: "23", label: "23" }],
    [
      "connected with a symbol",
      { symbol: "AAPL", connected: true },
      { input: "AAPL", status: connectedView("AAPL"), focused: false },
    ],
    [
      "connected with a null symbol shows Connected",
      { symbol: null, connected: true },
      { input: "", status: connectedView("Connected"), focused: false },
    ],
    [
      "a symbol without a connection fills the input only",
      { symbol: "MSFT", connected: false },
      { input: "MSFT", status: DISCONNECTED, focused: true },
    ],
    [
      "company with empty industry and category",
      { company_info: { long_name: "Acme Corp", industry: "", category: "" } },
      { company: "Acme Corp" },
    ],
    [
      "company with an empty category",
      { company_info: { long_name: "Acme Corp", industry: "Technology", category: "" } },
      { company: "Acme Corp | Technology / " },
    ],
  ];

  for (const [name, fields, expected] of cases) {
    it(name, async () => {
      const page = await loadPage({ replies: { get_state: () => ({ ...defaultState, ...fields }) } });
      if ("slider" in expected) assert.equal(page.$("depth-slider").value, expected.slider);
      if ("label" in expected) assert.equal(page.text("depth-value"), expected.label);
      if ("input" in expected) assert.equal(page.$("symbol-input").value, expected.input);
      if ("status" in expected) assert.deepEqual(statusView(page), expected.status);
      if ("focused" in expected) {
        assert.equal(page.document.activeElement === page.$("symbol-input"), expected.focused);
      }
      if ("company" in expected) assert.equal(page.text("company-info"), expected.company);
      assert.deepEqual(page.errors, []);
    });
  }

  it("a connected start makes the button disconnect", async () => {
    const page = await loadPage({ replies: { get_state: () => ({ ...defaultState, symbol: "AAPL", connected: true }) } });
    page.click("connect-btn");
    await settle();
    assert.deepEqual(page.bridge.commands(), [["disconnect"]]);
  });

  it("a failed state read logs init failed and changes nothing", async () => {
    const page = await loadPage({
      replies: {
        get_state: () => {
          throw new Error("backend gone");
        },
      },
    });
    assert.equal(page.errors.length, 1);
    assert.equal(page.errors[0][0], "init failed:");
    assert.equal(page.errors[0][1].message, "backend gone");
    assert.deepEqual(statusView(page), DISCONNECTED);
    assert.equal(page.$("depth-slider").value, "7");
    assert.equal(page.text("depth-value"), "7");
    assert.equal(page.document.activeElement, page.$("symbol-input"));
  });

  it("without window.varnel the page stays initial, logs one error and does not crash", async () => {
    const page = await loadPage({ withBridge: false });
    assert.equal(page.errors.length, 1, "one console error");
    assert.match(String(page.errors[0][1].message), /window\.varnel/);
    assert.deepEqual(statusView(page), DISCONNECTED);

    page.$("symbol-input").value = "ibm";
    page.click("connect-btn");
    page.$("depth-slider").value = "9";
    page.$("depth-slider").dispatchEvent(new page.window.Event("input", { bubbles: true }));
    await settle();
    assert.match(page.text("status-text"), /^Error: window\.varnel is missing/);
    assert.equal(page.$("connect-btn").disabled, false);
    assert.equal(page.errors.length, 1, "no further errors");
  });
});

describe("keys", () => {
  // [name, start depth, key events, expected set_depth values, slider after]
  const cases = [
    ["+ raises the depth", 7, [{ key: "+" }], [8], "8"],
    ["= acts like +", 7, [{ key: "=" }], [8], "8"],
    ["- lowers the depth", 7, [{ key: "-" }], [6], "6"],
    ["+ at 50 sends nothing", 50, [{ key: "+" }, { key: "=" }], [], "50"],
    ["- at 1 sends nothing", 1, [{ key: "-" }], [], "1"],
    ["- from 2 reaches 1 then stops", 2, [{ key: "-" }, { key: "-" }], [1], "1"],
    ["+ from 49 reaches 50 then stops", 49, [{ key: "+" }, { key: "+" }], [50], "50"],
    ["other keys do nothing", 7, [{ key: "a" }, { key: "W", ctrlKey: true }, { key: "w" }], [], "7"],
  ];

  for (const [name, start, keys, sent, slider] of cases) {
    it(name, async () => {
      const page = await loadPage({ replies: { get_state: () => ({ ...defaultState, depth: start }) } });
      page.$("symbol-input").blur();
      for (const init of keys) page.key(init);
      await settle();
      assert.deepEqual(
        page.bridge.commands(),
        sent.map((depth) => ["set_depth", { depth }]),
      );
      assert.equal(page.$("depth-slider").value, slider);
      assert.equal(page.text("depth-value"), slider);
    });
  }

  it("- after a start-up depth of 100 steps down from the slider's 50", async () => {
    const page = await loadPage({ replies: { get_state: () => ({ ...defaultState, depth: 100 }) } });
    page.$("symbol-input").blur();
    page.key({ key: "-" });
    assert.deepEqual(page.bridge.commands(), [["set_depth", { depth: 49 }]]);
    assert.equal(page.text("depth-value"), "49");
  });

  it("Ctrl+W closes the window and suppresses the default", async () => {
    const page = await loadPage();
    page.$("symbol-input").blur();
    const event = page.key({ key: "w", ctrlKey: true });
    assert.equal(event.defaultPrevented, true);
    assert.deepEqual(page.bridge.commands(), [["close_window"]], "invoked with the name alone");
  });

  it("are ignored while the symbol input has the focus", async () => {
    const page = await loadPage();
    const input = page.$("symbol-input");
    input.focus();
    const events = [{ key: "+" }, { key: "=" }, { key: "-" }, { key: "w", ctrlKey: true }].map((init) =>
      page.key(init, input),
    );
    await settle();
    assert.deepEqual(page.bridge.commands(), []);
    assert.ok(events.every((e) => !e.defaultPrevented), "the input keeps its keys");
    assert.equal(page.$("depth-slider").value, "7");
  });

  it("act again once the input loses the focus", async () => {
    const page = await loadPage();
    page.$("symbol-input").focus();
    page.key({ key: "+" }, page.$("symbol-input"));
    page.$("symbol-input").blur();
    page.key({ key: "+" });
    assert.deepEqual(page.bridge.commands(), [["set_depth", { depth: 8 }]]);
  });
});

describe("the symbol input's focus", () => {
  // [name, key pressed in the input, commands it sends]
  const leaving = [
    ["Enter connects and leaves it", { key: "Enter" }, [["connect", { symbol: "TSLA" }]]],
    ["Escape leaves it", { key: "Escape" }, []],
  ];
  for (const [name, init, sent] of leaving) {
    it(`${name}: + and - act on the depth again`, async () => {
      const page = await loadPage();
      const input = page.$("symbol-input");
      assert.equal(page.document.activeElement, input, "focused at start-up");
      input.value = "tsla";
      const event = page.key(init, input);
      assert.notEqual(page.document.activeElement, input);
      assert.equal(event.defaultPrevented, false);
      page.key({ key: "+" });
      page.key({ key: "+" });
      page.key({ key: "-" });
      await settle();
      assert.deepEqual(page.bridge.commands(), [
        ...sent,
        ["set_depth", { depth: 8 }],
        ["set_depth", { depth: 9 }],
        ["set_depth", { depth: 8 }],
      ]);
      assert.equal(input.value, sent.length > 0 ? "TSLA" : "tsla");
    });
  }

  it("Enter with a blank input leaves it without a command", async () => {
    const page = await loadPage();
    page.key({ key: "Enter" }, page.$("symbol-input"));
    assert.notEqual(page.document.activeElement, page.$("symbol-input"));
    assert.deepEqual(page.bridge.commands(), []);
  });

  it("the start-up's focus goes once a connection comes up, unless the user took the input", async () => {
    const up = { connected: true, symbol: "ABAT", ibkr_rows: 10 };
    const page = await loadPage();
    const input = page.$("symbol-input");
    assert.equal(page.document.activeElement, input);
    page.bridge.fire("connection-status", up);
    assert.notEqual(page.document.activeElement, input, "the auto-connect's connection");
    page.key({ key: "+" });
    assert.deepEqual(page.bridge.commands(), [["set_depth", { depth: 8 }]]);

    const typing = await loadPage();
    const own = typing.$("symbol-input");
    typing.key({ key: "t" }, own);
    typing.bridge.fire("connection-status", up);
    assert.equal(typing.document.activeElement, own, "the user's typing keeps it");
    own.blur();
    own.focus();
    typing.bridge.fire("connection-status", up);
    assert.equal(typing.document.activeElement, own, "a focus the user gave it keeps it");
  });

  it('"/" goes to the input with its text selected, without typing the slash', async () => {
    const page = await loadPage({ replies: { get_state: () => ({ ...defaultState, symbol: "AAPL", connected: true }) } });
    const input = page.$("symbol-input");
    assert.notEqual(page.document.activeElement, input);
    const event = page.key({ key: "/" });
    assert.equal(event.defaultPrevented, true, "not typed into the input");
    assert.equal(page.document.activeElement, input);
    assert.deepEqual([input.selectionStart, input.selectionEnd], [0, 4]);

    // In the input, "/" is a character like any other; with Ctrl it is not the shortcut.
    assert.equal(page.key({ key: "/" }, input).defaultPrevented, false);
    input.blur();
    assert.equal(page.key({ key: "/", ctrlKey: true }).defaultPrevented, false);
    assert.notEqual(page.document.activeElement, input);
    assert.deepEqual(page.bridge.commands(), []);
  });
});

describe("controls", () => {
  it("the slider sends each value and shows it", async () => {
    const page = await loadPage();
    const slider = page.$("depth-slider");
    for (const value of ["12", "3"]) {
      slider.value = value;
      slider.dispatchEvent(new page.window.Event("input", { bubbles: true }));
    }
    assert.deepEqual(page.bridge.commands(), [
      ["set_depth", { depth: 12 }],
      ["set_depth", { depth: 3 }],
    ]);
    assert.equal(page.text("depth-value"), "3");
  });

  it("the AOT box sends its new state", async () => {
    const page = await loadPage();
    const box = page.$("aot-checkbox");
    assert.equal(box.checked, false);
    box.click();
    box.click();
    assert.deepEqual(page.bridge.commands(), [
      ["set_always_on_top", { enabled: true }],
      ["set_always_on_top", { enabled: false }],
    ]);
  });

  it("a window that cannot be kept on top unticks the box and says why until a request succeeds", async () => {
    const REFUSED = "Always on top is not available on Wayland";
    let refuse = true;
    const page = await loadPage({
      replies: {
        set_always_on_top: () => {
          if (refuse) throw new Error(REFUSED);
          return null;
        },
      },
    });
    const box = page.$("aot-checkbox");
    box.click();
    await settle();
    assert.equal(box.checked, false, "the box shows what the window does");
    assert.deepEqual(statusView(page), { ...DISCONNECTED, text: "Disconnected \u00b7 " + REFUSED });
    assert.ok(page.$("status-text").classList.contains("error"));
    // The note outlives a status change, as the window still is not on top.
    page.bridge.fire("connection-status", { connected: true, symbol: "ABAT" });
    assert.equal(page.text("status-text"), "ABAT \u00b7 " + REFUSED);

    refuse = false;
    box.click();
    await settle();
    assert.equal(box.checked, true);
    assert.equal(page.text("status-text"), "ABAT");
    assert.ok(!page.$("status-text").classList.contains("error"));
  });

  it("only the newest request's answer sets the box", async () => {
    const held = [heldReply(), heldReply(), heldReply()];
    let sent = 0;
    const page = await loadPage({ replies: { set_always_on_top: () => held[sent++].reply() } });
    const box = page.$("aot-checkbox");
    box.click();
    box.click();
    box.click();
    assert.equal(box.checked, true);
    // The first request's late refusal: the third, still waiting, asked for the same.
    held[0].reject(new Error("no"));
    held[1].resolve(null);
    await settle();
    assert.equal(box.checked, true);
    assert.equal(page.text("status-text"), "Disconnected");
    held[2].reject(new Error("no"));
    await settle();
    assert.equal(box.checked, false);
    assert.equal(page.text("status-text"), "Disconnected \u00b7 no");
  });

  it("failures of fire-and-forget commands are not reported", async () => {
    const fail = () => {
      throw new Error("no");
    };
    const page = await loadPage({ replies: { set_depth: fail, close_window: fail } });
    page.$("symbol-input").blur();
    page.key({ key: "+" });
    page.key({ key: "w", ctrlKey: true });
    await settle();
    assert.equal(page.bridge.commands().length, 2);
    assert.deepEqual(statusView(page), DISCONNECTED);
    assert.deepEqual(page.errors, []);
  });
});

describe("connect", () => {
  it("Enter trims and upper-cases the symbol, shows Connecting and waits for the status event", async () => {
    const held = heldReply();
    const page = await loadPage({ replies: { connect: held.reply } });
    const input = page.$("symbol-input");
    input.value = "  msft\t";
    page.key({ key: "Enter" }, input);

    assert.deepEqual(page.bridge.commands(), [["connect", { symbol: "MSFT" }]]);
    assert.equal(input.value, "MSFT");
    assert.deepEqual(statusView(page), CONNECTING);

    page.bridge.fire("connection-status", { connected: true, symbol: "MSFT", ibkr_rows: 10 });
    assert.deepEqual(statusView(page), connectedView("MSFT"));
    held.resolve(null);
    await settle();
    assert.deepEqual(statusView(page), connectedView("MSFT"));
    assert.equal(page.global("connected"), true);
  });

  it("a failure shows the backend's text and enables the button", async () => {
    const page = await loadPage({
      replies: {
        connect: () => {
          throw new Error("IBKR connect failed: Connection refused (127.0.0.1:7497)");
        },
      },
    });
    page.$("symbol-input").value = "aapl";
    page.click("connect-btn");
    await settle();
    assert.deepEqual(statusView(page), {
      ...DISCONNECTED,
      text: "Error: IBKR connect failed: Connection refused (127.0.0.1:7497)",
    });
    assert.equal(page.global("connected"), false);
  });

  it("a failure while connected keeps the connected dot and button", async () => {
    const page = await loadPage({
      replies: {
        connect: () => {
          throw new Error("Symbol cannot be empty");
        },
      },
    });
    page.bridge.fire("connection-status", { connected: true, symbol: "AAPL", ibkr_rows: 10 });
    const input = page.$("symbol-input");
    input.value = "ibm";
    page.key({ key: "Enter" }, input);
    await settle();
    assert.deepEqual(statusView(page), { ...connectedView("AAPL"), text: "Error: Symbol cannot be empty" });
    assert.equal(page.global("connected"), true);
  });

  it("a blank input sends nothing", async () => {
    const page = await loadPage();
    for (const value of ["", "   ", "\t \u00a0"]) {
      page.$("symbol-input").value = value;
      page.click("connect-btn");
      page.key({ key: "Enter" }, page.$("symbol-input"));
    }
    await settle();
    assert.deepEqual(page.bridge.commands(), []);
    assert.deepEqual(statusView(page), DISCONNECTED);
  });

  it("Enter while connected connects the typed symbol", async () => {
    const page = await loadPage();
    page.bridge.fire("connection-status", { connected: true, symbol: "AAPL", ibkr_rows: 10 });
    const input = page.$("symbol-input");
    input.value = "tsla";
    page.key({ key: "Enter" }, input);
    await settle();
    assert.deepEqual(page.bridge.commands(), [["connect", { symbol: "TSLA" }]]);
  });

  it("clears the tape and statistics but keeps book, top of book, footer and company", async () => {
    const page = await loadPage();
    page.bridge.fire("company-info", { long_name: "Apple Inc", industry: "Technology", category: "Computers" });
    page.bridge.fire("depth-update", {
      bids: [{ price: 10, total_size: 5, exchanges: [["A", 5]] }],
      asks: [],
      spread: null,
      best_bid: 10,
      best_ask: null,
      update_count: 9,
      pressure: 2,
      pressure_z: 1.5,
      cumulative_delta: 3,
      upticks: 5,
      downticks: 0,
    });
    page.bridge.fire("trade-update", { time: "t1", price: 10, size: 1, exchange: "X" });
    page.paint();
    assert.equal(page.rows("tas-body").length, 1);
    // Not yet drawn when the user connects: it belongs to the old connection's tape.
    page.bridge.fire("trade-update", { time: "t2", price: 11, size: 1, exchange: "X" });

    page.$("symbol-input").value = "aapl";
    page.click("connect-btn");
    await settle();
    page.paint();

    assert.equal(page.rows("tas-body").length, 0);
    for (const id of ["stat-pressure", "stat-zscore", "stat-delta", "stat-ticks"]) {
      assert.equal(page.text(id), "--", id);
      assert.equal(page.$(id).className, "stat-value", id);
    }
    assert.equal(page.rows("book-body").length, 1);
    assert.equal(page.text("tob-bid"), "10.0000");
    assert.equal(page.text("update-count"), "Updates: 9");
    assert.equal(page.text("company-info"), "Apple Inc | Technology / Computers");

    // The first trade after a connect is flat even below the last price.
    page.bridge.fire("trade-update", { time: "t3", price: 9, size: 1, exchange: "X" });
    page.paint();
    assert.deepEqual(page.classes("tas-body")[0], ["", "tas-flat", "tas-flat", ""]);
  });
});

describe("disconnect", () => {
  it("disables the button until the call returns; the status event does the rest", async () => {
    const held = heldReply();
    const page = await loadPage({ replies: { disconnect: held.reply } });
    page.bridge.fire("connection-status", { connected: true, symbol: "AAPL", ibkr_rows: 10 });
    page.bridge.fire("trade-update", { time: "t1", price: 10, size: 1, exchange: "X" });
    page.click("connect-btn");

    assert.deepEqual(page.bridge.commands(), [["disconnect"]], "invoked with the name alone");
    assert.deepEqual(statusView(page), { ...connectedView("AAPL"), disabled: true });
    held.resolve(null);
    await settle();
    assert.deepEqual(statusView(page), connectedView("AAPL"), "unchanged until the event");

    page.bridge.fire("connection-status", { connected: false, symbol: "AAPL", ibkr_rows: 10 });
    assert.deepEqual(statusView(page), DISCONNECTED);
    assert.equal(page.global("connected"), false);
    assert.equal(page.rows("tas-body").length, 1, "the tape stays");

    page.$("symbol-input").value = "aapl";
    page.click("connect-btn");
    await settle();
    assert.deepEqual(page.bridge.commands().at(-1), ["connect", { symbol: "AAPL" }]);
  });

  it("a failure shows the error and enables the button", async () => {
    const page = await loadPage({
      replies: {
        disconnect: () => {
          throw new Error("window shell error");
        },
      },
    });
    page.bridge.fire("connection-status", { connected: true, symbol: "AAPL", ibkr_rows: 10 });
    page.click("connect-btn");
    await settle();
    assert.deepEqual(statusView(page), { ...connectedView("AAPL"), text: "Error: window shell error" });
  });
});

describe("a connect in progress", () => {
  const cancelled = () => new Error("Connection to ABAT was cancelled");
  const down = { connected: false, symbol: "ABAT", ibkr_rows: 10 };

  // The connect's rejection and the status event may reach the page in either order.
  for (const order of [["rejection", "status"], ["status", "rejection"]]) {
    it(`is cancelled by the button without an error (${order.join(" before ")})`, async () => {
      const connect = heldReply();
      const disconnect = heldReply();
      const page = await loadPage({ replies: { connect: connect.reply, disconnect: disconnect.reply } });
      page.$("symbol-input").value = "abat";
      page.click("connect-btn");
      await settle();
      assert.deepEqual(statusView(page), CONNECTING);

      page.click("connect-btn");
      assert.deepEqual(page.bridge.commands(), [["connect", { symbol: "ABAT" }], ["disconnect"]]);
      assert.equal(page.$("connect-btn").disabled, true, "disabled while the disconnect runs");
      disconnect.resolve(null);
      await settle();

      for (const step of order) {
        if (step === "rejection") connect.reject(cancelled());
        else page.bridge.fire("connection-status", down);
        await settle();
        assert.doesNotMatch(page.text("status-text"), /Error/, `after the ${step}`);
      }
      assert.deepEqual(statusView(page), DISCONNECTED);
      assert.deepEqual(page.errors, []);

      page.click("connect-btn");
      await settle();
      assert.deepEqual(page.bridge.commands().at(-1), ["connect", { symbol: "ABAT" }], "the button connects again");
    });
  }

  it("switching symbols while connected is cancelled the same way", async () => {
    const connect = heldReply();
    const page = await loadPage({ replies: { connect: connect.reply } });
    page.bridge.fire("connection-status", { connected: true, symbol: "AAPL", ibkr_rows: 10 });
    page.$("symbol-input").value = "abat";
    page.key({ key: "Enter" }, page.$("symbol-input"));
    assert.deepEqual(statusView(page), { ...connectedView("AAPL"), text: "Connecting\u2026" });

    page.click("connect-btn");
    connect.reject(cancelled());
    page.bridge.fire("connection-status", down);
    await settle();
    assert.deepEqual(page.bridge.commands(), [["connect", { symbol: "ABAT" }], ["disconnect"]]);
    assert.deepEqual(statusView(page), DISCONNECTED);
  });

  it("a status that is not connected leaves it cancellable; its own failure still shows the error", async () => {
    const connect = heldReply();
    const page = await loadPage({ replies: { connect: connect.reply } });
    page.$("symbol-input").value = "abat";
    page.click("connect-btn");
    page.bridge.fire("connection-status", down);
    assert.deepEqual(statusView(page), CONNECTING);

    connect.reject(new Error("IBKR connect failed: Connection refused (127.0.0.1:7497)"));
    await settle();
    const failed = { ...DISCONNECTED, text: "Error: IBKR connect failed: Connection refused (127.0.0.1:7497)" };
    assert.deepEqual(statusView(page), failed);
    // The status that may follow a failure says nothing new and keeps the error in view.
    page.bridge.fire("connection-status", down);
    assert.deepEqual(statusView(page), failed);
  });

  // A page whose first two connect calls wait for the test to answer them; ABAT is typed.
  async function twoHeldConnects() {
    const first = heldReply();
    const second = heldReply();
    const replies = [first, second];
    const page = await loadPage({ replies: { connect: () => replies.shift().reply() } });
    const input = page.$("symbol-input");
    input.value = "abat";
    page.key({ key: "Enter" }, input);
    return { page, input, first, second };
  }

  it("a reply to an older connect does not touch a newer one", async () => {
    const { page, input, first, second } = await twoHeldConnects();
    input.value = "tsla";
    page.key({ key: "Enter" }, input);

    first.reject(new Error("Connection to ABAT was cancelled"));
    await settle();
    assert.deepEqual(statusView(page), CONNECTING, "an older failure");
    first.resolve(null);
    await settle();
    assert.deepEqual(statusView(page), CONNECTING);

    second.reject(new Error("No security definition has been found for the request"));
    await settle();
    assert.deepEqual(statusView(page), {
      ...DISCONNECTED,
      text: "Error: No security definition has been found for the request",
    });
  });

  it("a connect whose reply comes after its connection already ended says Disconnected", async () => {
    const { page, first } = await twoHeldConnects();
    page.bridge.fire("connection-status", { connected: true, symbol: "ABAT", ibkr_rows: 10 });
    page.bridge.fire("connection-status", down);
    first.resolve(null);
    await settle();
    assert.deepEqual(statusView(page), DISCONNECTED);
  });

  it("an older connect cancelled before a newer one started stays quiet", async () => {
    const { page, input, first, second } = await twoHeldConnects();
    page.click("connect-btn");
    await settle();
    input.value = "tsla";
    page.key({ key: "Enter" }, input);
    first.reject(cancelled());
    await settle();
    assert.deepEqual(statusView(page), CONNECTING, "the newer connect can still be cancelled");

    page.bridge.fire("connection-status", { connected: true, symbol: "TSLA", ibkr_rows: 10 });
    second.resolve(null);
    await settle();
    assert.deepEqual(statusView(page), connectedView("TSLA"));
  });
});

describe("connection-status", () => {
  const cases = [
    [{ connected: true, symbol: "AAPL", ibkr_rows: 10 }, connectedView("AAPL")],
    [{ connected: true, symbol: null, ibkr_rows: 10 }, connectedView("Connected")],
    [{ connected: true, symbol: "", ibkr_rows: 10 }, connectedView("Connected")],
    [{ connected: false, symbol: "AAPL", ibkr_rows: 10 }, DISCONNECTED],
    [{ connected: false, symbol: null, ibkr_rows: 10 }, DISCONNECTED],
  ];
  it("sets dot, text and button, and enables the button", async () => {
    const page = await loadPage();
    for (const [payload, view] of cases) {
      page.$("connect-btn").disabled = true;
      page.bridge.fire("connection-status", payload);
      assert.deepEqual(statusView(page), view, JSON.stringify(payload));
      assert.equal(page.global("connected"), payload.connected);
    }
  });
});
