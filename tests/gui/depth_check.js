// Run by varnel-gui's test hook once the page has loaded, as the body of an async function. The
// program shows ABAT from the simulator at depth 5: the slider is dragged to 50 a step at a time,
// as a hand does; then Disconnect, and "+". The test counts the connections and requests at the
// simulator.
const seen = {};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const status = () => document.getElementById("status-text").textContent;
const waitFor = async (test, ms) => {
  const deadline = performance.now() + ms;
  while (!test() && performance.now() < deadline) await sleep(20);
  return test();
};
seen.live = await waitFor(() => document.querySelectorAll("#book-body tr").length > 0, 20000);
const slider = document.getElementById("depth-slider");
for (let depth = 5; depth <= 50; ++depth) {
  slider.value = String(depth);
  slider.dispatchEvent(new Event("input", { bubbles: true }));
  await sleep(15);
}
await sleep(1500);
seen.after_drag = { status: status(), depth: document.getElementById("depth-value").textContent,
                    state: await window.varnel.invoke("get_state") };
document.getElementById("connect-btn").click();
seen.disconnected = await waitFor(() => status() === "Disconnected", 5000);
document.activeElement.blur();
document.dispatchEvent(new KeyboardEvent("keydown", { key: "+", bubbles: true }));
await sleep(1000);
seen.after_plus = { status: status(), state: await window.varnel.invoke("get_state") };
setTimeout(() => { window.varnel.invoke("close_window"); }, 0);
return seen;
