// The statements the person stopped that the server still runs. A cancel
// ends its request at once, whatever the server does with it; a server that
// never heard of the cancel, or took it and ran on, keeps the statement, and
// the session's connection takes nothing else until it ends. After each
// cancel the program is asked to answer once that statement has ended, and
// the window says it still runs once the wait has lasted a moment: most
// servers end a cancelled statement at once, and nothing is said then.
import type { Answer } from "../../../bindings/commands";
import type { StoppedStatement } from "../../../bindings/types";

/** How long the wait for a stopped statement lasts before the window says it still runs. */
export const STOPPED_SAID_AFTER_MS = 700;

export interface StoppedDeps {
  /** Answers once no statement stopped on the session still runs there (wait_stopped_statement). */
  wait: (sessionId: string) => Promise<Answer<StoppedStatement>>;
  /** What `stillRunning` answers changed. */
  changed: () => void;
  later?: (f: () => void, ms: number) => unknown;
  cancelLater?: (timer: unknown) => void;
}

export class StoppedStatements {
  /** The sessions whose wait is on its way, and whether a cancel came again meanwhile. */
  private waiting = new Map<string, { again: boolean }>();
  private said = new Set<string>();
  constructor(private readonly d: StoppedDeps) {}

  /** A statement on the session was cancelled: watched until the server has ended it. */
  watch(sessionId: string): void {
    const on = this.waiting.get(sessionId);
    if (on) return void (on.again = true);
    const state = { again: false };
    this.waiting.set(sessionId, state);
    const later = this.d.later ?? ((f, ms) => setTimeout(f, ms));
    const cancelLater = this.d.cancelLater ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
    const timer = later(() => {
      if (this.waiting.get(sessionId) !== state || this.said.has(sessionId)) return;
      this.said.add(sessionId);
      this.d.changed();
    }, STOPPED_SAID_AFTER_MS);
    void this.d.wait(sessionId).then(() => {
      cancelLater(timer);
      if (this.waiting.get(sessionId) !== state) return;
      this.waiting.delete(sessionId);
      // Another statement stopped while the first was still running: it is waited for in turn, still said.
      if (state.again) return this.watch(sessionId);
      if (this.said.delete(sessionId)) this.d.changed();
    });
  }
  /** Whether a statement stopped on the session still runs on the server, as the window says it. */
  stillRunning(sessionId: string | undefined): boolean {
    return sessionId !== undefined && this.said.has(sessionId);
  }
  /** The session was given up: nothing of it is waited for or said any more. */
  forget(sessionId: string): void {
    this.waiting.delete(sessionId);
    if (this.said.delete(sessionId)) this.d.changed();
  }
}
