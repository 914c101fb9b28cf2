// Run by varnel-gui's test hook inside the loaded page, as the body of an async function.
// Returns what it saw; the window test asserts on it. Ends by asking the window to close.
const out = {};
const bridge = window.varnel;

out.inner_size = [window.innerWidth, window.innerHeight];
out.document_title = document.title;
// The page's own script ran and read the state at start.
out.depth_label = document.getElementById("depth-value").textContent;

out.bridge_keys = Object.keys(bridge).sort();
out.bridge_frozen = Object.isFrozen(bridge);
try { window.varnel = null; } catch (err) { /* strict-mode pages throw here */ }
out.bridge_kept = window.varnel === bridge;

// The content security policy: an inline script and eval are refused.
window.__inline_ran = false;
const violations = [];
document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
const inline = document.createElement("script");
inline.textContent = "window.__inline_ran = true;";
document.body.appendChild(inline);
try {
  out.eval_ran = eval("true");
} catch (err) {
  out.eval_ran = false;
}
await new Promise((resolve) => setTimeout(resolve, 0));
out.inline_ran = window.__inline_ran;
out.violations = violations;
const response = await fetch("index.html");
out.csp_header = response.headers.get("content-security-policy");

out.state_text = JSON.stringify(await bridge.invoke("get_state"));

async function outcome(name, args) {
  try {
    const value = args === undefined ? await bridge.invoke(name) : await bridge.invoke(name, args);
    return {resolved: value === undefined ? "undefined" : value};
  } catch (err) {
    return {error_is_error: err instanceof Error, message: err.message};
  }
}
out.calls = [
  await outcome("no_such_command"),
  await outcome("set_depth", {depth: "12"}),
  await outcome("set_depth", {depth: -1}),
  await outcome("set_depth", {depth: 2.5}),
  await outcome("set_depth", {}),
  await outcome("set_always_on_top", {enabled: 1}),
  await outcome("connect", {symbol: "ABAT"}),
  await outcome("set_always_on_top", {enabled: true}),
  await outcome("set_always_on_top", {enabled: false}),
  await outcome("disconnect"),
];

// Events: emitted from a worker thread, delivered in order with their text intact, to
// listeners still registered only.
const text = "quote \" backslash \\ line\u2028sep </script> \u2713";
const received = [];
const removedCalls = [];
let allArrived;
const arrived = new Promise((resolve) => { allArrived = resolve; });
const stop = bridge.listen("test-event", (event) => {
  received.push(event);
  if (received.length === 3) allArrived();
});
const removed = bridge.listen("test-event", (event) => removedCalls.push(event));
removed();
await bridge.invoke("test_emit", {text, count: 3});
out.events_before_reply = received.length;
const timedOut = new Promise((resolve) => setTimeout(() => resolve("timed out"), 10000));
out.events_wait = await Promise.race([arrived.then(() => "arrived"), timedOut]);
stop();
out.events = received.map((e) => ({
  event: e.event,
  keys: Object.keys(e.payload),
  seq: e.payload.seq,
  text_intact: e.payload.text === text,
}));
out.removed_listener_calls = removedCalls.length;

// After the result is handed back, the page closes the window; the process must end.
setTimeout(() => { bridge.invoke("close_window"); }, 0);
return out;
