// The form of every other structure change: the verbs, what each asks for, the
// fields of tables, sequences and grants, and the text a form starts with.
import type { GrantHint, NodeKind, SequenceKind } from "../../bindings/types";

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
export type RoleAttribute = (typeof ROLE_ATTRIBUTES)[number];

/** How a new role's switches start: as the server makes a role, inheriting and nothing else. */
export const ROLE_SWITCHES: Record<RoleAttribute, boolean> = {
  login: false,
  superuser: false,
  createDb: false,
  createRole: false,
  replication: false,
  bypassRowSecurity: false,
  inherit: true,
};

/** A grant row: what it gives, to whom, and the folder it is listed in. */
export type { GrantHint } from "../../bindings/types";
import { namesOf } from "./ddl-names";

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
  /** That partition's own name, which the title shows as every other title shows its object's. */
  partitionName?: string;
}

export interface IndexColumn {
  column: string;
  descending: boolean;
  nullsFirst: boolean;
}

/**
 * Whether an index of this access method keeps its keys in order, so that a
 * column has a direction and a place for its nulls: only a B-tree, which is
 * also what no method gives. Every other method refuses both. The method is
 * an identifier: folded to lower case unless it is quoted.
 */
export function ordersKeys(method: string): boolean {
  const m = method.trim();
  if (m === "") return true;
  if (m.length >= 2 && m.startsWith('"') && m.endsWith('"')) return m.slice(1, -1) === "btree";
  return m.toLowerCase() === "btree";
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
  // createRole: each attribute's switch, in the order of ROLE_ATTRIBUTES
  roleSwitches: Record<RoleAttribute, boolean>;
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
  roleSwitches: ROLE_SWITCHES,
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
 * The name shown in the dialog's title: the request's column or partition (by
 * its name, not its quoted address), else the node's own name. A new object is named after what holds it: the database
 * of a schema, the schema of a table or sequence, the table of a partition,
 * whether the entry was on that object or on its folder.
 */
export function titleName(r: Request): string {
  if (r.column !== undefined) return r.column;
  if (r.partition !== undefined) return r.partitionName ?? r.partition;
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
