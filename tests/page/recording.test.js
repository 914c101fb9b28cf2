// A recording (--record) that failed, as the page shows it: appended to the status line and
// kept there whatever the connection does next, also on a page loaded after the failure.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, defaultState } = require("./harness");

const SINCE = "2026-12-16T15:01:02.345Z";
const FAILED = "Recording failed: cannot write /rec/<b>day</b>.jsonl: No space left on device";
const health = (state, reason = "") => ({ state, reason, since_utc: SINCE });
const up = { connected: true, symbol: "ABAT", ibkr_rows: 10 };
const down = { connected: false, symbol: "ABAT", ibkr_rows: 10 };
const withFailure = (text) => text + " \u00b7 " + FAILED;

describe("recording-failed", () => {
  it("stays in the status line through the connection's changes", async () => {
    const page = await loadPage();
    page.bridge.fire("feed-health", health("connecting"));
    page.bridge.fire("connection-status", up);
    page.bridge.fire("feed-health", health("live"));
    assert.equal(page.text("status-text"), "ABAT");

    page.bridge.fire("recording-failed", { message: FAILED });
    assert.equal(page.text("status-text"), withFailure("ABAT"));
    // The path is the user's text: shown as text, never as markup.
    assert.equal(page.$("status-text").children.length, 0);

    page.bridge.fire("feed-health", health("stale", "farm broken"));
    assert.equal(page.text("status-text"), withFailure("ABAT \u00b7 farm broken"));
    page.bridge.fire("feed-health", health("stopped", "connection lost"));
    page.bridge.fire("connection-status", down);
    assert.equal(page.text("status-text"), withFailure("Disconnected \u00b7 connection lost"));
    // The market keeps being drawn: the failure changes the status line alone.
    assert.equal(page.$("status-dot").className, "disconnected");
    assert.deepEqual(page.errors, []);
  });

  it("before any status, joins the page's first text", async () => {
    const page = await loadPage();
    page.bridge.fire("recording-failed", { message: FAILED });
    assert.equal(page.text("status-text"), withFailure("Disconnected"));
    page.bridge.fire("recording-failed", { message: FAILED });
    assert.equal(page.text("status-text"), withFailure("Disconnected"), "said once, not twice");
  });

  // [name, state fields, status text]
  const reloaded = [
    ["connected", { symbol: "ABAT", connected: true, health: health("live") }, withFailure("ABAT")],
    ["not connected", {}, withFailure("Disconnected")],
    ["no failure", { symbol: "ABAT", connected: true, recording_error: null }, "ABAT"],
  ];
  for (const [name, fields, expected] of reloaded) {
    it(`a page loaded later reads it from the state: ${name}`, async () => {
      const state = { ...defaultState, recording_error: FAILED, ...fields };
      const page = await loadPage({ replies: { get_state: () => state } });
      assert.equal(page.text("status-text"), expected);
      assert.deepEqual(page.errors, []);
    });
  }

  it("ignores a payload of another shape", async () => {
    const page = await loadPage();
    for (const payload of [null, "text", { message: 5 }, {}]) {
      page.bridge.fire("recording-failed", payload);
      assert.equal(page.text("status-text"), "Disconnected");
    }
    assert.deepEqual(page.errors, []);
  });
});
