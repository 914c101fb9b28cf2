// Which venues give the book, at the company line's right end: "Depth: IEX, NSDQ · Top: BYX ·
// No permission: ARCA", as TWS told it ("feed-venues", and in the start-up read). The names are
// the broker's: set as text only, the whole line in the tooltip, as the line may be cut.
"use strict";

monitor.venues = (() => {
  const { setText } = monitor.dom;

  const venuesText = document.getElementById("company-venues");

  const PARTS = [
    ["depth", "Depth"],
    ["top", "Top"],
    ["no_permission", "No permission"],
  ];
  // However many names a peer sends, a line shows a few dozen at most.
  const MAX_NAMES = 64;

  // The line for a venues object, "" for null, for anything else and for lists all empty. A
  // name that is not a string, or is empty, is left out.
  function text(venues) {
    if (venues === null || typeof venues !== "object") return "";
    const parts = [];
    for (const [key, label] of PARTS) {
      const list = venues[key];
      if (!Array.isArray(list)) continue;
      const names = [];
      for (let i = 0; i < list.length && names.length < MAX_NAMES; i++) {
        if (typeof list[i] === "string" && list[i] !== "") names.push(list[i]);
      }
      if (names.length > 0) parts.push(label + ": " + names.join(", "));
    }
    return parts.join(" \u00b7 ");
  }

  function show(venues) {
    const line = text(venues);
    setText(venuesText, line);
    if (venuesText.title !== line) venuesText.title = line;
  }

  // A new connection: what TWS said of the old one's venues no longer holds.
  function clear() {
    show(null);
  }

  return { text, show, clear };
})();
