// The feed's health as the backend reports it ("feed-health", and in the start-up read): read
// into a shape the page trusts, and what it says about the data and the countdown. No state of
// its own: the status keeps the health last heard.
"use strict";

monitor.health = (() => {
  const { isNumber } = monitor.format;
  const now = monitor.now;

  // Health is not a payload the page trusts for its shape: anything but an object with a string
  // state is null. "depth", "trades" and "next_try_ms" are absent from an older backend.
  function from(value) {
    if (value === null || typeof value !== "object" || typeof value.state !== "string") return null;
    const stream = (s) =>
      s !== null && typeof s === "object" && typeof s.state === "string"
        ? { state: s.state, reason: typeof s.reason === "string" ? s.reason : "" }
        : null;
    return {
      state: value.state,
      reason: typeof value.reason === "string" ? value.reason : "",
      since_utc: typeof value.since_utc === "string" ? value.since_utc : "",
      depth: stream(value.depth),
      trades: stream(value.trades),
      next_try_ms: isNumber(value.next_try_ms) && value.next_try_ms > 0 ? value.next_try_ms : 0,
      // The countdown runs from when the page heard it.
      arrived: now(),
    };
  }

  // The feed is up but its data is late or being re-requested.
  function degraded(health) {
    return health !== null && (health.state === "stale" || health.state === "recovering");
  }

  // TWS refused one of the streams for good: the whole stays "stale", its reason says which.
  function streamRefused(health) {
    return health !== null && [health.depth, health.trades].some((s) => s !== null && s.state === "stopped");
  }

  // Until the next try, from now; meaningful while next_try_ms > 0.
  function msLeft(health) {
    return health.arrived + health.next_try_ms - now();
  }

  // The reason with its countdown ("reconnecting in 4 s", "tape resumes in 12 s") as it stands
  // now: whole seconds left until next_try_ms after the health arrived, rounded up.
  function reason(health) {
    const text = health.reason || health.state;
    if (health.next_try_ms <= 0) return text;
    const seconds = Math.max(0, Math.ceil(msLeft(health) / 1000));
    return text.replace(/\bin \d+ s\b/, "in " + seconds + " s");
  }

  return { from, degraded, streamRefused, msLeft, reason };
})();
