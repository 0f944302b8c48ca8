// Takes the splash away: at the next frame or after 120 ms, whichever comes
// first; the element goes 400 ms after its fade starts.
export function dismissSplash(doc: Document = document): void {
  const el = doc.querySelector(".quorvantel-splash");
  if (!el) return;
  const finish = () => {
    if (el.hasAttribute("data-done")) return;
    el.setAttribute("data-done", "");
    setTimeout(() => el.remove(), 400);
  };
  requestAnimationFrame(finish);
  setTimeout(finish, 120);
}
