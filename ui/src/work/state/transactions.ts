// The chosen session's transaction in the workspace: what is known of each
// session's transaction, the schema changes held until one settles, a
// dialog's change of structure on the road a console statement takes, the
// commit-mode switch that ends an open one first, and the once-a-second read.
import { CancelledError, ConnError, toAppError, type Commands, type Result } from "../../core/ipc";
import type { CommitMode, DdlChange, DdlReport, SessionInfo, TxStatus } from "../../bindings/types";
import { chosenConnectionAtom, sessionsAtom, type PageStore } from "../../core/state/store";
import type { Surfaces } from "./results";
import { TxKeeper, txIdMinter, type TxCommand, type TxStateName } from "./run";

export type TxSwitchChoice = "commit" | "rollback" | "keep";
/** What would close a session: the question names it, and its buttons say what follows the commit or rollback. */
export type CloseRoad = "disconnect" | "delete" | "project";

/**
 * Whether the server runs a change only outside a transaction block, so
 * that no rollback ever reaches it: a concurrent reindex or detach, and a
 * tablespace's removal.
 */
export function runsOutsideTransaction(c: DdlChange): boolean {
  if (c.change === "reindex" || c.change === "detachPartition") return c.mode === "concurrently";
  return c.change === "removeTablespace";
}

/** What a change of structure came to: the program's answer, and whether the tree waits for a transaction to settle before it can read the change. */
export interface ChangeApplied {
  answer: Result<DdlReport>;
  held: boolean;
}

export interface TransactionDeps {
  commands: Commands;
  store: PageStore;
  surfaces: Surfaces;
  /** The chosen connection's session. */
  session: () => SessionInfo | undefined;
  /** Asks whether to end the open transaction before the commit mode changes. */
  askSwitch: (mode: CommitMode, failed: boolean) => Promise<TxSwitchChoice>;
  /** Asks whether to end the open transaction of a session about to be closed, or keep the session. */
  askClose: (name: string, failed: boolean, road: CloseRoad) => Promise<TxSwitchChoice>;
  /** The window's sentence about something that did not happen. */
  windowNotice: (text: string | undefined) => void;
  /** The tree reads a session's schema again. */
  refreshSession: (sessionId: string) => Promise<void>;
  /** The history holds other statements now. */
  historyChanged: () => void;
  bump: () => void;
  /** Whether a statement the person stopped holds the session's connection (the server still runs it, or its cancel is on its way there), as the window says it. */
  stoppedRunning?: (sessionId: string) => boolean;
}

export class Transactions {
  /** What is known of each session's transaction: its state, its age and the id its statements are remembered under. */
  readonly keeper: TxKeeper;
  /** Why the last transaction command or settling did not go through, for the strip above the dock. */
  notice: { key: string; params: Record<string, unknown> } | undefined;
  /** Sessions whose statements changed the schema inside a transaction not yet settled. */
  private schemaAfterTx = new Set<string>();

  constructor(private readonly deps: TransactionDeps) {
    this.keeper = new TxKeeper({
      commands: deps.commands,
      mint: txIdMinter(),
      chosen: () => deps.session()?.id,
      open: () => deps.store.get(sessionsAtom).map((x) => x.id),
      running: (sid) => this.runningOn(sid),
      hidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
      onSettling: (sid) => {
        if (this.schemaAfterTx.delete(sid)) void deps.refreshSession(sid);
      },
      onHistoryChanged: deps.historyChanged,
      notice: (n) => ((this.notice = n), deps.bump()),
      changed: deps.bump,
    });
  }

  /** A session's transaction as a run sends it. */
  of(sessionId: string) {
    const tx = this.keeper.get(sessionId);
    return { txState: tx.state, txId: tx.txId };
  }
  /** The open sessions other than the chosen one that hold a transaction, with their connection's name. */
  holding(): Array<{ session: SessionInfo; state: TxStateName; ageMs: string | null }> {
    const sessions = this.deps.store.get(sessionsAtom);
    return this.keeper.holding().flatMap((h) => {
      const session = sessions.find((x) => x.id === h.sessionId);
      return session ? [{ session, state: h.facts.state, ageMs: h.facts.ageMs }] : [];
    });
  }
  /** A run reported the session's transaction state. */
  fromRun(sid: string, state: string, settled?: "rolledBack" | "executed") {
    this.keeper.fromRun(sid, state as TxStateName, settled);
    // Schema changes held for a transaction that ended without this window settling it are real now, or gone: the tree reads either.
    if (state === "idle" && this.schemaAfterTx.delete(sid)) void this.deps.refreshSession(sid);
  }
  /** A typed commit or rollback ended a transaction. */
  typedEnd(sid: string, txId: string, verb: "commit" | "rollback", before: string, after = "idle") {
    this.keeper.typedEnd(sid, txId, verb, before as TxStateName, after as TxStateName);
    if (this.schemaAfterTx.delete(sid)) void this.deps.refreshSession(sid);
  }
  /** A statement changed a session's schema. */
  schemaChanged(sid: string) {
    // Inside the chosen session's open transaction the change may still be rolled back: the tree waits for it to settle.
    const tx = this.keeper.get(sid);
    if (tx.txId && (tx.state === "open" || tx.state === "failed")) this.schemaAfterTx.add(sid);
    else void this.deps.refreshSession(sid);
  }

  /**
   * A change of structure on a session, by the road a console statement
   * takes: under manual commit it goes into a transaction (one is opened
   * first, unless the change cannot run inside one), Commit and Roll back
   * wait for it, and the chip follows what it left. Inside a transaction
   * only the session's own statements see the change, so the tree reads it
   * once that transaction settles (`held`), not now. It runs a request of
   * its own, handed to `onBegun` as it is begun, which cancel_query stops.
   */
  async applyChange(s: SessionInfo, change: DdlChange, onBegun?: (requestId: string) => void): Promise<ChangeApplied> {
    const { commands } = this.deps;
    const done = this.runAsked(s.id);
    try {
      if (s.commitMode === "manual" && s.capabilities.transactions && !runsOutsideTransaction(change)) {
        const st = await commands.txStatus({ sessionId: s.id });
        if (!st.ok) return { answer: st, held: false };
        if (st.value.state === "idle") {
          // The dialog's own error line says why a begin failed.
          const begun = await this.keeper.end(s.id, "begin", () => {});
          if (!begun.ok) return { answer: { ok: false, error: toAppError(begun.error) }, held: false };
        }
      }
      const heldId = this.keeper.get(s.id).txId;
      // Begun once the transaction is: a begin is refused while a request of the session stands.
      const request = await commands.beginQuery({ sessionId: s.id });
      if (!request.ok) return { answer: request, held: false };
      onBegun?.(request.value);
      const answer = await commands.applyDdl({ sessionId: s.id, requestId: request.value, change });
      if (!answer.ok && answer.error instanceof ConnError && answer.error.retriable) {
        this.fromRun(s.id, "idle", "rolledBack");
        this.keeper.markLost(s.id);
        return { answer, held: false };
      }
      if (!s.capabilities.transactions) return { answer, held: false };
      // A change stopped past the moment its stop waits for the server runs on, holding the connection a
      // read of the transaction would wait behind: the chip follows once the connection is free.
      if (!answer.ok && answer.error instanceof CancelledError) {
        void this.afterChange(s.id, heldId, false);
        return { answer, held: false };
      }
      return { answer, held: await this.afterChange(s.id, heldId, answer.ok) };
    } finally {
      done();
    }
  }

  /** The session's transaction read after a change of structure; answers whether the tree waits for it to settle. */
  private async afterChange(sid: string, heldId: string | null | undefined, went: boolean): Promise<boolean> {
    const st = await this.deps.commands.txStatus({ sessionId: sid });
    if (!st.ok) return false;
    const state = st.value.state as TxStateName;
    // A transaction that is gone after the change ended with it: committed
    // by the server with a change that went through, rolled back with one
    // that did not.
    if (state === "idle" && heldId) this.fromRun(sid, "idle", went ? "executed" : "rolledBack");
    else this.keeper.take(sid, { state, ageMs: st.value.ageMs });
    const held = went && (state === "open" || state === "failed") && !!this.keeper.get(sid).txId;
    if (held) this.schemaAfterTx.add(sid);
    return held;
  }

  /**
   * Changes how a statement lands on the chosen session. A transaction still
   * open would stay open with nothing on screen saying so (holding its locks
   * and its uncommitted rows) once the mode says autocommit, so the person
   * commits it or rolls it back first, or the mode stays.
   */
  async changeCommitMode(mode: CommitMode): Promise<void> {
    const { commands, store, windowNotice } = this.deps;
    const s = this.deps.session();
    if (!s || s.commitMode === mode) return;
    if (s.capabilities.transactions) {
      const st = await commands.txStatus({ sessionId: s.id });
      if (!st.ok) return windowNotice(st.error.message);
      if (st.value.state === "open" || st.value.state === "failed") {
        const failed = st.value.state === "failed";
        const choice = await this.deps.askSwitch(mode, failed);
        if (choice === "keep") return;
        const ended = await this.keeper.end(s.id, choice, windowNotice);
        if (!ended.ok || ended.after !== "idle") return;
      }
    }
    const r = await commands.setCommitMode({ sessionId: s.id, mode });
    if (!r.ok) return windowNotice(r.error.message);
    windowNotice(undefined);
    // The answer is the session as it now stands, and it takes that session's place in the list.
    const now = r.value;
    store.set(sessionsAtom, (list) => list.map((x) => (x.id === now.id ? now : x)));
  }
  /**
   * Before a session is closed: a transaction it holds would be rolled back
   * by the server with nothing said, so the person commits it, rolls it
   * back, or keeps the session open. Answers whether the session may close;
   * the transaction's statements are settled in the history as chosen.
   */
  async mayClose(s: SessionInfo, road: CloseRoad = "disconnect"): Promise<boolean> {
    const st = await this.deps.commands.txStatus({ sessionId: s.id });
    // A session whose state cannot be read (its connection went) holds nothing that could still be saved.
    if (!st.ok || (st.value.state !== "open" && st.value.state !== "failed")) return true;
    this.keeper.take(s.id, { state: st.value.state as TxStateName, ageMs: st.value.ageMs });
    const failed = st.value.state === "failed";
    const choice = await this.deps.askClose(s.connectionName, failed, road);
    if (choice === "keep") return false;
    const ended = await this.keeper.end(s.id, choice);
    return ended.ok && ended.after === "idle";
  }
  /**
   * Before several sessions close at once (a connection deleted, another
   * project opened): each one holding a transaction is asked about in turn,
   * and keeping any one open keeps them all.
   */
  async mayCloseAll(sessions: SessionInfo[], road: CloseRoad): Promise<boolean> {
    for (const s of sessions) if (!(await this.mayClose(s, road))) return false;
    return true;
  }
  /**
   * The program told every window that a transaction ended (this window's
   * own Commit, or another window's before it deleted the connection): its
   * statements are settled as it ended, once; a transaction this window
   * already saw end has no id left to settle. A poll may have found it ended
   * before the word came: the id it dropped is settled then.
   */
  endedBy(sid: string, outcome: "executed" | "rolledBack") {
    const f = this.keeper.get(sid);
    if (f.state !== "open" && f.state !== "failed") {
      const unseen = this.keeper.takeUnseen(sid);
      if (unseen) void this.keeper.settle(sid, unseen, outcome);
      return;
    }
    this.keeper.take(sid, { state: "idle", ageMs: null });
    if (f.txId) void this.keeper.settle(sid, f.txId, outcome);
    else if (this.schemaAfterTx.delete(sid)) void this.deps.refreshSession(sid);
  }
  /**
   * Whether a statement (or a page, or a count) runs on the session in any
   * surface, or a run was asked for on it and has not ended, or the server
   * still runs a statement stopped on it.
   */
  runningOn(sid: string): boolean {
    const { surfaces } = this.deps;
    if (this.asked.has(sid) || this.deps.stoppedRunning?.(sid)) return true;
    return surfaces.ids().some((id) => {
      const st = surfaces.state(id);
      return !!st.running && st.session === sid;
    });
  }
  /**
   * Run was pressed on the session: until the answer is called (the run's
   * end), Commit and Roll back are refused and drawn so. The statement's own
   * "running" comes only after the reads and questions before it go (the
   * manual-commit guard's begin among them), and is drawn later still, with
   * its first rows: a Commit taken meanwhile would go before the statement,
   * and the statement would land in a transaction left open. Only the
   * transaction's buttons draw this at once (`subscribeAsked`): a redraw of
   * the whole workspace now would hold the statement back behind it.
   */
  runAsked(sid: string): () => void {
    this.asked.set(sid, (this.asked.get(sid) ?? 0) + 1);
    this.askedChanged();
    let done = false;
    return () => {
      if (done) return;
      done = true;
      const left = (this.asked.get(sid) ?? 1) - 1;
      if (left > 0) this.asked.set(sid, left);
      else this.asked.delete(sid);
      this.askedChanged();
    };
  }
  /** Calls `l` whenever a run is asked for or ends (what `runningOn` answers may have changed); the answer stops it. */
  subscribeAsked(l: () => void): () => void {
    this.askedListeners.add(l);
    return () => this.askedListeners.delete(l);
  }
  private asked = new Map<string, number>();
  private askedListeners = new Set<() => void>();
  private askedChanged() {
    for (const l of this.askedListeners) l();
  }
  /**
   * Reads the chosen session's transaction at once and then every second
   * while the page lives; a tick is skipped while the page is hidden, while
   * a statement runs on the session, or while a read is on its way.
   */
  startPolling(): () => void {
    const tick = () => void this.keeper.tick();
    tick();
    const timer = setInterval(tick, 1000);
    this.deps.store.sub(chosenConnectionAtom, tick);
    return () => clearInterval(timer);
  }
  /** Commit, Roll back or Begin from the buttons, the menu or their chords: on the chosen session unless another is named. */
  run(command: TxCommand, sessionId?: string) {
    void this.keeper.command(command, sessionId);
  }
}
