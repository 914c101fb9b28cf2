// The page's book and tape as they were drawn before in-place rendering and batching (the
// book built off-screen and swapped in whole; each trade inserted on its own), kept so that
// page_probe.js measures the old way beside the current page in the same web view and run.
// Taken from the page's main.js of that time; only the stale marks are left out (the probe
// never marks the book stale). It writes into the page's own elements.
const oldRenderer = (() => {
  const MAX_TAS_ROWS = 200;
  const bookBody = document.getElementById("book-body");
  const tasBody = document.getElementById("tas-body");
  const tobBid = document.getElementById("tob-bid");
  const tobAsk = document.getElementById("tob-ask");
  const tobSpread = document.getElementById("tob-spread");
  const updateCount = document.getElementById("update-count");
  const spreadDisplay = document.getElementById("spread-display");
  const statPressure = document.getElementById("stat-pressure");
  const statZscore = document.getElementById("stat-zscore");
  const statDelta = document.getElementById("stat-delta");
  const statTicks = document.getElementById("stat-ticks");
  let lastTradePrice = null;

  function fixed(value, digits) {
    return value === null || value === undefined ? "--" : value.toFixed(digits);
  }

  function signed(value, digits) {
    return (value >= 0 ? "+" : "") + value.toFixed(digits);
  }

  function exchangeName(name) {
    return name ? name : "L1";
  }

  function textCell(text, className) {
    const td = document.createElement("td");
    if (className) td.className = className;
    td.textContent = text;
    return td;
  }

  function renderBook(bids, asks) {
    const rows = document.createDocumentFragment();
    const levels = Math.max(bids.length, asks.length);
    for (let i = 0; i < levels; i++) {
      const bid = bids[i];
      const ask = asks[i];
      const bidPairs = bid ? bid.exchanges : [];
      const askPairs = ask ? ask.exchanges : [];
      const subRows = Math.max(bidPairs.length, askPairs.length, 1);
      const band = i % 2 === 0 ? "level-even" : "level-odd";
      for (let s = 0; s < subRows; s++) {
        const b = bidPairs[s];
        const a = askPairs[s];
        const tr = document.createElement("tr");
        tr.className = band;
        tr.append(
          textCell(b ? String(b[1]) : "", "bid-size"),
          textCell(b ? exchangeName(b[0]) : ""),
          textCell(s === 0 && bid ? fixed(bid.price, 4) : "", "bid-price"),
          textCell("\u2502"),
          textCell(s === 0 && ask ? fixed(ask.price, 4) : "", "ask-price"),
          textCell(a ? exchangeName(a[0]) : ""),
          textCell(a ? String(a[1]) : "", "ask-size"),
        );
        rows.append(tr);
      }
    }
    bookBody.replaceChildren(rows);
  }

  function setStat(element, text, trend) {
    element.textContent = text;
    element.className = trend ? "stat-value " + trend : "stat-value";
  }

  function trendClass(value, bullAbove, bearBelow) {
    if (value > bullAbove) return "stat-bull";
    if (value < bearBelow) return "stat-bear";
    return null;
  }

  function updateStats(payload) {
    const pressure = payload.pressure;
    setStat(statPressure, pressure.toFixed(2), trendClass(pressure, 1.05, 0.95));
    const z = payload.pressure_z;
    if (z === null || z === undefined) setStat(statZscore, "--", null);
    else setStat(statZscore, signed(z, 2), trendClass(z, 1, -1));
    const delta = payload.cumulative_delta;
    setStat(statDelta, signed(delta, 1), trendClass(delta, 0.5, -0.5));
    const up = payload.upticks;
    const down = payload.downticks;
    setStat(statTicks, "\u2191" + up + " \u2193" + down, trendClass(up - down, 2, -2));
  }

  function onDepthUpdate(payload) {
    renderBook(payload.bids, payload.asks);
    tobBid.textContent = fixed(payload.best_bid, 4);
    tobAsk.textContent = fixed(payload.best_ask, 4);
    tobSpread.textContent = fixed(payload.spread, 4);
    updateCount.textContent = "Updates: " + payload.update_count;
    spreadDisplay.textContent =
      payload.spread === null || payload.spread === undefined
        ? "Spread: --"
        : "Spread: $" + payload.spread.toFixed(4);
    updateStats(payload);
  }

  function renderTrade(trade) {
    const price = trade.price;
    let colour = "tas-flat";
    if (lastTradePrice !== null && price > lastTradePrice) colour = "tas-up";
    else if (lastTradePrice !== null && price < lastTradePrice) colour = "tas-down";
    lastTradePrice = price;

    const tr = document.createElement("tr");
    tr.append(
      textCell(trade.time || ""),
      textCell(fixed(price, 4), colour),
      textCell(String(trade.size), colour),
      textCell(trade.exchange || ""),
    );
    tasBody.insertBefore(tr, tasBody.firstChild);
    while (tasBody.rows.length > MAX_TAS_ROWS) tasBody.deleteRow(-1);
  }

  // The old page delivered each event of a window batch to its handler in turn.
  function dispatch(text) {
    for (const [name, payload] of JSON.parse(text)) {
      if (name === "depth-update") onDepthUpdate(payload);
      else if (name === "trade-update") renderTrade(payload);
    }
  }

  return {onDepthUpdate, renderTrade, dispatch};
})();
