// The context menus of the object tree and the result: what a node, a cell
// or a connection is (its context), the entries that apply to it with the
// reason each cannot run now, and their gathering into submenus.
import { atom } from "jotai";
import type { GrantHint, NodeKind, SchemaOutline, TreeNode } from "../../bindings/types";
import type { PageStore } from "../../core/state/store";
import { dialogOpen } from "../../ui/guard";
import { applyVerdict, type EditState, type Reason, type WindowState } from "../../ui/commands";
import { isFolder, isOpenable, RELATION_KINDS } from "../state/tree";

export type Branch = "create" | "data" | "structure";

export interface NodeContext {
  kind: "object" | "folder" | "column";
  /**
   * The session the node was read from: its entries are judged by that
   * session and act on it, whichever connection the console is on.
   */
  sessionId?: string;
  path: string[];
  name: string;
  branch: boolean;
  expanded: boolean;
  relation: string | null;
  openable: boolean;
  dumpable: boolean;
  diagrammable: boolean;
  alterable: boolean;
  removable: { of: string; kind: NodeKind } | null;
  comment: { on: NodeKind; path: string[] } | null;
  index: { on: "table" | "index"; path: string[] } | null;
  constraint: { on: "table" | "constraint"; path: string[] } | null;
  /** A privilege row: what a revoke takes back, as the catalogue named each part. */
  grant: GrantHint | null;
  /** The same, when its holder may pass it on. */
  passedOn: GrantHint | null;
  newObject: { on: "schema" | "table" | "role" | "sequence" | "extension" | "partition" } | null;
  /** A partition that can be detached: its parent's path and its own address. */
  partition: { parent: string[]; partition: string } | null;
  /** A table that can be attached to a parent chosen later: its own path and address. */
  joinable: { parent: string[]; partition: string } | null;
  unchecked: boolean;
  numbering: { is: "plain" | "identity" | "generated"; path: string[]; column: string } | null;
  shape: { is: "enum" | "composite" } | null;
  usages: boolean;
}

export interface CellContext {
  kind: "cell";
  row: number;
  column: string;
  /** The column's position in the result, where names may repeat. */
  columnIndex?: number;
  text: string | null;
  truncated: boolean;
  cellRefusal?: string;
  insertRefusal?: string;
  deleteRefusal?: string;
  gone: boolean;
  removed: boolean;
  /** The result surface the cell is in. */
  surface?: string;
}
export interface ColumnContext {
  kind: "column";
  column: string;
  surface?: string;
}
export interface ConnectionContext {
  kind: "connection";
  connectionId: string;
  connected: boolean;
}
export type MenuTarget = NodeContext | CellContext | ColumnContext | ConnectionContext;

const TABLES: readonly string[] = ["table", "partitionedTable", "partition"];
/** What dropping or renaming a relation calls it: a partitioned table is dropped as a table. */
const DROPPED_AS: Partial<Record<string, NodeKind>> = {
  table: "table",
  partitionedTable: "table",
  view: "view",
  materializedView: "materializedView",
  sequence: "sequence",
  foreignTable: "foreignTable",
};
/** Objects dropped and renamed by their own name. */
const DROPPED_ITSELF: readonly string[] = [
  "schema",
  "type",
  "extension",
  "role",
  "tablespace",
  "foreignServer",
  "trigger",
];
const ROUTINES: readonly string[] = ["function", "procedure", "aggregate"];
/** What a new index or constraint can be made on. */
const INDEXED: readonly string[] = ["table", "partitionedTable", "materializedView"];
const CONSTRAINED: readonly string[] = ["table", "partitionedTable"];
/** Objects a comment is written on, besides relations and columns. */
const COMMENTED: readonly string[] = [...DROPPED_ITSELF, ...ROUTINES, "index", "constraint", "sequence"];
const NEW_IN: Partial<Record<NodeKind, NonNullable<NodeContext["newObject"]>["on"]>> = {
  database: "schema",
  schema: "table",
  tables: "table",
  roles: "role",
  sequences: "sequence",
  extensions: "extension",
  partitions: "partition",
};

/** Whether the node stands for a namespace of the outline: where a kind has no schemas, its databases do. */
const inOutline = (n: TreeNode, outline: SchemaOutline | undefined) =>
  !!outline?.schemas.some((s) =>
    [s.path, ...s.paths].some((p) => p.length === n.path.length && p.every((x, i) => x === n.path[i])),
  );

/**
 * The context of a tree node, read from its kind and its badges, on the
 * session it was read from, whose outline says which nodes are its schemas.
 */
export function nodeContext(n: TreeNode, expanded: boolean, sessionId?: string, outline?: SchemaOutline): NodeContext {
  const has = (b: string) => (n.badges as string[]).includes(b);
  const folder = isFolder(n);
  const k = n.kind as string;
  const table = !folder && TABLES.includes(k);
  const relation = !folder && RELATION_KINDS.includes(k) ? n.qualified : null;
  // A column's table is the node two levels up: table / columns / column.
  const columnTable = n.path.slice(0, -2);
  let removable: NodeContext["removable"] = null;
  if (!folder) {
    if (DROPPED_AS[k]) removable = { of: "relation", kind: DROPPED_AS[k] };
    else if (DROPPED_ITSELF.includes(k)) removable = { of: k, kind: n.kind };
    else if (ROUTINES.includes(k)) removable = { of: "routine", kind: n.kind };
  }
  // Only a table's column is numbered by the server: a view's columns are its definition's.
  const tableColumn = n.path.at(-2) === "columns" && n.path.at(-4) === "tables";
  // The "indexes" and "constraints" folders of a table make new ones on that table.
  const inFolderOf = (f: string) => (folder && k === f ? n.path.slice(0, -1) : undefined);
  const newIndexOn = inFolderOf("indexes") ?? (!folder && INDEXED.includes(k) ? n.path : undefined);
  const newConstraintOn = inFolderOf("constraints") ?? (!folder && CONSTRAINED.includes(k) ? n.path : undefined);
  const numbering: NodeContext["numbering"] =
    k === "column" && tableColumn
      ? {
          is: has("identity") ? "identity" : has("generated") ? "generated" : "plain",
          path: columnTable,
          column: n.name,
        }
      : null;
  return {
    kind: k === "column" ? "column" : folder ? "folder" : "object",
    sessionId,
    path: n.path,
    name: n.name,
    branch: n.hasChildren,
    expanded,
    relation,
    openable: !folder && isOpenable(n) && !has("noSelect"),
    dumpable: !folder && (table || k === "schema" || k === "database"),
    diagrammable: !folder && (k === "schema" || inOutline(n, outline)),
    alterable: table && k !== "partition",
    removable,
    comment: folder
      ? null
      : k === "column"
        ? { on: "column", path: n.path }
        : RELATION_KINDS.includes(k) || COMMENTED.includes(k)
          ? { on: n.kind, path: n.path }
          : null,
    index: newIndexOn
      ? { on: "table", path: newIndexOn }
      : k === "index" && !folder
        ? { on: "index", path: n.path }
        : null,
    constraint: newConstraintOn
      ? { on: "table", path: newConstraintOn }
      : k === "constraint" && !folder
        ? { on: "constraint", path: n.path }
        : null,
    grant: (k === "grants" && n.grant) || null,
    passedOn: (k === "grants" && has("grantable") && n.grant) || null,
    newObject:
      NEW_IN[n.kind] && (folder || !["tables", "roles", "sequences", "extensions", "partitions"].includes(k))
        ? { on: NEW_IN[n.kind]! }
        : null,
    // A partition is listed under its parent's "partitions" folder; in the schema's own
    // list it carries only a badge, which does not say whose partition it is.
    partition: k === "partition" && n.qualified ? { parent: n.path.slice(0, -2), partition: n.qualified } : null,
    joinable:
      (k === "table" || k === "partitionedTable") && !has("partition") && n.qualified
        ? { parent: n.path, partition: n.qualified }
        : null,
    unchecked: k === "constraint" && has("notValidated"),
    numbering,
    shape: k === "type" && has("enum") ? { is: "enum" } : k === "type" && has("composite") ? { is: "composite" } : null,
    usages: table || k === "column" || k === "view" || k === "materializedView",
  };
}

// ---- verdicts ---------------------------------------------------------------

const reason = (key: string, params?: Record<string, unknown>): Reason => ({ key, params });
const lacks = (s: WindowState, duty: string) => !s.duties.includes(duty);
type Verdict = (s: WindowState) => Reason | undefined;

export const idleSession: Verdict = (s) =>
  !s.session ? reason("menu.reason.noSession") : s.running ? reason("menu.reason.running") : undefined;
export const structure: Verdict = (s) =>
  !s.session
    ? reason("menu.reason.noSession")
    : s.readOnly
      ? reason("menu.reason.readOnly")
      : lacks(s, "ddl")
        ? reason("driver.cannot.ddl")
        : undefined;
const dump: Verdict = (s) => idleSession(s) ?? (lacks(s, "dump") ? reason("driver.cannot.dump") : undefined);
const readRows: Verdict = (s) => idleSession(s) ?? (lacks(s, "dump") ? reason("menu.reason.noCopy") : undefined);
const load: Verdict = (s) =>
  idleSession(s) ??
  (s.readOnly ? reason("menu.reason.readOnly") : lacks(s, "load") ? reason("driver.cannot.load") : undefined);
const diagram: Verdict = (s) =>
  !s.session ? reason("menu.reason.noSession") : lacks(s, "diagram") ? reason("driver.cannot.diagram") : undefined;
const snapshot: Verdict = (s) =>
  !s.session ? reason("menu.reason.noSession") : lacks(s, "snapshot") ? reason("driver.cannot.snapshot") : undefined;

// ---- node entries -------------------------------------------------------------

interface NodeEntry {
  id: string;
  handler: string;
  offered: (c: NodeContext) => boolean;
  verdict?: Verdict;
  branch?: Branch;
  /** Offered on column nodes too. */
  columns?: boolean;
}
const N = (
  id: string,
  handler: string,
  offered: (c: NodeContext) => boolean,
  verdict?: Verdict,
  branch?: Branch,
  columns?: boolean,
): NodeEntry => ({ id, handler, offered, verdict, branch, columns });
const ext = (c: NodeContext) => c.removable?.of === "extension";
const rowsOf = (c: NodeContext) => c.dumpable && c.openable;

export const NODE_ENTRIES: readonly NodeEntry[] = [
  N("node.open", "openNode", (c) => c.openable, idleSession),
  N("node.dump", "dumpNode", (c) => c.dumpable, dump, "data"),
  N("node.load", "loadIntoNode", rowsOf, load, "data"),
  N("node.generate", "generateIntoNode", rowsOf, load, "data"),
  N("node.copy", "copyFromNode", rowsOf, readRows, "data"),
  N("node.compareRows", "compareRowsOfNode", rowsOf, readRows, "data"),
  N("node.alter", "alterNode", (c) => c.alterable, structure, "structure"),
  N("node.diagram", "diagramNode", (c) => c.diagrammable, diagram),
  N("node.compare", "compareNode", (c) => c.diagrammable, snapshot),
  N("node.usages", "usagesOfNode", (c) => c.usages, undefined, undefined, true),
  N("node.sequenceNew", "newSequenceNode", (c) => c.newObject?.on === "sequence", structure, "create"),
  N("node.extensionNew", "newExtensionNode", (c) => c.newObject?.on === "extension", structure, "create"),
  N("node.partitionNew", "newPartitionNode", (c) => c.newObject?.on === "partition", structure, "create"),
  N("node.schemaNew", "newSchemaNode", (c) => c.newObject?.on === "schema", structure, "create"),
  N("node.roleNew", "newRoleNode", (c) => c.newObject?.on === "role", structure, "create"),
  N("node.tableNew", "newTableNode", (c) => c.newObject?.on === "table", structure, "create"),
  N("node.comment", "commentNode", (c) => !!c.comment, structure, "structure"),
  N("node.indexNew", "newIndexNode", (c) => c.index?.on === "table", structure, "create"),
  N("node.rename", "renameNode", (c) => !!c.removable && !ext(c), structure),
  N("node.remove", "removeNode", (c) => !!c.removable, structure),
  N("node.indexRename", "renameIndexNode", (c) => c.index?.on === "index", structure),
  N("node.indexRebuild", "reindexNode", (c) => c.index?.on === "index", structure),
  N("node.indexRemove", "removeIndexNode", (c) => c.index?.on === "index", structure),
  N("node.constraintNew", "newConstraintNode", (c) => c.constraint?.on === "table", structure, "create"),
  N("node.constraintRename", "renameConstraintNode", (c) => c.constraint?.on === "constraint", structure),
  N("node.constraintValidate", "validateConstraintNode", (c) => c.unchecked, structure),
  N("node.constraintRemove", "removeConstraintNode", (c) => c.constraint?.on === "constraint", structure),
  N("node.grantNew", "newGrantNode", (c) => c.constraint?.on === "table", structure, "create"),
  N("node.grantOptionRevoke", "revokeGrantOptionNode", (c) => !!c.passedOn, structure),
  N("node.grantRevoke", "revokeGrantNode", (c) => !!c.grant, structure),
  N("node.partitionAttach", "attachPartitionNode", (c) => !!c.joinable, structure, "structure"),
  N("node.partitionDetach", "detachPartitionNode", (c) => !!c.partition, structure, "structure"),
  N("node.extensionMove", "moveExtensionNode", ext, structure, undefined, true),
  N("node.extensionUpdate", "updateExtensionNode", ext, structure, undefined, true),
  N("node.roleAlter", "alterRoleNode", (c) => c.removable?.of === "role", structure, undefined, true),
  N(
    "node.tableState",
    "tableStateNode",
    (c) => c.removable?.of === "relation" && c.removable.kind === "table",
    structure,
    "structure",
  ),
  N(
    "node.sequenceShape",
    "sequenceShapeNode",
    (c) => c.removable?.of === "relation" && c.removable.kind === "sequence",
    structure,
  ),
  N("node.identityAdd", "addIdentityNode", (c) => c.numbering?.is === "plain", structure, undefined, true),
  N("node.identitySet", "setIdentityNode", (c) => c.numbering?.is === "identity", structure, undefined, true),
  N("node.identityDrop", "dropIdentityNode", (c) => c.numbering?.is === "identity", structure, undefined, true),
  N("node.generatedDrop", "dropGeneratedNode", (c) => c.numbering?.is === "generated", structure, undefined, true),
  N("node.enumValueNew", "newEnumValueNode", (c) => c.shape?.is === "enum", structure, "create", true),
  N("node.enumValueRename", "renameEnumValueNode", (c) => c.shape?.is === "enum", structure, undefined, true),
  N("node.attributeNew", "newAttributeNode", (c) => c.shape?.is === "composite", structure, "create", true),
  N("node.attributeRename", "renameAttributeNode", (c) => c.shape?.is === "composite", structure, undefined, true),
  N("node.attributeRemove", "removeAttributeNode", (c) => c.shape?.is === "composite", structure, undefined, true),
  N("node.bookmark", "bookmarkNode", () => true),
  N("node.copyName", "copyNodeName", () => true),
  N("node.copyQualified", "copyNodeQualified", (c) => c.kind === "object" && !!c.relation),
  N("node.expand", "expandNode", (c) => c.branch && !c.expanded),
  N("node.collapse", "collapseNode", (c) => c.branch && c.expanded),
  N("node.refresh", "refreshNode", () => true),
];

export interface ContextRow {
  id: string;
  labelKey: string;
  reason: Reason | undefined;
  branch?: Branch;
  handler?: string;
  run: () => void;
}
export type Handlers = Record<string, ((arg?: unknown) => void) | undefined>;

/** Every entry that applies to the node, in table order. */
export function nodeRows(c: NodeContext, s: WindowState, h: Handlers, note: (id: string) => void): ContextRow[] {
  return NODE_ENTRIES.filter((e) => (c.kind !== "column" || e.columns) && e.offered(c)).map((e) => ({
    id: e.id,
    labelKey: `ctx.${e.id}`,
    reason: e.verdict?.(s),
    branch: e.branch,
    handler: e.handler,
    run: () => (note(e.id), h[e.handler]?.(c)),
  }));
}

/** The entries of a connection in the tree. */
export function connectionRows(c: ConnectionContext, h: Handlers, note: (id: string) => void): ContextRow[] {
  const rows: Array<[string, string, boolean]> = [
    ["connection.connect", "connectTo", !c.connected],
    ["connection.disconnect", "disconnectFrom", c.connected],
    ["connection.refresh", "refreshConnection", c.connected],
    ["connection.edit", "editConnection", true],
    ["connection.delete", "askDeleteConnection", true],
  ];
  return rows
    .filter(([, , on]) => on)
    .map(([id, handler]) => ({
      id,
      labelKey: `ctx.${id}`,
      reason: undefined,
      handler,
      run: () => (note(id), h[handler]?.(c.connectionId)),
    }));
}

/** The entries of a result cell or column. */
export function cellRows(
  c: CellContext | ColumnContext,
  e: EditState,
  exportReason: Reason | undefined,
  h: Handlers,
  note: (id: string) => void,
): ContextRow[] {
  const row = (id: string, handler: string, why?: Reason, labelKey = `ctx.${id}`): ContextRow => ({
    id,
    labelKey,
    reason: why,
    handler,
    run: () => (note(id), h[handler]?.(c)),
  });
  const text = (s?: string) => (s ? reason("ctx.reason.text", { text: s }) : undefined);
  const out: ContextRow[] = [];
  if (c.kind === "cell") {
    out.push(
      row("cell.copy", "copyCell"),
      row("cell.edit", "editCell", text(c.cellRefusal)),
      row("cell.setNull", "setCellNull", text(c.cellRefusal)),
    );
    out.push(row("cell.setEmpty", "setCellEmpty", text(c.cellRefusal)));
    out.push(row("row.add", "addRow", text(c.insertRefusal)));
    out.push(
      row(
        "row.delete",
        "deleteRow",
        c.gone ? reason("ctx.reason.gone") : text(c.deleteRefusal),
        c.removed ? "ctx.row.keep" : "ctx.row.delete",
      ),
    );
  }
  out.push(row("result.export", "exportResult", exportReason));
  if (c.kind === "cell") out.push(row("result.value", "showCellValue"));
  out.push(
    row("edit.apply", "applyEdits", applyVerdict(e)),
    row("edit.revert", "revertEdits", e.pending ? undefined : reason("ctx.reason.nothingPending")),
  );
  return out;
}

export type Gathered<R> = { row: R } | { branch: Branch; rows: R[] };

/**
 * Rows that share a submenu are gathered into it when there are two or more;
 * the submenu stands where its first row stood. A lone row stays in the list.
 */
export function gather<R extends { branch?: Branch }>(rows: R[]): Array<Gathered<R>> {
  const counts = new Map<Branch, number>();
  for (const r of rows) if (r.branch) counts.set(r.branch, (counts.get(r.branch) ?? 0) + 1);
  const out: Array<Gathered<R>> = [];
  const placed = new Map<Branch, R[]>();
  for (const r of rows) {
    if (!r.branch || (counts.get(r.branch) ?? 0) < 2) {
      out.push({ row: r });
      continue;
    }
    const held = placed.get(r.branch);
    if (held) held.push(r);
    else {
      const list = [r];
      placed.set(r.branch, list);
      out.push({ branch: r.branch, rows: list });
    }
  }
  return out;
}

/** The tree key a row's element id stands for ("tree-row-" and the key with controls and "%" escaped). */
export function keyOfRowId(id: string): string | undefined {
  if (!id.startsWith("tree-row-")) return undefined;
  return id
    .slice("tree-row-".length)
    .replace(/%([0-9A-F]{2})/g, (_, h: string) => String.fromCharCode(parseInt(h, 16)));
}

/** The caption key of a menu for its target. */
export const captionKey = (t: MenuTarget) => `menu.context.${t.kind}`;

export const contextMenuAtom = atom<{ x: number; y: number; target: MenuTarget } | undefined>(undefined);

/** Opens a context menu unless a modal dialog is open. */
export function requestContextMenu(store: PageStore, x: number, y: number, target: MenuTarget) {
  if (dialogOpen()) return;
  store.set(contextMenuAtom, { x, y, target });
}
