// What each trade says of the order flow: which side took it (the backend's "side": the buyer
// lifted the ask, the seller hit the bid, or it printed between), whether it is a big print,
// and the statistic TradeΔ, bought minus sold volume since the connection started. Figured
// per trade, in constant time or a few hundred steps; drawn with the statistics.
"use strict";

monitor.flow = (() => {
  const { isNumber } = monitor.format;

  // Without a size from the backend (get_state's "big_print"), a print is big at BIG_TIMES the
  // median size of the last BIG_WINDOW trades before it, and at least at BIG_FLOOR shares.
  const BIG_WINDOW = 200;
  const BIG_TIMES = 5;
  const BIG_FLOOR = 500;
  const SIDE_CLASSES = { buy: "tas-buy", sell: "tas-sell", mid: "tas-mid" };

  // The backend's big-print size (shares), or null to figure it from the trades.
  let bigPrint = null;
  // The sizes of the last BIG_WINDOW trades: in arrival order (a ring, `oldest` next to go),
  // and sorted, for the median.
  const recent = [];
  let oldest = 0;
  const sorted = [];
  // Bought minus sold volume since the connection started; null until a trade of it says its
  // side (a backend that does not classify trades sends no "side").
  let delta = null;
  // TradeΔ changed since the statistics were last drawn, first at deltaSince.
  let deltaDue = false;
  let deltaSince = 0;

  // The first index of `sorted` whose size is not below `size`.
  function lowerBound(size) {
    let lo = 0;
    let hi = sorted.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (sorted[mid] < size) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  function remember(size) {
    if (recent.length < BIG_WINDOW) recent.push(size);
    else {
      sorted.splice(lowerBound(recent[oldest]), 1);
      recent[oldest] = size;
      oldest = (oldest + 1) % BIG_WINDOW;
    }
    sorted.splice(lowerBound(size), 0, size);
  }

  function median() {
    const n = sorted.length;
    if (n === 0) return 0;
    const half = n >> 1;
    return n % 2 === 1 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
  }

  // The size from which a print is big, as it stands now.
  function bigSize() {
    return bigPrint !== null ? bigPrint : Math.max(BIG_TIMES * median(), BIG_FLOOR);
  }

  function changed() {
    if (deltaDue) return;
    deltaDue = true;
    deltaSince = monitor.now();
    monitor.drawing.request();
  }

  // One trade as it comes: the classes of its tape row (its side, and "tas-big" for a big
  // print, judged against the trades before it), its volume counted on its side.
  function take(trade) {
    const size = isNumber(trade.size) && trade.size > 0 ? trade.size : 0;
    const big = size > 0 && size >= bigSize();
    remember(size);
    const side = typeof trade.side === "string" && Object.hasOwn(SIDE_CLASSES, trade.side) ? trade.side : null;
    if ("side" in trade) {
      const before = delta;
      delta = (delta === null ? 0 : delta) + (side === "buy" ? size : side === "sell" ? -size : 0);
      if (delta !== before) changed();
    }
    const sideClass = side === null ? "" : SIDE_CLASSES[side];
    if (!big) return sideClass;
    return sideClass === "" ? "tas-big" : sideClass + " tas-big";
  }

  // A new tape: its big prints are judged by its own trades.
  function clearSizes() {
    recent.length = 0;
    sorted.length = 0;
    oldest = 0;
  }

  // A connection started (its status came): TradeΔ counts from here.
  function newConnection() {
    if (delta === null) return;
    delta = null;
    changed();
  }

  // The start-up read: the backend's big-print size, when it gives one.
  function showState(state) {
    bigPrint = isNumber(state.big_print) && state.big_print > 0 ? state.big_print : null;
  }

  // TradeΔ for the statistics' draw, once it changed; undefined when it did not.
  function takeDelta() {
    if (!deltaDue) return undefined;
    deltaDue = false;
    return delta;
  }

  return {
    BIG_WINDOW,
    get deltaDue() {
      return deltaDue;
    },
    get deltaSince() {
      return deltaSince;
    },
    bigSize,
    take,
    clearSizes,
    newConnection,
    showState,
    takeDelta,
  };
})();
