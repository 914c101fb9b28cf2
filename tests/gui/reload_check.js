// Run by varnel-gui's test hook each time the page has loaded, as the body of an async
// function, after the line `const closeAfter = <bool>;` the test puts before it. Reports what
// this load of the page shows; the crash test asserts on it.
const seen = {};
// Set by an earlier run in the same document: absent in a page loaded anew.
seen.document_reused = window.__varnelReloadMark === true;
window.__varnelReloadMark = true;

// The program runs with --depth 12: the label shows it once the page's own start-up has asked
// the backend for the state and had the answer (the document's default is 7).
const label = document.getElementById("depth-value");
const deadline = Date.now() + 20000;
while (label.textContent !== "12" && Date.now() < deadline) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
seen.depth_label = label.textContent;
seen.state_depth = (await window.varnel.invoke("get_state")).depth;

if (closeAfter) setTimeout(() => { window.varnel.invoke("close_window"); }, 0);
return seen;
