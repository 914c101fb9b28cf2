// What the book shows of each level besides its texts: a size bar behind its price, a tooltip
// with its total and the cumulative size from the best level, and a mark for one frame when
// the level changed. Figured here for one frame; book.js writes them where they differ.
"use strict";

monitor.levels = (() => {
  const { isNumber } = monitor.format;

  // The frame compared with is the one drawn before, not the one the backend sent before:
  // frames that came between two draws were never shown, so a change is what the user can
  // see change. Totals by price, one map per side; null before the first frame of a
  // connection, which marks nothing.
  let previous = null;
  // A bar's length moves in steps of BAR_STEP percent: a change of the largest level rewrites
  // (and repaints) only the bars that cross a step, not every bar by a hair.
  const BAR_STEP = 2;

  const totalOf = (level) => (isNumber(level.total_size) && level.total_size > 0 ? level.total_size : 0);

  function largestTotal(bids, asks) {
    let largest = 0;
    for (const side of [bids, asks]) {
      for (const level of side) largest = Math.max(largest, totalOf(level));
    }
    return largest;
  }

  // A level's change since the previous frame; a price that was not there then is not
  // marked (a deeper book or a moved market would light up every new level).
  function changeOf(before, level) {
    if (before === null) return "";
    const was = before.get(level.price);
    if (was === undefined) return "";
    const total = totalOf(level);
    if (total > was) return "level-grew";
    if (total < was) return "level-shrank";
    return "";
  }

  // One side: for each level, its bar in percent of `largest` (to the nearest step), its tooltip
  // and its mark.
  function side(levels, largest, before, bestBefore) {
    const bars = [];
    const titles = [];
    const marks = [];
    const totals = new Map();
    let cumulative = 0;
    for (let i = 0; i < levels.length; i++) {
      const level = levels[i];
      const total = totalOf(level);
      cumulative += total;
      totals.set(level.price, total);
      bars.push(largest > 0 ? BAR_STEP * Math.round((100 * total) / largest / BAR_STEP) : 0);
      titles.push("Size " + total + " \u00b7 cumulative " + cumulative);
      let mark = changeOf(before, level);
      if (i === 0 && before !== null && level.price !== bestBefore) {
        mark = mark === "" ? "best-new" : "best-new " + mark;
      }
      marks.push(mark);
    }
    // An empty side has no best price, not even a null one.
    return { bars, titles, marks, totals, best: levels.length > 0 ? levels[0].price : undefined };
  }

  // The bars, tooltips and marks of one frame about to be drawn; it becomes the previous frame.
  function plan(bids, asks) {
    const largest = largestTotal(bids, asks);
    const bid = side(bids, largest, previous && previous.bid.totals, previous && previous.bid.best);
    const ask = side(asks, largest, previous && previous.ask.totals, previous && previous.ask.best);
    previous = { bid, ask };
    return { bid, ask };
  }

  // A new connection's first frame has nothing to be compared with.
  function reset() {
    previous = null;
  }

  return { BAR_STEP, plan, reset };
})();
