import { beforeAll, describe, expect, it } from "vitest";
import type { CaretStatement, PlanNode, QueryOutcome, ResultChunk } from "../../../bindings/types";
import { AppError, QueryError, toAppError } from "../../../core/ipc";
import { setupI18n, switchLanguage } from "../../../core/i18n/index";
import { failureFacts, freshState, Surfaces, type SurfaceState, type HeldPlan } from "../results";
import {
  failedAdvice,
  findStep,
  findWords,
  headLine,
  resultViews,
  toolOn,
  toolPatch,
  toolReason,
  viewTabKey,
  waitsForConnection,
  type Tool,
} from "./panel";
import {
  analyseQuestion,
  explainStatement,
  foldPlan,
  planColumns,
  planKey,
  planMillis,
  planRows,
  planShare,
} from "./plan";
import { makeRunEngine, type Target } from "./run";
import { fakeProgram } from "../../testing";

const node = (label: string, children: PlanNode[] = [], over: Partial<PlanNode> = {}): PlanNode => ({
  label,
  object: null,
  cost: null,
  rows: null,
  millis: null,
  children,
  ...over,
});
//  0 Hash Join
//  ├ 0.0 Seq Scan (orders) ─ 0.0.0, 0.0.1, 0.0.2
//  └ 0.1 Hash ─ 0.1.0 Index Scan
const plan = node("Hash Join", [
  node("Seq Scan", [node("a"), node("b"), node("c")], { object: "orders" }),
  node("Hash", [node("Index Scan")]),
]);
const outcome = (over: Partial<QueryOutcome> = {}): QueryOutcome => ({
  requestId: "r1",
  rows: 1,
  affected: null,
  elapsedMs: 1,
  limit: null,
  more: null,
  filterable: false,
  sortable: false,
  countable: false,
  notices: [],
  ...over,
});
const stmt = (text: string, cls: CaretStatement["class"] = "read"): CaretStatement => ({
  text,
  class: cls,
  changesSchema: false,
  span: { start: 0, end: text.length },
});

beforeAll(() => setupI18n("en"));

describe("plan rows", () => {
  it("keys nodes by their place and walks depth first", () => {
    const rows = planRows(plan, []);
    expect(rows.map((r) => [r.key, r.depth, r.node.label])).toEqual([
      ["0", 0, "Hash Join"],
      ["0.0", 1, "Seq Scan"],
      ["0.0.0", 2, "a"],
      ["0.0.1", 2, "b"],
      ["0.0.2", 2, "c"],
      ["0.1", 1, "Hash"],
      ["0.1.0", 2, "Index Scan"],
    ]);
    expect(rows.filter((r) => r.branch).map((r) => r.key)).toEqual(["0", "0.0", "0.1"]);
    expect(rows.every((r) => r.expanded === r.branch)).toBe(true);
  });

  it("hides what is under a folded branch, and unfolding brings it back", () => {
    const folded = foldPlan([], "0.0", true);
    expect(planRows(plan, folded).map((r) => r.key)).toEqual(["0", "0.0", "0.1", "0.1.0"]);
    expect(planRows(plan, folded)[1].expanded).toBe(false);
    expect(planRows(plan, ["0"]).map((r) => r.key)).toEqual(["0"]);
    expect(foldPlan(foldPlan(folded, "0.1", true), "0.0", false)).toEqual(["0.1"]);
  });

  it("folds and unfolds a branch with Enter, and Enter on a leaf does nothing", () => {
    const rows = planRows(plan, []);
    expect(planKey(rows, 1, "Enter", 10)).toEqual({ toggle: 1 });
    expect(planKey(rows, 2, "Enter", 10)).toBeUndefined();
    expect(planKey(rows, 2, "ArrowDown", 10)).toEqual({ move: 3 });
    const folded = planRows(plan, foldPlan([], "0.0", true));
    expect(planKey(folded, 1, "Enter", 10)).toEqual({ toggle: 1 });
  });

  it("shows estimates for a plan and measurements for a run", () => {
    expect(planColumns(false)).toEqual(["node", "detail", "cost", "rows"]);
    expect(planColumns(true)).toEqual(["node", "detail", "rows", "time", "share"]);
  });

  it.each([
    ["half the root's time", 5, 10, 0.5],
    ["more than the root's time, held at the whole", 12, 10, 1],
    ["a root without a measured time", 5, null, undefined],
    ["a root measured at zero", 0, 0, undefined],
    ["a node without a measured time", null, 10, undefined],
  ])("draws a share bar for %s", (_, millis, rootMillis, share) => {
    expect(planShare(node("n", [], { millis }), node("root", [], { millis: rootMillis }))).toBe(share);
  });

  it("writes milliseconds with one decimal the interface language's way", () => {
    expect(planMillis(1234.56, "en")).toBe("1,234.6");
    expect(planMillis(0.04, "en")).toBe("0.0");
    expect(planMillis(2.5, "ru")).toBe("2,5");
  });
});

/** The run road over the made-up program, asking nothing. */
const runEngine = (p: ReturnType<typeof fakeProgram>, surfaces: Surfaces) =>
  makeRunEngine({
    commands: p.commands,
    channel: p.channel as never,
    surfaces,
    settings: () => ({ fetchRowLimit: 500, confirmRuns: "onProduction" }),
    ask: { confirm: async () => true, parameters: async () => undefined },
    projectId: () => "default",
    txOf: () => ({ txState: "idle" }),
  });
const target = { sessionId: "s", production: false, connectionId: "c-duck", kind: "duckdb" as const };
const at = { kind: "postgres" as const, sql: "select * from orders", caret: 3 };

describe("explain and analyse", () => {
  it("explains the statement under the caret without running it and brings the plan view forward", async () => {
    const p = fakeProgram({
      statement_at: () => stmt("select * from orders"),
      explain_query: () => ({ root: plan, executed: false }),
    });
    const surfaces = new Surfaces();
    let asked = 0;
    await explainStatement(
      { commands: p.commands, surfaces, confirm: async () => (asked++, true) },
      "console-1",
      target,
      at,
      false,
    );
    expect(asked).toBe(0);
    expect(p.calls.find((c) => c[0] === "explain_query")?.[1]).toEqual({
      sessionId: "s",
      sql: "select * from orders",
      analyse: false,
    });
    const st = surfaces.state("console-1");
    expect(st.view).toBe("plan");
    expect(st.plan?.plan?.root.label).toBe("Hash Join");
    // The plan names the connection that planned it, whatever is chosen later.
    expect(st.plan?.source).toEqual({ connectionId: "c-duck", kind: "duckdb" });
    expect(resultViews(st, 0)).toEqual(["rows", "plan"]);
  });

  it.each([
    ["a read", "read", "plan.analyseAsk"],
    ["a write", "write", "plan.analyseAsk"],
    ["an update without WHERE", "unguardedWrite", "run.confirm.unguarded"],
    ["a drop", "destructive", "run.confirm.destructive"],
    ["an unrecognised statement", "unknown", "run.confirm.unknown"],
  ] as const)("asks before analysing %s", (_, cls, key) => {
    expect(analyseQuestion(stmt("x", cls), false)).toMatchObject({ messageKey: key, titleKey: "run.confirm.title" });
    expect(analyseQuestion(stmt("x", cls), true).titleKey).toBe("run.confirm.production");
  });

  it("analyses only after a yes, and sends nothing after a no", async () => {
    for (const yes of [false, true]) {
      const p = fakeProgram({
        statement_at: () => stmt("delete from orders", "unguardedWrite"),
        explain_query: () => ({ root: plan, executed: true }),
      });
      const surfaces = new Surfaces();
      await explainStatement(
        { commands: p.commands, surfaces, confirm: async () => yes },
        "console-1",
        target,
        at,
        true,
      );
      const sent = p.calls.filter((c) => c[0] === "explain_query");
      expect(sent.map((c) => c[1].analyse)).toEqual(yes ? [true] : []);
      expect(surfaces.state("console-1").view).toBe(yes ? "plan" : "rows");
    }
  });

  it("analyses a write in manual commit inside a transaction, and sends nothing where none can be opened", async () => {
    const cases: Array<[boolean, string[], string | undefined]> = [
      [true, ["tx_status", "run_transaction", "explain_query"], undefined],
      [false, [], "run.refused.noTransactions"],
    ];
    for (const [transactions, sent, refusal] of cases) {
      const p = fakeProgram({
        statement_at: () => stmt("update orders set name = 'x' where id = 1", "write"),
        tx_status: () => ({ state: "idle" }),
        run_transaction: () => ({ after: { state: "open" } }),
        explain_query: () => ({ root: plan, executed: true }),
      });
      const surfaces = new Surfaces();
      const e = runEngine(p, surfaces);
      const t: Target = {
        ...target,
        connectionId: "c",
        kind: "postgres",
        readOnly: false,
        commitMode: "manual",
        transactions,
        cancelDiscardsTransaction: false,
        duties: [],
      };
      await explainStatement(
        { commands: p.commands, surfaces, confirm: async () => true, guard: (cls) => e.guard("console-1", t, cls) },
        "console-1",
        t,
        at,
        true,
      );
      expect(p.calls.map((c) => c[0]).filter((c) => c !== "statement_at")).toEqual(sent);
      expect(surfaces.state("console-1").refusalKey).toBe(refusal);
    }
  });

  it("shows the server's refusal, or a failed caret reading, as the plan's failure; no statement does nothing", async () => {
    const cases: Array<[Record<string, (a: Record<string, unknown>) => unknown>, string | undefined]> = [
      [
        {
          statement_at: () => stmt("select nope"),
          explain_query: () => {
            throw new QueryError('column "nope" does not exist');
          },
        },
        'column "nope" does not exist',
      ],
      [
        {
          statement_at: () => {
            throw new AppError("the text could not be read");
          },
        },
        "the text could not be read",
      ],
      [{ statement_at: () => null }, undefined],
    ];
    for (const [h, failure] of cases) {
      const p = fakeProgram(h);
      const surfaces = new Surfaces();
      await explainStatement(
        { commands: p.commands, surfaces, confirm: async () => true },
        "console-1",
        target,
        at,
        false,
      );
      const st = surfaces.state("console-1");
      expect(st.plan?.failure).toBe(failure);
      expect(st.view).toBe(failure ? "plan" : "rows");
      expect(resultViews(st, 0).includes("plan")).toBe(!!failure);
    }
  });

  it("drops a plan that comes back after a run started, and a run takes a surface showing the plan back to rows", async () => {
    let answer: (v: unknown) => void = () => {};
    const p = fakeProgram({
      statement_at: () => stmt("select 1"),
      explain_query: () => new Promise((ok) => (answer = ok)),
      execute_query: (a) => {
        const ch = a.onChunk as { cb: (m: ResultChunk) => void };
        ch.cb({
          shape: "rows",
          data: {
            requestId: "r1",
            seq: 0,
            columns: [{ name: "x", typeName: "int4", typeOid: 23, class: "number", origin: null }],
            rows: [["1"]],
            truncated: [],
          },
        });
        return outcome();
      },
    });
    const surfaces = new Surfaces();
    surfaces.update("console-1", { plan: { plan: { root: plan, executed: false }, collapsed: [] }, view: "plan" });
    const e = runEngine(p, surfaces);
    const explaining = explainStatement(
      { commands: p.commands, surfaces, confirm: async () => true },
      "console-1",
      target,
      at,
      false,
    );
    await new Promise((r) => setTimeout(r, 0));
    const t: Target = {
      ...target,
      connectionId: "c",
      kind: "postgres",
      readOnly: false,
      commitMode: "auto",
      transactions: true,
      cancelDiscardsTransaction: false,
      duties: [],
    };
    await e.runStatement("console-1", t, stmt("select 1"));
    expect(surfaces.state("console-1")).toMatchObject({ plan: undefined, view: "rows", status: "done" });
    answer({ root: plan, executed: false });
    await explaining;
    expect(surfaces.state("console-1").plan).toBeUndefined();
  });
});

describe("result panel views and tools", () => {
  const held: HeldPlan = { plan: { root: plan, executed: false }, collapsed: [] };
  it.each([
    ["rows only", {}, 0, ["rows"]],
    ["the chart while its tool is on", { chartShown: true }, 0, ["rows", "chart"]],
    ["the output once something was run", {}, 2, ["rows", "output"]],
    ["the plan while one is held", { plan: held }, 0, ["rows", "plan"]],
    ["the plan's refusal too", { plan: { failure: "no", collapsed: [] } }, 0, ["rows", "plan"]],
    ["no plan while one is only awaited", { plan: { collapsed: [], asking: 3 } }, 0, ["rows"]],
    ["every view", { chartShown: true, plan: held }, 1, ["rows", "chart", "output", "plan"]],
  ] as Array<[string, Partial<SurfaceState>, number, string[]]>)("offers %s", (_, over, logged, views) => {
    expect(resultViews({ ...freshState(), ...over }, logged)).toEqual(views);
  });

  // What waits for the working connection is said to wait behind a statement stopped there.
  it.each([
    ["a run", { status: "running" }, true],
    ["the first plan, which has no view yet", { status: "cancelled", plan: { collapsed: [], asking: 3 } }, true],
    ["a plan asked again", { status: "done", plan: { ...held, asking: 4 } }, true],
    ["an apply of edits", { status: "done", applying: true }, true],
    ["a cancelled run alone", { status: "cancelled", plan: held }, false],
    ["a finished run", { status: "done" }, false],
  ] as Array<[string, Partial<SurfaceState>, boolean]>)("waits for the connection: %s", (_, over, waits) => {
    expect(waitsForConnection({ ...freshState(), ...over })).toBe(waits);
  });

  // A cancelled run, then a plan of a statement asked on another connection.
  const duck = { connectionId: "c-duck", kind: "duckdb" };
  const maria = { connectionId: "c-maria", kind: "mysql" };
  const cancelled: Partial<SurfaceState> = { status: "cancelled", source: maria, suggestion: "orders", errorOffset: 3 };
  it.each([
    [
      "the plan's own line over a cancelled run",
      { ...cancelled, plan: { ...held, source: duck } },
      "plan",
      "result.head.plan",
      false,
      false,
      duck,
    ],
    [
      "a measured plan",
      { ...cancelled, plan: { plan: { root: plan, executed: true }, collapsed: [], source: duck } },
      "plan",
      "result.head.planMeasured",
      false,
      false,
      duck,
    ],
    [
      "the server's refusal to plan",
      { ...cancelled, plan: { failure: "no", collapsed: [], source: duck } },
      "plan",
      "result.head.planRefused",
      true,
      false,
      duck,
    ],
    [
      "a plan asked again while the last is shown",
      { ...cancelled, plan: { ...held, asking: 4, source: duck } },
      "plan",
      "result.head.planAsking",
      false,
      false,
      duck,
    ],
    [
      "the run's status over its rows, with its facts",
      { ...cancelled, plan: { ...held, source: duck } },
      "rows",
      "run.status.cancelled",
      false,
      true,
      maria,
    ],
    [
      "no connection named before anything ran",
      { source: undefined },
      "rows",
      "run.status.ready",
      false,
      true,
      undefined,
    ],
  ] as Array<[string, Partial<SurfaceState>, "rows" | "plan", string, boolean, boolean, unknown]>)(
    "the head shows %s",
    (_, over, view, key, bad, rowsFacts, source) => {
      const head = headLine({ ...freshState(), ...over }, view, 0);
      expect(head.line.key).toBe(key);
      expect([head.bad, head.rowsFacts, head.source]).toEqual([bad, rowsFacts, source]);
    },
  );

  it.each([
    [
      "a server's refusal",
      "Query",
      "ODBC emitted an error calling 'SQLExecDirect':\nState: 42S02",
      false,
      "result.empty.failedAdvice",
    ],
    [
      "the ODBC driver's own",
      "Query",
      "the ODBC driver refused this itself, not the data source behind it -- ODBC emitted an error calling 'SQLGetData'",
      false,
      "result.empty.failedAdviceDriver",
    ],
    [
      "the driver manager's",
      "Query",
      "the ODBC driver manager refused this itself, not the driver or the data source -- ODBC emitted",
      false,
      "result.empty.failedAdviceManager",
    ],
    ["a file's", "Query", "no such table: t", true, "result.empty.failedAdviceFile"],
    [
      "the MongoDB console's reading of a text that is no command document, which nothing was sent for",
      "Query",
      "this console takes one command document, and the text is not one (line 1, column 19)",
      false,
      "result.empty.refusedAdvice",
    ],
    [
      "a reply that outlasted the response time-out",
      "Query",
      "the server did not answer within the response timeout of 0.5 seconds",
      false,
      "result.empty.noAnswerAdvice",
    ],
    ["a socket the server closed", "Connection", "the server closed the connection", false, "result.empty.lostAdvice"],
    [
      "a connection lost mid-reply, of a file's kind too",
      "Connection",
      "the server closed the connection mid-reply: end of file",
      true,
      "result.empty.lostAdvice",
    ],
    [
      "a server's reply that reads like no sentence of the program's",
      "Query",
      "ERR unknown command 'PINGG'",
      false,
      "result.empty.failedAdvice",
    ],
  ] as const)("names whose refusal a failure was, in either language: %s", async (_, kind, message, onFile, key) => {
    for (const lng of ["en", "ru"] as const) {
      await switchLanguage(lng);
      try {
        const e = toAppError({ kind, data: { message, retriable: true } });
        expect(failedAdvice(failureFacts(e), onFile), lng).toBe(key);
      } finally {
        await switchLanguage("en");
      }
    }
  });

  it.each([
    ["ArrowRight", 1, 2],
    ["ArrowRight", 2, 0],
    ["ArrowLeft", 0, 2],
    ["ArrowLeft", 1, 0],
    ["Home", 2, 0],
    ["End", 0, 2],
    ["Enter", 1, undefined],
  ] as const)("moves the view tabs with %s from tab %i", (key, from, to) => {
    expect(viewTabKey(from, 3, key)).toBe(to);
  });

  it.each<[Tool, Partial<ReturnType<typeof freshState>>, Partial<ReturnType<typeof freshState>>]>([
    [
      "filterRow",
      { chartShown: true, transposed: true, view: "chart" },
      { filterRowShown: true, chartShown: false, transposed: false, view: "rows" },
    ],
    [
      "find",
      { chartShown: true, transposed: true, view: "plan" },
      { findShown: true, chartShown: false, transposed: false, view: "rows" },
    ],
    ["find", { findShown: true, findText: "ord", findAt: 3 }, { findShown: false, findText: "", findAt: 0 }],
    [
      "transpose",
      { filterRowShown: true, findShown: true, findText: "x", chartShown: true, view: "chart" },
      { transposed: true, filterRowShown: false, findShown: false, findText: "", chartShown: false, view: "rows" },
    ],
    [
      "chart",
      { filterRowShown: true, findShown: true, transposed: true },
      { chartShown: true, view: "chart", filterRowShown: false, findShown: false, transposed: false },
    ],
    ["chart", { chartShown: true, view: "chart" }, { chartShown: false, view: "rows" }],
    ["chart", { chartShown: true, view: "output" }, { chartShown: false, view: "output" }],
  ])("turning %s over %o", (tool, before, after) => {
    expect(toolPatch({ ...freshState(), ...before }, tool)).toMatchObject(after);
  });

  it("gives each tool's reason for being off limits, and never keeps a tool that is on from being turned off", () => {
    const cols = [{ name: "id", typeName: "int4", typeOid: 23, class: "number" as const, origin: null }];
    const none = freshState();
    const rowsLess = { ...freshState(), columns: cols, outcome: outcome({ filterable: false }) };
    const tools: Tool[] = ["filterRow", "clauses", "find", "transpose", "chart", "value"];
    expect(tools.map((tool) => toolReason(none, tool, 0))).toEqual([
      "result.tool.noColumns",
      "result.tool.noColumns",
      "menu.reason.noResultFind",
      "result.tool.noRowsTurn",
      "result.tool.noRowsDraw",
      "result.tool.noColumns",
    ]);
    expect(tools.map((tool) => toolReason(rowsLess, tool, 0))).toEqual([
      undefined,
      "result.tool.notFilterable",
      undefined,
      "result.tool.noRowsTurn",
      "result.tool.noRowsDraw",
      undefined,
    ]);
    expect(tools.map((tool) => toolReason({ ...rowsLess, outcome: outcome({ filterable: true }) }, tool, 3))).toEqual(
      tools.map(() => undefined),
    );
    const allOn = {
      ...none,
      filterRowShown: true,
      filterBarShown: true,
      findShown: true,
      transposed: true,
      chartShown: true,
      valueShown: true,
    };
    expect(tools.map((tool) => [toolOn(allOn, tool), toolReason(allOn, tool, 0)])).toEqual(
      tools.map(() => [true, undefined]),
    );
  });

  it("words the find bar and cycles its hits both ways", () => {
    expect(findWords("", 0, 0)).toEqual({ key: "result.find.empty" });
    expect(findWords("zz", 0, 0)).toEqual({ key: "result.find.none" });
    expect(findWords("or", 3, 7)).toEqual({ key: "result.find.at", count: 3, params: { at: 3 } });
    expect([findStep(2, 3, 1), findStep(0, 3, -1), findStep(1, 3, 1), findStep(0, 0, 1)]).toEqual([0, 2, 2, 0]);
  });
});
