// The server sessions zone's list: everyone connected to the chosen session's
// server, the two verbs on another connection with why each cannot run, the
// question asked before either, and the list read again after it.
import type { Commands } from "../../core/ipc";
import type { ServerSession } from "../../bindings/types";

export type Verb = "cancel" | "end";

/** How long a row has been in its state: m:ss under an hour, else h:mm:ss. */
export function ageText(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds)) return "";
  const s = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, "0");
  if (s < 3600) return `${Math.floor(s / 60)}:${two(s % 60)}`;
  return `${Math.floor(s / 3600)}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

/** The style of a state's chip: running in the success style, idle in a transaction in the warning style. */
export function stateTone(state: string | null): "good" | "warning" | "plain" {
  const s = (state ?? "").trim().toLowerCase();
  if (s === "active" || s === "running") return "good";
  if (s.startsWith("idle in transaction")) return "warning";
  return "plain";
}

/** Why a verb cannot be used on a row, as a catalogue key; none when it can. */
export function verbRefusal(row: ServerSession, verb: Verb, duties: readonly string[]): string | undefined {
  if (row.mine) return "sessions.why.mine";
  if (!row.endingId) return "sessions.why.noAddress";
  if (verb === "cancel" && !duties.includes("cancelSession")) return "sessions.why.noCancel";
  if (verb === "end" && !duties.includes("endSession")) return "sessions.why.noEnd";
  return undefined;
}

/** The row's facts the question names: id, user, application, database and state, the empty ones left out. */
export function rowFacts(row: ServerSession): string {
  return [row.id, row.user, row.application, row.database, row.state]
    .filter((x): x is string => !!x && x.trim() !== "")
    .join(" · ");
}

export interface SessionsState {
  /** The chosen session the rows belong to. */
  sessionId: string | undefined;
  rows: ServerSession[] | undefined;
  error: string | undefined;
  reading: boolean;
  asking: { verb: Verb; row: ServerSession } | undefined;
  /** The server's words about the last verb that did not go through. */
  verbError: string | undefined;
  /** The last verb found no such connection: it had already gone. */
  verbGone: boolean;
}

export class ServerSessions {
  state: SessionsState = {
    sessionId: undefined,
    rows: undefined,
    error: undefined,
    reading: false,
    asking: undefined,
    verbError: undefined,
    verbGone: false,
  };
  constructor(private d: { commands: Commands; changed: () => void }) {}

  private set(p: Partial<SessionsState>) {
    this.state = { ...this.state, ...p };
    this.d.changed();
  }

  /** Follows the chosen session: another one drops the rows, the error and the question, and reads its own. */
  async choose(sessionId: string | undefined): Promise<void> {
    if (sessionId === this.state.sessionId) return;
    this.set({
      sessionId,
      rows: undefined,
      error: undefined,
      asking: undefined,
      verbError: undefined,
      verbGone: false,
      reading: false,
    });
    if (sessionId) await this.read();
  }

  /** Reads the list of the chosen session; a read in flight blocks another, and an answer for a session no longer chosen is dropped. */
  async read(): Promise<void> {
    const sid = this.state.sessionId;
    if (!sid || this.state.reading) return;
    this.set({ reading: true });
    const r = await this.d.commands.readSessions({ sessionId: sid });
    if (this.state.sessionId !== sid) return;
    if (r.ok) this.set({ reading: false, rows: Array.isArray(r.value) ? r.value : [], error: undefined });
    else this.set({ reading: false, error: r.error.message });
  }

  ask(verb: Verb, row: ServerSession): void {
    this.set({ asking: { verb, row } });
  }

  /**
   * "Yes" sends the verb for the row, then reads the list again; "Leave it" only drops the question.
   * The server answers false when no connection had that address any more, which is not a verb done.
   */
  async answer(yes: boolean): Promise<void> {
    const q = this.state.asking;
    const sid = this.state.sessionId;
    this.set({ asking: undefined });
    if (!yes || !q || !sid || !q.row.endingId) return;
    const r = await (q.verb === "cancel" ? this.d.commands.cancelServerSession : this.d.commands.endServerSession)({
      sessionId: sid,
      address: q.row.endingId,
    });
    if (this.state.sessionId !== sid) return;
    this.set({ verbError: r.ok ? undefined : r.error.message, verbGone: r.ok && r.value === false });
    await this.read();
  }
}
