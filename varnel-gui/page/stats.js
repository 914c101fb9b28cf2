// The statistics bar and the footer's counts, figured by the backend for every frame and drawn
// at the scheduler's slower pace.
"use strict";

monitor.stats = (() => {
  const { setText, setClass } = monitor.dom;
  const { isNumber, decimal, fixed, signed } = monitor.format;

  const statPressure = document.getElementById("stat-pressure");
  const statZscore = document.getElementById("stat-zscore");
  const statDelta = document.getElementById("stat-delta");
  const statTicks = document.getElementById("stat-ticks");
  const statTradeDelta = document.getElementById("stat-tradedelta");
  const updateCount = document.getElementById("update-count");
  const spreadDisplay = document.getElementById("spread-display");

  function setStat(element, text, trend) {
    setText(element, text);
    setClass(element, trend ? "stat-value " + trend : "stat-value");
  }

  function trendClass(value, bullAbove, bearBelow) {
    if (value > bullAbove) return "stat-bull";
    if (value < bearBelow) return "stat-bear";
    return null;
  }

  function reset() {
    for (const element of [statPressure, statZscore, statDelta, statTicks, statTradeDelta]) {
      setStat(element, "--", null);
    }
  }

  // A volume, signed, in at most six characters: 9999 as it is, then thousands ("k") and
  // millions ("M"); zero without a sign.
  function signedVolume(value) {
    const size = Math.abs(value);
    if (size < 10000) return signed(value, 0);
    if (size < 1e6) return signed(value / 1e3, 1) + "k";
    return signed(value / 1e6, 1) + "M";
  }

  // TradeΔ (flow.js): bought minus sold volume, null before a trade said its side.
  function drawTradeDelta(delta) {
    if (isNumber(delta)) setStat(statTradeDelta, signedVolume(delta), trendClass(delta, 0, 0));
    else setStat(statTradeDelta, "--", null);
  }

  // A figure the backend could not compute (null) is shown as "--", without a trend.
  function update(payload) {
    const pressure = payload.pressure;
    if (isNumber(pressure)) setStat(statPressure, fixed(pressure, 2), trendClass(pressure, 1.05, 0.95));
    else setStat(statPressure, "--", null);

    const z = payload.pressure_z;
    if (isNumber(z)) setStat(statZscore, signed(z, 2), trendClass(z, 1, -1));
    else setStat(statZscore, "--", null);

    const delta = payload.cumulative_delta;
    if (isNumber(delta)) setStat(statDelta, signed(delta, 1), trendClass(delta, 0.5, -0.5));
    else setStat(statDelta, "--", null);

    const up = payload.upticks;
    const down = payload.downticks;
    setStat(statTicks, "\u2191" + up + " \u2193" + down, trendClass(up - down, 2, -2));
  }

  // The statistics and the footer's update count and spread of one frame.
  function draw(frame) {
    update(frame);
    setText(updateCount, "Updates: " + frame.update_count);
    setText(spreadDisplay, isNumber(frame.spread) ? "Spread: $" + decimal(frame.spread, 4) : "Spread: --");
  }

  return { reset, update, draw, drawTradeDelta, signedVolume };
})();
