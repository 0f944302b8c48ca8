// The chosen session's transaction as the window knows it: its state and age,
// the id that names its statements in the history, the once-a-second read that
// keeps both true, Commit and Roll back, and settling the history when a
// transaction ends.
import type { Commands } from "../../../core/ipc";
import { ConnError } from "../../../core/ipc";

export type TxStateName = "idle" | "open" | "failed" | "unknown";
export type TxCommand = "begin" | "commit" | "rollback";
export type SettleOutcome = "executed" | "rolledBack";

/** What is known of one session's transaction. */
export interface TxFacts {
  state: TxStateName;
  ageMs: string | null;
  txId: string | null;
}
export const NO_TX: TxFacts = { state: "idle", ageMs: null, txId: null };

/**
 * Mints transaction ids for one page load. The history outlives the page, so
 * a bare counter would name a transaction of an earlier load again, and
 * settling it would rewrite that older transaction's statements too: each
 * id carries a part drawn once per load beside the counter.
 */
export function txIdMinter(loadPart: string = randomPart()): () => string {
  let n = 0;
  return () => `tx-${loadPart}-${++n}`;
}
function randomPart(): string {
  const c = globalThis.crypto;
  if (c?.randomUUID) return c.randomUUID();
  const bytes = new Uint8Array(16);
  c.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/** The id after a state S arrives over a state P: idle drops it, leaving idle (or having none) mints one, else it stays. */
export function nextTxId(
  id: string | null,
  before: TxStateName,
  after: TxStateName,
  mint: () => string,
): string | null {
  if (after === "idle") return null;
  if (before === "idle" || id === null) return mint();
  return id;
}

/** How the history settles the statements of a transaction a command ended, given the state before it; none for begin. */
export function settleOutcome(command: TxCommand, before: TxStateName): SettleOutcome | undefined {
  if (command === "begin") return undefined;
  if (command === "rollback" || before === "failed") return "rolledBack";
  return "executed";
}

/**
 * What the program learnt of a commit whose answer the connection lost: the
 * server's word ("executed" or "rolledBack"), "unknown" when nothing could
 * tell, or none for any other failure. Its sentence says which.
 */
export type LostCommit = SettleOutcome | "unknown";
export function lostCommit(e: unknown): LostCommit | undefined {
  if (!(e instanceof ConnError)) return undefined;
  switch (e.said) {
    case "said.commitLanded":
      return "executed";
    case "said.commitAborted":
    case "said.commitWroteNothing":
      return "rolledBack";
    case "said.commitFateUnknown":
      return "unknown";
  }
  return undefined;
}

/** Whether a command can be given now. */
export function txOffered(command: TxCommand, f: { session: boolean; running: boolean; state: TxStateName }): boolean {
  if (!f.session || f.running || f.state === "unknown") return false;
  return command === "begin" ? f.state === "idle" : f.state !== "idle";
}

/** The chip's text key and age in whole seconds (none when the age is unknown) and its tone. */
export function txChip(f: Pick<TxFacts, "state" | "ageMs">): {
  key: string;
  seconds: number | undefined;
  tone: "plain" | "warning" | "bad";
} {
  const seconds = f.ageMs !== null && /^\d+$/.test(f.ageMs) ? Math.floor(Number(f.ageMs) / 1000) : undefined;
  const tone = f.state === "idle" ? "plain" : f.state === "failed" ? "bad" : "warning";
  return { key: `tx.chip.${f.state}`, seconds, tone };
}

/** What a transaction command came to: the states around it, or why it failed (already said). */
export type TxEnd = { ok: true; before: TxStateName; after: TxStateName } | { ok: false; error: { message: string } };

const FAILED_KEY: Record<TxCommand, string> = {
  begin: "tx.failed.begin",
  commit: "tx.failed.commit",
  rollback: "tx.failed.rollback",
};

export interface TxDeps {
  commands: Commands;
  /** The chosen session, if any. */
  chosen: () => string | undefined;
  /**
   * The sessions still open: a transaction another session holds stays
   * watched after the choice moves away from it, until it ends or its
   * session closes. Without it only the chosen session is watched.
   */
  open?: () => string[];
  /** Whether a statement runs on the session. */
  running: (sessionId: string) => boolean;
  /** Whether the page is hidden: no read is sent then. */
  hidden: () => boolean;
  mint: () => string;
  /** A transaction ended and its statements are being settled: the schema changes it held go to the tree. */
  onSettling?: (sessionId: string) => void;
  /** The history was (or was tried to be) corrected: the history reads itself again. */
  onHistoryChanged?: () => void;
  /** A sentence for the strip above the dock (a catalogue key with values), or none to clear it. */
  notice: (n: { key: string; params: Record<string, unknown> } | undefined) => void;
  changed: () => void;
}

export class TxKeeper {
  private facts = new Map<string, TxFacts>();
  /** The sessions whose status read is on its way; another waits for the next tick. */
  private reads = new Set<string>();
  /**
   * The sessions a Commit, Roll back or Begin is on its way for. A read of
   * the state meanwhile speaks of a moment the command's own answer
   * replaces: a commit whose connection was cut is asked about before it
   * answers, and a poll finding the connection gone then would settle as
   * rolled back what the server says it committed.
   */
  private ending = new Map<string, number>();
  /** The sessions whose connection was found gone (the server ended it, the network went), until one answers again. */
  private gone = new Set<string>();
  /**
   * The id a read dropped when it found the session's transaction ended by
   * no command of this window's: another window's Commit or Roll back (the
   * connections window's, before it deletes the connection) can land just
   * before the program's word of it comes, and that word settles it then.
   */
  private unseen = new Map<string, string>();
  /** Counts the transaction commands given, so a read that went before one is not taken after it. */
  private commandsGiven = 0;
  /** The program has ended: nothing is read any more. */
  private halted = false;
  constructor(private d: TxDeps) {}

  /**
   * The program that held the sessions has ended: no state read before is
   * known to hold any more (its connections went with it), so each becomes
   * unknown, its age is no longer shown, and nothing is read again.
   */
  halt(): void {
    if (this.halted) return;
    this.halted = true;
    for (const [sid, f] of this.facts) this.facts.set(sid, { ...f, state: "unknown", ageMs: null });
    this.d.changed();
  }

  /** Whether the session's connection was found gone and has not answered since. */
  isLost(sessionId: string | undefined): boolean {
    return !!sessionId && this.gone.has(sessionId);
  }
  /** The session's connection was found gone: what the tree and the footer say of it follows. */
  markLost(sessionId: string): void {
    if (this.gone.has(sessionId)) return;
    this.gone.add(sessionId);
    this.d.changed();
  }
  /** The session answered: its connection is there. */
  private answered(sessionId: string): void {
    if (this.gone.delete(sessionId)) this.d.changed();
  }

  get(sessionId: string | undefined): TxFacts {
    return (sessionId && this.facts.get(sessionId)) || NO_TX;
  }
  /** Whether a status read is on its way for the chosen session. */
  get reading(): boolean {
    const sid = this.d.chosen();
    return !!sid && this.reads.has(sid);
  }

  /**
   * The sessions other than the chosen one that hold a transaction (open or
   * failed) as last read: their work is not committed, and nothing about the
   * chosen session would say so.
   */
  holding(): Array<{ sessionId: string; facts: TxFacts }> {
    const chosen = this.d.chosen();
    const open = this.d.open?.();
    const out: Array<{ sessionId: string; facts: TxFacts }> = [];
    for (const [sessionId, facts] of this.facts)
      if (
        sessionId !== chosen &&
        (facts.state === "open" || facts.state === "failed") &&
        (!open || open.includes(sessionId))
      )
        out.push({ sessionId, facts });
    return out;
  }

  /** Takes a state read or caused for a session, updating its id by the rules. */
  take(sessionId: string, status: { state: TxStateName; ageMs: string | null }): void {
    // A late word after the program ended speaks of a connection that went with it.
    if (this.halted) return;
    const was = this.get(sessionId);
    const txId = nextTxId(was.txId, was.state, status.state, this.d.mint);
    this.facts.set(sessionId, { state: status.state, ageMs: status.ageMs, txId });
    // A word of an end that comes after another transaction began no longer speaks of the one a read saw end.
    if (txId && txId !== was.txId) this.unseen.delete(sessionId);
    // A read that found what was known already redraws nothing: the page is read every second.
    if (was.state !== status.state || was.ageMs !== status.ageMs || was.txId !== txId) this.d.changed();
  }

  /**
   * One tick of polling: a read of the chosen session's state, and of every
   * other session that holds a transaction, each unless the page is hidden, a
   * statement runs on it or its read is already on the way.
   */
  async tick(): Promise<void> {
    if (this.halted || this.d.hidden()) return;
    const open = this.d.open?.();
    // What is known of a session that closed goes with it; the server rolled
    // back a transaction it still held, and the history says so.
    if (open)
      for (const [sid, f] of [...this.facts]) {
        if (open.includes(sid)) continue;
        this.facts.delete(sid);
        this.gone.delete(sid);
        this.unseen.delete(sid);
        if (f.txId && (f.state === "open" || f.state === "failed")) void this.settle(sid, f.txId, "rolledBack");
      }
    const chosen = this.d.chosen();
    const sids = [...new Set([...(chosen ? [chosen] : []), ...this.holding().map((h) => h.sessionId)])];
    await Promise.all(sids.map((sid) => this.read(sid)));
  }
  private async read(sid: string): Promise<void> {
    if (this.reads.has(sid) || this.d.running(sid) || this.ending.has(sid)) return;
    this.reads.add(sid);
    const commands = this.commandsGiven;
    try {
      const r = await this.d.commands.txStatus({ sessionId: sid });
      // A command given since the read went has the last word.
      if (this.ending.has(sid) || this.commandsGiven !== commands) return;
      if (!r.ok) {
        if (r.error instanceof ConnError && r.error.retriable) {
          // Nothing else tells the person here: the chip would only turn to
          // "No transaction", which reads as if the work had landed.
          const was = this.get(sid).state;
          if (was === "open" || was === "failed") this.d.notice({ key: "tx.lost", params: {} });
          this.lost(sid);
        }
        return;
      }
      this.answered(sid);
      const id = this.get(sid).txId;
      this.take(sid, { state: r.value.state as TxStateName, ageMs: r.value.ageMs });
      if (id && !this.get(sid).txId) this.unseen.set(sid, id);
    } finally {
      this.reads.delete(sid);
    }
  }

  /** Commit, Roll back or Begin on a session: the chosen one unless another is named. */
  async command(command: TxCommand, sessionId?: string): Promise<void> {
    const sid = sessionId ?? this.d.chosen();
    const was = this.get(sid);
    if (!sid) return;
    // Between Run and the statement's start the buttons may still be drawn
    // pressable (the run's start is drawn with its first rows): a press then
    // must not vanish without a word while the transaction stays open.
    if (this.d.running(sid) && txOffered(command, { session: true, running: false, state: was.state }))
      return this.d.notice({ key: "tx.refused.running", params: {} });
    if (!txOffered(command, { session: true, running: this.d.running(sid), state: was.state })) return;
    await this.end(sid, command);
  }

  /**
   * Sends Commit, Roll back or Begin on a session and takes what it answers.
   * Every road of the window that ends a transaction comes through here (the
   * buttons and their chords, the question before the commit mode changes,
   * the question before a session closes, the Begin before a write under
   * manual commit): while the command is on its way
   * no read of the state is sent for the session and none sent before it is
   * taken, since a read finding "no transaction" or the connection gone then
   * would settle the history by a moment the command's answer replaces
   * (rolled back, when the server committed). A failure is said by `say`
   * (the strip's sentence unless the road has its own), except a commit
   * whose connection was cut, whose own sentence says what the server did.
   */
  async end(
    sid: string,
    command: TxCommand,
    say: (reason: string) => void = (reason) => this.d.notice({ key: FAILED_KEY[command], params: { reason } }),
  ): Promise<TxEnd> {
    this.d.notice(undefined);
    // This command's own word of the end is what comes next.
    this.unseen.delete(sid);
    this.commandsGiven++;
    this.ending.set(sid, (this.ending.get(sid) ?? 0) + 1);
    let r: Awaited<ReturnType<Commands["runTransaction"]>>;
    try {
      r = await this.d.commands.runTransaction({ sessionId: sid, command });
    } finally {
      const left = (this.ending.get(sid) ?? 1) - 1;
      if (left > 0) this.ending.set(sid, left);
      else this.ending.delete(sid);
    }
    if (r.ok) {
      const before = r.value.before as TxStateName;
      const after = r.value.after;
      const id = this.get(sid).txId;
      const outcome = settleOutcome(command, before);
      const txId = nextTxId(id, before, after.state as TxStateName, this.d.mint);
      this.facts.set(sid, { state: after.state as TxStateName, ageMs: after.ageMs, txId });
      this.gone.delete(sid);
      this.d.changed();
      if (command === "commit" && before === "failed") this.d.notice({ key: "tx.commitRolledBack", params: {} });
      if (outcome && id) await this.settle(sid, id, outcome);
      // Nothing left to settle (the program's word of this end came before its
      // answer and settled it): the schema changes held for it are real now, or gone.
      else if (outcome && after.state === "idle") this.d.onSettling?.(sid);
      return { ok: true, before, after: after.state as TxStateName };
    }
    const fate = command === "commit" ? lostCommit(r.error) : undefined;
    if (fate) return (this.commitLost(sid, fate, r.error.message), { ok: false, error: r.error });
    say(r.error.message);
    if (r.error instanceof ConnError && r.error.retriable) this.lost(sid);
    else await this.recheck(sid);
    return { ok: false, error: r.error };
  }

  /** The id of the transaction a read last found ended by no command of this window, once: settling it is the caller's. */
  takeUnseen(sid: string): string | undefined {
    const id = this.unseen.get(sid);
    this.unseen.delete(sid);
    return id;
  }

  /** Reads the state again after something may have ended the transaction; one found idle under a known id is settled as rolled back. */
  async recheck(sid: string): Promise<void> {
    const st = await this.d.commands.txStatus({ sessionId: sid });
    if (!st.ok) return;
    const id = this.get(sid).txId;
    this.take(sid, { state: st.value.state as TxStateName, ageMs: st.value.ageMs });
    if (st.value.state === "idle" && id) await this.settle(sid, id, "rolledBack");
  }

  /** The session's connection went: nothing is open any more, and what was open was rolled back. */
  lost(sid: string): void {
    const id = this.get(sid).txId;
    this.gone.add(sid);
    this.facts.set(sid, NO_TX);
    this.d.changed();
    if (id) void this.settle(sid, id, "rolledBack");
  }

  /**
   * A commit (the button or a typed one) lost its connection before its
   * answer came, and the program asked the server what became of it. The
   * session is lost either way. What the server said settles the history; a
   * fate nothing could tell leaves its statements as they are, since neither
   * "executed" nor "rolled back" would be true, and a person reading "rolled
   * back" would run the work a second time.
   */
  commitLost(sid: string, fate: LostCommit, reason: string): void {
    const id = this.get(sid).txId;
    this.gone.add(sid);
    this.facts.set(sid, NO_TX);
    this.d.changed();
    if (fate === "unknown") return this.d.notice({ key: "tx.commitUnknown", params: {} });
    this.d.notice(
      fate === "executed" ? { key: "tx.commitLandedLost", params: {} } : { key: FAILED_KEY.commit, params: { reason } },
    );
    if (id) void this.settle(sid, id, fate);
  }

  /**
   * A state learnt by running a statement: after a cancel or a lost
   * connection the run says the session is idle and rolled back, after a
   * statement the server committed together with the transaction it ran in
   * idle and executed, and the transaction it held is settled that way; any
   * other state is taken as a read.
   */
  fromRun(sid: string, state: TxStateName, settled?: SettleOutcome): void {
    const id = this.get(sid).txId;
    if (settled !== "rolledBack") this.answered(sid);
    this.take(sid, { state, ageMs: state === "idle" ? null : this.get(sid).ageMs });
    if (settled && state === "idle" && id) void this.settle(sid, id, settled);
  }

  /**
   * A commit or rollback typed as a statement ended the transaction `txId`,
   * found in `before` just before it went. The poll would only see the state
   * turn idle and drop the id, leaving its statements "in an open
   * transaction" (and rolled back at the next start) although a commit made
   * them durable. A commit typed in a failed transaction was a rollback,
   * though the server answered it as a success, and the window says so.
   */
  typedEnd(sid: string, txId: string, verb: TxCommand, before: TxStateName, after: TxStateName = "idle"): void {
    this.answered(sid);
    this.take(sid, { state: "idle", ageMs: null });
    // A chained transaction is another one, under an id of its own.
    if (after !== "idle") this.take(sid, { state: after, ageMs: null });
    // A sentence left by an earlier end no longer speaks of this one.
    this.d.notice(verb === "commit" && before === "failed" ? { key: "tx.commitRolledBack", params: {} } : undefined);
    void this.settle(sid, txId, settleOutcome(verb, before) ?? "rolledBack");
  }

  /** Corrects the history of a transaction that ended. */
  async settle(sid: string, txId: string, outcome: SettleOutcome): Promise<void> {
    this.d.onSettling?.(sid);
    const r = await this.d.commands.settleTransaction({ txId, outcome });
    if (!r.ok) this.d.notice({ key: "tx.settleFailed", params: { reason: r.error.message } });
    this.d.onHistoryChanged?.();
  }
}
