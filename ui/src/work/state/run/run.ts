// The interface's half of running a statement: deciding, asking, binding
// parameters, the manual-commit guard, the request id, the streamed rows with
// every chunk acknowledged, the outcome in words, the history, paging,
// counting and cancelling.
import type { Commands } from "../../../core/ipc";
import type {
  CaretStatement,
  DbKind,
  HistoryOutcome,
  QueryOutcome,
  ResultChunk,
  StatementClass,
  StatementEnd,
} from "../../../bindings/types";
import type { Channel } from "../../../bindings/commands";
import { CancelledError, ConnError, QueryError, toAppError, tooLargeRequest, type AppError } from "../../../core/ipc";
import {
  documentOffset,
  failureFacts,
  remember,
  shortText,
  type RunLogEntry,
  type Surfaces,
  planCleared,
} from "../results";
import { lostCommit, type LostCommit } from "./tx";
import type { ToldEnd } from "./stopped";

/** What a statement runs on. */
export interface Target {
  sessionId: string;
  connectionId: string;
  kind: DbKind;
  production: boolean;
  readOnly: boolean;
  commitMode: "auto" | "manual";
  transactions: boolean;
  cancelDiscardsTransaction: boolean;
  duties: string[];
}

export interface Confirmation {
  titleKey: "run.confirm.production" | "run.confirm.title";
  messageKey: string;
  preview: string;
}

export interface Asker {
  confirm(q: Confirmation): Promise<boolean>;
  parameters(q: { statement: string; names: string[] }): Promise<Array<[string, string]> | undefined>;
}

export interface RunDeps {
  commands: Commands;
  /**
   * A chunk's rows may come packed (PackedRows): they only go to a RowBuffer.
   * A channel that answers `acknowledgesOnArrival` acknowledges its chunks itself.
   */
  channel: (cb: (m: ResultChunk) => void) => Channel<ResultChunk>;
  surfaces: Surfaces;
  settings: () => { fetchRowLimit: number; confirmRuns: string };
  ask: Asker;
  projectId: () => string;
  /** What is known of a session's transaction (for "pending" history entries). */
  txOf: (sessionId: string) => { txState: string; txId?: string | null };
  onSchemaChanged?: (sessionId: string) => void;
  onRemembered?: (answer: unknown) => void;
  onRememberFailed?: (reason: string) => void;
  /** A console statement ended: its time, rows read and, for a write, the rows it changed. */
  onTiming?: (at: number, elapsedMs: number, rows: number, affected?: number) => void;
  /** The statement has gone to the program; its rows may come from now on. */
  onSent?: (surface: string) => void;
  /**
   * Holds the window's redraws as a run starts, until the answer released
   * is called (with the run's first rows, or at its end): the start is drawn
   * with the first rows instead of before them.
   */
  holdDraws?: () => () => void;
  /**
   * Begins the transaction a write under manual commit goes into, by the
   * window's own road for transaction commands (which takes the state it
   * leaves); without it the command is sent from here.
   */
  begin?: (sessionId: string) => Promise<{ ok: true } | { ok: false; error: { message: string } }>;
  /** A transaction state read or caused by a run; `settled` names how a transaction ended. */
  onTxState?: (sessionId: string, state: string, settled?: "rolledBack" | "executed") => void;
  /**
   * A typed "commit" or "rollback" ended the transaction `txId`, which was in
   * `before` ("open" or "failed") just before the statement went; `after` is
   * the state it left: "idle", or that of the transaction an "and chain"
   * began in its place.
   */
  onTypedTxEnd?: (sessionId: string, txId: string, verb: "commit" | "rollback", before: string, after: string) => void;
  /** A statement found the session's connection gone. */
  onLost?: (sessionId: string) => void;
  /**
   * A statement, a page or a count on the session was stopped by the person
   * (whatever it answered), or answered cancelled: the server may still be
   * running it, and the session's connection with it. It is seen out, and
   * `told` hears how it ended there.
   */
  onStopped?: (sessionId: string, requestId: string, told?: ToldEnd) => void;
  /** A typed commit lost its connection before its answer: what the server said of it, or that nothing could tell. */
  onCommitLost?: (sessionId: string, fate: LostCommit, reason: string) => void;
}

export type Decision =
  | { do: "nothing" }
  | { do: "refuse"; key: string; params?: Record<string, unknown> }
  | { do: "confirm"; q: Confirmation }
  | { do: "run" };

const ASKING: readonly StatementClass[] = ["unguardedWrite", "destructive", "unknown"];
export const CLASS_MESSAGE: Record<string, string> = {
  unguardedWrite: "run.confirm.unguarded",
  destructive: "run.confirm.destructive",
  unknown: "run.confirm.unknown",
};

/**
 * The command of psql's own that a statement is ("\connect"), on a kind read
 * with PostgreSQL's grammar: the program makes such a line a piece of its
 * own, and no SQL statement begins with a backslash. The program sends none.
 */
export function psqlCommand(kind: DbKind | undefined, text: string): string | undefined {
  if (kind !== "postgres" && kind !== "cassandra") return undefined;
  return /^\\[^\s\\]*/.exec(text)?.[0];
}

export function decide(
  stmt: CaretStatement | null,
  t: Pick<Target, "production" | "readOnly"> & { kind?: DbKind },
  confirmRuns: string,
): Decision {
  if (!stmt) return { do: "nothing" };
  const psql = psqlCommand(t.kind, stmt.text);
  if (psql) return { do: "refuse", key: "run.refused.psqlCommand", params: { command: psql } };
  if (t.readOnly && stmt.class !== "read") return { do: "refuse", key: "run.refused.readOnly" };
  if ((t.production || confirmRuns === "always") && ASKING.includes(stmt.class)) {
    return {
      do: "confirm",
      q: {
        titleKey: t.production ? "run.confirm.production" : "run.confirm.title",
        messageKey: CLASS_MESSAGE[stmt.class],
        preview: shortText(stmt.text, 160),
      },
    };
  }
  return { do: "run" };
}

/**
 * Where a MongoDB console's text stops being command documents: the first
 * character that is no blank after the last whole document the splitter
 * found (or from the start). Its line counts from 1, its column is the bytes
 * of its line up to and including it, as the console's reading of a command
 * document places a fault. None when only blanks follow.
 */
export function notADocumentAt(
  text: string,
  documents: CaretStatement[],
): { line: number; column: number } | undefined {
  let at = documents.length ? documents[documents.length - 1].span.end : 0;
  while (at < text.length && " \t\n\r\f".includes(text[at])) at++;
  if (at >= text.length) return undefined;
  const lineStart = at === 0 ? 0 : text.lastIndexOf("\n", at - 1) + 1;
  return {
    line: text.slice(0, at).split("\n").length,
    column: new TextEncoder().encode(text.slice(lineStart, at)).length + 1,
  };
}

export interface RunEngine {
  /** `failure`: why the statement under the caret could not be read, said in place of there being none. */
  runStatement(surface: string, target: Target, stmt: CaretStatement | null, failure?: AppError): Promise<void>;
  runAll(surface: string, target: Target, sql: string): Promise<void>;
  openNodeByPath(surface: string, target: Target, path: string[]): Promise<void>;
  readPage(surface: string, n: number, byUser?: boolean): Promise<void>;
  countRows(surface: string): Promise<void>;
  applyClauses(surface: string, where: string, order: string): Promise<void>;
  cancel(surface: string): Promise<void>;
  /** Whether the next cancel press on the surface goes through (the first only armed it). */
  armed(surface: string): boolean;
  log(): RunLogEntry[];
  /** Forgets the recent runs (another project opened). */
  forgetLog(): void;
  /**
   * The manual-commit guard before a statement of this class is sent some
   * other way (an analysing explain runs it too): answers whether to go on,
   * having opened a transaction when one was needed, or put why not on the surface.
   */
  guard(surface: string, target: Target, cls: StatementClass): Promise<boolean>;
}

const CONSOLE = "console-1";

/**
 * The verb of a statement that ends the session's transaction when typed
 * ("commit", "end", "rollback", "abort", with "work" or "transaction" after
 * it, and MariaDB's "xa commit" and "xa rollback" of the XA transaction the
 * session holds); none for anything else, for "rollback to" a savepoint,
 * which leaves the transaction open, and for "xa end", after which the XA
 * transaction is still to be committed or rolled back.
 */
export function typedTxEnd(text: string): "commit" | "rollback" | undefined {
  const xa = /^\s*xa\s+(commit|rollback)\b/i.exec(text);
  if (xa) return /^commit$/i.test(xa[1]) ? "commit" : "rollback";
  const m = /^\s*(commit|end|rollback|abort)\b(?:\s+(?:work|transaction))?\s*(\S*)/i.exec(text);
  if (!m) return undefined;
  if (/^to\b/i.test(m[2])) return undefined;
  return /^(commit|end)$/i.test(m[1]) ? "commit" : "rollback";
}

/** Whether a typed end verb begins the next transaction at once ("and chain", not "and no chain"). */
const chainsTx = (text: string) => /\band\s+chain\b/i.test(text);

/** Whether a statement hands the transaction to the server to keep for a later commit or rollback by name. */
const preparesTx = (text: string) => /^\s*(prepare\s+transaction|xa\s+prepare)\b/i.test(text);

/** Whether a typed statement opens a transaction: `begin` or `start transaction`, however it goes on. */
export const typedTxBegin = (text: string) => /^\s*(begin|start\s+transaction)\b/i.test(text);

/**
 * Whether a typed statement may open a transaction where none was: a begin,
 * and a savepoint, which SQLite takes outside a transaction as a begin (its
 * release then commits, its rollback to keeps the transaction open).
 */
const mayOpenTx = (text: string) => typedTxBegin(text) || /^\s*savepoint\b/i.test(text);

/**
 * Whether the server commits the transaction open before it runs the
 * statement: a server of the MySQL protocol does so before a `begin`, a
 * `start transaction` (which then opens the next one at once, so the state
 * never reads idle) and a `lock tables`. `begin not atomic` opens a block of
 * statements there, not a transaction.
 */
export function commitsOpenTx(kind: DbKind, text: string): boolean {
  if (kind !== "mysql") return false;
  if (/^\s*begin\s+not\s+atomic\b/i.test(text)) return false;
  return typedTxBegin(text) || /^\s*lock\s+tables?\b/i.test(text);
}

/** The connection a run reads over, as the result panel names it. */
export const sourceOf = (t: Pick<Target, "connectionId" | "kind">) => ({ connectionId: t.connectionId, kind: t.kind });

export function makeRunEngine(d: RunDeps): RunEngine {
  const S = d.surfaces;
  let runLog: RunLogEntry[] = [];
  const classInFlight = new Map<string, StatementClass | undefined>();
  const targets = new Map<string, Target>();
  const armed = new Set<string>();
  /** The requests the person pressed cancel on, until their answers came. */
  const stoppedByPerson = new Set<string>();

  const pageSize = () => Math.max(1, d.settings().fetchRowLimit || 500);

  async function guard(surface: string, t: Target, cls: StatementClass): Promise<boolean> {
    if (t.commitMode !== "manual" || cls === "read") return true;
    if (!t.transactions) return (fail(surface, undefined, "run.refused.noTransactions"), false);
    const st = await d.commands.txStatus({ sessionId: t.sessionId });
    if (!st.ok) return (fail(surface, st.error), false);
    if (st.value.state === "unknown") return (fail(surface, undefined, "run.refused.txUnknown"), false);
    if (st.value.state === "idle" && d.begin) {
      const b = await d.begin(t.sessionId);
      if (!b.ok) return (fail(surface, b.error), false);
    } else if (st.value.state === "idle") {
      const b = await d.commands.runTransaction({
        sessionId: t.sessionId,
        command: "begin",
      });
      if (!b.ok) return (fail(surface, b.error), false);
      d.onTxState?.(t.sessionId, b.value?.after?.state ?? "open");
    }
    return true;
  }

  /**
   * A MongoDB script that goes on past its command documents says that the
   * console takes command documents and where the text stops being one:
   * what follows the documents would otherwise be left out without a word.
   * Answers whether it refused.
   */
  function refusedAsNoDocument(surface: string, t: Target, text: string, documents: CaretStatement[]) {
    if (t.kind !== "mongo") return false;
    const at = notADocumentAt(text, documents);
    if (!at) return false;
    S.update(surface, {
      status: "refused",
      refusalKey: "run.refused.notADocument",
      refusalParams: at,
      error: undefined,
    });
    return true;
  }

  function fail(surface: string, e?: AppError | { message: string }, key?: string) {
    if (key) S.update(surface, { status: "refused", refusalKey: key, refusalParams: undefined, error: undefined });
    else
      S.update(surface, {
        status: "failed",
        error: e?.message,
        failure: e ? failureFacts(e) : undefined,
        refusalKey: undefined,
      });
  }

  /**
   * A statement the program never sent, for its size: larger (bound, or as
   * it stands) than the program, or the paired machine a window reads,
   * reads in one request. Said as this application's refusal, since no
   * server saw it; its sentence stays as the error, for a script's stop.
   * Answers whether the failure was that.
   */
  function unsent(surface: string, e: AppError): boolean {
    const large = tooLargeRequest(e);
    if (!large) return false;
    S.update(surface, {
      status: "refused",
      refusalKey: large.machine ? "run.refused.statementTooLargeForMachine" : "run.refused.statementTooLarge",
      refusalParams: { size: large.size, limit: large.limit },
      error: e.message,
    });
    return true;
  }

  /**
   * The console's text could not be read for its statements: a text larger
   * than the program (or the paired machine a window reads) reads in one
   * request is said to be so, in the console's words; anything else fails
   * with its own.
   */
  function unread(surface: string, e: AppError) {
    const large = tooLargeRequest(e);
    if (!large) return fail(surface, e);
    S.update(surface, {
      status: "refused",
      refusalKey: large.machine ? "run.refused.tooLargeForMachine" : "run.refused.tooLarge",
      refusalParams: { size: large.size, limit: large.limit },
      error: undefined,
    });
  }

  /**
   * The channel of one request's chunks. Each chunk is acknowledged first,
   * always (by the transport as it arrives, where it does so); it is used
   * only while its request is the surface's.
   */
  function chunks(surface: string, requestId: string, drawn?: () => void): Channel<ResultChunk> {
    const channel = d.channel(
      onChunk(
        surface,
        requestId,
        () => (channel as { acknowledgesOnArrival?: boolean } | undefined)?.acknowledgesOnArrival === true,
        drawn,
      ),
    );
    return channel;
  }

  function onChunk(surface: string, requestId: string, acknowledged: () => boolean, drawn?: () => void) {
    return (chunk: ResultChunk) => {
      const data = (chunk as { data?: { seq: number } }).data ?? (chunk as unknown as { seq: number });
      if (!acknowledged()) void d.commands.ackChunk({ requestId, seq: data.seq });
      if (!S.has(surface) || S.state(surface).running !== requestId) return;
      const st = S.state(surface);
      const rc = (chunk as { data?: { columns: unknown } }).data ?? (chunk as never);
      if (st.replaceOnChunk) {
        S.buffer(surface).reset();
        S.update(surface, {
          replaceOnChunk: false,
          selectedCell: undefined,
          selectedRow: undefined,
          selection: undefined,
        });
      }
      if ((rc as { columns: unknown }).columns) S.update(surface, { columns: (rc as { columns: never }).columns });
      S.buffer(surface).append(chunk as never);
      S.evict();
      drawn?.();
    };
  }

  /**
   * After a request's answer: one the person stopped, whatever it answered,
   * or one that answered cancelled (a newer run's begin stops what still
   * runs on its session; the server may run it on all the same), is seen out
   * to what the server did with it. `told` hears how it ended there; the
   * surface, while it still shows the answer, tells that end. Answers
   * whether the request is seen out.
   */
  function seeOut(
    surface: string,
    t: Target,
    requestId: string,
    answer: { ok: boolean; error?: unknown },
    told?: ToldEnd,
  ) {
    const asked = stoppedByPerson.delete(requestId);
    if (!asked && (answer.ok || !(answer.error instanceof CancelledError))) return false;
    d.onStopped?.(t.sessionId, requestId, (s, last) => {
      const end = s.end;
      if (!end) return;
      if (S.has(surface) && S.state(surface).stopped?.requestId === requestId)
        S.update(surface, { stopped: { requestId, end } });
      told?.(s, last);
    });
    return true;
  }

  /**
   * A statement that answered cancelled and that the server ran on with,
   * once its end is told: what it did is kept in the history as it would be
   * had it answered so (a statement it ran to its end as executed, or
   * pending in the transaction it is part of; one the server refused as
   * failed, with its code), and the transaction's chip follows what it left.
   * One the server stopped after all, or given up with its session, did
   * nothing, and nothing is kept of it.
   */
  async function toldEnded(
    projectId: string,
    t: Target,
    stmt: CaretStatement,
    heldId: string | undefined,
    end: StatementEnd,
    history: boolean,
  ) {
    if (end.end === "cancelled" || end.end === "givenUp") return;
    if (end.end === "finished") {
      if (stmt.changesSchema) d.onSchemaChanged?.(t.sessionId);
      const { rows, affected, transaction } = end.data;
      if (history)
        await record(projectId, t, stmt.text, { rows, affected, elapsedMs: 0 }, null, transaction ?? undefined);
    } else if (history) {
      const e = toAppError(end.data.error);
      await record(projectId, t, stmt.text, undefined, (e instanceof QueryError ? e.sqlstate : null) ?? "");
    }
    if (!heldId) return;
    const st = await d.commands.txStatus({ sessionId: t.sessionId });
    if (!st.ok) return;
    // A statement that left no transaction took all of it with it: committed
    // where it ran to its end, rolled back where the server refused it.
    if (st.value.state === "idle")
      d.onTxState?.(t.sessionId, "idle", end.end === "finished" ? "executed" : "rolledBack");
    else d.onTxState?.(t.sessionId, st.value.state);
  }

  async function execute(surface: string, t: Target, stmt: CaretStatement, history = true): Promise<void> {
    if (!(await guard(surface, t, stmt.class))) return;
    // A transaction the person ends by typing its verb is settled by what the
    // server did: a commit typed after a failed statement rolls back while it
    // reports success, and the last read of the state may be a second old, so
    // the state is read just before the verb goes.
    const implicitEnd = commitsOpenTx(t.kind, stmt.text);
    const typedEnd = typedTxEnd(stmt.text) ?? (implicitEnd ? "commit" : undefined);
    // The transaction the statement runs in, if any: some servers end it on
    // their own (MariaDB commits before and after a schema change, a lock of
    // tables or autocommit turned on; a deadlock rolls all of it back), and
    // only the state read after the statement says so.
    const heldId = d.txOf(t.sessionId).txId ?? undefined;
    const endingId = typedEnd ? heldId : undefined;
    let endsFrom: string | undefined;
    if (endingId) {
      const st = await d.commands.txStatus({ sessionId: t.sessionId });
      if (st.ok) endsFrom = st.value.state;
    }
    const begun = await d.commands.beginQuery({ sessionId: t.sessionId });
    if (!begun.ok) return fail(surface, begun.error);
    const requestId = begun.value;
    // The statement belongs to the project it was sent in: another project
    // opened before its answer (which closes this session) must not get it.
    const projectId = d.projectId();
    targets.set(surface, t);
    classInFlight.set(surface, stmt.class);
    armed.delete(surface);
    // In a window whose socket's messages pass through the page's thread (a
    // worker's socket in WebKit), a redraw right after the call holds the
    // statement itself back, and then every chunk behind it: the run's start
    // is drawn once, with its first rows.
    const release = d.holdDraws?.() ?? (() => {});
    S.resetRows(surface);
    S.update(surface, {
      running: requestId,
      stopped: undefined,
      session: t.sessionId,
      source: sourceOf(t),
      columns: [],
      outcome: undefined,
      error: undefined,
      errorOffset: undefined,
      refusalKey: undefined,
      suggestion: undefined,
      status: "running",
      whereClause: "",
      orderClause: "",
      sql: stmt.text,
      page: 1,
      boundary: undefined,
      rowTotal: undefined,
      replaceOnChunk: false,
      lastJumpCorrected: false,
      sort: undefined,
      columnFilter: {},
      ...planCleared(S.state(surface)),
    });
    const running = d.commands.executeQuery({
      sessionId: t.sessionId,
      requestId,
      sql: stmt.text,
      wanted: { offset: 0, filter: null, sort: null },
      onChunk: chunks(surface, requestId, release),
    });
    d.onSent?.(surface);
    const r = await running;
    const cancelledAnswer = !r.ok && r.error instanceof CancelledError;
    const seen = seeOut(surface, t, requestId, r, (s, last) => {
      if (last && cancelledAnswer && s.end) void toldEnded(projectId, t, stmt, heldId, s.end, history);
    });
    // The end's changes are drawn together with anything still held.
    if (!S.has(surface) || S.state(surface).running !== requestId) return release();
    S.update(surface, { running: undefined, stopped: seen ? { requestId } : undefined });
    if (r.ok) {
      const o = r.value;
      S.update(surface, { outcome: o, boundary: o.more ?? undefined, status: "done" });
      if (o.more === null) S.update(surface, { rowTotal: o.rows });
      if (surface === CONSOLE) runLog = remember(runLog, { requestId, text: stmt.text, outcome: o });
      if (surface === "console-1") d.onTiming?.(stmt.span.start, o.elapsedMs, o.rows, writeCount(o));
      if (stmt.changesSchema) d.onSchemaChanged?.(t.sessionId);
      release();
      if (history) await record(projectId, t, stmt.text, o, null);
      if (typedEnd && endingId && (endsFrom === "open" || endsFrom === "failed")) {
        const st = await d.commands.txStatus({ sessionId: t.sessionId });
        // "commit and chain" ends the transaction as a commit does and opens the
        // next one at once: the state never reads idle, yet what ran before it
        // is committed (or, from a failed one, rolled back) and what runs after
        // it belongs to another transaction.
        const after = st.ok ? st.value.state : undefined;
        if (after === "idle" || ((chainsTx(stmt.text) || implicitEnd) && (after === "open" || after === "failed")))
          d.onTypedTxEnd?.(t.sessionId, endingId, typedEnd, endsFrom, after);
      } else if (heldId && preparesTx(stmt.text)) {
        // A prepared transaction is the server's to keep until a commit or
        // rollback names it: its statements were neither, and stay pending.
        // The window holds no transaction any more, and settles nothing.
        const st = await d.commands.txStatus({ sessionId: t.sessionId });
        if (st.ok && st.value?.state === "idle") d.onTxState?.(t.sessionId, "idle");
      } else if (!typedEnd && heldId && stmt.class !== "read") {
        // A statement that succeeded and left no transaction was committed
        // with everything before it: the server did it on its own.
        const st = await d.commands.txStatus({ sessionId: t.sessionId });
        if (st.ok && st.value?.state === "idle") d.onTxState?.(t.sessionId, "idle", "executed");
      }
      return;
    }
    const e = r.error;
    if (e instanceof CancelledError) {
      S.update(surface, { status: "cancelled" });
      release();
      if (d.txOf(t.sessionId).txId) {
        const st = await d.commands.txStatus({ sessionId: t.sessionId });
        if (st.ok && st.value.state === "idle") d.onTxState?.(t.sessionId, "idle", "rolledBack");
      }
      return;
    }
    if (surface === CONSOLE) runLog = remember(runLog, { requestId, text: stmt.text, error: e.message });
    // Nothing of it reached the server, so there is nothing of it to keep
    // in the history either.
    if (unsent(surface, e)) return release();
    let offset: number | undefined;
    if (e instanceof QueryError && typeof e.position === "number")
      offset = documentOffset(stmt.span.start, stmt.text, e.position);
    S.update(surface, { status: "failed", error: e.message, failure: failureFacts(e), errorOffset: offset });
    const commitFate = typedEnd === "commit" ? lostCommit(e) : undefined;
    if (commitFate) d.onCommitLost?.(t.sessionId, commitFate, e.message);
    else if (e instanceof ConnError && e.retriable) {
      d.onTxState?.(t.sessionId, "idle", "rolledBack");
      d.onLost?.(t.sessionId);
    } else if (heldId) {
      // A failure that leaves no transaction took all of it back: a commit
      // refused by a deferred constraint, a refused prepare, a MariaDB deadlock.
      const st = await d.commands.txStatus({ sessionId: t.sessionId });
      if (st.ok && st.value?.state === "idle") d.onTxState?.(t.sessionId, "idle", "rolledBack");
    }
    release();
    const code = e instanceof QueryError ? e.sqlstate : null;
    if (history && (code === "42P01" || code === "42703")) {
      const s = await d.commands.suggestObjectName({
        sessionId: t.sessionId,
        kind: code === "42P01" ? "relation" : "column",
        message: e.message,
      });
      if (s.ok && s.value && S.state(surface).sql === stmt.text) S.update(surface, { suggestion: s.value });
    }
    if (history) await record(projectId, t, stmt.text, undefined, code ?? "");
  }

  /**
   * Writes a statement that ended into the history. `told` is the
   * transaction state the program read once the statement ended, where it
   * said it (a stopped statement's end): it stands for the window's own.
   */
  async function record(
    projectId: string,
    t: Target,
    text: string,
    o: { rows: number | string; affected: string | null; elapsedMs: number } | undefined,
    errorCode: string | null,
    told?: string,
  ) {
    let c = d.txOf(t.sessionId);
    if (told !== undefined) c = { ...c, txState: told };
    // Where the program opens no transaction itself, the person's own
    // statement may have opened one (autocommit turned off), and a typed
    // `begin` (or a savepoint) opens one anywhere: only the server's answer
    // says so, and the last poll of the state may be a second old. Read at
    // once, this statement (and every one after it) waits for that
    // transaction's end in the history instead of standing as executed.
    if (told === undefined && !errorCode && (!t.transactions || mayOpenTx(text)) && c.txState === "idle") {
      const st = await d.commands.txStatus({ sessionId: t.sessionId });
      if (st.ok && (st.value.state === "open" || st.value.state === "failed")) {
        d.onTxState?.(t.sessionId, st.value.state);
        c = d.txOf(t.sessionId);
      }
    }
    const pending = !errorCode && (c.txState === "open" || c.txState === "failed");
    const outcome: HistoryOutcome = errorCode !== null ? "failed" : pending ? "pending" : "executed";
    const entry = {
      projectId,
      connectionId: t.connectionId,
      statement: text,
      outcome,
      txId: pending ? (c.txId ?? null) : null,
      rows: o ? String(o.rows) : null,
      affected: o?.affected ?? null,
      elapsedMs: o?.elapsedMs ?? 0,
      errorCode: errorCode ? errorCode : null,
      device: null,
      machine: null,
    };
    const r = await d.commands.rememberStatement({ entry });
    if (!r.ok) d.onRememberFailed?.(r.error.message);
    else if (r.value !== null) d.onRemembered?.(r.value);
  }

  /** Decides, asks, binds, then runs; answers whether the surface ended `done`. */
  async function one(surface: string, t: Target, stmt: CaretStatement | null): Promise<boolean> {
    const dec = decide(stmt, t, d.settings().confirmRuns);
    if (dec.do === "nothing") return (S.update(surface, { status: "nothing", error: undefined }), false);
    if (dec.do === "refuse")
      return (
        S.update(surface, { status: "refused", refusalKey: dec.key, refusalParams: dec.params, error: undefined }),
        false
      );
    if (dec.do === "confirm" && !(await d.ask.confirm(dec.q))) return false;
    let s = stmt as CaretStatement;
    // A run replaces the rows on screen, and edits not applied yet name those
    // rows: they would go without a word.
    if (
      S.holdsEdits(surface) &&
      !(await d.ask.confirm({ titleKey: "run.confirm.title", messageKey: "run.confirm.dropsEdits", preview: s.text }))
    )
      return false;
    // The kind's language decides what is a parameter: a Redis or MongoDB
    // command names none ("HGETALL user:1" asks nothing).
    const names = await d.commands.statementParameters({ sql: s.text, kind: t.kind });
    if (names.ok && names.value.length > 0) {
      const values = await d.ask.parameters({ statement: s.text, names: names.value });
      if (!values) return false;
      const bound = await d.commands.bindStatement({ kind: t.kind, sql: s.text, values });
      // Unbound, the statement would go with its placeholders where the
      // values given belong.
      if (!bound.ok) {
        if (!unsent(surface, bound.error)) fail(surface, bound.error);
        return false;
      }
      s = { ...s, text: bound.value };
    }
    await execute(surface, t, s);
    return S.state(surface).status === "done";
  }

  async function readPage(surface: string, n: number, byUser = true): Promise<void> {
    const st = S.state(surface);
    const t = targets.get(surface);
    if (!st.sql || !st.outcome || !t || st.running) return;
    const size = pageSize();
    const begun = await d.commands.beginQuery({ sessionId: t.sessionId });
    if (!begun.ok) return fail(surface, begun.error);
    const requestId = begun.value;
    S.update(surface, { running: requestId, stopped: undefined, status: "running", replaceOnChunk: true });
    const r = await d.commands.executeQuery({
      sessionId: t.sessionId,
      requestId,
      sql: st.sql,
      wanted: {
        offset: (Math.max(1, n) - 1) * size,
        filter: st.whereClause.trim() || null,
        sort: st.orderClause.trim() || null,
      },
      onChunk: chunks(surface, requestId),
    });
    const seen = seeOut(surface, t, requestId, r);
    if (!S.has(surface) || S.state(surface).running !== requestId) return;
    S.update(surface, { running: undefined, stopped: seen ? { requestId } : undefined });
    if (!r.ok) {
      S.update(surface, {
        replaceOnChunk: false,
        status: r.error instanceof CancelledError ? "cancelled" : "failed",
        error: r.error instanceof CancelledError ? undefined : r.error.message,
        failure: failureFacts(r.error),
      });
      return;
    }
    if (S.state(surface).replaceOnChunk) {
      S.buffer(surface).reset();
      S.update(surface, {
        replaceOnChunk: false,
        selectedCell: undefined,
        selectedRow: undefined,
        selection: undefined,
      });
    }
    const o = r.value;
    const known = o.more === null && !(o.rows === 0 && n > 1);
    S.update(surface, {
      outcome: o,
      boundary: o.more ?? undefined,
      page: n,
      status: "done",
      rowTotal: known ? (n - 1) * size + o.rows : S.state(surface).rowTotal,
    });
    if (byUser && o.rows === 0 && n > 1 && !S.state(surface).lastJumpCorrected) {
      S.update(surface, { lastJumpCorrected: true });
      await countRows(surface, false);
      const total = S.state(surface).rowTotal;
      await readPage(surface, total === undefined ? 1 : Math.max(1, Math.ceil(total / size)), false);
    }
  }

  async function countRows(surface: string, thenLast = true): Promise<void> {
    const st = S.state(surface);
    const t = targets.get(surface);
    if (!t || !st.sql) return;
    if (st.rowTotal === undefined) {
      if (!st.outcome?.countable) return;
      const begun = await d.commands.beginQuery({ sessionId: t.sessionId });
      if (!begun.ok) return fail(surface, begun.error);
      S.update(surface, { running: begun.value, stopped: undefined, status: "running" });
      const r = await d.commands.countRows({
        sessionId: t.sessionId,
        requestId: begun.value,
        sql: st.sql,
        filter: st.whereClause.trim() || null,
      });
      const seen = seeOut(surface, t, begun.value, r);
      if (S.state(surface).running !== begun.value) return;
      S.update(surface, {
        running: undefined,
        stopped: seen ? { requestId: begun.value } : undefined,
        status: r.ok ? "done" : r.error instanceof CancelledError ? "cancelled" : "failed",
        error: r.ok ? undefined : r.error.message,
        failure: r.ok ? undefined : failureFacts(r.error),
      });
      if (r.ok && typeof r.value === "string" && /^\d+$/.test(r.value) && Number.isSafeInteger(Number(r.value)))
        S.update(surface, { rowTotal: Number(r.value) });
    }
    const total = S.state(surface).rowTotal;
    if (thenLast && total !== undefined) await readPage(surface, Math.max(1, Math.ceil(total / pageSize())), false);
  }

  return {
    async runStatement(surface, target, stmt, failure) {
      // A notice of an earlier script run does not speak for this statement.
      // (Only when there is one: a redraw of the window now would hold up
      // the run's next call by as long as the window takes to draw.)
      if (S.state(surface).stopNotice) S.update(surface, { stopNotice: undefined });
      if (!stmt && failure) return unread(surface, failure);
      // With no document under the caret nothing is under it to run, in a
      // MongoDB console as in any other, whatever else the text holds.
      await one(surface, target, stmt);
    },
    async runAll(surface, target, sql) {
      const split = await d.commands.splitScript({ kind: target.kind, sql });
      if (!split.ok) return unread(surface, split.error);
      // Text after the documents would be left out without a word: nothing
      // of the script is sent.
      if (refusedAsNoDocument(surface, target, sql, split.value)) return;
      if (split.value.length === 0) return S.update(surface, { status: "nothing" });
      S.update(surface, { stopNotice: undefined });
      // A line of psql's own that the program does not carry out stops the
      // whole script before anything is sent: half a restore is worse than
      // none.
      for (const s of split.value) {
        const command = psqlCommand(target.kind, s.text);
        if (!command) continue;
        const line = sql.slice(0, s.span.start).split("\n").length;
        return S.update(surface, {
          status: "refused",
          refusalKey: "run.refused.psqlScript",
          refusalParams: { command, line },
          error: undefined,
        });
      }
      for (let i = 0; i < split.value.length; i++) {
        const ok = await one(surface, target, split.value[i]);
        if (!ok) {
          const st = S.state(surface);
          if (split.value.length >= 2 && st.error) S.update(surface, { stopNotice: { at: i + 1, reason: st.error } });
          return;
        }
      }
    },
    async openNodeByPath(surface, t, path) {
      const begun = await d.commands.beginQuery({ sessionId: t.sessionId });
      if (!begun.ok) return fail(surface, begun.error);
      const requestId = begun.value;
      targets.set(surface, t);
      classInFlight.set(surface, "read");
      armed.delete(surface);
      S.resetRows(surface);
      S.update(surface, {
        running: requestId,
        stopped: undefined,
        session: t.sessionId,
        source: sourceOf(t),
        columns: [],
        status: "running",
        sql: undefined,
        outcome: undefined,
        error: undefined,
        errorOffset: undefined,
        refusalKey: undefined,
        suggestion: undefined,
        stopNotice: undefined,
        whereClause: "",
        orderClause: "",
        page: 1,
        boundary: undefined,
        rowTotal: undefined,
        replaceOnChunk: false,
        lastJumpCorrected: false,
      });
      const r = await d.commands.executeNode({
        sessionId: t.sessionId,
        requestId,
        path,
        onChunk: chunks(surface, requestId),
      });
      const seen = seeOut(surface, t, requestId, r);
      if (!S.has(surface) || S.state(surface).running !== requestId) return;
      S.update(surface, { running: undefined, stopped: seen ? { requestId } : undefined });
      if (r.ok) S.update(surface, { outcome: r.value, boundary: r.value.more ?? undefined, status: "done" });
      else
        S.update(surface, {
          status: r.error instanceof CancelledError ? "cancelled" : "failed",
          error: r.error instanceof CancelledError ? undefined : r.error.message,
          failure: failureFacts(r.error),
        });
    },
    readPage,
    countRows: (s) => countRows(s, true),
    async applyClauses(surface, where, order) {
      const st = S.state(surface);
      if (!st.outcome?.filterable) return;
      S.update(surface, {
        whereClause: where,
        orderClause: st.outcome.sortable ? order : st.orderClause,
        rowTotal: undefined,
        lastJumpCorrected: false,
      });
      await readPage(surface, 1, false);
    },
    async cancel(surface) {
      const st = S.state(surface);
      const t = targets.get(surface);
      if (!st.running) return;
      const cls = classInFlight.get(surface);
      if (
        t?.cancelDiscardsTransaction &&
        d.txOf(t.sessionId).txState === "open" &&
        cls !== "read" &&
        !armed.has(surface)
      ) {
        armed.add(surface);
        S.update(surface, {});
        return;
      }
      armed.delete(surface);
      stoppedByPerson.add(st.running);
      S.update(surface, {});
      await d.commands.cancelQuery({ requestId: st.running });
    },
    armed: (surface) => armed.has(surface),
    log: () => runLog,
    forgetLog: () => void (runLog = []),
    guard,
  };
}

export type Line = { key: string; params?: Record<string, unknown>; count?: number | string; advice?: string };

/** What a statement's end that ran on past its stop means for what it did, by the transaction it left. */
const TOLD_TX: Record<string, string> = {
  idle: "run.told.committed",
  open: "run.told.open",
  failed: "run.told.txFailed",
};

/**
 * How a stopped statement that ran on ended on the server, as a line with
 * its advice: what it did and whether that is committed, the server's
 * words as they came, or that it did nothing. `rowsHeld` is what arrived
 * before the stop.
 */
export function toldLine(end: StatementEnd, rowsHeld: number): Line {
  switch (end.end) {
    case "finished": {
      const { rows, affected, transaction } = end.data;
      const advice = transaction ? TOLD_TX[transaction] : "run.told.stands";
      // A statement that gave no rows and whose server named no count (a block of statements) ran to its end, and no more is said.
      if (rows === "0" && affected === null) return { key: "run.told.ended", advice };
      return rows === "0" && affected !== null && /^\d+$/.test(affected)
        ? { key: "run.told.affected", count: affected, advice }
        : { key: "run.told.rows", count: rows, advice };
    }
    case "failed":
      return { key: "run.told.failed", params: { reason: toAppError(end.data.error).message } };
    case "cancelled":
      return {
        key: "run.told.cancelled",
        count: rowsHeld,
        advice: rowsHeld > 0 ? "run.status.cancelledAdvice" : "run.told.cancelledAdvice",
      };
    case "givenUp":
      return { key: "run.told.givenUp", advice: "run.told.givenUpAdvice" };
  }
}

/** The status line of a surface, as a catalogue key with its values. */
/** The rows a statement changed, when it read none and the server said how many it wrote. */
export function writeCount(o: QueryOutcome): number | undefined {
  if (o.rows !== 0 || o.affected === null || o.affected === undefined || !/^\d+$/.test(o.affected)) return undefined;
  return Number(o.affected);
}

export function statusLine(
  st: {
    status: string;
    outcome?: QueryOutcome;
    error?: string;
    refusalKey?: string;
    refusalParams?: Record<string, unknown>;
    page: number;
    stopped?: { end?: StatementEnd };
  },
  rowsHeld: number,
): Line {
  switch (st.status) {
    case "idle":
      return { key: "run.status.ready" };
    case "nothing":
      return { key: "run.status.nothing" };
    case "refused":
      return { key: st.refusalKey ?? "run.status.nothing", params: st.refusalParams };
    case "running":
      return { key: "run.status.running", count: rowsHeld };
    case "cancelled":
      // The server ran it on past the stop: what it did there is what is said.
      if (st.stopped?.end) return toldLine(st.stopped.end, rowsHeld);
      // Nothing on screen to read when nothing came back before the stop.
      return rowsHeld > 0
        ? { key: "run.status.cancelled", count: rowsHeld, advice: "run.status.cancelledAdvice" }
        : { key: "run.status.cancelled", count: rowsHeld };
    case "failed":
      return { key: "", params: { text: st.error ?? "" } };
  }
  const o = st.outcome;
  if (!o) return { key: "run.status.ready" };
  const paged = o.more !== null || st.page > 1;
  if (paged) {
    return o.limit === "bytes"
      ? { key: "run.status.pagedBytes", params: { ms: o.elapsedMs }, advice: "run.status.limitAdvice" }
      : { key: "run.status.paged", params: { ms: o.elapsedMs } };
  }
  // A read that cannot page on gives the same rows again when re-run: what
  // reads further is the setting that stopped it, named as Settings names it.
  if (o.limit === "rows")
    return {
      key: "run.status.rowLimit",
      count: o.rows,
      params: { ms: o.elapsedMs },
      advice: "run.status.rowLimitAdvice",
    };
  if (o.limit === "bytes")
    return {
      key: "run.status.byteLimit",
      count: o.rows,
      params: { ms: o.elapsedMs },
      advice: "run.status.limitAdvice",
    };
  if (o.affected !== null && o.affected !== undefined && o.rows === 0)
    return { key: "run.status.affected", count: Number(o.affected), params: { ms: o.elapsedMs, rows: o.affected } };
  return { key: "run.status.rows", count: o.rows, params: { ms: o.elapsedMs } };
}

/** The run footer's position text. */
export function pagePosition(page: number, size: number, rowsOnPage: number, total: number | undefined): Line {
  if (total !== undefined)
    return { key: "run.page.ofTotal", count: total, params: { page, pages: Math.max(1, Math.ceil(total / size)) } };
  if (rowsOnPage === 0 && page > 1) return { key: "run.page.empty", params: { page } };
  return { key: "run.page.atLeast", params: { page, rows: (page - 1) * size + rowsOnPage } };
}
