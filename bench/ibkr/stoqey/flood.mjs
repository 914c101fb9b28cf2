// The @stoqey/ib reader of bench/ibkr/run-client-bench: subscribes to smart depth and AllLast
// trades on varnel-sim, counts every decoded depth and trade event until the 316 that ends the
// flood, and prints one JSON line.
//   node flood.mjs PORT SYMBOL
import { EventName, IBApi } from "@stoqey/ib";

const [port, symbol] = process.argv.slice(2);
if (!port || !symbol) {
  console.error("usage: node flood.mjs PORT SYMBOL");
  process.exit(2);
}

const ib = new IBApi({ host: "127.0.0.1", port: Number(port), clientId: 4244 });
let depth = 0;
let trades = 0;
let start = 0n;

// The clock starts at the first depth row, as in the other readers: the simulator encodes the
// whole flood before it sends any.
const onDepth = () => {
  if (start === 0n) start = process.hrtime.bigint();
  depth += 1;
};
ib.on(EventName.updateMktDepthL2, onDepth);
ib.on(EventName.updateMktDepth, onDepth);
ib.on(EventName.tickByTickAllLast, () => { if (start !== 0n) trades += 1; });
ib.on(EventName.error, (err, code, reqId) => {
  if (code === 316 && reqId === 1) {
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    console.log(JSON.stringify({ reader: "stoqey", records: depth + trades, depth, trades, seconds }));
    ib.disconnect();
    process.exit(0);
  } else if (reqId === 1 || reqId === 2) {
    console.error(`stoqey: error ${code} for request ${reqId}: ${err?.message}`);
    process.exit(1);
  }
});
ib.once(EventName.nextValidId, () => {
  const contract = { symbol, secType: "STK", exchange: "SMART", currency: "USD" };
  ib.reqMktDepth(1, contract, 10, true);
  ib.reqTickByTickData(2, contract, "AllLast", 0, false);
});
ib.connect();
