// How long a flow waits for anything before it calls the program hung, in
// milliseconds: a guard against hanging the run on a loaded machine, never
// the thing a flow checks. Every wait of the flows is for an event (a text on
// the page, a line from the program, a stored value), so a generous guard
// costs nothing when things work.
export const hangGuardMs = 60000;

/** Polls `done` (which may be async) until it holds; throws `what` (a text, or a function answering one) when the guard runs out. */
export async function until(done, what) {
  const end = Date.now() + hangGuardMs;
  for (;;) {
    if (await done()) return;
    if (Date.now() > end) throw new Error(typeof what === "function" ? what() : what);
    await new Promise((r) => setTimeout(r, 50));
  }
}
