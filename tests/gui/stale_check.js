// Run by varnel-gui's test hook once the page has loaded, as the body of an async function. The
// program shows ABAT from a simulator whose tape pauses (a competing session) after a few trades
// and comes back; then Disconnect. Reports which parts were dimmed (class "stale") at each step.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const waitFor = async (test, ms) => {
  const deadline = performance.now() + ms;
  while (!test() && performance.now() < deadline) await sleep(20);
  return test();
};
const parts = { book: "book-body", tob: "tob-body", stats: "stats-bar", footer: "footer", tape: "tas-body" };
const marks = () => {
  const out = {};
  for (const [name, id] of Object.entries(parts)) {
    out[name] = document.getElementById(id).classList.contains("stale");
  }
  out.status = document.getElementById("status-text").textContent;
  return out;
};
const seen = {};
seen.live = await waitFor(() => document.querySelectorAll("#book-body tr").length > 0 && !marks().book, 20000);
seen.at_live = marks();
seen.tape_paused = await waitFor(() => marks().tape, 20000);
seen.while_paused = marks();
seen.tape_back = await waitFor(() => !marks().tape, 20000);
seen.after_pause = marks();
document.getElementById("connect-btn").click();
seen.disconnected = await waitFor(() => marks().status === "Disconnected" && marks().book, 5000);
seen.after_disconnect = marks();
setTimeout(() => { window.varnel.invoke("close_window"); }, 0);
return seen;
