// References the page's incremental drawing is checked against: the book and the tape
// as the page drew them before it kept rows across frames (a full rebuild of the book
// per frame, one row inserted per trade). Copied, not shared, so a change to the page
// cannot change its reference. Also a seeded random source and a DOM comparison.
"use strict";

const fixed = (value, digits) => (value === null || value === undefined ? "--" : value.toFixed(digits));
const exchangeName = (name) => (name ? name : "L1");

function textCell(document, text, className) {
  const td = document.createElement("td");
  if (className) td.className = className;
  td.textContent = text;
  return td;
}

// What a drawn frame adds to a level's price cell (its first sub-row): the size bar in percent
// of the largest level total on either side, to the nearest 2, the tooltip with the total and the
// cumulative size from the best level, and the classes that mark, for the one frame, a total
// that grew or shrank at a price also in `previous` (the frame drawn before; null for a
// connection's first) and a new best price.
function levelMarks(bids, asks, previous) {
  const total = (level) => (typeof level.total_size === "number" && level.total_size > 0 ? level.total_size : 0);
  let largest = 0;
  for (const level of [...bids, ...asks]) largest = Math.max(largest, total(level));
  const sideMarks = (levels, before) => {
    let cumulative = 0;
    return levels.map((level, i) => {
      cumulative += total(level);
      const classes = [];
      if (before) {
        if (i === 0 && (before.length === 0 || before[0].price !== level.price)) classes.push("best-new");
        const was = [...before].reverse().find((l) => l.price === level.price);
        if (was && total(level) > total(was)) classes.push("level-grew");
        if (was && total(level) < total(was)) classes.push("level-shrank");
      }
      return {
        style: `--bar:${largest > 0 ? 2 * Math.round((100 * total(level)) / largest / 2) : 0}%`,
        title: `Size ${total(level)} \u00b7 cumulative ${cumulative}`,
        classes,
      };
    });
  };
  return { bid: sideMarks(bids, previous && previous.bids), ask: sideMarks(asks, previous && previous.asks) };
}

// The book's rows for one frame, built from nothing, in a detached tbody. With `previous`
// (a frame, or null), as a drawn frame shows it: with its level marks (levelMarks).
function referenceBook(document, bids, asks, previous = undefined) {
  const marks = previous === undefined ? null : levelMarks(bids, asks, previous);
  const mark = (td, m) => {
    if (m.classes.length > 0) td.className += " " + m.classes.join(" ");
    td.setAttribute("style", m.style);
    td.setAttribute("title", m.title);
  };
  const body = document.createElement("tbody");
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
        textCell(document, b ? String(b[1]) : "", "bid-size"),
        textCell(document, b ? exchangeName(b[0]) : ""),
        textCell(document, s === 0 && bid ? fixed(bid.price, 4) : "", "bid-price"),
        textCell(document, "\u2502"),
        textCell(document, s === 0 && ask ? fixed(ask.price, 4) : "", "ask-price"),
        textCell(document, a ? exchangeName(a[0]) : ""),
        textCell(document, a ? String(a[1]) : "", "ask-size"),
      );
      if (marks !== null && s === 0) {
        if (bid) mark(tr.cells[2], marks.bid[i]);
        if (ask) mark(tr.cells[4], marks.ask[i]);
      }
      body.append(tr);
    }
  }
  return body;
}

// The tape with one row inserted per trade, in a detached tbody.
// A print is big from `bigPrint` shares when given, else from five times the median size of the
// 200 trades before it, and at least from 500. The row's classes name the trade's side too.
class ReferenceTape {
  constructor(document, bigPrint = null) {
    this.document = document;
    this.body = document.createElement("tbody");
    this.lastTradePrice = null;
    this.bigPrint = bigPrint;
    this.sizes = [];
  }

  bigSize() {
    if (this.bigPrint !== null) return this.bigPrint;
    const last = this.sizes.slice(-200).sort((a, b) => a - b);
    const n = last.length;
    const median = n === 0 ? 0 : n % 2 === 1 ? last[(n - 1) / 2] : (last[n / 2 - 1] + last[n / 2]) / 2;
    return Math.max(5 * median, 500);
  }

  rowClass(trade) {
    const size = typeof trade.size === "number" && trade.size > 0 ? trade.size : 0;
    const big = size > 0 && size >= this.bigSize();
    this.sizes.push(size);
    const side = { buy: "tas-buy", sell: "tas-sell", mid: "tas-mid" }[trade.side];
    return [side, big ? "tas-big" : undefined].filter(Boolean).join(" ");
  }

  add(trade) {
    const price = trade.price;
    let colour = "tas-flat";
    if (this.lastTradePrice !== null && price > this.lastTradePrice) colour = "tas-up";
    else if (this.lastTradePrice !== null && price < this.lastTradePrice) colour = "tas-down";
    this.lastTradePrice = price;
    const rowClass = this.rowClass(trade);
    const d = this.document;
    const tr = d.createElement("tr");
    if (rowClass !== "") tr.className = rowClass;
    tr.append(
      textCell(d, trade.time || ""),
      textCell(d, fixed(price, 4), colour),
      textCell(d, String(trade.size), colour),
      textCell(d, trade.exchange || ""),
    );
    this.body.insertBefore(tr, this.body.firstChild);
    while (this.body.rows.length > 200) this.body.deleteRow(-1);
  }

  clear() {
    this.lastTradePrice = null;
    this.sizes = [];
    this.body.replaceChildren();
  }
}

// mulberry32: a small seeded generator, so a failing sequence can be replayed by its seed.
function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)),
    chance: (p) => next() < p,
    pick: (items) => items[Math.floor(next() * items.length)],
  };
}

// A node's whole structure as one line per row: element names, every attribute in
// order, and each text node as its own item, so an empty or split text node shows too.
function shape(node) {
  if (node.nodeType === 3) return `#text${JSON.stringify(node.data)}`;
  if (node.nodeType !== 1) return `#node${node.nodeType}`;
  const attrs = [...node.attributes].map((a) => ` ${a.name}=${JSON.stringify(a.value)}`).join("");
  return `<${node.localName}${attrs}>${[...node.childNodes].map(shape).join("")}</${node.localName}>`;
}

const childShapes = (parent) => [...parent.childNodes].map(shape);

// Whether a node under `parent` is an empty text node or a text node beside another:
// markup cannot show those, so innerHTML alone would not tell them apart.
function hiddenTextNodes(parent) {
  let previousText = false;
  for (let c = parent.firstChild; c !== null; c = c.nextSibling) {
    const text = c.nodeType === 3;
    if (text && (c.data === "" || previousText)) return true;
    if (!text && hiddenTextNodes(c)) return true;
    previousText = text;
  }
  return false;
}

// The rows the page keeps hidden for later (class "spare") come after every shown row; the
// comparisons below are of what shows. Returns a detached copy of `body` without them.
function shownRows(body, where) {
  const shown = body.ownerDocument.createElement(body.localName);
  let spareSeen = false;
  for (const child of body.childNodes) {
    const spare = child.nodeType === 1 && child.classList.contains("spare");
    if (spare && child.className !== "spare") throw new Error(`${where}: a spare row has other classes`);
    if (!spare && spareSeen) throw new Error(`${where}: a shown row follows a spare one`);
    spareSeen = spareSeen || spare;
    if (!spare) shown.append(child.cloneNode(true));
  }
  return shown;
}

// Fails, naming `where`, at the first child of `actual` that differs from `expected`'s:
// elements, attributes in order, and every text node. Spare rows at the end of `actual`
// are left out (see shownRows).
function assertSameChildren(body, expected, where) {
  const actual = shownRows(body, where);
  // innerHTML first: in jsdom it is several times cheaper than the walk below. The
  // reference, built by textContent, has no hidden text nodes by construction.
  if (actual.innerHTML === expected.innerHTML && !hiddenTextNodes(actual)) return;
  const a = childShapes(actual);
  const e = childShapes(expected);
  const n = Math.max(a.length, e.length);
  for (let i = 0; i < n; i++) {
    if (a[i] !== e[i]) {
      throw new Error(
        `${where}: child ${i} of ${a.length} (expected ${e.length}) differs\n` +
          `  drawn:    ${a[i] === undefined ? "(none)" : a[i]}\n` +
          `  expected: ${e[i] === undefined ? "(none)" : e[i]}`,
      );
    }
  }
}

module.exports = { referenceBook, ReferenceTape, random, shape, shownRows, assertSameChildren };
