// The copy dialog's decisions, apart from its drawing: which schemas and
// tables a target offers, which way the rows will travel, why a target
// session cannot take rows, and the sentences of progress and report.
import type { SchemaOutline, SessionInfo, TreeNode } from "../../bindings/types";

export type CopyRoute = "server" | "wire";

/** One schema a person can copy into: its path and how the picker labels it. */
export interface SchemaChoice {
  path: string[];
  label: string;
}

/** Every path of every schema; a name that stands for several paths is told apart by its whole path. */
export function schemaChoices(outline: SchemaOutline): SchemaChoice[] {
  return outline.schemas.flatMap((s) => {
    const paths = s.paths.length ? s.paths : [s.path];
    return paths.map((p) => ({ path: p, label: paths.length > 1 ? p.join(".") : s.name }));
  });
}

/** The tables under a schema's children: inside its "tables" folder when it has one, else its own table children. */
export function tablesFolder(children: TreeNode[]): string[] | undefined {
  const folder = children.find((n) => n.kind === "tables");
  return folder?.path;
}
export function tablesIn(children: TreeNode[]): Array<{ path: string[]; name: string }> {
  return children.filter((n) => n.kind === "table").map((n) => ({ path: n.path, name: n.name }));
}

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
