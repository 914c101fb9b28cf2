// Cross-check of varnel-sim against a TWS client we did not write: @stoqey/ib (TypeScript,
// offers v100..193, so the simulator serves it 193). The simulator's own dump is the reference
// for what was sent. Run by ctest: VARNEL_SIM=<path of varnel-sim> node --test crosscheck.test.mjs

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const simPath = process.env.VARNEL_SIM;
const haveModules = existsSync(join(here, "node_modules", "@stoqey", "ib"));

// Missing prerequisites fail loudly: a skipped cross-check would pass unnoticed.
test("prerequisites", () => {
  assert.ok(
    haveModules,
    "tests/sim/crosscheck/node_modules is missing: run `npm ci` in tests/sim/crosscheck " +
      "(scripts/test does this for every committed package-lock.json)",
  );
  assert.ok(simPath && existsSync(simPath), `VARNEL_SIM does not name the simulator: ${simPath}`);
});

const ib = haveModules ? (await import("@stoqey/ib")).default : null;
const STOCK = { symbol: "ABAT", secType: "STK", exchange: "SMART", currency: "USD" };

// Starts varnel-sim on a free port; resolves once it has printed the port.
async function startSim(args) {
  const dir = mkdtempSync(join(tmpdir(), "varnel-sim-crosscheck-"));
  const dumpPath = join(dir, "book.json");
  const child = spawn(simPath, ["--port", "0", "--dump-book", dumpPath, "--seed", "7", ...args], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const port = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`no port from varnel-sim: ${stderr}`)), 10000);
    child.stdout.on("data", (d) => {
      out += d;
      const nl = out.indexOf("\n");
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(Number(out.slice(0, nl)));
      }
    });
    child.on("exit", (code) => reject(new Error(`varnel-sim exited (${code}): ${stderr}`)));
  });
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  return {
    port,
    dump: () => JSON.parse(readFileSync(dumpPath, "utf8")),
    // Ends the child we started (by its pid, through the handle) and checks its exit status.
    async stop() {
      child.kill("SIGTERM");
      const code = await exited;
      rmSync(dir, { recursive: true, force: true });
      assert.equal(code, 0, `varnel-sim exit status; its log:\n${stderr}`);
    },
  };
}

function waitFor(what, predicate, ms = 10000) {
  return new Promise((resolve, reject) => {
    const start = Date.now();
    const poll = () => {
      if (predicate()) return resolve();
      if (Date.now() - start > ms) return reject(new Error(`timed out waiting for ${what}`));
      setTimeout(poll, 10);
    };
    poll();
  });
}

function connectApi(port, clientId, seen) {
  const api = new ib.IBApi({ host: "127.0.0.1", port });
  api.on(ib.EventName.server, (version) => (seen.version = version));
  api.on(ib.EventName.nextValidId, () => (seen.ready = true));
  api.on(ib.EventName.disconnected, () => (seen.disconnected = true));
  // Errors with id -1 arrive as "info" in this client; others as "error".
  api.on(ib.EventName.info, (message, code) => seen.errors.push({ id: -1, code, message }));
  api.on(ib.EventName.error, (err, code, reqId) =>
    seen.errors.push({ id: reqId, code, message: err?.message }),
  );
  api.connect(clientId);
  return api;
}

test("L2 rows, AllLast ticks and contract details arrive as the simulator sent them", {
  skip: !haveModules,
}, async () => {
  const sim = await startSim([
    "--depth-rate", "2000", "--trade-rate", "500",
    "--end-depth-after", "300", "--end-trades-after", "30",
  ]);
  const seen = { errors: [] };
  const api = connectApi(sim.port, 11, seen);
  try {
    await waitFor("nextValidId", () => seen.ready);
    assert.equal(seen.version, 193);

    const details = [];
    let detailsEnd = false;
    api.on(ib.EventName.contractDetails, (reqId, d) => details.push({ reqId, d }));
    api.on(ib.EventName.contractDetailsEnd, (reqId) => (detailsEnd = reqId === 3));
    const book = { 0: new Map(), 1: new Map() };
    let rows = 0;
    api.on(ib.EventName.updateMktDepthL2,
      (reqId, position, marketMaker, operation, side, price, size, isSmartDepth) => {
        assert.equal(reqId, 1);
        assert.equal(isSmartDepth, true);
        rows++;
        if (operation === 2) book[side].delete(position);
        else book[side].set(position, { marketMaker, price, size: Number(size) });
      });
    const ticks = [];
    api.on(ib.EventName.tickByTickAllLast,
      (reqId, tickType, time, price, size, attribs, exchange, specialConditions) =>
        ticks.push({ reqId, tickType, time: Number(time), price, size: Number(size), exchange,
                     specialConditions }));

    api.reqContractDetails(3, STOCK);
    api.reqMktDepth(1, STOCK, 10, true);
    api.reqTickByTickData(2, STOCK, "AllLast", 0, false);
    const ended = (id, code) => seen.errors.some((e) => e.id === id && e.code === code);
    await waitFor("contract details end", () => detailsEnd);
    await waitFor("316 ending the depth stream", () => ended(1, 316));
    await waitFor("10197 ending the tick stream", () => ended(2, 10197));

    // The simulator coalesces its dump writes: wait until both ends are in it.
    const connection = () => {
      try {
        return sim.dump().connections.find((c) => c.client_id === 11);
      } catch {
        return undefined;  // not written yet
      }
    };
    const endedInDump = (c) =>
      c && c.depth.some((d) => d.req_id === 1 && d.state === "ended") &&
      c.ticks.some((t) => t.req_id === 2 && t.state === "ended");
    await waitFor("both ends in the dump", () => endedInDump(connection()));
    const conn = connection();
    assert.ok(conn, "the dump has the connection");

    assert.equal(details.length, 1);
    const sent = conn.contracts.find((k) => k.req_id === 3);
    assert.equal(details[0].d.longName, sent.long_name);
    assert.equal(details[0].d.industry, sent.industry);
    assert.equal(details[0].d.category, sent.category);
    assert.equal(details[0].d.contract.conId, sent.con_id);

    const depth = conn.depth.find((d) => d.req_id === 1);
    assert.equal(rows, 300);
    assert.equal(depth.rows_sent, 300);
    for (const [side, name] of [[0, "asks"], [1, "bids"]]) {
      const dumped = depth[name];
      assert.equal(book[side].size, Object.keys(dumped).length, `${name} row count`);
      for (const [position, row] of book[side]) {
        const d = dumped[String(position)];
        assert.ok(d, `${name} position ${position} is in the dump`);
        assert.deepEqual(row, { marketMaker: d.market_maker, price: d.price, size: d.size });
      }
    }

    const tickLog = conn.ticks.find((t) => t.req_id === 2);
    assert.equal(ticks.length, 30);
    assert.deepEqual(
      ticks.map(({ tickType, time, price, size, exchange, specialConditions }) =>
        ({ tickType, time, price, size, exchange, specialConditions })),
      tickLog.ticks.map((t) => ({ tickType: 2, time: t.time, price: t.price, size: t.size,
                                  exchange: t.exchange, specialConditions: t.special_conditions })),
    );
  } finally {
    api.disconnect();
    await sim.stop();
  }
});

test("a taken client id gets error 326, then the connection closes", {
  skip: !haveModules,
}, async () => {
  const sim = await startSim([]);
  const first = { errors: [] };
  const second = { errors: [] };
  const a = connectApi(sim.port, 5, first);
  let b;
  try {
    await waitFor("the first client's nextValidId", () => first.ready);
    b = connectApi(sim.port, 5, second);
    await waitFor("error 326", () => second.errors.some((e) => e.code === 326));
    await waitFor("the close", () => second.disconnected);
    const e = second.errors.find((x) => x.code === 326);
    assert.equal(
      e.message,
      "Unable to connect as the client id is already in use. Retry with a unique client id.",
    );
    assert.equal(second.ready, undefined, "no nextValidId for the refused client");
    assert.equal(first.disconnected, undefined, "the holder keeps its connection");
  } finally {
    a.disconnect();
    b?.disconnect();
    await sim.stop();
  }
});
