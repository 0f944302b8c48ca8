// The window's guard against the webview's own keys and context menu.
const ALWAYS = new Set(["F3", "F5", "F7", "BrowserBack", "BrowserForward", "BrowserRefresh", "BrowserSearch"]);

export function editable(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  const tag = el.tagName.toLowerCase();
  return tag === "input" || tag === "textarea" || el.isContentEditable === true;
}

/** Whether the webview must not see this key. */
export function suppressKey(
  e: Pick<KeyboardEvent, "key" | "code" | "altKey" | "ctrlKey" | "metaKey" | "target">,
): boolean {
  if (ALWAYS.has(e.key)) return true;
  if (e.altKey && !e.ctrlKey && !e.metaKey && (e.key === "ArrowLeft" || e.key === "ArrowRight"))
    return !editable(e.target);
  if ((e.ctrlKey || e.metaKey) && !e.altKey && ["KeyF", "KeyG", "KeyP", "KeyR"].includes(e.code)) return true;
  return false;
}

export function installWindowGuard(w: Window = window): void {
  w.addEventListener("keydown", (e) => {
    if (suppressKey(e)) e.preventDefault();
  });
  w.addEventListener("contextmenu", (e) => {
    if (!e.defaultPrevented && !editable(e.target)) e.preventDefault();
  });
}

/** Whether a modal dialog is open: shortcuts and context menus wait until it closes. */
export const dialogOpen = () => !!document.querySelector("dialog[open]");

/**
 * The browser's own question before the tab closes or reloads while the page
 * holds work a close would lose (a browser tab on the program's bridge); no
 * question when nothing is at risk.
 */
export function installUnloadGuard(atRisk: () => boolean, w: Window = window): () => void {
  const ask = (e: BeforeUnloadEvent) => {
    if (!atRisk()) return;
    e.preventDefault();
    // Older engines ask only when a text is set here; the text itself is not shown.
    e.returnValue = "";
  };
  w.addEventListener("beforeunload", ask);
  return () => w.removeEventListener("beforeunload", ask);
}
