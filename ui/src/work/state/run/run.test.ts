import { describe, expect, it } from "vitest";
import type {
  CaretStatement,
  ConnectionConfig,
  DbKind,
  QueryOutcome,
  ResultChunk,
  SessionInfo,
  StatementClass,
  StatementEnd,
  StoppedStatement,
} from "../../../bindings/types";
import { answerCalls, CancelledError, QueryError, toAppError } from "../../../core/ipc";
import { catalogues } from "../../../core/i18n";
import { Surfaces } from "../results";
import { decide, makeRunEngine, notADocumentAt, pagePosition, statusLine, type Target, typedTxEnd } from "./run";
import { StoppedStatements } from "./stopped";
import { fakeProgram } from "../../testing";
import { chosenConnectionAtom, connectionsAtom, makePageStore, sessionsAtom } from "../../../core/state/store";
import { Work } from "..";

const mongoSession = {
  id: "s",
  connectionId: "c",
  connectionName: "Shop",
  commitMode: "auto",
  access: "readWrite",
  production: false,
  capabilities: { transactions: false, duties: [], cancelDiscardsTransaction: false, shapes: ["rows"] },
} as unknown as SessionInfo;

const stmt = (text: string, cls: CaretStatement["class"] = "read", start = 0): CaretStatement => ({
  text,
  class: cls,
  changesSchema: false,
  span: { start, end: start + text.length },
});
const target = (over: Partial<Target> = {}): Target => ({
  sessionId: "s",
  connectionId: "c",
  kind: "postgres",
  production: false,
  readOnly: false,
  commitMode: "auto",
  transactions: true,
  cancelDiscardsTransaction: false,
  duties: ["cancel"],
  ...over,
});
const outcome = (rows: number, more: QueryOutcome["more"] = null, over: Partial<QueryOutcome> = {}): QueryOutcome => ({
  requestId: "r",
  rows,
  affected: null,
  elapsedMs: 5,
  limit: null,
  more,
  filterable: true,
  sortable: true,
  countable: true,
  notices: [],
  ...over,
});

const chunk = (rid: string, seq: number, rows: string[][], columns = false): ResultChunk => ({
  shape: "rows",
  data: {
    requestId: rid,
    seq,
    columns: columns ? [{ name: "g", typeName: "int4", typeOid: 23, class: "number", origin: null }] : null,
    rows,
    truncated: [],
  },
});
const rows = (from: number, n: number) => Array.from({ length: n }, (_, i) => [String(from + i)]);

function engine(
  h: Record<string, (a: Record<string, unknown>) => unknown>,
  opts: {
    confirm?: boolean;
    values?: Array<[string, string]>;
    confirmRuns?: string;
    tx?: { txState: string; txId?: string | null };
    project?: () => string;
  } = {},
) {
  const p = fakeProgram(h);
  const surfaces = new Surfaces();
  const asked: unknown[] = [];
  const tx: Array<[string, string, string | undefined]> = [];
  const e = makeRunEngine({
    commands: p.commands,
    channel: p.channel as never,
    surfaces,
    settings: () => ({ fetchRowLimit: 500, confirmRuns: opts.confirmRuns ?? "onProduction" }),
    ask: {
      confirm: async (q) => (asked.push(q), opts.confirm ?? false),
      parameters: async (q) => (asked.push(q), opts.values),
    },
    projectId: opts.project ?? (() => "default"),
    txOf: () => ({ txState: "idle", ...opts.tx }),
    onTxState: (sid, state, settled) => tx.push([sid, state, settled]),
  });
  return { ...p, surfaces, e, asked, tx };
}

/** execute_query that streams `total` rows in 500-row pages from the offset. */
const series = (total: number) => (a: Record<string, unknown>) => {
  const wanted = a.wanted as { offset: number };
  const ch = a.onChunk as { cb: (m: ResultChunk) => void };
  const n = Math.max(0, Math.min(500, total - wanted.offset));
  if (n > 0) ch.cb(chunk(a.requestId as string, 0, rows(wanted.offset + 1, n), true));
  return outcome(n, wanted.offset + n < total ? "unordered" : null);
};

describe("deciding", () => {
  it.each([
    [null, {}, "onProduction", "nothing"],
    [stmt("delete from t", "unguardedWrite"), { readOnly: true }, "onProduction", "refuse"],
    [stmt("select 1"), { readOnly: true }, "onProduction", "run"],
    [stmt("insert into t values (1)", "write"), { production: true }, "onProduction", "run"],
    [stmt("delete from t", "unguardedWrite"), { production: true }, "onProduction", "confirm"],
    [stmt("drop table t", "destructive"), {}, "onProduction", "run"],
    [stmt("drop table t", "destructive"), {}, "always", "confirm"],
  ])("%j on %j with %s", (s, t, c, want) =>
    expect(decide(s as CaretStatement | null, { production: false, readOnly: false, ...t }, c).do).toBe(want),
  );
  it.each([
    ["postgres", "\\connect other", { do: "refuse", key: "run.refused.psqlCommand", params: { command: "\\connect" } }],
    ["cassandra", "\\x\\y", { do: "refuse", key: "run.refused.psqlCommand", params: { command: "\\x" } }],
    ["mysql", "\\W", { do: "refuse", key: "run.refused.readOnly" }],
    ["postgres", "select '\\x'", { do: "confirm" }],
  ] as const)("a line of psql's own on %s: %s", (kind, text, want) =>
    expect(
      decide(stmt(text, "unknown"), { production: true, readOnly: kind === "mysql", kind }, "always"),
    ).toMatchObject(want),
  );
  it("titles and previews the question", () => {
    const d = decide(
      stmt("delete   from\n t", "unguardedWrite"),
      { production: true, readOnly: false },
      "onProduction",
    );
    expect(d).toEqual({
      do: "confirm",
      q: { titleKey: "run.confirm.production", messageKey: "run.confirm.unguarded", preview: "delete from t" },
    });
  });
});

describe("running", () => {
  it("acknowledges every chunk, pages by the fetch size and counts", async () => {
    const x = engine({ execute_query: series(1200), count_rows: () => "1200" });
    await x.e.runStatement("console-1", target(), stmt("select * from generate_series(1, 1200) g"));
    const st = () => x.surfaces.state("console-1");
    expect(st().status).toBe("done");
    expect(x.surfaces.buffer("console-1").rowCount()).toBe(500);
    expect(x.calls.filter((c) => c[0] === "ack_chunk")).toEqual([["ack_chunk", { requestId: "r1", seq: 0 }]]);
    expect(pagePosition(st().page, 500, 500, st().rowTotal)).toEqual({
      key: "run.page.atLeast",
      params: { page: 1, rows: 500 },
    });
    await x.e.readPage("console-1", 2);
    expect(x.surfaces.buffer("console-1").rowAt(0)).toEqual(["501"]);
    expect(
      x.calls.find((c) => c[0] === "execute_query" && (c[1].wanted as { offset: number }).offset === 500),
    ).toBeTruthy();
    await x.e.countRows("console-1");
    expect(st().rowTotal).toBe(1200);
    expect(st().page).toBe(3);
    expect(x.surfaces.buffer("console-1").rowCount()).toBe(200);
    expect(pagePosition(3, 500, 200, 1200)).toEqual({
      key: "run.page.ofTotal",
      count: 1200,
      params: { page: 3, pages: 3 },
    });
    const entry = x.calls.find((c) => c[0] === "remember_statement")![1].entry;
    expect(entry).toMatchObject({
      projectId: "default",
      connectionId: "c",
      outcome: "executed",
      rows: "500",
      errorCode: null,
    });
  });
  it("files a statement under the project it was run in, when another project opens before its answer", async () => {
    const missing = Object.assign(new QueryError('relation "ordrs" does not exist'), { sqlstate: "42P01" });
    for (const fails of [false, true]) {
      let project = "default";
      let answer!: () => void;
      const answered = new Promise<void>((ok) => (answer = ok));
      const x = engine(
        {
          execute_query: async () => {
            await answered;
            if (fails) throw missing;
            return outcome(1);
          },
        },
        { project: () => project },
      );
      const run = x.e.runStatement("console-1", target(), stmt("select * from ordrs"));
      await new Promise((ok) => setTimeout(ok, 0));
      expect(x.calls.some(([c]) => c === "execute_query")).toBe(true);
      project = "p2";
      answer();
      await run;
      const entry = x.calls.find((c) => c[0] === "remember_statement")![1].entry;
      expect(entry).toMatchObject({ projectId: "default", outcome: fails ? "failed" : "executed" });
    }
  });
  it("asks before a run replaces rows holding edits not applied yet, and keeps them when told", async () => {
    for (const go of [false, true]) {
      const x = engine({ execute_query: series(3) }, { confirm: go });
      await x.e.runStatement("console-1", target(), stmt("select g"));
      x.surfaces.pending("console-1").set({ row: 0, column: 0, value: "9", old: "0" });
      const begun = x.calls.filter(([c]) => c === "begin_query").length;
      await x.e.runStatement("console-1", target(), stmt("select h"));
      expect(x.asked).toEqual([
        { titleKey: "run.confirm.title", messageKey: "run.confirm.dropsEdits", preview: "select h" },
      ]);
      expect(x.calls.filter(([c]) => c === "begin_query").length).toBe(go ? begun + 1 : begun);
      expect(x.surfaces.pending("console-1").count()).toBe(go ? 0 : 1);
    }
  });
  it("walks past three full pages, counts and reads the last page again", async () => {
    const x = engine({
      execute_query: (a) => {
        const r = series(1500)(a);
        return (a.wanted as { offset: number }).offset === 1000 ? { ...r, more: "unordered" } : r;
      },
      count_rows: () => "1500",
    });
    await x.e.runStatement("console-1", target(), stmt("select g"));
    await x.e.readPage("console-1", 3);
    await x.e.readPage("console-1", 4);
    const st = x.surfaces.state("console-1");
    expect(st.rowTotal).toBe(1500);
    expect(st.page).toBe(3);
    expect(x.surfaces.buffer("console-1").rowCount()).toBe(500);
  });
  it("acknowledges and drops a chunk that arrives after another run began", async () => {
    let late: (() => void) | undefined;
    const x = engine({
      execute_query: (a) => {
        const ch = a.onChunk as { cb: (m: ResultChunk) => void };
        if (a.requestId === "r1") late = () => ch.cb(chunk("r1", 0, rows(1, 3), true));
        return outcome(0);
      },
    });
    await x.e.runStatement("console-1", target(), stmt("select 1"));
    await x.e.runStatement("console-1", target(), stmt("select 2"));
    late!();
    expect(x.calls.filter((c) => c[0] === "ack_chunk")).toHaveLength(1);
    expect(x.surfaces.buffer("console-1").rowCount()).toBe(0);
  });
  it("sends no acknowledgement of its own on a channel that acknowledges its chunks as they arrive", async () => {
    const p = fakeProgram({ execute_query: series(700) });
    const surfaces = new Surfaces();
    const e = makeRunEngine({
      commands: p.commands,
      channel: ((cb: (m: ResultChunk) => void) => ({ cb, acknowledgesOnArrival: true })) as never,
      surfaces,
      settings: () => ({ fetchRowLimit: 500, confirmRuns: "never" }),
      ask: { confirm: async () => true, parameters: async () => [] },
      projectId: () => "default",
      txOf: () => ({ txState: "idle" }),
    });
    await e.runStatement("console-1", target(), stmt("select 1"));
    expect(surfaces.buffer("console-1").rowCount()).toBe(500);
    expect(p.calls.filter((c) => c[0] === "ack_chunk")).toEqual([]);
  });
  it("asks before an unguarded write on production and sends nothing when refused", async () => {
    const x = engine({}, { confirm: false });
    await x.e.runStatement("console-1", target({ production: true }), stmt("delete from t", "unguardedWrite"));
    expect(x.asked).toHaveLength(1);
    expect(x.calls.map((c) => c[0])).toEqual([]);
  });
  it("refuses a write on a read-only connection without sending it", async () => {
    const x = engine({});
    await x.e.runStatement("console-1", target({ readOnly: true }), stmt("delete from t", "unguardedWrite"));
    expect(x.surfaces.state("console-1")).toMatchObject({ status: "refused", refusalKey: "run.refused.readOnly" });
    expect(statusLine(x.surfaces.state("console-1"), 0).key).toBe("run.refused.readOnly");
    expect(x.calls).toEqual([]);
  });
  it("binds parameters before running", async () => {
    const x = engine(
      {
        statement_parameters: () => ["id"],
        bind_statement: (a) => String(a.sql).replace(":id", "'7'"),
        execute_query: () => outcome(0),
      },
      { values: [["id", "7"]] },
    );
    await x.e.runStatement("console-1", target(), stmt("select :id"));
    expect(x.calls.find((c) => c[0] === "execute_query")![1].sql).toBe("select '7'");
    expect(x.calls.find((c) => c[0] === "statement_parameters")![1]).toEqual({
      sql: "select :id",
      kind: target().kind,
    });
  });
  it("opens a transaction first for a write in manual commit, never for a read", async () => {
    const x = engine({
      tx_status: () => ({ state: "idle", ageMs: null }),
      run_transaction: () => ({ before: "idle", after: { state: "open", ageMs: "0" } }),
      execute_query: () => outcome(0),
    });
    await x.e.runStatement("console-1", target({ commitMode: "manual" }), stmt("select 1"));
    expect(x.calls.some((c) => c[0] === "run_transaction")).toBe(false);
    await x.e.runStatement("console-1", target({ commitMode: "manual" }), stmt("update t set a = 1 where b", "write"));
    expect(x.calls.find((c) => c[0] === "run_transaction")![1]).toEqual({ sessionId: "s", command: "begin" });
    const y = engine({});
    await y.e.runStatement(
      "console-1",
      target({ commitMode: "manual", transactions: false }),
      stmt("update t set a = 1 where b", "write"),
    );
    expect(y.surfaces.state("console-1").refusalKey).toBe("run.refused.noTransactions");
  });
  it.each([
    [
      "an idle session opens a transaction first",
      { state: "idle", ageMs: null },
      ["tx_status", "run_transaction", "begin_query", "execute_query"],
      "done",
    ],
    [
      "an open transaction goes on",
      { state: "open", ageMs: "5" },
      ["tx_status", "begin_query", "execute_query"],
      "done",
    ],
    [
      "a failed transaction goes on",
      { state: "failed", ageMs: null },
      ["tx_status", "begin_query", "execute_query"],
      "done",
    ],
    ["an unknown state is refused", { state: "unknown", ageMs: null }, ["tx_status"], "refused"],
    ["an unreadable state fails the run", new Error("lost"), ["tx_status"], "failed"],
  ])("manual commit: %s", async (_, status, sent, want) => {
    const x = engine({
      tx_status: () => {
        if (status instanceof Error) throw status;
        return status;
      },
      run_transaction: () => ({ before: "idle", after: { state: "open", ageMs: "0" } }),
      execute_query: () => outcome(0, null, { affected: "1" }),
    });
    await x.e.runStatement("console-1", target({ commitMode: "manual" }), stmt("update t set a = 1 where b", "write"));
    expect(x.calls.map((c) => c[0]).filter((c) => c !== "statement_parameters" && c !== "remember_statement")).toEqual(
      sent,
    );
    expect(x.surfaces.state("console-1").status).toBe(want);
    if (sent.includes("run_transaction")) expect(x.tx).toEqual([["s", "open", undefined]]);
    if (want === "refused") expect(x.surfaces.state("console-1").refusalKey).toBe("run.refused.txUnknown");
  });
  it("arms the cancel of a write that would discard the open transaction, then cancels on the second press", async () => {
    let finish: () => void = () => {};
    const x = engine(
      { execute_query: () => new Promise((ok) => (finish = () => ok(outcome(0, null, { affected: "1" })))) },
      { tx: { txState: "open", txId: "t1" } },
    );
    const run = x.e.runStatement(
      "console-1",
      target({ cancelDiscardsTransaction: true }),
      stmt("update t set a = 1 where b", "write"),
    );
    await new Promise((ok) => setTimeout(ok, 0));
    await x.e.cancel("console-1");
    expect(x.e.armed("console-1")).toBe(true);
    expect(x.calls.some((c) => c[0] === "cancel_query")).toBe(false);
    await x.e.cancel("console-1");
    expect(x.e.armed("console-1")).toBe(false);
    expect(x.calls.find((c) => c[0] === "cancel_query")![1]).toEqual({ requestId: "r1" });
    finish();
    await run;
  });
  it("cancels a read at once even when a cancel discards the transaction", async () => {
    let finish: () => void = () => {};
    const x = engine(
      { execute_query: () => new Promise((ok) => (finish = () => ok(outcome(0)))) },
      { tx: { txState: "open", txId: "t1" } },
    );
    const run = x.e.runStatement("console-1", target({ cancelDiscardsTransaction: true }), stmt("select pg_sleep(30)"));
    await new Promise((ok) => setTimeout(ok, 0));
    await x.e.cancel("console-1");
    expect(x.calls.some((c) => c[0] === "cancel_query")).toBe(true);
    finish();
    await run;
  });
  it("settles the chosen session's transaction as rolled back when a cancel left it idle", async () => {
    const x = engine(
      {
        execute_query: () => {
          throw new CancelledError("cancelled");
        },
        tx_status: () => ({ state: "idle", ageMs: null }),
      },
      { tx: { txState: "open", txId: "t1" } },
    );
    await x.e.runStatement("console-1", target(), stmt("select pg_sleep(30)"));
    expect(x.tx).toEqual([["s", "idle", "rolledBack"]]);
  });
  it("keeps the console's output log for console runs only", async () => {
    const x = engine({ execute_query: () => outcome(1) });
    await x.e.runStatement("console-1", target(), stmt("select 1"));
    await x.e.runStatement("table:public.orders", target(), stmt("select * from public.orders"));
    expect(x.e.log().map((e) => [e.text, e.live])).toEqual([["select 1", true]]);
  });
  it("leaves the previous page on screen when the next read fails before any chunk", async () => {
    let fail = false;
    const x = engine({
      execute_query: (a) => {
        if (fail) throw new QueryError("gone");
        return series(1200)(a);
      },
    });
    await x.e.runStatement("console-1", target(), stmt("select g"));
    fail = true;
    await x.e.readPage("console-1", 2);
    expect(x.surfaces.state("console-1")).toMatchObject({ status: "failed", page: 1 });
    expect(x.surfaces.buffer("console-1").rowAt(0)).toEqual(["1"]);
  });
  it("reports a failure with its offset and a suggestion, and records its code", async () => {
    const err = Object.assign(new QueryError('relation "ordrs" does not exist'), { sqlstate: "42P01", position: 15 });
    const x = engine({
      execute_query: () => {
        throw err;
      },
      suggest_object_name: () => "orders",
    });
    await x.e.runStatement("console-1", target(), stmt("select * from ordrs", "read", 10));
    expect(x.surfaces.state("console-1")).toMatchObject({
      status: "failed",
      error: 'relation "ordrs" does not exist',
      errorOffset: 24,
      suggestion: "orders",
    });
    expect(x.calls.find((c) => c[0] === "remember_statement")![1].entry).toMatchObject({
      outcome: "failed",
      errorCode: "42P01",
    });
  });
  it("marks a cancelled run and keeps what arrived", async () => {
    const x = engine({
      execute_query: (a) => {
        (a.onChunk as { cb: (m: ResultChunk) => void }).cb(chunk(a.requestId as string, 0, rows(1, 2), true));
        throw new CancelledError("cancelled");
      },
    });
    await x.e.runStatement("console-1", target(), stmt("select pg_sleep(30)"));
    expect(x.surfaces.state("console-1").status).toBe("cancelled");
    expect(statusLine(x.surfaces.state("console-1"), 2)).toMatchObject({
      key: "run.status.cancelled",
      count: 2,
      advice: "run.status.cancelledAdvice",
    });
    // With nothing held there is nothing on screen the advice could point at.
    expect(statusLine(x.surfaces.state("console-1"), 0).advice).toBeUndefined();
  });
  it("runs everything and stops at the failing statement with its number", async () => {
    const x = engine({
      split_script: () => [
        stmt("insert into t values (1)", "write"),
        stmt("select 1/0"),
        stmt("insert into t values (2)", "write"),
      ],
      execute_query: (a) => {
        if (a.sql === "select 1/0") throw new QueryError("division by zero");
        return outcome(0, null, { affected: "1" });
      },
    });
    await x.e.runAll("console-1", target(), "…");
    expect(x.calls.filter((c) => c[0] === "execute_query").map((c) => c[1].sql)).toEqual([
      "insert into t values (1)",
      "select 1/0",
    ]);
    expect(x.surfaces.state("console-1").stopNotice).toEqual({ at: 2, reason: "division by zero" });
  });
  it("runs everything and times each console statement with the rows it read, or a write with the rows it changed", async () => {
    const p = fakeProgram({
      split_script: () => [
        stmt("insert into t values (1),(2),(3)", "write"),
        stmt("select * from t"),
        stmt("update t set a = 1 where false", "write"),
      ],
      execute_query: (a) =>
        a.sql === "select * from t"
          ? outcome(3)
          : outcome(0, null, { affected: String(a.sql).startsWith("insert") ? "3" : "0" }),
    });
    const timed: unknown[][] = [];
    const e = makeRunEngine({
      commands: p.commands,
      channel: p.channel as never,
      surfaces: new Surfaces(),
      settings: () => ({ fetchRowLimit: 500, confirmRuns: "never" }),
      ask: { confirm: async () => true, parameters: async () => undefined },
      projectId: () => "default",
      txOf: () => ({ txState: "idle" }),
      onTiming: (...a) => void timed.push(a),
    });
    await e.runAll("console-1", target(), "…");
    expect(timed).toEqual([
      [0, 5, 0, 3],
      [0, 5, 3, undefined],
      [0, 5, 0, 0],
    ]);
  });
  it("a script with a line of psql's own sends nothing and names the line", async () => {
    const sql = "\\restrict k\nselect 1;\n\n  \\connect other\nselect 2;";
    const x = engine({
      split_script: () => [
        stmt("select 1", "read", 12),
        stmt("\\connect other", "unknown", 25),
        stmt("select 2", "read", 41),
      ],
      execute_query: () => outcome(1),
    });
    await x.e.runAll("console-1", target(), sql);
    expect(x.calls.filter((c) => c[0] !== "split_script")).toEqual([]);
    const st = x.surfaces.state("console-1");
    expect(st).toMatchObject({
      status: "refused",
      refusalKey: "run.refused.psqlScript",
      refusalParams: { command: "\\connect", line: 4 },
    });
    expect(statusLine(st, 0)).toEqual({ key: "run.refused.psqlScript", params: { command: "\\connect", line: 4 } });
    // Another kind's pieces go as they are.
    const y = engine({ split_script: () => [stmt("\\W", "unknown")], execute_query: () => outcome(0) });
    await y.e.runAll("console-1", target({ kind: "mysql" }), "\\W");
    expect(y.calls.filter((c) => c[0] === "execute_query").map((c) => c[1].sql)).toEqual(["\\W"]);
  });
  // The console's text, the documents the splitter found in it, and where it
  // stops being documents: the line, and the column in bytes of that line.
  it.each([
    ["shell syntax", "db.orders.find({})", [], { line: 1, column: 1 }],
    ["after blank lines", "\n\n  db.orders.find({})", [], { line: 3, column: 3 }],
    ["after a document", '{"ping": 1}\n  db.x.find()', [stmt('{"ping": 1}')], { line: 2, column: 3 }],
    [
      "after two documents on a line",
      '{"a": 1} {"b": 2}, x',
      [stmt('{"a": 1}'), stmt('{"b": 2}', "read", 9)],
      { line: 1, column: 18 },
    ],
    ["bytes before it on its line", '{"s": "é"} x', [stmt('{"s": "é"}')], { line: 1, column: 13 }],
    ["a document never closed", '{"find": "orders"', [], { line: 1, column: 1 }],
    ["an array", '[{"find": "orders"}]', [], { line: 1, column: 1 }],
    ["documents and blanks", '{"ping": 1}\n\n', [stmt('{"ping": 1}')], undefined],
    ["nothing", "  \n", [], undefined],
  ] as const)("where a MongoDB console's text is no document: %s", (_, text, docs, want) =>
    expect(notADocumentAt(text, [...docs])).toEqual(want),
  );
  it("a MongoDB console's single run with no document under the caret has nothing to run, and sends nothing", async () => {
    const sent: string[] = [];
    answerCalls(async (cmd) => {
      sent.push(cmd);
      return cmd === "split_script" ? [] : null;
    });
    const store = makePageStore();
    store.set(connectionsAtom, [{ id: "c", name: "Shop", kind: "mongo" } as unknown as ConnectionConfig]);
    store.set(sessionsAtom, [mongoSession]);
    store.set(chosenConnectionAtom, "c");
    const w = new Work(store);
    for (const text of ["db.orders.find({})", '{"ping": 1}\ndb.orders.find({})', " \n"]) {
      sent.length = 0;
      w.console.setText(text, text.length);
      await w.runStatement();
      w.console.stopReading();
      expect(
        sent.filter((c) => c !== "mark_unsaved"),
        text,
      ).toEqual(["statement_at"]);
      const st = w.surfaces.state("console-1");
      expect(st.status, text).toBe("nothing");
      expect(statusLine(st, 0), text).toEqual({ key: "run.status.nothing" });
    }
  });
  it("Run everything on a MongoDB text that goes on past its documents says it takes one, and sends nothing", async () => {
    const y = engine({ split_script: () => [stmt('{"ping": 1}')], execute_query: () => outcome(1) });
    await y.e.runAll("console-1", target({ kind: "mongo" }), '{"ping": 1}\ndb.orders.find({})');
    expect(y.calls.map((c) => c[0])).toEqual(["split_script"]);
    const st = y.surfaces.state("console-1");
    expect(st).toMatchObject({ status: "refused", refusalKey: "run.refused.notADocument" });
    expect(statusLine(st, 0)).toEqual({ key: "run.refused.notADocument", params: { line: 2, column: 1 } });
    // Shell syntax alone is no document either.
    const z = engine({ split_script: () => [] });
    await z.e.runAll("console-1", target({ kind: "mongo" }), "db.orders.find({})");
    expect(z.surfaces.state("console-1")).toMatchObject({ status: "refused", refusalParams: { line: 1, column: 1 } });
  });
  it("a console text too large to send says so for a single run and for everything, and sends nothing", async () => {
    const large = toAppError({
      kind: "Refused",
      data: {
        message:
          "this request is 17.0 MiB, larger than the 16 MiB the program reads in one request, so none of it was carried out",
      },
    });
    const refused = {
      status: "refused",
      refusalKey: "run.refused.tooLarge",
      refusalParams: { size: "17.0", limit: "16" },
    };
    const x = engine({
      split_script: () => {
        throw large;
      },
    });
    await x.e.runStatement("console-1", target(), null, large);
    expect(x.surfaces.state("console-1")).toMatchObject(refused);
    expect(statusLine(x.surfaces.state("console-1"), 0)).toEqual({
      key: "run.refused.tooLarge",
      params: { size: "17.0", limit: "16" },
    });
    await x.e.runAll("console-1", target(), "select 1;");
    expect(x.surfaces.state("console-1")).toMatchObject(refused);
    expect(x.calls.map((c) => c[0])).toEqual(["split_script"]);
    // A window reading a paired machine names that machine's limit.
    const forMachine = toAppError({
      kind: "Refused",
      data: {
        message:
          "this request is 257 KiB, larger than the 256 KiB the other machine reads in one request, so none of it was sent",
      },
    });
    const z = engine({});
    await z.e.runStatement("console-1", target(), null, forMachine);
    expect(statusLine(z.surfaces.state("console-1"), 0)).toEqual({
      key: "run.refused.tooLargeForMachine",
      params: { size: "257", limit: "256" },
    });
    // Any other failure to read the statement is said in its own words.
    const y = engine({});
    await y.e.runStatement("console-1", target(), null, toAppError(new Error("the socket went")));
    expect(y.surfaces.state("console-1")).toMatchObject({ status: "failed", error: "the socket went" });
  });

  it("a statement too large to send, as it stands or bound, is refused as unsent and leaves the history alone", async () => {
    const tooLarge = (message: string) => () => {
      throw toAppError({ kind: "Refused", data: { message } });
    };
    const program =
      "this request is 17.0 MiB, larger than the 16 MiB the program reads in one request, so none of it was carried out";
    const machine =
      "this request is 294 KiB, larger than the 256 KiB the other machine reads in one request, so none of it was sent";
    const cases: Array<{ h: Record<string, () => unknown>; key: string; params: Record<string, string> }> = [
      {
        h: { execute_query: tooLarge(program) },
        key: "run.refused.statementTooLarge",
        params: { size: "17.0", limit: "16" },
      },
      {
        h: { execute_query: tooLarge(machine) },
        key: "run.refused.statementTooLargeForMachine",
        params: { size: "294", limit: "256" },
      },
      // A value too large to bind is not sent with its placeholder unbound.
      {
        h: { statement_parameters: () => ["v"], bind_statement: tooLarge(program) },
        key: "run.refused.statementTooLarge",
        params: { size: "17.0", limit: "16" },
      },
    ];
    for (const c of cases) {
      const x = engine(c.h, { values: [["v", "x"]] });
      await x.e.runStatement("console-1", target(), stmt("select :v"));
      expect(x.surfaces.state("console-1")).toMatchObject({ status: "refused", refusalKey: c.key });
      expect(statusLine(x.surfaces.state("console-1"), 0)).toEqual({ key: c.key, params: c.params });
      expect(x.calls.map((k) => k[0]).filter((k) => k === "execute_query" || k === "remember_statement")).toEqual(
        "bind_statement" in c.h ? [] : ["execute_query"],
      );
    }
    // In a script the run stops there, saying why.
    const y = engine({
      split_script: () => [stmt("select 1"), stmt("select 2")],
      execute_query: (a) => (a.sql === "select 2" ? tooLarge(program)() : outcome(0)),
    });
    await y.e.runAll("console-1", target(), "select 1; select 2");
    expect(y.surfaces.state("console-1").stopNotice).toEqual({ at: 2, reason: program });
    // Any other failure to bind is said, and nothing is sent.
    const z = engine(
      {
        statement_parameters: () => ["v"],
        bind_statement: () => {
          throw toAppError({ kind: "Refused", data: { message: "a value for :v is missing" } });
        },
      },
      { values: [["v", "x"]] },
    );
    await z.e.runStatement("console-1", target(), stmt("select :v"));
    expect(z.surfaces.state("console-1")).toMatchObject({ status: "failed", error: "a value for :v is missing" });
    expect(z.calls.some((k) => k[0] === "execute_query")).toBe(false);
  });
  it("a script's stop notice goes with the next single run", async () => {
    const x = engine({
      split_script: () => [stmt("select 1"), stmt("select 1/0")],
      execute_query: (a) => {
        if (a.sql === "select 1/0") throw new QueryError("division by zero");
        return outcome(1);
      },
    });
    await x.e.runAll("console-1", target(), "…");
    expect(x.surfaces.state("console-1").stopNotice?.at).toBe(2);
    await x.e.runStatement("console-1", target(), stmt("select 1"));
    expect(x.surfaces.state("console-1").stopNotice).toBeUndefined();
  });
  it.each([
    ["binding goes on with the rest", [["id", "7"]] as Array<[string, string]>, ["select 1", "select 7"], "done"],
    ["declining drops the rest", undefined, ["select 1"], "done"],
  ])("parameters pause a script: %s", async (_, values, sent, status) => {
    const x = engine(
      {
        split_script: () => [stmt("select 1"), stmt("select :id"), stmt("select 3")],
        statement_parameters: (a) => (String(a.sql).includes(":id") ? ["id"] : []),
        bind_statement: (a) => String(a.sql).replace(":id", (a.values as Array<[string, string]>)[0][1]),
        execute_query: () => outcome(1),
      },
      { values },
    );
    await x.e.runAll("console-1", target(), "…");
    expect(x.calls.filter((c) => c[0] === "execute_query").map((c) => c[1].sql)).toEqual(
      values ? [...sent, "select 3"] : sent,
    );
    expect(x.surfaces.state("console-1").status).toBe(status);
    expect(x.surfaces.state("console-1").stopNotice).toBeUndefined();
  });
  it("opening a node's rows forgets the clauses and the count of the reading before", async () => {
    const x = engine({ execute_query: series(1200), execute_node: () => outcome(3) });
    await x.e.runStatement("t", target(), stmt("select * from generate_series(1, 1200)"));
    await x.e.applyClauses("t", "g > 1", "g");
    await x.e.countRows("t");
    await x.e.openNodeByPath("t", target(), ["k"]);
    expect(x.surfaces.state("t")).toMatchObject({
      whereClause: "",
      orderClause: "",
      rowTotal: undefined,
      sql: undefined,
      page: 1,
      status: "done",
    });
  });
  it("words the status line", () => {
    const base = { page: 1, status: "done" };
    expect(statusLine({ ...base, outcome: outcome(3) }, 3)).toMatchObject({ key: "run.status.rows", count: 3 });
    expect(statusLine({ ...base, outcome: outcome(0, null, { affected: "4" }) }, 0)).toMatchObject({
      key: "run.status.affected",
      count: 4,
    });
    expect(statusLine({ ...base, outcome: outcome(500, "unordered") }, 500)).toMatchObject({ key: "run.status.paged" });
    // A read stopped by a limit names the setting that stopped it: a re-run alone gives the same rows.
    expect(statusLine({ ...base, outcome: outcome(500, null, { limit: "rows" }) }, 500)).toMatchObject({
      key: "run.status.rowLimit",
      advice: "run.status.rowLimitAdvice",
    });
    expect(statusLine({ ...base, outcome: outcome(500, null, { limit: "bytes" }) }, 500)).toMatchObject({
      key: "run.status.byteLimit",
      advice: "run.status.limitAdvice",
    });
    expect(statusLine({ page: 1, status: "running" }, 1)).toMatchObject({ key: "run.status.running", count: 1 });
  });
});

describe("the window's draws as a run starts", () => {
  // What the surface held when the engine let the window draw: the start's
  // changes go out with the first rows, or with the end of a run that has none.
  it.each([
    ["rows", () => series(700), { status: "running", rows: 500, columns: 1 }],
    ["no rows", () => () => outcome(0), { status: "done", rows: 0, columns: 0 }],
    [
      "a failure",
      () => () => {
        throw new QueryError("gone");
      },
      { status: "failed", rows: 0, columns: 0 },
    ],
    [
      "a cancel",
      () => () => {
        throw new CancelledError("cancelled");
      },
      { status: "cancelled", rows: 0, columns: 0 },
    ],
  ] as const)("with %s the draws held are released once, as the window is to show it", async (_, run, want) => {
    const p = fakeProgram({ execute_query: run() as never });
    const surfaces = new Surfaces();
    const seen: Array<{ status: string; rows: number; columns: number }> = [];
    let held = 0;
    const e = makeRunEngine({
      commands: p.commands,
      channel: p.channel as never,
      surfaces,
      settings: () => ({ fetchRowLimit: 500, confirmRuns: "never" }),
      ask: { confirm: async () => true, parameters: async () => [] },
      projectId: () => "default",
      txOf: () => ({ txState: "idle" }),
      holdDraws: () => {
        held++;
        return () => {
          const st = surfaces.state("console-1");
          seen.push({
            status: st.status,
            rows: surfaces.buffer("console-1").rowCount(),
            columns: st.columns.length,
          });
        };
      },
    });
    await e.runStatement("console-1", target(), stmt("select 1"));
    expect(held).toBe(1);
    expect(seen[0]).toEqual(want);
  });
});

describe("a transaction the person's own statement opened", () => {
  // The session's transaction as the window keeps it, moved by what the run reports.
  function live(status: string) {
    let known = { txState: "idle", txId: null as string | null };
    const p = fakeProgram({
      execute_query: () => outcome(0, null, { affected: "1" }),
      tx_status: () => ({ state: status, ageMs: null }),
      remember_statement: () => 1,
    });
    const e = makeRunEngine({
      commands: p.commands,
      channel: p.channel as never,
      surfaces: new Surfaces(),
      settings: () => ({ fetchRowLimit: 500, confirmRuns: "never" }),
      ask: { confirm: async () => true, parameters: async () => undefined },
      projectId: () => "default",
      txOf: () => known,
      onTxState: (_sid, state) => (known = { txState: state, txId: state === "idle" ? null : "tx-1" }),
    });
    return { e, p, entry: () => p.calls.find((c) => c[0] === "remember_statement")![1].entry };
  }
  it.each([
    ["opened by it (autocommit off)", "open", "pending", "tx-1"],
    ["none opened", "idle", "executed", null],
  ])(
    "on a kind the program opens no transaction on, a statement with %s is remembered as such",
    async (_, status, want, txId) => {
      const x = live(status);
      await x.e.runStatement(
        "console-1",
        target({ kind: "mysql", transactions: false }),
        stmt("update t set v = 1", "write"),
      );
      expect(x.entry()).toMatchObject({ outcome: want, txId });
    },
  );
  it("a kind whose transactions the program opens is not asked after each statement", async () => {
    const x = live("open");
    await x.e.runStatement("console-1", target(), stmt("update t set v = 1", "write"));
    expect(x.p.calls.map((c) => c[0])).not.toContain("tx_status");
    expect(x.entry()).toMatchObject({ outcome: "executed" });
  });
  // Before the window's next poll has seen the transaction a typed begin
  // opened, the statements in it are still pending, never executed.
  it.each(["begin", "BEGIN ISOLATION LEVEL SERIALIZABLE", "  start transaction read write"])(
    "a typed %s asks at once, and the statements after it wait in the history",
    async (begin) => {
      const x = live("open");
      await x.e.runStatement("console-1", target(), stmt(begin, "write"));
      await x.e.runStatement("console-1", target(), stmt("insert into t values (1)", "write"));
      const entries = x.p.calls.filter((c) => c[0] === "remember_statement").map((c) => c[1].entry);
      expect(entries).toMatchObject([
        { statement: begin, outcome: "pending", txId: "tx-1" },
        { statement: "insert into t values (1)", outcome: "pending", txId: "tx-1" },
      ]);
      // Once after the begin; the insert asks only after it ran, whether it left the transaction open.
      expect(x.p.calls.filter((c) => c[0] === "tx_status")).toHaveLength(2);
    },
  );
});

describe("a transaction the server ended on its own", () => {
  // A statement run inside the window's transaction tx-1; tx_status answers `after`.
  async function inTx(text: string, cls: StatementClass, after: string, error?: Error) {
    const p = fakeProgram({
      execute_query: () => {
        if (error) throw error;
        return outcome(0, null, { affected: "1" });
      },
      tx_status: () => ({ state: after, ageMs: null }),
      remember_statement: () => 1,
    });
    const seen: unknown[] = [];
    const e = makeRunEngine({
      commands: p.commands,
      channel: p.channel as never,
      surfaces: new Surfaces(),
      settings: () => ({ fetchRowLimit: 500, confirmRuns: "never" }),
      ask: { confirm: async () => true, parameters: async () => undefined },
      projectId: () => "default",
      txOf: () => ({ txState: "open", txId: "tx-1" }),
      onTxState: (...a) => seen.push(a),
    });
    await e.runStatement("console-1", target({ kind: "mysql", transactions: false }), stmt(text, cls));
    const entry = p.calls.find((c) => c[0] === "remember_statement")![1].entry;
    return { seen, entry, reads: p.calls.filter((c) => c[0] === "tx_status").length };
  }
  const deadlock = new QueryError("Deadlock found when trying to get lock; try restarting transaction");
  const lockWait = new QueryError("Lock wait timeout exceeded; try restarting transaction");
  const disabled = new QueryError("prepared transactions are disabled");
  // MariaDB commits what is pending before a schema change, a lock of tables
  // or autocommit turned on; a deadlock rolls the whole transaction back,
  // while a lock wait's time-out takes back only the statement.
  it.each<[string, string, StatementClass, string, Error | undefined, unknown[]]>([
    ["a schema change commits", "create table u (a int)", "write", "idle", undefined, [["s", "idle", "executed"]]],
    ["autocommit turned on commits", "set autocommit = 1", "unknown", "idle", undefined, [["s", "idle", "executed"]]],
    ["a write inside stays pending", "insert into t values (1)", "write", "open", undefined, []],
    // The window holds no transaction after it, yet settles nothing: the
    // server keeps it for a commit or rollback by name.
    ["a prepared transaction is neither", "prepare transaction 'p'", "unknown", "idle", undefined, [["s", "idle"]]],
    [
      "a refused prepare rolls back",
      "prepare transaction 'p'",
      "unknown",
      "idle",
      disabled,
      [["s", "idle", "rolledBack"]],
    ],
    [
      "a deadlock rolls all of it back",
      "update t set a = 2 where a = 1",
      "write",
      "idle",
      deadlock,
      [["s", "idle", "rolledBack"]],
    ],
    ["a lock wait keeps the transaction", "update t set a = 2 where a = 1", "write", "open", lockWait, []],
  ])("%s", async (_, text, cls, after, error, want) => {
    const x = await inTx(text, cls, after, error);
    expect(x.seen).toEqual(want);
    // The statement itself is first remembered in the transaction and settled with it.
    expect(x.entry).toMatchObject(error ? { outcome: "failed" } : { outcome: "pending", txId: "tx-1" });
  });
  it("a read is not followed by a read of the state", async () => {
    const x = await inTx("select * from t", "read", "idle");
    expect([x.seen, x.reads]).toEqual([[], 0]);
  });
});

describe("a transaction ended by a typed verb", () => {
  // tx_status answers the states in turn: just before the statement, then after it.
  function typed(states: string[], txId: string | null = "tx-1", failing = false) {
    let read = 0;
    const p = fakeProgram({
      execute_query: () => {
        if (failing) throw new QueryError("current transaction is aborted");
        return outcome(0);
      },
      tx_status: () => ({ state: states[Math.min(read++, states.length - 1)], ageMs: null }),
      remember_statement: () => 1,
    });
    const ended: unknown[] = [];
    const e = makeRunEngine({
      commands: p.commands,
      channel: p.channel as never,
      surfaces: new Surfaces(),
      settings: () => ({ fetchRowLimit: 500, confirmRuns: "never" }),
      ask: { confirm: async () => true, parameters: async () => undefined },
      projectId: () => "default",
      // The poll's last read: open, although the transaction may have failed since.
      txOf: () => ({ txState: "open", txId }),
      onTypedTxEnd: (...a) => ended.push(a),
    });
    return { e, p, ended };
  }
  it.each([
    ["commit", ["open", "idle"], [["s", "tx-1", "commit", "open", "idle"]]],
    ["  END work", ["open", "idle"], [["s", "tx-1", "commit", "open", "idle"]]],
    ["COMMIT", ["failed", "idle"], [["s", "tx-1", "commit", "failed", "idle"]]],
    ["rollback transaction", ["open", "idle"], [["s", "tx-1", "rollback", "open", "idle"]]],
    ["abort", ["failed", "idle"], [["s", "tx-1", "rollback", "failed", "idle"]]],
    // The chained transaction is open at once, yet the one before it ended.
    ["commit and chain", ["open", "open"], [["s", "tx-1", "commit", "open", "open"]]],
    ["COMMIT WORK AND CHAIN", ["failed", "open"], [["s", "tx-1", "commit", "failed", "open"]]],
    ["rollback and chain", ["open", "open"], [["s", "tx-1", "rollback", "open", "open"]]],
    ["commit and no chain", ["open", "open"], []],
    ["rollback to savepoint a", ["open", "open"], []],
    ["rollback to a", ["failed", "open"], []],
    ["committed_rows", ["open", "idle"], []],
    ["commit", ["idle", "idle"], []],
  ])("%s with the state %j", async (text, states, want) => {
    const x = typed(states);
    await x.e.runStatement("console-1", target(), stmt(text, "unknown"));
    expect(x.ended).toEqual(want);
  });
  // A server of the MySQL protocol commits what is pending before a begin,
  // a start transaction or a lock of tables; the begin opens the next
  // transaction at once. PostgreSQL only warns, and the transaction goes on.
  it.each<[DbKind, string, string[], unknown[]]>([
    ["mysql", "begin", ["open", "open"], [["s", "tx-1", "commit", "open", "open"]]],
    [
      "mysql",
      "START TRANSACTION WITH CONSISTENT SNAPSHOT",
      ["open", "open"],
      [["s", "tx-1", "commit", "open", "open"]],
    ],
    ["mysql", "lock tables t write", ["open", "idle"], [["s", "tx-1", "commit", "open", "idle"]]],
    ["mysql", "begin not atomic select 1; end", ["open", "open"], []],
    ["postgres", "begin", ["open", "open"], []],
    ["postgres", "lock table t", ["open", "open"], []],
  ])("on %s, %s inside a transaction with the state %j", async (kind, text, states, want) => {
    const x = typed(states);
    await x.e.runStatement("console-1", target({ kind }), stmt(text, "unknown"));
    expect(x.ended).toEqual(want);
  });
  it("reads nothing more where no transaction was known, or the verb failed", async () => {
    const none = typed(["open", "idle"], null);
    await none.e.runStatement("console-1", target(), stmt("commit", "unknown"));
    const refused = typed(["open", "idle"], "tx-1", true);
    await refused.e.runStatement("console-1", target(), stmt("commit", "unknown"));
    for (const x of [none, refused]) expect(x.ended).toEqual([]);
    expect(none.p.calls.map((c) => c[0])).not.toContain("tx_status");
  });
  it("a typed commit whose answer was lost hands on what the server said, and a lost rollback stays rolled back", async () => {
    const gone = (key: string, retriable: boolean) =>
      toAppError({ kind: "Connection", data: { message: catalogues.en[key], retriable } });
    const seen: unknown[] = [];
    for (const [text, said, retriable] of [
      ["commit", "said.commitFateUnknown", false],
      ["end", "said.commitLanded", false],
      ["rollback", "said.connectionClosed", true],
    ] as const) {
      const p = fakeProgram({
        execute_query: () => {
          throw gone(said, retriable);
        },
        tx_status: () => ({ state: "open", ageMs: null }),
        remember_statement: () => 1,
      });
      const e = makeRunEngine({
        commands: p.commands,
        channel: p.channel as never,
        surfaces: new Surfaces(),
        settings: () => ({ fetchRowLimit: 500, confirmRuns: "never" }),
        ask: { confirm: async () => true, parameters: async () => undefined },
        projectId: () => "default",
        txOf: () => ({ txState: "open", txId: "tx-1" }),
        onCommitLost: (...a) => seen.push(["commitLost", ...a]),
        onTxState: (...a) => seen.push(["txState", ...a]),
        onLost: (sid) => seen.push(["lost", sid]),
      });
      await e.runStatement("console-1", target(), stmt(text, "unknown"));
    }
    expect(seen).toEqual([
      ["commitLost", "s", "unknown", catalogues.en["said.commitFateUnknown"]],
      ["commitLost", "s", "executed", catalogues.en["said.commitLanded"]],
      ["txState", "s", "idle", "rolledBack"],
      ["lost", "s"],
    ]);
  });
});

/**
 * A console statement the person stops, on a program whose execute_query
 * answers once the cancel came (`answers` cancelled, or with its outcome),
 * and whose waits for the stopped statement answer the next of `told` in
 * turn, each when the test releases it.
 */
function stoppedRun(opts: {
  answers: "cancelled" | "outcome";
  told: StoppedStatement[];
  tx?: { txState: string; txId?: string | null };
  txStatus?: string;
}) {
  let cancelled!: () => void;
  const asked = new Promise<void>((ok) => (cancelled = ok));
  const releases: Array<() => void> = [];
  const told = [...opts.told];
  const p = fakeProgram({
    execute_query: async () => {
      await asked;
      if (opts.answers === "cancelled") throw new CancelledError("cancelled");
      return outcome(0, null, { affected: "1" });
    },
    cancel_query: () => (cancelled(), null),
    wait_stopped_statement: () =>
      new Promise((ok) => releases.push(() => ok(told.shift() ?? { ranOn: false, end: null, connectionWaits: false }))),
    remember_statement: () => 7,
    tx_status: () => ({ state: opts.txStatus ?? "idle", ageMs: null }),
  });
  const surfaces = new Surfaces();
  const tx: Array<[string, string, string | undefined]> = [];
  const stopped = new StoppedStatements({
    wait: (sessionId, requestId) => p.commands.waitStoppedStatement({ sessionId, requestId: requestId ?? null }),
    changed: () => {},
    later: () => 0,
    cancelLater: () => {},
  });
  const e = makeRunEngine({
    commands: p.commands,
    channel: p.channel as never,
    surfaces,
    settings: () => ({ fetchRowLimit: 500, confirmRuns: "onProduction" }),
    ask: { confirm: async () => true, parameters: async () => undefined },
    projectId: () => "default",
    txOf: () => ({ txState: "idle", ...opts.tx }),
    onTxState: (sid, state, settled) => tx.push([sid, state, settled]),
    onStopped: (sid, rid, t) => stopped.watch(sid, rid, t),
  });
  const settle = () => new Promise((ok) => setTimeout(ok, 0));
  /** Runs the statement and stops it; answers once its request answered. */
  const runAndStop = async (text = "do $$ begin perform pg_sleep(3); insert into t values (42); end $$") => {
    const run = e.runStatement("console-1", target(), stmt(text, "unknown"));
    await settle();
    await e.cancel("console-1");
    await run;
    await settle();
  };
  /** The wait asked `at`-th answers. */
  const release = async (at: number) => (releases[at](), await settle());
  const named = (cmd: string) => p.calls.filter((c) => c[0] === cmd).map((c) => c[1]);
  const remembered = () => named("remember_statement").map((a) => a.entry);
  return { e, surfaces, tx, stopped, runAndStop, release, named, remembered, releases };
}

const ranOn = (end: StatementEnd, connectionWaits = false): StoppedStatement => ({ ranOn: true, end, connectionWaits });
const finishedEnd = (transaction: "idle" | "open" | "failed" | null): StatementEnd => ({
  end: "finished",
  data: { rows: "0", affected: "1", transaction },
});

describe("a statement the person stopped that the server ran on", () => {
  const refused: StatementEnd = {
    end: "failed",
    data: {
      error: {
        kind: "Query",
        data: { message: 'duplicate key value violates unique constraint "t_pkey"', sqlstate: "23505", position: null },
      } as never,
    },
  };
  it.each([
    {
      was: "ran to its end, committed",
      end: finishedEnd("idle"),
      tx: undefined,
      txStatus: "idle",
      entry: { outcome: "executed", txId: null, rows: "0", affected: "1", errorCode: null },
      line: { key: "run.told.affected", count: "1", advice: "run.told.committed" },
      chip: [],
    },
    {
      was: "ran to its end as a block that names no count",
      end: { end: "finished", data: { rows: "0", affected: null, transaction: "idle" } } as StatementEnd,
      tx: undefined,
      txStatus: "idle",
      entry: { outcome: "executed", rows: "0", affected: null },
      line: { key: "run.told.ended", advice: "run.told.committed" },
      chip: [],
    },
    {
      was: "ran to its end inside the open transaction",
      end: finishedEnd("open"),
      tx: { txState: "open", txId: "t1" },
      txStatus: "open",
      entry: { outcome: "pending", txId: "t1", rows: "0", affected: "1", errorCode: null },
      line: { key: "run.told.affected", count: "1", advice: "run.told.open" },
      chip: [["s", "open", undefined]],
    },
    {
      was: "ran to its end leaving the transaction failed",
      end: finishedEnd("failed"),
      tx: { txState: "open", txId: "t1" },
      txStatus: "failed",
      entry: { outcome: "pending", txId: "t1" },
      line: { key: "run.told.affected", advice: "run.told.txFailed" },
      chip: [["s", "failed", undefined]],
    },
    {
      was: "refused by the server on its way",
      end: refused,
      tx: { txState: "open", txId: "t1" },
      txStatus: "failed",
      entry: { outcome: "failed", txId: null, rows: null, affected: null, errorCode: "23505" },
      line: { key: "run.told.failed", params: { reason: 'duplicate key value violates unique constraint "t_pkey"' } },
      chip: [["s", "failed", undefined]],
    },
    {
      was: "stopped by the server after all",
      end: { end: "cancelled" } as StatementEnd,
      tx: undefined,
      txStatus: "idle",
      entry: undefined,
      line: { key: "run.told.cancelled", count: 0, advice: "run.told.cancelledAdvice" },
      chip: [],
    },
    {
      was: "given up with its session",
      end: { end: "givenUp" } as StatementEnd,
      tx: undefined,
      txStatus: "idle",
      entry: undefined,
      line: { key: "run.told.givenUp", advice: "run.told.givenUpAdvice" },
      chip: [],
    },
  ])("and $was is told on its surface, kept in the history as such, and the chip follows", async (c) => {
    const x = stoppedRun({ answers: "cancelled", told: [ranOn(c.end)], tx: c.tx, txStatus: c.txStatus });
    await x.runAndStop();
    expect(x.named("wait_stopped_statement")).toEqual([{ sessionId: "s", requestId: "r1" }]);
    const st = x.surfaces.state("console-1");
    expect(st).toMatchObject({ status: "cancelled", stopped: { requestId: "r1" } });
    expect(statusLine(st, 0).key).toBe("run.status.cancelled");
    const before = x.tx.length;
    await x.release(0);
    expect(x.surfaces.state("console-1").stopped).toEqual({ requestId: "r1", end: c.end });
    expect(statusLine(x.surfaces.state("console-1"), 0)).toMatchObject(c.line);
    if (c.entry) expect(x.remembered()).toMatchObject([c.entry]);
    else expect(x.remembered()).toEqual([]);
    expect(x.tx.slice(before)).toEqual(c.chip);
  });
  it("whose cancel was still on its way is told at once, kept in the history only once the connection no longer waits", async () => {
    const x = stoppedRun({
      answers: "cancelled",
      told: [ranOn(finishedEnd(null), true), ranOn(finishedEnd("open"))],
      tx: { txState: "open", txId: "t1" },
      txStatus: "open",
    });
    await x.runAndStop();
    await x.release(0);
    // The end is on screen; the transaction it left is read once the cancel has reached the server.
    expect(x.surfaces.state("console-1").stopped?.end).toEqual(finishedEnd(null));
    expect(x.named("wait_stopped_statement")).toEqual([
      { sessionId: "s", requestId: "r1" },
      { sessionId: "s", requestId: "r1" },
    ]);
    expect(x.remembered()).toEqual([]);
    await x.release(1);
    expect(x.surfaces.state("console-1").stopped?.end).toEqual(finishedEnd("open"));
    expect(statusLine(x.surfaces.state("console-1"), 0).advice).toBe("run.told.open");
    expect(x.remembered()).toMatchObject([{ outcome: "pending", txId: "t1" }]);
    expect(x.named("wait_stopped_statement")).toHaveLength(2);
  });
  it("is kept in the history after a newer run took its surface, which shows only its own", async () => {
    const x = stoppedRun({ answers: "cancelled", told: [ranOn(finishedEnd("idle"))] });
    await x.runAndStop();
    x.surfaces.update("console-1", { running: "r9", stopped: undefined, status: "running" });
    await x.release(0);
    expect(x.surfaces.state("console-1").stopped).toBeUndefined();
    expect(x.remembered()).toMatchObject([{ outcome: "executed", statement: expect.stringMatching(/^do \$\$/) }]);
  });
  it("that answered with its own outcome is seen out by its request all the same, and kept once", async () => {
    const x = stoppedRun({ answers: "outcome", told: [{ ranOn: false, end: null, connectionWaits: true }] });
    await x.runAndStop("insert into t values (42)");
    expect(x.surfaces.state("console-1")).toMatchObject({ status: "done", stopped: { requestId: "r1" } });
    expect(x.named("wait_stopped_statement")).toEqual([{ sessionId: "s", requestId: "r1" }]);
    await x.release(0);
    await x.release(1);
    expect(x.remembered()).toMatchObject([{ outcome: "executed", affected: "1" }]);
    expect(x.surfaces.state("console-1").stopped).toEqual({ requestId: "r1" });
    // A statement nobody stopped is not seen out.
    await x.e.runStatement("console-1", target(), stmt("select 1"));
    expect(x.named("wait_stopped_statement")).toHaveLength(2);
  });
});

describe("typedTxEnd", () => {
  it("names the verbs that end the transaction and none of those that leave it open", () => {
    const cases: Array<[string, "commit" | "rollback" | undefined]> = [
      ["commit and chain", "commit"],
      ["END", "commit"],
      ["abort work", "rollback"],
      ["rollback to savepoint s", undefined],
      ["rollback transaction to s", undefined],
      ["xa commit 'w' one phase", "commit"],
      ["XA ROLLBACK 'w'", "rollback"],
      // Only ends the XA transaction's statements: it is still to be committed or rolled back.
      ["xa end 'w'", undefined],
      ["xa prepare 'w'", undefined],
      ["release savepoint s", undefined],
    ];
    for (const [text, want] of cases) expect(typedTxEnd(text), text).toBe(want);
  });
});
