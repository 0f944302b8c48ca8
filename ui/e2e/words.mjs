// Whether the page's words stand whole: a label wraps between words, or
// hyphenates where the browser has its language's rules, and never breaks
// inside a word, nor is a word cut off by the box it stands in; a text
// shortened to its line can be read whole.

/**
 * Run in the page: every word of the text under `root` (a selector, or the
 * open modal dialog when there is one, else the document) whose characters
 * lie on more than one line without a hyphen where it breaks, or which is
 * clipped by a box that neither scrolls nor shortens it with an ellipsis,
 * or which is shortened with no way to read it whole (a hint holding the
 * text, or the "Read all" of the lines it stands among).
 * Data the page shows as it is (the editor, the grid, paths, keys, addresses)
 * may break anywhere and is left out.
 */
export function brokenWordsInPage(rootSelector) {
  const data =
    ".cm-editor, .quorvantel-grid, pre, code, kbd, input, textarea, [contenteditable=true], .quorvantel-fingerprint, .quorvantel-value-text, .quorvantel-feed-text, .quorvantel-feed-headers, .quorvantel-feed-pane h3, .quorvantel-import-name, .quorvantel-machines-address, [data-data]";
  const dialog = document.querySelector("dialog[open]");
  const root = rootSelector ? document.querySelector(rootSelector) : (dialog ?? document.body);
  // Whether this browser hyphenates a language at all: a long word in a box
  // too narrow for it, with automatic hyphens and nothing else to break on.
  const hyphenates = new Map();
  const hyphenatesIn = (lang) => {
    if (!hyphenates.has(lang)) {
      const probe = document.createElement("div");
      probe.lang = lang;
      probe.style.cssText = "position:absolute;visibility:hidden;width:4em;hyphens:auto;overflow-wrap:normal";
      probe.textContent = lang.startsWith("ru") ? "конфиденциальность" : "configurations";
      document.body.append(probe);
      const range = document.createRange();
      range.selectNodeContents(probe);
      const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
      hyphenates.set(lang, tops.size > 1);
      probe.remove();
    }
    return hyphenates.get(lang);
  };
  const said = (el) => {
    const name = el.getAttribute?.("aria-label") ?? el.textContent ?? "";
    return `${el.tagName.toLowerCase()}${typeof el.className === "string" && el.className ? `.${el.className.split(" ")[0]}` : ""} "${name.trim().replace(/\s+/g, " ").slice(0, 50)}"`;
  };
  // The nearest box that clips what overflows it and does not scroll.
  const clipper = (el) => {
    for (let a = el; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (/(auto|scroll)/.test(s.overflowX + s.overflowY)) return undefined;
      if (/(hidden|clip)/.test(s.overflowX)) return a;
    }
    return undefined;
  };
  // The box that holds its text to a number of lines, the rest hidden behind an ellipsis.
  const clamp = (el) => {
    for (let a = el; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.webkitLineClamp && s.webkitLineClamp !== "none") return a;
    }
    return undefined;
  };
  const ellipsised = (el) => {
    for (let a = el; a && a !== document.documentElement; a = a.parentElement)
      if (getComputedStyle(a).textOverflow === "ellipsis") return true;
    return clamp(el) !== undefined;
  };
  // The box that shortens this text and is shortening it now: an ellipsis on
  // what overflows it, or a clamp that holds lines back.
  const shortener = (el) => {
    for (let a = el; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.textOverflow === "ellipsis" && /(hidden|clip)/.test(s.overflowX) && a.scrollWidth > a.clientWidth + 1)
        return a;
      if (s.webkitLineClamp && s.webkitLineClamp !== "none" && a.scrollHeight > a.clientHeight + 1) return a;
    }
    return undefined;
  };
  const flat = (s) => (s ?? "").replace(/\s+/g, " ").trim();
  // A shortened text is read whole in the hint of its box (or of what holds
  // it), or by the "Read all" of the lines it stands among.
  const readWhole = (el, text) => {
    for (let a = el; a && a !== document.documentElement; a = a.parentElement)
      if (flat(a.getAttribute("title")).includes(text)) return true;
    const lines = el.closest("[data-lines]");
    return !!lines?.querySelector(":scope [data-lines-toggle]");
  };
  // Whether the text runs past what its shortening box shows of it.
  const cutBy = (node, box) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    const r = range.getBoundingClientRect();
    const b = box.getBoundingClientRect();
    return r.right > b.right + 1 || r.left < b.left - 1 || r.bottom > b.bottom + 1;
  };
  const shortened = new Set();
  const problems = [];
  let words = 0;
  const walker = document.createTreeWalker(root ?? document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!el || !node.data.trim()) continue;
    if (el.closest(data) || el.closest("[aria-hidden=true], [inert], .quorvantel-sr-only, template, script, style"))
      continue;
    if (el.getClientRects().length === 0 || getComputedStyle(el).visibility !== "visible") continue;
    const style = getComputedStyle(el);
    const short = shortener(el);
    if (short && !shortened.has(short) && cutBy(node, short) && !readWhole(el, flat(node.data))) {
      shortened.add(short);
      problems.push(`${said(el)}: shortened, with no hint or "Read all" that says it whole`);
    }
    const clip = clipper(el);
    const c = clip?.getBoundingClientRect();
    // A box of a pixel or two holds a text for readers of the screen only.
    const cuts = clip && c.width > 2 && c.height > 2 && !ellipsised(el);
    for (const m of node.data.matchAll(/\S+/g)) {
      const range = document.createRange();
      range.setStart(node, m.index);
      range.setEnd(node, m.index + m[0].length);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0);
      if (rects.length === 0) continue;
      words++;
      const tops = [...new Set(rects.map((r) => Math.round(r.top)))];
      if (tops.length > 1 && !(style.hyphens === "auto" && hyphenatesIn(el.closest("[lang]")?.lang ?? ""))) {
        // Where it breaks: the first character on a line below the first one's.
        let at = 0;
        const top0 = rects[0].top;
        for (let i = 1; i < m[0].length; i++) {
          const c = document.createRange();
          c.setStart(node, m.index + i);
          c.setEnd(node, m.index + i + 1);
          // WebKit gives the first character of a line an empty box at the end of the line before, too.
          const r = [...c.getClientRects()].find((x) => x.width > 0);
          if (r && r.top > top0 + 1) {
            at = i;
            break;
          }
        }
        // A word whose rest lies on a line its box holds back is shortened with an ellipsis, not broken.
        const held = clamp(el)?.getBoundingClientRect();
        const rest = at > 0 ? document.createRange() : undefined;
        rest?.setStart(node, m.index + at);
        rest?.setEnd(node, m.index + at + 1);
        const restTop = rest ? [...rest.getClientRects()].find((x) => x.width > 0)?.top : undefined;
        if (held && restTop !== undefined && restTop >= held.bottom - 1) continue;
        if (at === 0 || !/[-‐–—/\u00ad\u200b]/.test(m[0][at - 1]))
          problems.push(`${said(el)}: "${m[0].slice(0, at)}|${m[0].slice(at)}" breaks inside the word`);
        continue;
      }
      if (cuts) {
        const r = range.getBoundingClientRect();
        if (r.left < c.left - 1 || r.right > c.right + 1 || r.top < c.top - 1 || r.bottom > c.bottom + 1)
          problems.push(`${said(el)}: "${m[0]}" is cut off by ${said(clip)}`);
      }
    }
  }
  return { problems, words };
}

/** Says what the word check found wrong, or nothing. */
export const wordsVerdict = (where, r) =>
  [r.words === 0 ? `${where}: no word was found to check` : "", ...r.problems.map((p) => `${where}: ${p}`)].filter(
    Boolean,
  );
