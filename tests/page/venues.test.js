// Which venues give the book, at the company line's right end: from "feed-venues" and the
// start-up read, as text, the whole line in its tooltip, cleared by a new connection.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { loadPage, defaultState } = require("./harness");

const venuesOf = (page) => [page.text("company-venues"), page.$("company-venues").title];

describe("venues", () => {
  const cases = [
    {
      name: "all three parts",
      venues: { depth: ["IEX", "NSDQ"], top: ["BYX", "AMEX"], no_permission: ["BATS", "ARCA"] },
      text: "Depth: IEX, NSDQ \u00b7 Top: BYX, AMEX \u00b7 No permission: BATS, ARCA",
    },
    { name: "an empty part is left out", venues: { depth: ["IEX"], top: [], no_permission: ["ARCA"] }, text: "Depth: IEX \u00b7 No permission: ARCA" },
    { name: "only the last part", venues: { depth: [], top: [], no_permission: ["BATS"] }, text: "No permission: BATS" },
    { name: "all empty: nothing", venues: { depth: [], top: [], no_permission: [] }, text: "" },
    { name: "null: nothing", venues: null, text: "" },
    { name: "not an object: nothing", venues: "Depth: IEX", text: "" },
    {
      name: "names that are no text, empty names and lists that are no lists are left out",
      venues: { depth: ["IEX", 7, null, "", { a: 1 }], top: "BYX", no_permission: ["ARCA"] },
      text: "Depth: IEX \u00b7 No permission: ARCA",
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const page = await loadPage();
      page.bridge.fire("feed-venues", c.venues);
      assert.deepEqual(venuesOf(page), [c.text, c.text]);
    });
  }

  it("keeps a flood of names bounded", async () => {
    const page = await loadPage();
    const names = Array.from({ length: 100000 }, (_, i) => `V${i}`);
    page.bridge.fire("feed-venues", { depth: names, top: [], no_permission: [] });
    const shown = page.text("company-venues").split(", ");
    assert.ok(shown.length < 100, `${shown.length} names shown`);
    assert.equal(shown[0], "Depth: V0");
  });

  it("are the peer's text, never markup, beside the company's name", async () => {
    const page = await loadPage();
    const evil = "<img src=x onerror=alert(1)>";
    page.bridge.fire("company-info", { long_name: "Apple Inc", industry: "Technology", category: "Computers" });
    page.bridge.fire("feed-venues", { depth: [evil, "<b>NSDQ</b>"], top: [], no_permission: [] });
    assert.equal(page.text("company-name"), "Apple Inc | Technology / Computers");
    assert.deepEqual(venuesOf(page), [`Depth: ${evil}, <b>NSDQ</b>`, `Depth: ${evil}, <b>NSDQ</b>`]);
    assert.equal(page.document.querySelector("#company-info img, #company-info b"), null);
  });

  it("come from the start-up read too, and a new connection clears them until its own come", async () => {
    const state = { ...defaultState, symbol: "ABAT", connected: true, big_print: null, venues: { depth: ["IEX"], top: [], no_permission: [] } };
    const page = await loadPage({ replies: { get_state: () => state } });
    assert.deepEqual(venuesOf(page), ["Depth: IEX", "Depth: IEX"]);
    page.$("symbol-input").value = "MSFT";
    page.key({ key: "Enter" }, page.$("symbol-input"));
    assert.deepEqual(venuesOf(page), ["", ""]);
    page.bridge.fire("feed-venues", { depth: [], top: ["BYX"], no_permission: [] });
    page.bridge.fire("connection-status", { connected: true, symbol: "MSFT", ibkr_rows: 10 });
    assert.deepEqual(venuesOf(page), ["Top: BYX", "Top: BYX"], "those of the new connection stay, whether before or after its status");
  });

  it("are cut with an ellipsis on one line at the company line's right end", () => {
    const css = fs.readFileSync(path.join(__dirname, "../../varnel-gui/page/styles.css"), "utf8");
    const rule = css.match(/#company-name,\s*#company-venues\s*\{([^}]*)\}/);
    assert.ok(rule, "a rule for the name and the venues");
    for (const property of [/white-space:\s*nowrap/, /overflow:\s*hidden/, /text-overflow:\s*ellipsis/, /min-width:\s*0/]) {
      assert.match(rule[1], property);
    }
    assert.match(css, /#company-venues\s*\{[^}]*margin-left:\s*auto/);
    assert.match(css, /#company-info\s*\{[^}]*display:\s*flex/);
  });
});
