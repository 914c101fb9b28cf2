// Run by varnel-gui's test hook each time the page has loaded, as the body of an async function,
// after the line `const closeAfter = <bool>;` the test puts before it. Against a quiet market
// (the book sent once, then nothing): how long after this load the book, the top of book and the
// footer were filled.
const started = performance.now();
const seen = {};
const bookRows = () => document.querySelectorAll("#book-body tr").length;
const filled = () =>
  bookRows() > 0 && document.getElementById("tob-bid").textContent !== "--" &&
  !/Updates: 0\b/.test(document.getElementById("footer").textContent);
const deadline = started + 10000;
while (!filled() && performance.now() < deadline) {
  await new Promise((resolve) => setTimeout(resolve, 10));
}
seen.filled = filled();
seen.ms = Math.round(performance.now() - started);
seen.book_rows = bookRows();
seen.tob_bid = document.getElementById("tob-bid").textContent;
seen.footer = document.getElementById("footer").textContent.replace(/\s+/g, " ").trim();
seen.status = document.getElementById("status-text").textContent;
if (closeAfter) setTimeout(() => { window.varnel.invoke("close_window"); }, 0);
return seen;
