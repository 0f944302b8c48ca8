// What the server says it will do with a statement: asking for the plan
// (Explain, or Analyse, which runs the statement and so asks first), and the
// plan's rows, columns and time shares as the plan view draws them.
import type { Commands } from "../../../core/ipc";
import type { CaretStatement, DbKind, PlanNode } from "../../../bindings/types";
import { shortText, type HeldPlan, type Surfaces } from "../results";
import { CLASS_MESSAGE, sourceOf, type Confirmation, type Target } from "./run";
import { treeKey, type TreeKeyAction } from "../tree";

export const ROOT_KEY = "0";
export const childKey = (parent: string, i: number) => `${parent}.${i}`;

export interface PlanRow {
  key: string;
  depth: number;
  node: PlanNode;
  branch: boolean;
  expanded: boolean;
}

/**
 * What a key does on a plan row: the tree's keys, except that Enter, which
 * opens a tree's row, opens nothing here and so toggles a branch as the tree
 * does on a row that opens nothing.
 */
export function planKey(
  rows: readonly PlanRow[],
  at: number,
  key: string,
  page: number,
): Exclude<TreeKeyAction, { activate: number }> | undefined {
  const a = treeKey(rows, at, key, page, (r) => r);
  if (!a || !("activate" in a)) return a;
  return rows[at]?.branch ? { toggle: at } : undefined;
}

/** The rows of the plan depth first from the root; a folded branch hides what is under it. */
export function planRows(root: PlanNode, collapsed: ReadonlySet<string> | readonly string[]): PlanRow[] {
  const folded = collapsed instanceof Set ? collapsed : new Set(collapsed as readonly string[]);
  const out: PlanRow[] = [];
  const walk = (node: PlanNode, key: string, depth: number) => {
    const branch = node.children.length > 0;
    const expanded = branch && !folded.has(key);
    out.push({ key, depth, node, branch, expanded });
    if (expanded) node.children.forEach((c, i) => walk(c, childKey(key, i), depth + 1));
  };
  walk(root, ROOT_KEY, 0);
  return out;
}

export type PlanColumn = "node" | "detail" | "cost" | "rows" | "time" | "share";

/** The columns of the plan table: estimates for a plan, measurements for a run. */
export function planColumns(executed: boolean): PlanColumn[] {
  return executed ? ["node", "detail", "rows", "time", "share"] : ["node", "detail", "cost", "rows"];
}

/**
 * The width of a node's share bar as a fraction of the root's time, at most
 * one; none unless both times are known and the root's is above zero.
 */
export function planShare(node: PlanNode, root: PlanNode): number | undefined {
  if (node.millis === null || root.millis === null || !(root.millis > 0)) return undefined;
  return Math.max(0, Math.min(1, node.millis / root.millis));
}

/** Milliseconds with one decimal, written the interface language's way. */
export function planMillis(millis: number, language: string | undefined): string {
  return new Intl.NumberFormat(language === "ru" ? "ru" : "en", {
    minimumFractionDigits: 1,
    maximumFractionDigits: 1,
  }).format(millis);
}

/** The collapsed set after a branch is folded or unfolded. */
export function foldPlan(collapsed: readonly string[], key: string, fold: boolean): string[] {
  const rest = collapsed.filter((k) => k !== key);
  return fold ? [...rest, key] : rest;
}

/** The question asked before analysing: the class's warning, else that the statement will run. */
export function analyseQuestion(stmt: CaretStatement, production: boolean): Confirmation {
  return {
    titleKey: production ? "run.confirm.production" : "run.confirm.title",
    messageKey: CLASS_MESSAGE[stmt.class] ?? "plan.analyseAsk",
    preview: shortText(stmt.text, 160),
  };
}

export interface ExplainDeps {
  commands: Commands;
  surfaces: Surfaces;
  confirm: (q: Confirmation) => Promise<boolean>;
  /** The run road's manual-commit guard: an analysed write must not land outside the transaction the person expects. */
  guard?: (cls: CaretStatement["class"]) => Promise<boolean>;
}

let asked = 0;

/**
 * Explains (or, after asking, analyses) the statement under the caret and
 * puts the plan or the server's refusal into the surface's plan view, which
 * comes to the front. Nothing happens without a statement.
 */
export async function explainStatement(
  d: ExplainDeps,
  surface: string,
  target: Pick<Target, "sessionId" | "production" | "connectionId" | "kind">,
  at: { kind: DbKind; sql: string; caret: number },
  analyse: boolean,
): Promise<void> {
  const S = d.surfaces;
  const show = (held: HeldPlan) => S.update(surface, { plan: { ...held, source: sourceOf(target) }, view: "plan" });
  const found = await d.commands.statementAt(at);
  if (!found.ok) return show({ failure: found.error.message, collapsed: [] });
  const stmt = found.value;
  if (!stmt) return;
  if (analyse && !(await d.confirm(analyseQuestion(stmt, target.production)))) return;
  if (analyse && d.guard && !(await d.guard(stmt.class))) return;
  const ask = ++asked;
  S.update(surface, {
    plan: { ...(S.state(surface).plan ?? { collapsed: [] }), asking: ask, source: sourceOf(target) },
  });
  const r = await d.commands.explainQuery({ sessionId: target.sessionId, sql: stmt.text, analyse });
  if (!S.has(surface) || S.state(surface).plan?.asking !== ask) return;
  show(r.ok ? { plan: r.value, collapsed: [] } : { failure: r.error.message, collapsed: [] });
}
