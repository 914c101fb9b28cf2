// The book and the top of book, drawn from one "depth-update" frame. Rows on screen are kept
// across frames and only what differs is written.
"use strict";

monitor.book = (() => {
  const { textCell, setText } = monitor.dom;
  const { fixed, exchangeName } = monitor.format;

  const bookBody = document.getElementById("book-body");
  const tobBid = document.getElementById("tob-bid");
  const tobAsk = document.getElementById("tob-ask");
  const tobSpread = document.getElementById("tob-spread");

  // The book's rows as last written, index for index with book-body's rows: { tr, cells,
  // texts, cls, bars, tips, marks } (the last three for the bid and the ask price cell). The page is the only writer of book-body, so comparing with these is
  // comparing with the screen, without reading the DOM back.
  const bookRows = [];

  // Cell classes of a book row, by column; they depend on the column only.
  const BOOK_CELL_CLASSES = ["bid-size", "", "bid-price", "", "ask-price", "", "ask-size"];
  const BOOK_SEPARATOR = "\u2502";
  // A row added or removed changes the book's height, and WebKit then repaints the whole book
  // (measured: a row appended and removed 10 times a second cost as much as five times the
  // text it holds, and three times that once the book scrolls). So rows no longer needed stay,
  // hidden (class "spare"), below the last level; they go only when more than SPARE_ROWS are
  // left over, and rows are added a few at a time.
  const SPARE_ROWS = 12;
  const ROWS_ADDED_AHEAD = 4;

  function newBookRow() {
    const tr = document.createElement("tr");
    tr.className = "spare";
    const cells = [];
    for (let c = 0; c < BOOK_CELL_CLASSES.length; c++) {
      const td = textCell(c === 3 ? BOOK_SEPARATOR : "", BOOK_CELL_CLASSES[c]);
      cells.push(td);
      tr.append(td);
    }
    const texts = ["", "", "", BOOK_SEPARATOR, "", "", ""];
    return { tr, cells, texts, cls: "spare", bars: [-1, -1], tips: ["", ""], marks: ["", ""] };
  }

  // Writes a cell's text only when it differs. An empty text leaves the cell without a
  // text node, as a freshly built cell would be.
  function setBookCell(row, c, text) {
    if (row.texts[c] === text) return;
    row.texts[c] = text;
    const td = row.cells[c];
    if (text !== "" && td.firstChild !== null) td.firstChild.data = text;
    else td.textContent = text;
  }

  function setRowClass(row, cls) {
    if (row.cls === cls) return;
    row.cls = cls;
    row.tr.className = cls;
  }

  // If anything else replaced book-body's rows (a test, a probe), start from empty rather
  // than write into rows no longer shown.
  function bookRowsCurrent() {
    const n = bookRows.length;
    return (
      bookBody.childNodes.length === n &&
      (n === 0 || (bookBody.firstChild === bookRows[0].tr && bookBody.lastChild === bookRows[n - 1].tr))
    );
  }

  // Makes sure `count` rows exist, adding a few more than asked at once.
  function growBook(count) {
    if (bookRows.length >= count) return;
    const added = document.createDocumentFragment();
    while (bookRows.length < count + ROWS_ADDED_AHEAD) {
      const row = newBookRow();
      bookRows.push(row);
      added.append(row.tr);
    }
    bookBody.append(added);
  }

  // The row of each level's first sub-row (the one with its prices), as the last render drew them.
  const firstRows = [];
  let rowsShown = 0;

  function subRowCount(bids, asks) {
    let count = 0;
    const levels = Math.max(bids.length, asks.length);
    for (let i = 0; i < levels; i++) {
      const b = bids[i] ? bids[i].exchanges.length : 0;
      const a = asks[i] ? asks[i].exchanges.length : 0;
      count += Math.max(b, a, 1);
    }
    return count;
  }

  // One level can take several sub-rows (one per exchange pair on the longer side); all
  // of them share the level's band, and only the first shows prices. Rows on screen are
  // kept and only what differs is written; rows are added or hidden at the end only.
  function render(bids, asks) {
    if (!bookRowsCurrent()) {
      bookRows.length = 0;
      bookBody.replaceChildren();
    }
    growBook(subRowCount(bids, asks));
    const levels = Math.max(bids.length, asks.length);
    firstRows.length = levels;
    let r = 0;
    for (let i = 0; i < levels; i++) {
      firstRows[i] = r;
      const bid = bids[i];
      const ask = asks[i];
      const bidPairs = bid ? bid.exchanges : [];
      const askPairs = ask ? ask.exchanges : [];
      const subRows = Math.max(bidPairs.length, askPairs.length, 1);
      const band = i % 2 === 0 ? "level-even" : "level-odd";
      for (let s = 0; s < subRows; s++, r++) {
        const b = bidPairs[s];
        const a = askPairs[s];
        const row = bookRows[r];
        setRowClass(row, band);
        setBookCell(row, 0, b ? String(b[1]) : "");
        setBookCell(row, 1, b ? exchangeName(b[0]) : "");
        setBookCell(row, 2, s === 0 && bid ? fixed(bid.price, 4) : "");
        setBookCell(row, 4, s === 0 && ask ? fixed(ask.price, 4) : "");
        setBookCell(row, 5, a ? exchangeName(a[0]) : "");
        setBookCell(row, 6, a ? String(a[1]) : "");
      }
    }
    rowsShown = r;
    // Hidden, their texts kept: shown again, they write only what differs.
    for (let k = r; k < bookRows.length; k++) setRowClass(bookRows[k], "spare");
    if (bookRows.length - r > SPARE_ROWS) {
      while (bookRows.length > r + ROWS_ADDED_AHEAD) bookRows.pop().tr.remove();
    }
  }

  // The price cells of the bid and the ask side, by column, and their classes.
  const PRICE_COLUMNS = [2, 4];
  const PRICE_CLASSES = ["bid-price", "ask-price"];

  // A price cell's bar (percent; -1 on a row without a level on that side, which has no
  // tooltip either, as a fresh cell), tooltip and one-frame mark, each written only when it
  // differs: the bar is a custom property the style sheet draws, so a level whose size did not
  // change costs nothing. A cell has both its bar and its tooltip or neither.
  function setPriceMarks(row, side, bar, tip, mark) {
    const td = row.cells[PRICE_COLUMNS[side]];
    if (row.bars[side] !== bar) {
      row.bars[side] = bar;
      if (bar >= 0) td.setAttribute("style", "--bar:" + bar + "%");
      else td.removeAttribute("style");
    }
    if (row.tips[side] !== tip) {
      row.tips[side] = tip;
      if (tip !== "") td.setAttribute("title", tip);
      else td.removeAttribute("title");
    }
    if (row.marks[side] !== mark) {
      row.marks[side] = mark;
      td.className = mark === "" ? PRICE_CLASSES[side] : PRICE_CLASSES[side] + " " + mark;
    }
  }

  // The bars, tooltips and marks of the levels render last drew, on their first sub-rows; the
  // other rows carry none. Returns whether a mark is on, which the next draw takes off.
  function markLevels(bids, asks) {
    const plan = monitor.levels.plan(bids, asks);
    const sides = [plan.bid, plan.ask];
    let marked = false;
    let i = 0;
    for (let r = 0; r < rowsShown; r++) {
      const first = i < firstRows.length && firstRows[i] === r;
      for (let side = 0; side < 2; side++) {
        const p = sides[side];
        if (first && i < p.bars.length) {
          setPriceMarks(bookRows[r], side, p.bars[i], p.titles[i], p.marks[i]);
          marked = marked || p.marks[i] !== "";
        } else setPriceMarks(bookRows[r], side, -1, "", "");
      }
      if (first) i++;
    }
    return marked;
  }

  // The book and the top of book of one frame. Returns whether a level carries a one-frame mark.
  function draw(frame) {
    render(frame.bids, frame.asks);
    const marked = markLevels(frame.bids, frame.asks);
    setText(tobBid, fixed(frame.best_bid, 4));
    setText(tobAsk, fixed(frame.best_ask, 4));
    setText(tobSpread, fixed(frame.spread, 4));
    return marked;
  }

  return { render, draw };
})();
