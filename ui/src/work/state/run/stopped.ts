// The statements the person stopped, seen out to what the server did with
// them. A stop waits a moment for the server's own answer; a server that
// never heard of the cancel, or took it and ran on, keeps the statement
// past it, and the session's connection takes nothing else until it ends.
// After every stopped request the program is asked what became of its
// statement: it answers once the statement has ended there, with how it
// ended, and that end is told on the surface that ran it. A statement can
// also end while the cancel sent for it is still on its way to the server:
// the connection then waits for that cancel, so that it cannot stop the next
// statement, and the program is asked again until it no longer waits. The
// window says the connection is held once a wait has lasted a moment: most
// servers end a cancelled statement at once, and nothing is said then.
import type { Answer } from "../../../bindings/commands";
import type { StoppedStatement } from "../../../bindings/types";

/** How long the wait for a stopped statement lasts before the window says it holds the connection. */
export const STOPPED_SAID_AFTER_MS = 700;

/** Ends of stopped statements kept for the surfaces that show them. */
const TOLD_KEPT = 32;

/**
 * What the window says of a session's connection while a stopped statement
 * holds it: the server still runs the statement, or the statement ended and
 * the cancel sent for it has not reached the server yet.
 */
export type StoppedSaid = "running" | "cancelOnItsWay";

/**
 * What became of one stopped request's statement, each time the program
 * says more of it: `last` once nothing more will be said (the connection no
 * longer waits for the cancel, or the session is gone).
 */
export type ToldEnd = (told: StoppedStatement, last: boolean) => void;

export interface StoppedDeps {
  /** wait_stopped_statement on the session, of the request's statement where one is named. */
  wait: (sessionId: string, requestId: string | undefined) => Promise<Answer<StoppedStatement>>;
  /** What `said` or `told` answers changed. */
  changed: () => void;
  later?: (f: () => void, ms: number) => unknown;
  cancelLater?: (timer: unknown) => void;
}

interface Watch {
  sessionId: string;
  requestId: string | undefined;
  onTold: ToldEnd | undefined;
  /** The wait has lasted its moment: what holds the connection is said. */
  past: boolean;
  /** The statement ended, and its connection waits for the cancel sent for it. */
  waits: boolean;
  /** The last answer that told an end. */
  told: StoppedStatement | undefined;
  /** Its session was given up: it is no longer said, and not asked again. */
  forgotten: boolean;
  timer: unknown;
}

export class StoppedStatements {
  private watches = new Map<string, Set<Watch>>();
  private ends = new Map<string, StoppedStatement>();
  constructor(private readonly d: StoppedDeps) {}

  /**
   * A request on the session was stopped (its answer came, whatever it
   * was): its statement is watched until the server has ended it and the
   * connection no longer waits for the cancel, and `onTold` hears its end.
   */
  watch(sessionId: string, requestId?: string, onTold?: ToldEnd): void {
    const on = this.watches.get(sessionId) ?? new Set<Watch>();
    if (requestId !== undefined && [...on].some((w) => w.requestId === requestId)) return;
    this.watches.set(sessionId, on);
    const w: Watch = {
      sessionId,
      requestId,
      onTold,
      past: false,
      waits: false,
      told: undefined,
      forgotten: false,
      timer: undefined,
    };
    on.add(w);
    const later = this.d.later ?? ((f, ms) => setTimeout(f, ms));
    w.timer = later(() => {
      if (w.forgotten || !on.has(w)) return;
      w.past = true;
      this.d.changed();
    }, STOPPED_SAID_AFTER_MS);
    this.ask(w);
  }

  private ask(w: Watch): void {
    void this.d.wait(w.sessionId, w.requestId).then((a) => {
      if (!a.ok) return this.done(w, true);
      const v = a.value;
      const ended = v.ranOn && v.end !== null;
      const last = !v.connectionWaits || w.forgotten;
      if (ended) {
        w.told = v;
        if (w.requestId !== undefined) this.keep(w.requestId, v);
        w.onTold?.(v, last);
      }
      if (last) return this.done(w, false);
      // The statement ended; what is said now is the cancel on its way, until the connection no longer waits.
      if (!w.waits) ((w.waits = true), this.d.changed());
      this.ask(w);
    });
  }

  /** The watch ends; `failed` when its last ask failed, and an end it told is then its last word. */
  private done(w: Watch, failed: boolean): void {
    (this.d.cancelLater ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>)))(w.timer);
    if (failed && w.told) w.onTold?.(w.told, true);
    const on = this.watches.get(w.sessionId);
    if (on?.delete(w) && on.size === 0) this.watches.delete(w.sessionId);
    if (w.past && !w.forgotten) this.d.changed();
  }

  private keep(requestId: string, told: StoppedStatement): void {
    this.ends.delete(requestId);
    this.ends.set(requestId, told);
    if (this.ends.size > TOLD_KEPT) this.ends.delete(this.ends.keys().next().value as string);
    this.d.changed();
  }

  /** What the window says of the session's connection, held by a statement stopped there; none when nothing is said. */
  said(sessionId: string | undefined): StoppedSaid | undefined {
    if (sessionId === undefined) return undefined;
    let waits = false;
    for (const w of this.watches.get(sessionId) ?? []) {
      if (!w.past || w.forgotten) continue;
      if (!w.waits) return "running";
      waits = true;
    }
    return waits ? "cancelOnItsWay" : undefined;
  }
  /** Whether a statement stopped on the session still runs on the server, as the window says it. */
  stillRunning(sessionId: string | undefined): boolean {
    return this.said(sessionId) === "running";
  }
  /** How the statement of a stopped request ended on the server, once it ran on past its answer and ended. */
  told(requestId: string | undefined): StoppedStatement | undefined {
    return requestId === undefined ? undefined : this.ends.get(requestId);
  }
  /**
   * The session was given up: nothing of it is said any more, nor asked
   * again; a wait still on its way tells the end it answers (the server
   * session ended with the connection).
   */
  forget(sessionId: string): void {
    const on = this.watches.get(sessionId);
    if (!on) return;
    let said = false;
    for (const w of on) ((said ||= w.past), (w.forgotten = true));
    this.watches.delete(sessionId);
    if (said) this.d.changed();
  }
}
