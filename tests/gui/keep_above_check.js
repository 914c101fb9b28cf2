// Run by varnel-gui's test hook inside the loaded page, as the body of an async function: ticks
// the AOT box as the user would and returns what the box and the status line show once the
// page has its answer. Ends by asking the window to close.
const bridge = window.varnel;
const box = document.getElementById("aot-checkbox");
const statusText = document.getElementById("status-text");
box.click();
// Sent after the page's own request and answered after it, by the same way: once it is back,
// the page has taken its answer.
let direct;
try {
  direct = {resolved: await bridge.invoke("set_always_on_top", {enabled: true})};
} catch (err) {
  direct = {message: err.message};
}
await new Promise((resolve) => setTimeout(resolve, 0));
const out = {
  direct,
  box_checked: box.checked,
  status: statusText.textContent,
  status_error: statusText.classList.contains("error"),
};
setTimeout(() => { bridge.invoke("close_window"); }, 0);
return out;
