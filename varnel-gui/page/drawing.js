// When things are drawn. Without its compositor WebKit paints each update into a new bitmap,
// and every paint has a fixed cost (measured: one cell changed 10 times a second cost 3.6 % of
// a core, 5 times 2.2 %) on top of the area it covers. So everything a draw changes is written
// in one go, and two draws are at least DRAW_PERIOD_MS apart. The book and the top of book are
// drawn at most every BOOK_PERIOD_MS, the newest frame whole; the trades that came meanwhile at
// most every TAPE_MS, with the book's draw while frames come; the statistics and the footer
// (figured every frame) at most every PACED_MS. A tape insert moves every row of the tape, and
// drawn with book changes WebKit paints the box around both, most of the window. Measured with
// bench/gui/run-page-bench against varnel-sim's default market, all processes: the book drawn
// with every frame (100 ms) cost 13.1 % of a core, every 200 ms 10.6 %; the tape and the
// figures at 4 a second, 14.1 %. Drawing runs from a timer, never from an animation frame:
// asking for animation frames 10 times a second kept WebKit's display refresh ticking and cost
// 3 % of a core by itself. A zero-delay timer runs after the whole batch of events the window
// delivered at once. The footer's "no change for N s" is kept here too: it is drawn with the
// statistics.
"use strict";

monitor.drawing = (() => {
  const { setText } = monitor.dom;
  const now = monitor.now;
  const tape = monitor.tape;

  const bookBody = document.getElementById("book-body");
  const tasBody = document.getElementById("tas-body");
  const bookAge = document.getElementById("book-age");

  const DRAW_PERIOD_MS = 100;
  const BOOK_PERIOD_MS = 200;
  const TAPE_MS = 500;
  const PACED_MS = 1000;
  // While frames come, trades and figures wait up to this long after the last frame for the
  // next one to take them along, rather than have a paint of their own between two frames.
  const TAKE_ALONG_MS = 250;
  // How late a draw may run after it was due and still count its period from then.
  const LATENESS_MS = 20;
  const AGE_SHOWN_AFTER_MS = 5000;

  // The newest frame whose book and top of book are not drawn yet, and when the first frame of
  // those came.
  let frameDue = null;
  let frameWaitingSince = 0;
  // When the last book was drawn.
  let bookAt = -Infinity;
  // The frame last drawn when it left a level marked as changed (book.js), else null. A mark
  // lasts one drawn frame: when no newer frame comes to take it off, this one is drawn again
  // once frames have paused (as long as trades wait for one, see TAKE_ALONG_MS), which finds
  // nothing changed.
  let markedFrame = null;
  // The newest frame whose statistics and footer are not drawn yet.
  let pacedDue = null;
  let lastFrameAt = -Infinity;
  // When the last draw was due (the period counts from there), and the last tape and paced
  // draws ran.
  let drawnAt = -Infinity;
  let tapeAt = -Infinity;
  let pacedAt = -Infinity;
  let drawTimer = 0;
  let drawTimerAt = Infinity;

  // The depth is live (not dimmed) and the book on screen was last known to be current at
  // bookCurrentSince: its last frame, or its stream going live. A quiet book sends no frames;
  // the footer then says for how long nothing changed.
  let bookLive = false;
  let bookCurrentSince = -Infinity;
  let ageShown = "";
  let ageTimer = 0;

  function ageText() {
    if (!bookLive) return "";
    const age = now() - bookCurrentSince;
    return age >= AGE_SHOWN_AFTER_MS ? "no change for " + Math.floor(age / 1000) + " s" : "";
  }

  // Wakes when the age text would appear or change; frames in between move the time on
  // without touching the timer.
  function scheduleAge() {
    if (ageTimer !== 0 || !bookLive) return;
    const age = now() - bookCurrentSince;
    const wait = age < AGE_SHOWN_AFTER_MS ? AGE_SHOWN_AFTER_MS - age : 1000 - (age % 1000);
    ageTimer = setTimeout(onAgeTimer, wait);
  }

  function onAgeTimer() {
    ageTimer = 0;
    request();
    scheduleAge();
  }

  // The depth's data was dimmed (`marked`) or undimmed. Undimmed, the book is current from
  // here: its age counts from now, not from its last frame. The age says nothing of a stream
  // that is not live: it goes with the marks.
  function bookMarked(marked) {
    bookLive = !marked;
    if (!marked) bookCurrentSince = now();
    if (marked && ageShown !== "") {
      setText(bookAge, "");
      ageShown = "";
    }
    scheduleAge();
  }

  // The footer's age text goes with the frame that makes it wrong, whatever the pace.
  function ageCleared() {
    return ageShown !== "" && ageText() === "";
  }

  // When the book may be drawn next, Infinity when no frame waits.
  function bookDueAt() {
    const period = Math.max(drawnAt + DRAW_PERIOD_MS, bookAt + BOOK_PERIOD_MS);
    if (frameDue !== null) return Math.max(period, frameWaitingSince);
    if (markedFrame !== null) return Math.max(period, lastFrameAt + TAKE_ALONG_MS);
    return Infinity;
  }

  // When the next draw may run for what waits; Infinity when nothing waits.
  function drawDueAt() {
    const period = drawnAt + DRAW_PERIOD_MS;
    const nextFrame = lastFrameAt + TAKE_ALONG_MS;
    let at = bookDueAt();
    if (tape.pendingTrades.length > 0) {
      at = Math.min(at, Math.max(period, tape.waitingSince, tapeAt + TAPE_MS, nextFrame));
    }
    if (ageCleared()) at = Math.min(at, period);
    else if (pacedDue !== null || ageText() !== ageShown) {
      at = Math.min(at, Math.max(period, pacedAt + PACED_MS, nextFrame));
    }
    at = Math.min(at, Math.max(period, pacedAt + PACED_MS, tradeDeltaDueAt()));
    return at;
  }

  // TradeΔ changes with trades, not frames: it goes with the statistics' next draw, and only
  // when none comes within PACED_MS of its change is it drawn without one.
  function tradeDeltaDueAt() {
    return monitor.flow.deltaDue ? monitor.flow.deltaSince + PACED_MS : Infinity;
  }

  function request() {
    const at = drawDueAt();
    if (drawTimer !== 0) {
      if (drawTimerAt <= at) return;
      clearTimeout(drawTimer);
      drawTimer = 0;
    }
    if (at === Infinity) return;
    drawTimerAt = at;
    drawTimer = setTimeout(onDrawTimer, Math.max(0, at - now()));
  }

  function onDrawTimer() {
    drawTimer = 0;
    drawTimerAt = Infinity;
    if (drawDueAt() <= now()) draw(false);
    request();
  }

  // Draws what waits now, in one go, whatever the periods: for a status that must be shown
  // with what came before it, and for measuring.
  function flush() {
    draw(true);
    request();
  }

  // The connection ended: what waits is drawn now, the book without the marks of its last
  // change, since no frame will come to take them off and the book stays as it was.
  function flushStopped() {
    draw(true);
    if (markedFrame !== null) draw(true);
    request();
  }

  // The book, the statistics and the tape each sit in a box of a fixed size, so that a change
  // inside one is laid out and repainted within it. That holds for one box at a time: changes in
  // two of them laid out together made WebKit lay out the whole window and repaint it, the tape
  // included. Reading a size lays out what is written so far; the next box's changes then have
  // a layout of their own.
  function layOutNow(element) {
    void element.offsetHeight;
  }

  // A period counts from when its draw was due, not from when the timer ran, so that timer
  // delays do not push each frame a little later; by at most LATENESS_MS.
  function anchored(due, t) {
    return Math.max(due, t - LATENESS_MS);
  }

  function draw(everything) {
    const t = now();
    const bookDue = bookDueAt();
    const book = (frameDue !== null || markedFrame !== null) && (everything || bookDue <= t);
    const trades = tape.pendingTrades.length > 0 && (everything || t - tapeAt >= TAPE_MS);
    const age = ageText();
    const figures = (pacedDue !== null || age !== ageShown) && (everything || ageCleared() || t - pacedAt >= PACED_MS);
    const tradeDelta = monitor.flow.deltaDue && (everything || (tradeDeltaDueAt() <= t && t - pacedAt >= PACED_MS));
    const paced = figures || tradeDelta;
    // Nothing written, nothing painted: the period does not start.
    if (!book && !trades && !paced) return;
    drawnAt = everything ? t : anchored(drawDueAt(), t);
    if (trades) {
      tapeAt = t;
      tape.flush();
      layOutNow(tasBody);
    }
    if (book) {
      const payload = frameDue !== null ? frameDue : markedFrame;
      frameDue = null;
      bookAt = everything ? t : anchored(bookDue, t);
      markedFrame = monitor.book.draw(payload) ? payload : null;
      layOutNow(bookBody);
    }
    if (paced) {
      pacedAt = t;
      if (pacedDue !== null) {
        monitor.stats.draw(pacedDue);
        pacedDue = null;
      }
      if (monitor.flow.deltaDue) monitor.stats.drawTradeDelta(monitor.flow.takeDelta());
      setText(bookAge, age);
      ageShown = age;
    }
  }

  function onDepthUpdate(payload) {
    lastFrameAt = now();
    bookCurrentSince = lastFrameAt;
    if (frameDue === null) frameWaitingSince = lastFrameAt;
    frameDue = payload;
    pacedDue = payload;
    request();
  }

  // A connect starts over: the old connection's last frame is drawn whole (before its
  // statistics are reset), no frame of the new one has come, and its first trade need not
  // wait for the old tape's pace.
  function newConnection() {
    flush();
    // Nor is the old one's book compared with: what it marked goes with the first new frame.
    markedFrame = null;
    monitor.levels.reset();
    lastFrameAt = -Infinity;
    tapeAt = -Infinity;
  }

  return {
    DRAW_PERIOD_MS,
    BOOK_PERIOD_MS,
    TAPE_MS,
    PACED_MS,
    TAKE_ALONG_MS,
    request,
    flush,
    flushStopped,
    bookMarked,
    onDepthUpdate,
    newConnection,
  };
})();
