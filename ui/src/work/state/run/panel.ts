// The result panel's own rules: which views it offers, how the view tabs
// move, what the head says of the view on screen, and what turning a tool on
// or off does to the others.
import type { FailureFacts, RunSource, SurfaceState } from "../results";
import { statusLine, type Line } from "./run";

export type View = SurfaceState["view"];

/** "Rows" always; the chart while its tool is on; the output while the log holds anything; the plan while a plan or a refusal is held. */
export function resultViews(st: Pick<SurfaceState, "chartShown" | "plan">, logged: number): View[] {
  const views: View[] = ["rows"];
  if (st.chartShown) views.push("chart");
  if (logged > 0) views.push("output");
  if (st.plan?.plan || st.plan?.failure !== undefined) views.push("plan");
  return views;
}

/**
 * Whether the surface waits for its session's working connection right now
 * (a run, a count or a page, a plan asked for, an apply of edits), so that a
 * statement stopped there which the server still runs is said as what it
 * waits for. A plan is waited for whatever view is on screen, the first one
 * too, which has no view of its own until it comes.
 */
export function waitsForConnection(st: Pick<SurfaceState, "status" | "plan" | "applying">): boolean {
  return st.status === "running" || st.plan?.asking !== undefined || st.applying;
}

/**
 * What the head says, and whose connection it names, for the view on screen:
 * the plan's own line over a plan (never the status of an earlier run, such as
 * a cancelled one), else the status of the rows. Advice, suggestions and
 * positions belong to the rows' line only.
 */
export function headLine(
  st: SurfaceState,
  view: View,
  rowsHeld: number,
): { line: Line; bad: boolean; rowsFacts: boolean; source: RunSource | undefined } {
  const plan = st.plan;
  if (view === "plan" && plan) {
    const line: Line =
      plan.asking !== undefined
        ? { key: "result.head.planAsking" }
        : plan.failure !== undefined
          ? { key: "result.head.planRefused" }
          : { key: plan.plan?.executed ? "result.head.planMeasured" : "result.head.plan" };
    return {
      line,
      bad: plan.asking === undefined && plan.failure !== undefined,
      rowsFacts: false,
      source: plan.source,
    };
  }
  return {
    line: statusLine(st, rowsHeld),
    bad: st.status === "failed" || st.status === "refused" || st.stopped?.end?.end === "failed",
    rowsFacts: true,
    source: st.status === "idle" ? undefined : st.source,
  };
}

/**
 * What a failed statement's empty panel advises. A connection that failed
 * under it refused nothing: the answer never came, so the person connects
 * again and checks what took effect before running it again. Otherwise it
 * names whose refusal it was: the database file's for a kind kept in a file,
 * the ODBC driver's or its manager's where the program says the data source
 * had no part in it, this application's where the MongoDB console read no
 * command document and so sent nothing, else the server's; a reply that did
 * not come in time is no refusal either.
 */
export function failedAdvice(failure: FailureFacts | undefined, onFile: boolean): string {
  if (failure?.connection) return "result.empty.lostAdvice";
  if (onFile) return "result.empty.failedAdviceFile";
  const said = failure?.said;
  if (said === "said.noAnswerInResponseTime") return "result.empty.noAnswerAdvice";
  if (said === "said.notACommandDocument") return "result.empty.refusedAdvice";
  if (said === "said.odbcDriverRefused") return "result.empty.failedAdviceDriver";
  if (said === "said.odbcManagerRefused") return "result.empty.failedAdviceManager";
  return "result.empty.failedAdvice";
}

/** The tab a key moves to among `count` tabs from `at`: Left and Right wrap, Home and End go to the ends. */
export function viewTabKey(at: number, count: number, key: string): number | undefined {
  if (count === 0) return undefined;
  if (key === "ArrowRight") return (at + 1) % count;
  if (key === "ArrowLeft") return (at - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return undefined;
}

export type Tool = "filterRow" | "clauses" | "find" | "transpose" | "chart" | "value";

/**
 * What turning a tool on or off changes. The filter row and find bring the
 * rows back and turn the chart and the turned row off; turning a row on its
 * side turns the filter row, find and the chart off; the chart turns those
 * three off and comes to the front, and turned off while in front leaves the rows.
 */
export function toolPatch(st: SurfaceState, tool: Tool): Partial<SurfaceState> {
  switch (tool) {
    case "filterRow":
      return st.filterRowShown
        ? { filterRowShown: false }
        : { filterRowShown: true, view: "rows", chartShown: false, transposed: false };
    case "clauses":
      return { filterBarShown: !st.filterBarShown };
    case "find":
      return st.findShown
        ? { findShown: false, findText: "", findAt: 0 }
        : { findShown: true, view: "rows", chartShown: false, transposed: false };
    case "transpose":
      return st.transposed
        ? { transposed: false }
        : {
            transposed: true,
            filterRowShown: false,
            findShown: false,
            findText: "",
            findAt: 0,
            chartShown: false,
            view: "rows",
          };
    case "chart":
      return st.chartShown
        ? { chartShown: false, view: st.view === "chart" ? "rows" : st.view }
        : {
            chartShown: true,
            view: "chart",
            filterRowShown: false,
            findShown: false,
            findText: "",
            findAt: 0,
            transposed: false,
          };
    case "value":
      return { valueShown: !st.valueShown };
  }
}

/** The find bar's words: a prompt while empty, where the current hit is, or that nothing matched. */
export function findWords(
  text: string,
  hits: number,
  at: number,
): { key: string; count?: number; params?: Record<string, unknown> } {
  if (!text) return { key: "result.find.empty" };
  if (hits === 0) return { key: "result.find.none" };
  return { key: "result.find.at", count: hits, params: { at: Math.min(at, hits - 1) + 1 } };
}

/** The hit after a step of Next (+1) or Previous (−1), wrapping at both ends. */
export const findStep = (at: number, hits: number, step: number) =>
  hits === 0 ? 0 : (((at + step) % hits) + hits) % hits;

/** Whether a tool is on. */
export function toolOn(st: SurfaceState, tool: Tool): boolean {
  const on: Record<Tool, boolean> = {
    filterRow: st.filterRowShown,
    clauses: st.filterBarShown,
    find: st.findShown,
    transpose: st.transposed,
    chart: st.chartShown,
    value: st.valueShown,
  };
  return on[tool];
}

/** Why a tool cannot be turned on, as a catalogue key; none when it can. A tool that is on can always be turned off. */
export function toolReason(st: SurfaceState, tool: Tool, held: number): string | undefined {
  if (toolOn(st, tool)) return undefined;
  const columns = st.columns.length > 0;
  switch (tool) {
    case "filterRow":
    case "value":
      return columns ? undefined : "result.tool.noColumns";
    case "clauses":
      return !columns ? "result.tool.noColumns" : st.outcome?.filterable ? undefined : "result.tool.notFilterable";
    case "find":
      return columns ? undefined : "menu.reason.noResultFind";
    case "transpose":
      return held > 0 ? undefined : "result.tool.noRowsTurn";
    case "chart":
      return held > 0 ? undefined : "result.tool.noRowsDraw";
  }
}
