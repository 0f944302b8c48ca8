// The copy dialog's decisions, apart from its drawing: which schemas and
// tables a target offers, which way the rows will travel, why a target
// session cannot take rows, and the sentences of progress and report.
import type { SessionInfo } from "../../bindings/types";

export type CopyRoute = "server" | "wire";

/** One session keeps the copy on its server; two move every row through the program. */
export function copyRoute(source: string | undefined, target: string | undefined): CopyRoute | undefined {
  if (!source || !target) return undefined;
  return source === target ? "server" : "wire";
}

/** Why the chosen target session cannot take the rows, as a text key; none when it can. */
export function targetRefusal(target: SessionInfo | undefined): string | undefined {
  if (!target) return undefined;
  if (target.access === "readOnly") return "copy.readOnly";
  if (!target.capabilities.duties.includes("load")) return "copy.noLoad";
  return undefined;
}

/** The report line's key and its row count, from what the copy answered. */
export function reportKey(report: { route: CopyRoute; rows: string | null }): { key: string; rows?: string } {
  if (report.rows === null) return { key: "copy.doneUncounted" };
  return { key: report.route === "server" ? "copy.doneServer" : "copy.doneWire", rows: report.rows };
}
