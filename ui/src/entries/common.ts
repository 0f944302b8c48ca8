// Placeholder content of the pages until the interface is built: it shows
// which window the page runs in and asks the program who it is.
import { insideShell, invoke, windowLabel } from "../shell/bridge";

export function mount(heading: string): void {
  const splash = document.querySelector(".quorvantel-splash");
  if (splash) {
    splash.setAttribute("data-done", "");
    setTimeout(() => splash.remove(), 400);
  }
  const root = document.getElementById("root");
  if (!root) {
    document.body.textContent = "Quorvantel failed to mount: #root is missing";
    return;
  }
  const h = document.createElement("h1");
  h.textContent = heading;
  const p = document.createElement("p");
  p.className = "quorvantel-where";
  p.textContent = insideShell() ? `window ${windowLabel()}` : "outside the program";
  root.append(h, p);
  if (insideShell()) {
    invoke<{ version: string; os: string; arch: string }>("app_info")
      .then((info) => {
        const v = document.createElement("p");
        v.className = "quorvantel-version";
        v.textContent = `Quorvantel ${info.version} (${info.os}, ${info.arch})`;
        root.append(v);
      })
      .catch(() => {});
  }
}
