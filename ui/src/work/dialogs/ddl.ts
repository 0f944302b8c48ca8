// The change records the structure dialogs send: built here from the tree's
// node and what the person typed, previewed and applied by the program,
// which alone writes the statements.
import type {
  DdlChange,
  GrantHint,
  NewColumn,
  NodeKind,
  RelationKind,
  SequenceKind,
  SequenceSetting,
} from "../../bindings/types";
import type { NodeContext } from "../tree";

// ---- the names a tree path holds -------------------------------------------

/**
 * A node path's schema and its own name (the last element), each "" when
 * absent. A tree path starts with its database, so the schema is the second
 * element of any path deep enough to hold one, whatever folders follow it.
 */
export function namesOf(path: string[]): { schema: string; name: string } {
  const schema = path.length >= 4 ? path[1] : path.length === 3 ? path[0] : "";
  return { schema, name: path.length ? path[path.length - 1] : "" };
}

const RELATION_WORDS: Partial<Record<NodeKind, RelationKind>> = {
  table: "table",
  partitionedTable: "table",
  partition: "table",
  view: "view",
  materializedView: "materializedView",
  sequence: "sequence",
  foreignTable: "foreignTable",
};
export const relationKindOf = (k: NodeKind): RelationKind | null => RELATION_WORDS[k] ?? null;

// ---- the column changes of one table ----------------------------------------

export type Way = "addColumn" | "renameColumn" | "changeType" | "setDefault" | "setNullability" | "dropColumn";
export const WAYS: readonly Way[] = [
  "addColumn",
  "renameColumn",
  "changeType",
  "setDefault",
  "setNullability",
  "dropColumn",
];

export interface ColumnForm {
  way: Way;
  column: string;
  to: string;
  kind: string;
  nullable: boolean;
  default: string;
}
export const COLUMN_FORM: ColumnForm = {
  way: "addColumn",
  column: "",
  to: "",
  kind: "text",
  nullable: true,
  default: "",
};

/** The change a column form describes, on the table at `path`. */
export function columnChange(path: string[], f: ColumnForm): DdlChange {
  const { schema, name: table } = namesOf(path);
  const at = { schema, table, column: f.column };
  switch (f.way) {
    case "addColumn":
      return { change: "addColumn", ...at, kind: f.kind, nullable: f.nullable };
    case "renameColumn":
      return { change: "renameColumn", ...at, to: f.to };
    case "changeType":
      return { change: "changeType", ...at, kind: f.kind };
    // An emptied default box takes the default away.
    case "setDefault":
      return { change: "setDefault", ...at, expression: f.default.trim() === "" ? null : f.default };
    case "setNullability":
      return { change: "setNullability", ...at, nullable: f.nullable };
    case "dropColumn":
      return { change: "dropColumn", ...at };
  }
}

/** Whether the change still lacks its column (nothing worth a preview yet). */
export const lacksColumn = (c: DdlChange) => "column" in c && typeof c.column === "string" && c.column.trim() === "";

const COMMON_TYPES = [
  "text",
  "varchar(255)",
  "integer",
  "bigint",
  "smallint",
  "numeric(12,2)",
  "boolean",
  "date",
  "timestamptz",
  "uuid",
  "jsonb",
  "bytea",
];

/** The table's own column types, then the common ones; trimmed, empty ones dropped, each once. */
/**
 * A column's type as the tree describes it, without the default the
 * description carries after it ("integer default nextval(…)" is an integer).
 */
export function typeOfDetail(detail: string | null | undefined): string {
  return (detail ?? "").replace(/\s+default\s[\s\S]*$/i, "").trim();
}

export function typeSuggestions(columnTypes: Array<string | null | undefined>): string[] {
  const out: string[] = [];
  for (const t of [...columnTypes, ...COMMON_TYPES]) {
    const v = typeOfDetail(t);
    if (v && !out.includes(v)) out.push(v);
  }
  return out;
}

/**
 * The suggestions worth showing for what the type box holds: every one while
 * it is empty; else, ignoring case, those that start with it, then those that
 * hold it further in, each in the list's order. A suggestion that is exactly
 * what was typed offers nothing more and is left out.
 */
export function matchingSuggestions(list: string[], typed: string): string[] {
  const needle = typed.trim().toLowerCase();
  if (!needle) return list;
  const lower = list.map((s) => s.toLowerCase());
  const starts = list.filter((_, i) => lower[i] !== needle && lower[i].startsWith(needle));
  const inside = list.filter((_, i) => !lower[i].startsWith(needle) && lower[i].includes(needle));
  return [...starts, ...inside];
}

/** The lines of a text that hold the name as a whole word, ignoring case: numbered from 1, trimmed. */
export function mentions(text: string, name: string): Array<{ line: number; text: string }> {
  const n = name.trim();
  if (!n) return [];
  const escaped = n.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const word = new RegExp(`(^|[^\\p{L}\\p{N}_])${escaped}(?![\\p{L}\\p{N}_])`, "iu");
  return text.split(/\r?\n/).flatMap((l, i) => (word.test(l) ? [{ line: i + 1, text: l.trim() }] : []));
}

// ---- the object changes -------------------------------------------------------

export type Verb =
  | "remove"
  | "rename"
  | "comment"
  | "createSchema"
  | "createSequence"
  | "createExtension"
  | "createRole"
  | "createIndex"
  | "createConstraint"
  | "renameIndex"
  | "removeIndex"
  | "reindex"
  | "renameConstraint"
  | "removeConstraint"
  | "validateConstraint"
  | "addGrant"
  | "revokeGrant"
  | "revokeGrantOption"
  | "detachPartition"
  | "updateExtension"
  | "addIdentity"
  | "setIdentity"
  | "dropIdentity"
  | "dropGenerated"
  | "addEnumValue"
  | "renameEnumValue"
  | "addTypeAttribute"
  | "renameTypeAttribute"
  | "dropTypeAttribute"
  | "setTableState"
  | "alterRole"
  | "createTable"
  | "createPartition"
  | "attachPartition"
  | "setSequence"
  | "moveExtension";

/** A three-way choice: leave the thing as it is, or put it on or off. */
export type Way3 = "leave" | "on" | "off";
export const TABLE_STATES = ["logged", "rowSecurity", "rowSecurityForced"] as const;
export const ROLE_ATTRIBUTES = [
  "login",
  "superuser",
  "createDb",
  "createRole",
  "replication",
  "bypassRowSecurity",
  "inherit",
] as const;

/** A grant row: what it gives, to whom, and the folder it is listed in. */
export type { GrantHint } from "../../bindings/types";

/** What a tree entry hands the object change dialog. */
export interface Request {
  verb: Verb;
  session: string;
  path: string[];
  /** The removable object's sort and its node kind. */
  of?: { of: string; kind: NodeKind };
  /** The node a comment is on. */
  on?: { on: NodeKind; path: string[] };
  /** The column of an identity verb. */
  column?: string;
  grant?: GrantHint;
  /** The current comment of a comment's node. */
  comment?: string | null;
  /** The partition to attach or detach: its address as the catalogue wrote it ("schema"."name"). */
  partition?: string;
}

export interface IndexColumn {
  column: string;
  descending: boolean;
  nullsFirst: boolean;
}

/** The forms' fields beside the one text; reset whenever the dialog opens. */
export interface ObjectForm {
  text: string;
  dependents: "refuse" | "remove";
  concurrently: boolean;
  // createIndex
  method: string;
  columns: IndexColumn[];
  include: string[];
  predicate: string;
  unique: boolean;
  // createConstraint
  definition: string;
  // addGrant
  role: string;
  privilege: string;
  passOn: boolean;
  // createRole
  inherits: boolean;
  login: boolean;
  // identity
  identity: "always" | "byDefault";
  // enum values and composite fields
  place: "last" | "before" | "after";
  neighbour: string;
  member: string;
  kind: string;
  // setTableState and alterRole
  states: Record<string, Way3>;
  // createTable: its column rows and the one column that is the key
  rows: TableRow[];
  key: string;
  // createPartition and attachPartition
  bound: string;
  parent: string;
  // moveExtension
  schema: string;
  // setSequence
  sequence: SequenceForm;
}

/** One column row of a new table, as typed. */
export interface TableRow {
  column: string;
  kind: string;
  default: string;
  notNull: boolean;
}
export const TABLE_ROW: TableRow = { column: "", kind: "", default: "", notNull: false };

/** The shape of a sequence as a form holds it: each value as typed, "" when not given. */
export interface SequenceForm {
  kind: SequenceKind | "";
  step: string;
  lowest: string;
  lowestOwn: boolean;
  highest: string;
  highestOwn: boolean;
  startsAt: string;
  restartAt: string;
  restartFromStart: boolean;
  cycles: Way3;
}
export const SEQUENCE_FORM: SequenceForm = {
  kind: "",
  step: "",
  lowest: "",
  lowestOwn: false,
  highest: "",
  highestOwn: false,
  startsAt: "",
  restartAt: "",
  restartFromStart: false,
  cycles: "leave",
};
export const SEQUENCE_KINDS: ReadonlyArray<{ value: SequenceKind; label: string }> = [
  { value: "smallInt", label: "smallint" },
  { value: "integer", label: "integer" },
  { value: "bigInt", label: "bigint" },
];
export const OBJECT_FORM: ObjectForm = {
  text: "",
  dependents: "refuse",
  concurrently: false,
  method: "",
  columns: [],
  include: [],
  predicate: "",
  unique: false,
  definition: "",
  role: "",
  privilege: "SELECT",
  passOn: false,
  inherits: true,
  login: false,
  identity: "always",
  place: "last",
  neighbour: "",
  member: "",
  kind: "",
  states: {},
  rows: [],
  key: "",
  bound: "",
  parent: "",
  schema: "",
  sequence: SEQUENCE_FORM,
};
export const PRIVILEGES = [
  "SELECT",
  "INSERT",
  "UPDATE",
  "DELETE",
  "TRUNCATE",
  "REFERENCES",
  "TRIGGER",
  "MAINTAIN",
  "ALL",
];

/** The text a dialog opens with: the current comment, the current name, or nothing. */
export function initialText(r: Request): string {
  const { name } = namesOf(r.path);
  switch (r.verb) {
    case "comment":
      return r.comment ?? "";
    case "renameIndex":
    case "renameConstraint":
      return name;
    case "rename":
      return r.of?.of === "routine" ? name.split("(")[0] : name;
    default:
      return "";
  }
}

/**
 * The name shown in the dialog's title: the request's column or partition, else
 * the node's own name. A new object is named after what holds it: the database
 * of a schema, the schema of a table or sequence, the table of a partition,
 * whether the entry was on that object or on its folder.
 */
export function titleName(r: Request): string {
  if (r.column !== undefined) return r.column;
  if (r.partition !== undefined) return r.partition;
  switch (r.verb) {
    case "revokeGrant":
    case "revokeGrantOption":
      return r.grant?.table ?? "";
    case "createSchema":
      return r.path[0] ?? "";
    case "createTable":
    case "createSequence":
      return r.path[1] ?? "";
    case "createPartition":
      return r.path[3] ?? "";
    default:
      return namesOf(r.path).name;
  }
}

const opt = (s: string) => (s.trim() === "" ? null : s.trim());

/** Whether the verb's button may be pressed for this form. */
export function objectValid(r: Request, f: ObjectForm): boolean {
  const text = f.text.trim();
  const { name } = namesOf(r.path);
  switch (r.verb) {
    case "createSchema":
    case "createRole":
    case "createSequence":
    case "createExtension":
      return text !== "";
    case "rename":
      return text !== "" && text !== initialText(r);
    case "renameIndex":
    case "renameConstraint":
      return text !== "" && text !== name;
    case "comment":
      return f.text !== (r.comment ?? "");
    case "createIndex":
      return f.columns.length > 0;
    case "createConstraint":
      return f.definition.trim() !== "";
    case "addGrant":
      return f.role.trim() !== "";
    case "addEnumValue":
      return text !== "" && (f.place === "last" || f.neighbour.trim() !== "");
    case "renameEnumValue":
    case "renameTypeAttribute":
      return text !== "" && f.member.trim() !== "";
    case "addTypeAttribute":
      return text !== "" && f.kind.trim() !== "";
    case "dropTypeAttribute":
      return f.member.trim() !== "";
    case "setTableState":
    case "alterRole":
      return Object.values(f.states).some((w) => w !== "leave");
    case "createTable":
      return (
        text !== "" && f.rows.length > 0 && f.rows.every((row) => row.column.trim() !== "" && row.kind.trim() !== "")
      );
    case "createPartition":
      return text !== "" && f.bound.trim() !== "";
    case "attachPartition":
      return text !== "" && f.parent !== "";
    case "setSequence":
      return sequenceSettings(f.sequence).length > 0;
    case "moveExtension":
      return f.schema !== "";
    default:
      return true;
  }
}

function removal(r: Request, f: ObjectForm): DdlChange | null {
  const { schema, name } = namesOf(r.path);
  const dependents = f.dependents;
  switch (r.of?.of) {
    case "schema":
      return { change: "removeSchema", schema: name, dependents };
    case "routine":
      return { change: "removeRoutine", schema, routine: name, dependents };
    case "type":
      return { change: "removeType", schema, name, dependents };
    case "trigger": {
      const table = namesOf(r.path.slice(0, -2));
      return { change: "removeTrigger", schema: table.schema, table: table.name, trigger: name, dependents };
    }
    case "extension":
      return { change: "removeExtension", extension: name, dependents };
    case "role":
      return { change: "removeRole", role: name };
    case "tablespace":
      return { change: "removeTablespace", tablespace: name };
    case "foreignServer":
      return { change: "removeForeignServer", server: name, dependents };
    case "relation": {
      const kind = relationKindOf(r.of.kind);
      return kind && { change: "removeRelation", schema, relation: name, kind, dependents };
    }
    default:
      return null;
  }
}

function renaming(r: Request, to: string): DdlChange | null {
  const { schema, name } = namesOf(r.path);
  switch (r.of?.of) {
    case "schema":
      return { change: "renameSchema", schema: name, to };
    case "routine":
      return { change: "renameRoutine", schema, routine: name, to };
    case "type":
      return { change: "renameType", schema, name, to };
    case "trigger": {
      const table = namesOf(r.path.slice(0, -2));
      return { change: "renameTrigger", schema: table.schema, table: table.name, trigger: name, to };
    }
    case "role":
      return { change: "renameRole", role: name, to };
    case "tablespace":
      return { change: "renameTablespace", tablespace: name, to };
    case "foreignServer":
      return { change: "renameForeignServer", server: name, to };
    case "relation":
      return { change: "renameRelation", schema, relation: name, to };
    default:
      return null;
  }
}

function commenting(r: Request, text: string | null): DdlChange | null {
  if (!r.on) return null;
  const p = r.on.path;
  const { schema, name } = namesOf(p);
  switch (r.on.on) {
    case "schema":
      return { change: "commentOnSchema", schema: name, text };
    case "column": {
      const rel = namesOf(p.slice(0, -2));
      return { change: "commentOnColumn", schema: rel.schema, relation: rel.name, column: name, text };
    }
    case "index":
      return { change: "commentOnObject", schema, name, kind: "index", text };
    case "type":
      return { change: "commentOnObject", schema, name, kind: "type", text };
    case "function":
    case "procedure":
    case "aggregate":
      return { change: "commentOnObject", schema, name, kind: "routine", text };
    case "constraint":
    case "trigger": {
      const table = namesOf(p.slice(0, -2));
      return { change: "commentOnPart", schema: table.schema, table: table.name, name, kind: r.on.on, text };
    }
    case "extension":
    case "role":
    case "tablespace":
      return { change: "commentOnCluster", name, kind: r.on.on, text };
    case "foreignServer":
      return { change: "commentOnCluster", name, kind: "foreignServer", text };
    default: {
      const kind = relationKindOf(r.on.on);
      return kind && { change: "commentOnRelation", schema, relation: name, kind, text };
    }
  }
}

/** The settings a sequence form gives, in the statement's order; each only when given. */
export function sequenceSettings(q: SequenceForm): SequenceSetting[] {
  const given = (v: string) => v.trim() !== "";
  const out: SequenceSetting[] = [];
  if (q.kind) out.push({ kind: q.kind });
  if (given(q.step)) out.push({ incrementBy: q.step.trim() });
  // "The server's own" writes the bound away, which differs from leaving it as it is.
  if (q.lowestOwn) out.push({ minValue: null });
  else if (given(q.lowest)) out.push({ minValue: q.lowest.trim() });
  if (q.highestOwn) out.push({ maxValue: null });
  else if (given(q.highest)) out.push({ maxValue: q.highest.trim() });
  if (given(q.startsAt)) out.push({ startWith: q.startsAt.trim() });
  if (q.restartFromStart) out.push({ restartWith: null });
  else if (given(q.restartAt)) out.push({ restartWith: q.restartAt.trim() });
  if (q.cycles !== "leave") out.push({ cycles: q.cycles === "on" });
  return out;
}

/** The columns of a new table: one per row, the key's row marked as the primary key. */
export function tableColumns(f: ObjectForm): NewColumn[] {
  return f.rows.map((row, i) => ({
    column: row.column.trim(),
    kind: row.kind.trim(),
    nullable: !row.notNull,
    default: opt(row.default),
    primaryKey: isKeyRow(f, i),
  }));
}

/** Whether a row is the key: its name, trimmed, is not empty and is the key's. */
export const isKeyRow = (f: ObjectForm, i: number) => {
  const name = f.rows[i]?.column.trim() ?? "";
  return name !== "" && name === f.key;
};

/** The form with a row's "Key" turned on (its name becomes the key) or off (no key). */
export const withKey = (f: ObjectForm, i: number, on: boolean): ObjectForm => ({
  ...f,
  key: on ? (f.rows[i]?.column.trim() ?? "") : "",
});

/** The form without a row; taking away the key's row takes the key away too. */
export const withoutRow = (f: ObjectForm, i: number): ObjectForm => ({
  ...f,
  rows: f.rows.filter((_, j) => j !== i),
  key: isKeyRow(f, i) ? "" : f.key,
});

/** The change worth previewing: none until the form is complete, so that an untouched form shows no refusal. */
export function previewedChange(r: Request, f: ObjectForm): DdlChange | null {
  return objectValid(r, f) ? objectChange(r, f) : null;
}

/** The change the request and the form describe; none while the form cannot make one. */
export function objectChange(r: Request, f: ObjectForm): DdlChange | null {
  const { schema, name } = namesOf(r.path);
  const text = f.text.trim();
  const mode = f.concurrently ? "concurrently" : "wait";
  const valid = objectValid(r, f);
  switch (r.verb) {
    case "remove":
      return removal(r, f);
    case "rename":
      return valid ? renaming(r, text) : null;
    // An emptied note takes the comment away.
    case "comment":
      return valid ? commenting(r, f.text === "" ? null : f.text) : null;
    case "createSchema":
      return valid ? { change: "createSchema", schema: f.text } : null;
    case "createSequence":
      return valid ? { change: "createSequence", schema: r.path[1] ?? "", sequence: f.text } : null;
    case "createExtension":
      return valid ? { change: "createExtension", extension: f.text } : null;
    case "createRole": {
      if (!valid) return null;
      const settings = [
        ...(f.login ? [{ attribute: "login" as const, on: true }] : []),
        ...(f.inherits ? [] : [{ attribute: "inherit" as const, on: false }]),
      ];
      return { change: "createRole", role: f.text, settings };
    }
    case "createIndex":
      return valid
        ? {
            change: "createIndex",
            schema,
            table: name,
            name: opt(f.text),
            unique: f.unique,
            method: opt(f.method),
            columns: f.columns,
            include: f.include,
            predicate: opt(f.predicate),
          }
        : null;
    case "createConstraint":
      return valid
        ? { change: "addConstraint", schema, table: name, constraint: opt(f.text), definition: f.definition.trim() }
        : null;
    case "renameIndex":
      return { change: "renameIndex", schema, index: name, to: f.text };
    case "removeIndex":
      return { change: "removeIndex", schema, index: name, dependents: f.dependents };
    case "reindex":
      return { change: "reindex", schema, index: name, mode };
    case "renameConstraint":
    case "removeConstraint":
    case "validateConstraint": {
      const table = namesOf(r.path.slice(0, -2));
      const at = { schema: table.schema, table: table.name, constraint: name };
      if (r.verb === "validateConstraint") return { change: "validateConstraint", ...at };
      if (r.verb === "removeConstraint") return { change: "removeConstraint", ...at, dependents: f.dependents };
      return { change: "renameConstraint", ...at, to: f.text };
    }
    case "addGrant":
      return valid
        ? {
            change: "addGrant",
            schema,
            table: name,
            privilege: f.privilege,
            role: f.role.trim(),
            grantable: f.passOn ? "passedOn" : "kept",
          }
        : null;
    case "revokeGrant":
    case "revokeGrantOption": {
      const g = r.grant;
      return g
        ? {
            change: "revokeGrant",
            schema: g.schema,
            table: g.table,
            privilege: g.privilege,
            role: g.role,
            revoking: r.verb === "revokeGrant" ? "whole" : "optionOnly",
          }
        : null;
    }
    case "detachPartition":
      return { change: "detachPartition", schema, table: name, partition: r.partition ?? "", mode };
    case "updateExtension":
      return { change: "updateExtension", extension: name };
    case "addIdentity":
    case "setIdentity":
    case "dropIdentity":
    case "dropGenerated": {
      const at = { schema, table: name, column: r.column ?? "" };
      if (r.verb === "addIdentity") return { change: "addIdentity", ...at, identity: f.identity };
      if (r.verb === "setIdentity") return { change: "setIdentity", ...at, identity: f.identity };
      if (r.verb === "dropIdentity") return { change: "dropIdentity", ...at };
      return { change: "dropGenerated", ...at };
    }
    case "addEnumValue": {
      if (text === "") return null;
      const beside =
        f.place === "last"
          ? ("last" as const)
          : f.place === "before"
            ? { before: f.neighbour.trim() }
            : { after: f.neighbour.trim() };
      return { change: "addEnumValue", schema, name, value: text, beside };
    }
    case "renameEnumValue":
      return text === "" || f.member === ""
        ? null
        : { change: "renameEnumValue", schema, name, value: f.member, to: text };
    case "addTypeAttribute":
      return text === "" || f.kind === ""
        ? null
        : { change: "addTypeAttribute", schema, name, attribute: text, kind: f.kind };
    case "dropTypeAttribute":
      return f.member === "" ? null : { change: "dropTypeAttribute", schema, name, attribute: f.member };
    case "renameTypeAttribute":
      return text === "" || f.member === ""
        ? null
        : { change: "renameTypeAttribute", schema, name, attribute: f.member, to: text };
    case "setTableState": {
      if (!valid) return null;
      const settings = TABLE_STATES.flatMap((state) =>
        f.states[state] && f.states[state] !== "leave" ? [{ state, on: f.states[state] === "on" }] : [],
      );
      return { change: "setTableState", schema, table: name, settings };
    }
    case "createTable":
      return valid ? { change: "createTable", schema: r.path[1] ?? "", table: text, columns: tableColumns(f) } : null;
    // The bound goes as typed: the program trims it and the server judges it.
    case "createPartition":
      return valid
        ? {
            change: "createPartition",
            schema: r.path[1] ?? "",
            table: r.path[3] ?? "",
            partition: text,
            bound: f.bound,
          }
        : null;
    case "attachPartition":
      return valid
        ? { change: "attachPartition", schema, table: f.parent, partition: r.partition ?? "", bound: text }
        : null;
    case "setSequence":
      return valid ? { change: "setSequence", schema, sequence: name, settings: sequenceSettings(f.sequence) } : null;
    case "moveExtension":
      return valid ? { change: "setExtensionSchema", extension: name, schema: f.schema } : null;
    case "alterRole": {
      if (!valid) return null;
      const settings = ROLE_ATTRIBUTES.flatMap((attribute) =>
        f.states[attribute] && f.states[attribute] !== "leave" ? [{ attribute, on: f.states[attribute] === "on" }] : [],
      );
      return { change: "alterRole", role: name, settings };
    }
  }
}

/** Which tree node to read again after the change went through. */
export function refreshPath(r: Request, f: ObjectForm): string[] {
  switch (r.verb) {
    case "revokeGrant":
    case "revokeGrantOption":
      return r.grant?.folder ?? r.path.slice(0, -1);
    case "addGrant":
      return [r.path[0], "roles", f.role.trim(), "grants"];
    case "createRole":
    case "createExtension":
    case "createSchema":
      return r.path;
    case "createSequence":
      return r.path[r.path.length - 1] === "sequences" ? r.path : [...r.path, "sequences"];
    case "createIndex":
      return [...r.path, "indexes"];
    case "createConstraint":
      return [...r.path, "constraints"];
    case "createTable":
      return r.path[r.path.length - 1] === "tables" ? r.path : [...r.path, "tables"];
    case "createPartition":
      return r.path[r.path.length - 1] === "partitions" ? r.path : [...r.path, "partitions"];
    default:
      return r.path.slice(0, -1);
  }
}

/** The request a tree entry makes of the dialog, by its handler's name; none for an entry it does not serve. */
export function requestFor(handler: string, c: NodeContext, session: string, comment?: string | null): Request | null {
  const base = { session, path: c.path };
  switch (handler) {
    case "removeNode":
      return c.removable ? { ...base, verb: "remove", of: c.removable } : null;
    case "renameNode":
      return c.removable ? { ...base, verb: "rename", of: c.removable } : null;
    case "commentNode":
      return c.comment ? { ...base, verb: "comment", on: c.comment, comment: comment ?? null } : null;
    case "newSchemaNode":
      return { ...base, verb: "createSchema" };
    case "newSequenceNode":
      return { ...base, verb: "createSequence" };
    case "newExtensionNode":
      return { ...base, verb: "createExtension" };
    case "newRoleNode":
      return { ...base, verb: "createRole" };
    case "newIndexNode":
      return c.index ? { ...base, path: c.index.path, verb: "createIndex" } : null;
    case "renameIndexNode":
      return { ...base, verb: "renameIndex" };
    case "removeIndexNode":
      return { ...base, verb: "removeIndex" };
    case "reindexNode":
      return { ...base, verb: "reindex" };
    case "newConstraintNode":
      return { ...base, verb: "createConstraint" };
    case "renameConstraintNode":
      return { ...base, verb: "renameConstraint" };
    case "removeConstraintNode":
      return { ...base, verb: "removeConstraint" };
    case "validateConstraintNode":
      return { ...base, verb: "validateConstraint" };
    case "newGrantNode":
      return { ...base, verb: "addGrant" };
    case "revokeGrantNode":
      return c.grant ? { ...base, verb: "revokeGrant", grant: c.grant } : null;
    case "revokeGrantOptionNode":
      return c.passedOn ? { ...base, verb: "revokeGrantOption", grant: c.passedOn } : null;
    case "tableStateNode":
      return { ...base, verb: "setTableState" };
    case "alterRoleNode":
      return { ...base, verb: "alterRole" };
    case "updateExtensionNode":
      return { ...base, verb: "updateExtension" };
    case "newTableNode":
      return { ...base, verb: "createTable" };
    case "newPartitionNode":
      return { ...base, verb: "createPartition" };
    case "sequenceShapeNode":
      return { ...base, verb: "setSequence" };
    case "moveExtensionNode":
      return { ...base, verb: "moveExtension" };
    // A partition is addressed through its parent, with its own address beside it.
    case "attachPartitionNode":
      return c.joinable
        ? { session, path: c.joinable.parent, partition: c.joinable.partition, verb: "attachPartition" }
        : null;
    case "detachPartitionNode":
      return c.partition
        ? { session, path: c.partition.parent, partition: c.partition.partition, verb: "detachPartition" }
        : null;
    case "addIdentityNode":
    case "setIdentityNode":
    case "dropIdentityNode":
    case "dropGeneratedNode": {
      if (!c.numbering) return null;
      const verb = (
        {
          addIdentityNode: "addIdentity",
          setIdentityNode: "setIdentity",
          dropIdentityNode: "dropIdentity",
          dropGeneratedNode: "dropGenerated",
        } as const
      )[handler];
      return { session, path: c.numbering.path, column: c.numbering.column, verb };
    }
    case "newEnumValueNode":
      return { ...base, verb: "addEnumValue" };
    case "renameEnumValueNode":
      return { ...base, verb: "renameEnumValue" };
    case "newAttributeNode":
      return { ...base, verb: "addTypeAttribute" };
    case "renameAttributeNode":
      return { ...base, verb: "renameTypeAttribute" };
    case "removeAttributeNode":
      return { ...base, verb: "dropTypeAttribute" };
    default:
      return null;
  }
}

/** The tree entries the object change dialog answers. */
export const OBJECT_HANDLERS = [
  "removeNode",
  "renameNode",
  "commentNode",
  "newSchemaNode",
  "newSequenceNode",
  "newExtensionNode",
  "newRoleNode",
  "newIndexNode",
  "renameIndexNode",
  "removeIndexNode",
  "reindexNode",
  "newConstraintNode",
  "renameConstraintNode",
  "removeConstraintNode",
  "validateConstraintNode",
  "newGrantNode",
  "updateExtensionNode",
  "addIdentityNode",
  "setIdentityNode",
  "dropIdentityNode",
  "dropGeneratedNode",
  "newEnumValueNode",
  "renameEnumValueNode",
  "newAttributeNode",
  "renameAttributeNode",
  "removeAttributeNode",
  "tableStateNode",
  "alterRoleNode",
  "newTableNode",
  "newPartitionNode",
  "sequenceShapeNode",
  "moveExtensionNode",
  "attachPartitionNode",
  "detachPartitionNode",
  "revokeGrantNode",
  "revokeGrantOptionNode",
] as const;

/** The text of an index column's chip: its name, " desc", and the nulls placement when it is not the direction's own. */
export function chipText(c: IndexColumn): string {
  const own = c.descending ? c.nullsFirst : !c.nullsFirst;
  return c.column + (c.descending ? " desc" : "") + (own ? "" : c.nullsFirst ? " nulls first" : " nulls last");
}
