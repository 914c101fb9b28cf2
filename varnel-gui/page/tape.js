// Time and sales: trades queued as they come, put on the tape at the scheduler's pace, newest
// on top, coloured by the price before them, marked by their side and when big (flow.js).
"use strict";

monitor.tape = (() => {
  const { textCell, setText, setClass } = monitor.dom;
  const { fixed } = monitor.format;

  const tasBody = document.getElementById("tas-body");

  const MAX_TAS_ROWS = 200;
  // As the book's, the tape's height changes as seldom as it can: a growing tape cost half as
  // much again as a full one, whose rows are only moved. So it grows by a screenful of hidden
  // rows at a time, up to MAX_TAS_ROWS, and a trade takes the lowest row: a spare one while
  // there are, else the oldest trade's.
  const TAPE_ROWS_ADDED = 30;

  // Price of the newest trade received, for colouring the next one.
  let lastTradePrice = null;
  // Trades received since the tape was last drawn, oldest first, as the texts, colour and row
  // classes of their rows. At most MAX_TAS_ROWS: an older one could never be shown. Colours and
  // classes are fixed on arrival, so dropping a trade here changes nothing else.
  const pendingTrades = [];
  // When the oldest of them came.
  let waitingSince = 0;
  // Rows of tas-body that show a trade, from the top; the rest, below them, are spare (hidden).
  let tapeShown = 0;

  // Queues a trade for the next draw, coloured by the previous trade's price.
  function add(trade) {
    const price = trade.price;
    let colour = "tas-flat";
    if (lastTradePrice !== null && price > lastTradePrice) colour = "tas-up";
    else if (lastTradePrice !== null && price < lastTradePrice) colour = "tas-down";
    lastTradePrice = price;

    const rowClass = monitor.flow.take(trade);
    if (pendingTrades.length === 0) waitingSince = monitor.now();
    pendingTrades.push([trade.time || "", fixed(price, 4), String(trade.size), trade.exchange || "", colour, rowClass]);
    if (pendingTrades.length > MAX_TAS_ROWS) pendingTrades.shift();
    monitor.drawing.request();
  }

  // A tape row as a freshly built one would be: its four texts, the colour on price and size,
  // and the row's own classes (none: no class attribute).
  function writeTradeRow(tr, [time, price, size, exchange, colour, rowClass]) {
    if (rowClass === "") tr.removeAttribute("class");
    else if (tr.className !== rowClass) tr.className = rowClass;
    const cells = tr.cells;
    setText(cells[0], time);
    setText(cells[1], price);
    setClass(cells[1], colour);
    setText(cells[2], size);
    setClass(cells[2], colour);
    setText(cells[3], exchange);
  }

  function newTradeRow() {
    const tr = document.createElement("tr");
    tr.className = "spare";
    tr.append(textCell(""), textCell(""), textCell(""), textCell(""));
    return tr;
  }

  // Puts the queued trades on the tape in one step, newest first: the rows they take are moved
  // from the bottom to the top and written anew, so none is added only to be removed.
  function flush() {
    const n = pendingTrades.length;
    if (n === 0) return;
    let total = tasBody.rows.length;
    const shown = Math.min(MAX_TAS_ROWS, tapeShown + n);
    if (shown > total) {
      const grown = Math.min(MAX_TAS_ROWS, Math.max(shown, total + TAPE_ROWS_ADDED));
      const more = document.createDocumentFragment();
      for (; total < grown; total++) more.append(newTradeRow());
      tasBody.append(more);
    }
    const taken = [];
    for (let k = 0; k < n; k++) {
      const last = tasBody.lastElementChild;
      last.remove();
      taken.push(last);
    }
    const rows = document.createDocumentFragment();
    for (let i = n - 1; i >= 0; i--) {
      const tr = taken.pop();
      writeTradeRow(tr, pendingTrades[i]);
      rows.append(tr);
    }
    pendingTrades.length = 0;
    tapeShown = shown;
    tasBody.insertBefore(rows, tasBody.firstChild);
  }

  // A new connection's tape starts empty, its first trade flat, its big prints its own.
  function clear() {
    monitor.flow.clearSizes();
    pendingTrades.length = 0;
    lastTradePrice = null;
    tapeShown = 0;
    tasBody.replaceChildren();
  }

  return {
    MAX_TAS_ROWS,
    // Read, never written, by the scheduler.
    pendingTrades,
    get waitingSince() {
      return waitingSince;
    },
    add,
    flush,
    clear,
  };
})();
