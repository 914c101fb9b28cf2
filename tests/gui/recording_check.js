// Run by varnel-gui's test hook inside the loaded page, as the body of an async function, for
// recording_window_test.cpp: the program records to a FIFO nobody reads. Reads the recording's
// status, connects, waits for the recording to fail, then for the book to go on, and returns what
// it saw. Ends by asking the window to close.
const out = {timeouts: []};
const bridge = window.varnel;
const $ = (id) => document.getElementById(id);

// Generous for ASan on a loaded two-core machine; every wait ends as soon as its test holds.
const LIMIT_MS = 60000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function waitFor(what, test) {
  const start = performance.now();
  while (!test()) {
    if (performance.now() - start > LIMIT_MS) {
      out.timeouts.push(what);
      return false;
    }
    await sleep(20);
  }
  return true;
}

let frames = 0;
const failures = [];
bridge.listen("depth-update", () => { frames += 1; });
bridge.listen("recording-failed", (e) => failures.push(e.payload.message));

const recording = async () => ({
  state_error: (await bridge.invoke("get_state")).recording_error,
  status_text: $("status-text").textContent,
  dot: $("status-dot").className,
});

out.before = await recording();
await bridge.invoke("connect", {symbol: "ABAT"});
await waitFor("a first frame", () => frames > 0);
await waitFor("the recording's failure", () => failures.length > 0);
out.frames_at_failure = frames;
await waitFor("frames after the failure", () => frames >= out.frames_at_failure + 10);
out.frames_after_failure = frames - out.frames_at_failure;
// The event is said once: a second would have come by now.
await sleep(500);
out.failures = failures;
out.after = await recording();

setTimeout(() => { bridge.invoke("close_window"); }, 0);
return out;
