import { describe, expect, it } from "vitest";
import {
  CHIP_ROWS,
  OBJECT_HANDLERS,
  chipMarked,
  chipPicked,
  chipText,
  refreshPath,
  requestFor,
  type ChipRow,
} from "./ddl";
import {
  columnChange,
  COLUMN_FORM,
  lacksColumn,
  matchingSuggestions,
  mentions,
  typeSuggestions,
} from "./column-change";
import {
  initialText,
  OBJECT_FORM,
  ROLE_SWITCHES,
  SEQUENCE_FORM,
  TABLE_ROW,
  titleName,
  type ObjectForm,
  type Request,
  type SequenceForm,
} from "./object-form";
import { objectChange, objectValid, withKey, withoutRow } from "./object-change";
import { nodeContext, nodeRows, type NodeContext } from "../tree";
import { EMPTY_STATE, refuseUnbuilt } from "../../ui/commands";
import type { TreeNode } from "../../bindings/types";
import { treeNode } from "../testing";

const TABLE = ["db", "s", "tables", "t"];

describe("column changes", () => {
  it.each([
    [
      { way: "addColumn", column: " c ", kind: "numeric(38,10)", nullable: false },
      { change: "addColumn", schema: "s", table: "t", column: " c ", kind: "numeric(38,10)", nullable: false },
    ],
    [
      { way: "renameColumn", column: "a", to: "b" },
      { change: "renameColumn", schema: "s", table: "t", column: "a", to: "b" },
    ],
    [
      { way: "changeType", column: "a", kind: "bigint" },
      { change: "changeType", schema: "s", table: "t", column: "a", kind: "bigint" },
    ],
    [
      { way: "setDefault", column: "a", default: "now()" },
      { change: "setDefault", schema: "s", table: "t", column: "a", expression: "now()" },
    ],
    // A default cleared to nothing takes the default away.
    [
      { way: "setDefault", column: "a", default: "  " },
      { change: "setDefault", schema: "s", table: "t", column: "a", expression: null },
    ],
    [
      { way: "setNullability", column: "a", nullable: false },
      { change: "setNullability", schema: "s", table: "t", column: "a", nullable: false },
    ],
    [
      { way: "dropColumn", column: "a" },
      { change: "dropColumn", schema: "s", table: "t", column: "a" },
    ],
  ] as const)("%o", (form, change) => {
    expect(columnChange(TABLE, { ...COLUMN_FORM, ...form })).toEqual(change);
  });

  it("waits for a column before a preview", () => {
    expect(lacksColumn(columnChange(TABLE, { ...COLUMN_FORM, column: "   " }))).toBe(true);
    expect(lacksColumn(columnChange(TABLE, { ...COLUMN_FORM, way: "dropColumn", column: "a" }))).toBe(false);
  });

  it("suggests the table's own types first, each once", () => {
    expect(typeSuggestions([" citext ", "", null, "integer"]).slice(0, 4)).toEqual([
      "citext",
      "integer",
      "text",
      "varchar(255)",
    ]);
  });
  it("suggests a column's type without the default its description carries", () => {
    expect(
      typeSuggestions(["integer default nextval('shop.customers_id_seq'::regclass)", "text DEFAULT 'a b'"]).slice(0, 2),
    ).toEqual(["integer", "text"]);
  });

  it.each([
    ["select id from t", "id", [1]],
    ["where idx = 1\nand t._id = 2\nID > 3", "id", [3]],
    ["a.id,\n  b", "id", [1]],
    ["nothing", "", []],
  ])("finds %j whole-word %s", (text, name, lines) => {
    expect(mentions(text, name).map((m) => m.line)).toEqual(lines);
  });
});

const ctx = (over: Partial<NodeContext>): NodeContext => ({
  kind: "object",
  path: TABLE,
  name: "t",
  branch: true,
  expanded: false,
  relation: null,
  openable: true,
  dumpable: true,
  diagrammable: false,
  alterable: true,
  removable: null,
  comment: null,
  index: null,
  constraint: null,
  grant: null,
  passedOn: null,
  newObject: null,
  partition: null,
  joinable: null,
  unchecked: false,
  numbering: null,
  shape: null,
  usages: false,
  ...over,
});
const req = (handler: string, over: Partial<NodeContext>, comment?: string | null) =>
  requestFor(handler, ctx(over), "S", comment)!;
const form = (over: Partial<ObjectForm> = {}): ObjectForm => ({ ...OBJECT_FORM, ...over });

describe("object changes", () => {
  const table = { removable: { of: "relation", kind: "table" as const } };
  it.each<[string, Request, Partial<ObjectForm>, unknown]>([
    [
      "drop a table",
      req("removeNode", table),
      {},
      { change: "removeRelation", schema: "s", relation: "t", kind: "table", dependents: "refuse" },
    ],
    [
      "drop it and what depends on it",
      req("removeNode", table),
      { dependents: "remove" },
      { change: "removeRelation", schema: "s", relation: "t", kind: "table", dependents: "remove" },
    ],
    [
      "drop a view",
      req("removeNode", { path: ["db", "s", "views", "v"], removable: { of: "relation", kind: "view" } }),
      {},
      { change: "removeRelation", schema: "s", relation: "v", kind: "view", dependents: "refuse" },
    ],
    [
      "drop a role",
      req("removeNode", { path: ["db", "roles", "r"], removable: { of: "role", kind: "role" } }),
      {},
      { change: "removeRole", role: "r" },
    ],
    [
      "drop a schema",
      req("removeNode", { path: ["db", "s"], removable: { of: "schema", kind: "schema" } }),
      {},
      { change: "removeSchema", schema: "s", dependents: "refuse" },
    ],
    [
      "drop a trigger",
      req("removeNode", { path: [...TABLE, "triggers", "tr"], removable: { of: "trigger", kind: "trigger" } }),
      {},
      { change: "removeTrigger", schema: "s", table: "t", trigger: "tr", dependents: "refuse" },
    ],
    [
      "rename a table",
      req("renameNode", table),
      { text: " u " },
      { change: "renameRelation", schema: "s", relation: "t", to: "u" },
    ],
    ["rename to the same name", req("renameNode", table), { text: "t" }, null],
    [
      "rename an index, the new name trimmed",
      req("renameIndexNode", { path: [...TABLE, "indexes", "i"] }),
      { text: " j " },
      { change: "renameIndex", schema: "s", index: "i", to: "j" },
    ],
    [
      "rename an index to its own name",
      req("renameIndexNode", { path: [...TABLE, "indexes", "i"] }),
      { text: " i " },
      null,
    ],
    [
      "rename a constraint, the new name trimmed",
      req("renameConstraintNode", { path: [...TABLE, "constraints", "k"] }),
      { text: " k2 " },
      { change: "renameConstraint", schema: "s", table: "t", constraint: "k", to: "k2" },
    ],
    [
      "a new schema, its name trimmed",
      req("newSchemaNode", { path: ["db"] }),
      { text: " s " },
      { change: "createSchema", schema: "s" },
    ],
    [
      "a new sequence, its name trimmed",
      req("newSequenceNode", { path: ["db", "s"] }),
      { text: " c " },
      { change: "createSequence", schema: "s", sequence: "c" },
    ],
    [
      "a new extension, its name trimmed",
      req("newExtensionNode", { path: ["db"] }),
      { text: " pg_trgm " },
      { change: "createExtension", extension: "pg_trgm" },
    ],
    [
      "a new role, its name trimmed",
      req("newRoleNode", { path: ["db", "roles"] }),
      { text: " r " },
      { change: "createRole", role: "r", settings: [] },
    ],
    [
      "rename a routine",
      req("renameNode", {
        path: ["db", "s", "routines", "f(a integer)"],
        removable: { of: "routine", kind: "function" },
      }),
      { text: "g" },
      { change: "renameRoutine", schema: "s", routine: "f(a integer)", to: "g" },
    ],
    // Its name is the one before its arguments: the server refuses f(integer) renamed to f.
    [
      "rename a routine to its own name",
      req("renameNode", {
        path: ["db", "s", "routines", "f(a integer)"],
        removable: { of: "routine", kind: "function" },
      }),
      { text: " f " },
      null,
    ],
    [
      "comment cleared",
      req("commentNode", { comment: { on: "table", path: TABLE } }, "old"),
      { text: "" },
      { change: "commentOnRelation", schema: "s", relation: "t", kind: "table", text: null },
    ],
    ["comment unchanged", req("commentNode", { comment: { on: "table", path: TABLE } }, "old"), { text: "old" }, null],
    [
      "comment on a column",
      req("commentNode", { comment: { on: "column", path: [...TABLE, "columns", "c"] } }),
      { text: "x" },
      { change: "commentOnColumn", schema: "s", relation: "t", column: "c", text: "x" },
    ],
    [
      "comment on a constraint",
      req("commentNode", { comment: { on: "constraint", path: [...TABLE, "constraints", "k"] } }),
      { text: "x" },
      { change: "commentOnPart", schema: "s", table: "t", name: "k", kind: "constraint", text: "x" },
    ],
    [
      "comment on a role",
      req("commentNode", { comment: { on: "role", path: ["db", "roles", "r"] } }),
      { text: "x" },
      { change: "commentOnCluster", name: "r", kind: "role", text: "x" },
    ],
    [
      "index from two chips",
      req("newIndexNode", { index: { on: "table", path: TABLE } }),
      {
        columns: [
          { column: "a", descending: true, nullsFirst: true },
          { column: "b", descending: false, nullsFirst: false },
        ],
        include: ["note"],
        predicate: " memo is not null ",
        text: "by_note",
        unique: true,
        method: " ",
      },
      {
        change: "createIndex",
        schema: "s",
        table: "t",
        name: "by_note",
        unique: true,
        method: null,
        columns: [
          { column: "a", descending: true, nullsFirst: true },
          { column: "b", descending: false, nullsFirst: false },
        ],
        include: ["note"],
        predicate: "memo is not null",
      },
    ],
    [
      "gin index from a chip once ordered",
      req("newIndexNode", { index: { on: "table", path: TABLE } }),
      { columns: [{ column: "tags", descending: true, nullsFirst: false }], method: " GIN " },
      {
        change: "createIndex",
        schema: "s",
        table: "t",
        name: null,
        unique: false,
        method: "GIN",
        columns: [{ column: "tags", descending: false, nullsFirst: false }],
        include: [],
        predicate: null,
      },
    ],
    ["index without columns", req("newIndexNode", { index: { on: "table", path: TABLE } }), {}, null],
    [
      "grant",
      req("newGrantNode", {}),
      { role: " r ", privilege: "INSERT", passOn: true },
      { change: "addGrant", schema: "s", table: "t", privilege: "INSERT", role: "r", grantable: "passedOn" },
    ],
    [
      "enum value after another",
      req("newEnumValueNode", { path: ["db", "s", "types", "mood"] }),
      { text: "great", place: "after", neighbour: " sad " },
      { change: "addEnumValue", schema: "s", name: "mood", value: "great", beside: { after: "sad" } },
    ],
    [
      "enum value at the end",
      req("newEnumValueNode", { path: ["db", "s", "types", "mood"] }),
      { text: "great" },
      { change: "addEnumValue", schema: "s", name: "mood", value: "great", beside: "last" },
    ],
    [
      "identity",
      req("addIdentityNode", { numbering: { is: "plain", path: TABLE, column: "id" } }),
      { identity: "byDefault" },
      { change: "addIdentity", schema: "s", table: "t", column: "id", identity: "byDefault" },
    ],
    [
      "role with login and no inheritance",
      req("newRoleNode", { path: ["db", "roles"] }),
      { text: "r", roleSwitches: { ...ROLE_SWITCHES, login: true, inherit: false } },
      {
        change: "createRole",
        role: "r",
        settings: [
          { attribute: "login", on: true },
          { attribute: "inherit", on: false },
        ],
      },
    ],
    [
      "role with every switch the server leaves off turned on, in the attributes' order",
      req("newRoleNode", { path: ["db", "roles"] }),
      {
        text: "r",
        roleSwitches: {
          bypassRowSecurity: true,
          replication: true,
          createRole: true,
          createDb: true,
          superuser: true,
          login: false,
          inherit: true,
        },
      },
      {
        change: "createRole",
        role: "r",
        settings: [
          { attribute: "superuser", on: true },
          { attribute: "createDb", on: true },
          { attribute: "createRole", on: true },
          { attribute: "replication", on: true },
          { attribute: "bypassRowSecurity", on: true },
        ],
      },
    ],
    [
      "role left as the server makes it",
      req("newRoleNode", { path: ["db", "roles"] }),
      { text: "r" },
      { change: "createRole", role: "r", settings: [] },
    ],
    [
      "reindex without the lock",
      req("reindexNode", { path: [...TABLE, "indexes", "i"] }),
      { concurrently: true },
      { change: "reindex", schema: "s", index: "i", mode: "concurrently" },
    ],
    // Previewed, so the server's sentence says what is missing, while the button stays off.
    [
      "a composite field with a name and no type",
      req("newAttributeNode", { path: ["db", "s", "types", "pt"] }),
      { text: "x" },
      { change: "addTypeAttribute", schema: "s", name: "pt", attribute: "x", kind: "" },
    ],
  ])("%s", (_what, r, f, change) => {
    expect(objectChange(r, form(f))).toEqual(change);
  });

  it.each<[string, Request, Record<string, "leave" | "on" | "off">, unknown]>([
    [
      "table states in their own order",
      req("tableStateNode", {}),
      { rowSecurity: "on", logged: "off", rowSecurityForced: "leave" },
      {
        change: "setTableState",
        schema: "s",
        table: "t",
        settings: [
          { state: "logged", on: false },
          { state: "rowSecurity", on: true },
        ],
      },
    ],
    ["nothing chosen", req("tableStateNode", {}), { logged: "leave" }, null],
    [
      "role attributes both ways",
      req("alterRoleNode", { path: ["db", "roles", "r"] }),
      { login: "off", createDb: "on" },
      {
        change: "alterRole",
        role: "r",
        settings: [
          { attribute: "login", on: false },
          { attribute: "createDb", on: true },
        ],
      },
    ],
  ])("%s", (_what, r, states, change) => {
    expect(objectChange(r, form({ states }))).toEqual(change);
  });

  // What is previewed while the person edits, and whether the button may be pressed.
  it.each<[string, Request, Partial<ObjectForm>, boolean, boolean]>([
    ["a new schema without a name", req("newSchemaNode", { path: ["db"] }), {}, false, false],
    ["a new schema with a name", req("newSchemaNode", { path: ["db"] }), { text: "s" }, true, true],
    ["a new sequence without a name", req("newSequenceNode", { path: ["db", "s"] }), { text: " " }, false, false],
    ["a new extension without a name", req("newExtensionNode", { path: ["db"] }), {}, false, false],
    [
      "a new role without a name",
      req("newRoleNode", { path: ["db", "roles"] }),
      { roleSwitches: { ...ROLE_SWITCHES, login: true } },
      false,
      false,
    ],
    [
      "a type's value to rename, neither given",
      req("renameEnumValueNode", { path: ["db", "s", "types", "mood"] }),
      {},
      false,
      false,
    ],
    [
      "an enum value renamed without the value chosen",
      req("renameEnumValueNode", { path: ["db", "s", "types", "mood"] }),
      { text: "glad" },
      true,
      false,
    ],
    [
      "an enum value chosen without its new name",
      req("renameEnumValueNode", { path: ["db", "s", "types", "mood"] }),
      { member: "sad" },
      true,
      false,
    ],
    [
      "an enum value chosen and named",
      req("renameEnumValueNode", { path: ["db", "s", "types", "mood"] }),
      { member: "sad", text: "glad" },
      true,
      true,
    ],
    [
      "an enum value before one not given yet",
      req("newEnumValueNode", { path: ["db", "s", "types", "mood"] }),
      { text: "great", place: "before" },
      true,
      false,
    ],
    [
      "a field renamed without the field chosen",
      req("renameAttributeNode", { path: ["db", "s", "types", "pt"] }),
      { text: "y" },
      true,
      false,
    ],
    [
      "a new field with a type and no name",
      req("newAttributeNode", { path: ["db", "s", "types", "pt"] }),
      { kind: "int" },
      true,
      false,
    ],
    ["a new field with neither", req("newAttributeNode", { path: ["db", "s", "types", "pt"] }), {}, false, false],
    [
      "a new field with a name and a type",
      req("newAttributeNode", { path: ["db", "s", "types", "pt"] }),
      { text: "x", kind: "int" },
      true,
      true,
    ],
    [
      "a field to take out, not chosen",
      req("removeAttributeNode", { path: ["db", "s", "types", "pt"] }),
      {},
      false,
      false,
    ],
  ])("%s", (_what, r, f, previewed, valid) => {
    expect(objectChange(r, form(f)) !== null).toBe(previewed);
    expect(objectValid(r, form(f))).toBe(valid);
  });

  it("keeps the button off for a field without a type", () => {
    expect(objectValid(req("newAttributeNode", { path: ["db", "s", "types", "pt"] }), form({ text: "x" }))).toBe(false);
  });

  it.each([
    ["revokeGrantNode", "whole"],
    ["revokeGrantOptionNode", "optionOnly"],
  ] as const)("%s revokes what the grant row names (%s)", (handler, revoking) => {
    const grant = { schema: "s.x", table: "t", privilege: "SELECT", role: "r", folder: ["db", "roles", "r", "grants"] };
    const r = req(handler, { path: [...grant.folder, "s.x.t.SELECT"], grant, passedOn: grant });
    expect(objectChange(r, form())).toEqual({
      change: "revokeGrant",
      schema: "s.x",
      table: "t",
      privilege: "SELECT",
      role: "r",
      revoking,
    });
    expect(objectValid(r, form())).toBe(true);
    expect(refreshPath(r, form())).toEqual(grant.folder);
  });

  it("makes no revoke of a row that is not a grant", () => {
    expect(requestFor("revokeGrantNode", ctx({}), "S")).toBeNull();
    expect(
      requestFor(
        "revokeGrantOptionNode",
        ctx({ grant: { schema: "s", table: "t", privilege: "SELECT", role: "r", folder: [] } }),
        "S",
      ),
    ).toBeNull();
  });

  it("starts a rename from the current name, a routine's without its arguments", () => {
    expect(
      initialText(
        req("renameNode", {
          path: ["db", "s", "routines", "f(a integer)"],
          removable: { of: "routine", kind: "function" },
        }),
      ),
    ).toBe("f");
    expect(initialText(req("commentNode", { comment: { on: "table", path: TABLE } }, "it's"))).toBe("it's");
  });

  it.each(["newConstraintNode", "newGrantNode"])("%s from a table's constraints folder acts on the table", (h) => {
    const folder = ctx({ kind: "folder", path: [...TABLE, "constraints"], constraint: { on: "table", path: TABLE } });
    expect(requestFor(h, folder, "S")?.path).toEqual(TABLE);
  });

  it.each([
    ["newGrantNode", { role: "r" }, ["db", "roles", "r", "grants"]],
    ["newIndexNode", {}, [...TABLE, "indexes"]],
    ["renameNode", {}, ["db", "s", "tables"]],
  ] as const)("reads %s's node again", (handler, f, path) => {
    expect(refreshPath(req(handler, { ...table, index: { on: "table", path: TABLE } }), form(f))).toEqual(path);
  });

  it.each([
    [{ column: "a", descending: false, nullsFirst: false }, "a"],
    [{ column: "a", descending: true, nullsFirst: true }, "a desc"],
    [{ column: "a", descending: true, nullsFirst: false }, "a desc nulls last"],
    [{ column: "a", descending: false, nullsFirst: true }, "a nulls first"],
  ])("chip %o reads %s", (c, text) => expect(chipText(c)).toBe(text));

  // From the column chosen descending with its nulls moved last (the chip "a desc nulls last").
  const odd = { column: "a", descending: true, nullsFirst: false };
  it.each<[ChipRow, string, string]>([
    ["ascending", "a", "ascending, nulls last"],
    ["descending", "a desc nulls last", "descending, nulls last"],
    ["nullsFirst", "a desc", "descending, nulls first"],
    ["nullsLast", "a desc nulls last", "descending, nulls last"],
  ])("choosing %s on a desc nulls last reads %s", (row, text, marked) => {
    const after = chipPicked(odd, row);
    expect(chipText(after)).toBe(text);
    expect(
      CHIP_ROWS.filter((r) => chipMarked(after, r))
        .join(", ")
        .replace("nullsFirst", "nulls first")
        .replace("nullsLast", "nulls last"),
    ).toBe(marked);
  });
});

describe("type suggestions", () => {
  const list = typeSuggestions(["citext"]);
  it.each<[string, string[]]>([
    ["", list],
    ["  ", list],
    // Those that start with it first, then those that hold it further in.
    ["INT", ["integer", "bigint", "smallint"]],
    [" num", ["numeric(12,2)"]],
    ["ext", ["citext", "text"]],
    // What is typed already is no suggestion.
    ["jsonb", []],
    ["xml", []],
  ])("%j shows %j", (typed, shown) => expect(matchingSuggestions(list, typed)).toEqual(shown));
});

describe("new tables, partitions, sequence shapes, extension schemas", () => {
  const PARTED = ["db", "s", "tables", "ev"];
  const schemaNode = req("newTableNode", { path: ["db", "s"], newObject: { on: "table" } });
  const tablesFolder = req("newTableNode", { path: ["db", "s", "tables"], newObject: { on: "table" } });
  const partitions = req("newPartitionNode", { path: [...PARTED, "partitions"], newObject: { on: "partition" } });
  const attach = req("attachPartitionNode", {
    name: "ev_2025",
    joinable: { parent: ["db", "s", "tables", "ev_2025"], partition: '"s"."ev_2025"' },
  });
  const detach = req("detachPartitionNode", {
    name: "ev_2025",
    partition: { parent: PARTED, partition: '"s"."ev_2025"' },
  });
  const sequence = req("sequenceShapeNode", {
    path: ["db", "s", "sequences", "c"],
    removable: { of: "relation", kind: "sequence" },
  });
  const extension = req("moveExtensionNode", {
    path: ["db", "extensions", "pg_trgm"],
    removable: { of: "extension", kind: "extension" },
  });
  const idRow = { ...TABLE_ROW, column: " id ", kind: " bigint ", notNull: true };
  const noteRow = { ...TABLE_ROW, column: "note", kind: "text", default: " 'none' " };
  const seq = (q: Partial<SequenceForm>) => ({ sequence: { ...SEQUENCE_FORM, ...q } });

  it.each<[string, Request, Partial<ObjectForm>, unknown]>([
    [
      "a table from its schema, the key marked on its row only",
      schemaNode,
      { text: " t ", rows: [idRow, noteRow], key: "id" },
      {
        change: "createTable",
        schema: "s",
        table: "t",
        columns: [
          { column: "id", kind: "bigint", nullable: false, default: null, primaryKey: true },
          { column: "note", kind: "text", nullable: true, default: "'none'", primaryKey: false },
        ],
      },
    ],
    [
      "a table from the tables folder",
      tablesFolder,
      { text: "t", rows: [noteRow] },
      {
        change: "createTable",
        schema: "s",
        table: "t",
        columns: [{ column: "note", kind: "text", nullable: true, default: "'none'", primaryKey: false }],
      },
    ],
    ["a table without a name", schemaNode, { rows: [idRow] }, null],
    ["a table without columns", schemaNode, { text: "t" }, null],
    [
      "a table with a row that has no type",
      schemaNode,
      { text: "t", rows: [idRow, { ...TABLE_ROW, column: "x" }] },
      null,
    ],
    [
      "a table with a row that has no name",
      schemaNode,
      { text: "t", rows: [{ ...TABLE_ROW, column: "  ", kind: "text" }] },
      null,
    ],
    [
      "a partition, its bound as typed",
      partitions,
      { text: " ev_2025 ", bound: " for values from ('2025-01-01') to ('2026-01-01') " },
      {
        change: "createPartition",
        schema: "s",
        table: "ev",
        partition: "ev_2025",
        bound: " for values from ('2025-01-01') to ('2026-01-01') ",
      },
    ],
    ["a partition without a bound", partitions, { text: "ev_2025", bound: " " }, null],
    ["a partition without a name", partitions, { bound: "default" }, null],
    [
      "an attach to the chosen parent",
      attach,
      { parent: "ev", text: " default " },
      { change: "attachPartition", schema: "s", table: "ev", partition: '"s"."ev_2025"', bound: "default" },
    ],
    ["an attach without a parent", attach, { text: "default" }, null],
    ["an attach without a bound", attach, { parent: "ev" }, null],
    [
      "a detach",
      detach,
      {},
      { change: "detachPartition", schema: "s", table: "ev", partition: '"s"."ev_2025"', mode: "wait" },
    ],
    [
      "a detach without locking the parent",
      detach,
      { concurrently: true },
      { change: "detachPartition", schema: "s", table: "ev", partition: '"s"."ev_2025"', mode: "concurrently" },
    ],
    [
      "every sequence setting, in the statement's order",
      sequence,
      seq({ cycles: "on", restartAt: " 7 ", startsAt: "5", highest: "900", lowest: "5", step: " 3 ", kind: "integer" }),
      {
        change: "setSequence",
        schema: "s",
        sequence: "c",
        settings: [
          { kind: "integer" },
          { incrementBy: "3" },
          { minValue: "5" },
          { maxValue: "900" },
          { startWith: "5" },
          { restartWith: "7" },
          { cycles: true },
        ],
      },
    ],
    [
      "only the server's own lowest",
      sequence,
      seq({ lowestOwn: true, lowest: "5" }),
      { change: "setSequence", schema: "s", sequence: "c", settings: [{ minValue: null }] },
    ],
    [
      "a restart from the start and no cycling",
      sequence,
      seq({ restartFromStart: true, restartAt: "9", highestOwn: true, cycles: "off" }),
      {
        change: "setSequence",
        schema: "s",
        sequence: "c",
        settings: [{ maxValue: null }, { restartWith: null }, { cycles: false }],
      },
    ],
    // Values go as typed for the server to judge; blanks are not given.
    ["a sequence with only blanks", sequence, seq({ step: "  ", lowest: " " }), null],
    [
      "an extension moved",
      extension,
      { schema: "tools" },
      { change: "setExtensionSchema", extension: "pg_trgm", schema: "tools" },
    ],
    ["an extension with no schema chosen", extension, {}, null],
  ])("%s", (_what, r, f, change) => {
    expect(objectChange(r, form(f))).toEqual(change);
    expect(objectValid(r, form(f))).toBe(change !== null);
  });

  it("keeps the key with its name: a renamed key row is no longer the key, and taking the key row away clears it", () => {
    let f = form({
      text: "t",
      rows: [
        { ...TABLE_ROW, column: "id", kind: "bigint" },
        { ...TABLE_ROW, column: "n", kind: "text" },
      ],
    });
    f = withKey(f, 0, true);
    expect(
      (objectChange(schemaNode, f) as { columns: Array<{ primaryKey: boolean }> }).columns.map((c) => c.primaryKey),
    ).toEqual([true, false]);
    const renamed = { ...f, rows: [{ ...f.rows[0], column: "ident" }, f.rows[1]] };
    expect(
      (objectChange(schemaNode, renamed) as { columns: Array<{ primaryKey: boolean }> }).columns.map(
        (c) => c.primaryKey,
      ),
    ).toEqual([false, false]);
    expect(withoutRow(f, 0).key).toBe("");
    expect(withoutRow(f, 1).key).toBe("id");
    expect(withKey(f, 0, false).key).toBe("");
  });

  it.each<[string, Request, string[], string]>([
    ["new table from a schema", schemaNode, ["db", "s", "tables"], "s"],
    ["new table from its folder", tablesFolder, ["db", "s", "tables"], "s"],
    ["new partition", partitions, [...PARTED, "partitions"], "ev"],
    ["detach", detach, ["db", "s", "tables"], "ev_2025"],
    ["attach", attach, ["db", "s", "tables"], "ev_2025"],
    ["sequence shape", sequence, ["db", "s", "sequences"], "c"],
    ["extension moved", extension, ["db", "extensions"], "pg_trgm"],
  ])("%s reads its folder again and is titled by its object", (_what, r, path, name) => {
    expect(refreshPath(r, form())).toEqual(path);
    expect(titleName(r)).toBe(name);
  });
});

describe("partition facts of tree nodes", () => {
  const node = (kind: string, path: string[], over: Partial<TreeNode> = {}) =>
    treeNode(kind, path, { qualified: `"s"."${path[path.length - 1]}"`, ...over });
  it.each<[string, TreeNode, NodeContext["partition"], NodeContext["joinable"]]>([
    [
      "a partition under its parent",
      node("partition", ["db", "s", "tables", "ev", "partitions", "ev_1"]),
      { parent: ["db", "s", "tables", "ev"], partition: '"s"."ev_1"' },
      null,
    ],
    [
      "a plain table",
      node("table", ["db", "s", "tables", "t"]),
      null,
      { parent: ["db", "s", "tables", "t"], partition: '"s"."t"' },
    ],
    [
      "a partitioned table",
      node("partitionedTable", ["db", "s", "tables", "ev"]),
      null,
      { parent: ["db", "s", "tables", "ev"], partition: '"s"."ev"' },
    ],
    // In the schema's own list a partition says nothing of its parent.
    [
      "a partition in the schema's list",
      node("table", ["db", "s", "tables", "ev_1"], { badges: ["partition"] }),
      null,
      null,
    ],
    ["a table no statement can name", node("table", ["db", "s", "tables", "t"], { qualified: null }), null, null],
    ["a view", node("view", ["db", "s", "views", "v"]), null, null],
  ])("%s", (_what, n, partition, joinable) => {
    const c = nodeContext(n, false);
    expect(c.partition).toEqual(partition);
    expect(c.joinable).toEqual(joinable);
  });
});

describe("the entries the object dialog answers", () => {
  const node = (kind: string, path: string[], badges: string[] = []) =>
    treeNode(kind, path, { qualified: `"s"."${path[path.length - 1]}"`, badges: badges as TreeNode["badges"] });
  const folder = (kind: string, path: string[]): TreeNode => ({ ...node(kind, path), name: "", qualified: null });
  const handlers = Object.fromEntries(OBJECT_HANDLERS.map((h) => [h, () => {}]));
  const live = { ...EMPTY_STATE, session: true, duties: ["ddl"] };
  it.each<[string, string, TreeNode]>([
    ["node.tableNew", "a tables folder", folder("tables", ["db", "s", "tables"])],
    ["node.tableNew", "a schema", node("schema", ["db", "s"])],
    ["node.partitionNew", "a partitions folder", folder("partitions", ["db", "s", "tables", "ev", "partitions"])],
    [
      "node.partitionDetach",
      "a partition",
      node("partition", ["db", "s", "tables", "ev", "partitions", "ev_1"], ["partition"]),
    ],
    ["node.partitionAttach", "a table", node("table", ["db", "s", "tables", "t"])],
    ["node.sequenceShape", "a sequence", node("sequence", ["db", "s", "sequences", "c"])],
    ["node.extensionMove", "an extension", node("extension", ["db", "extensions", "pg_trgm"])],
  ])("%s runs on %s", (id, _on, n) => {
    const row = refuseUnbuilt(
      nodeRows(nodeContext(n, false), live, handlers, () => {}),
      handlers,
    ).find((r) => r.id === id);
    expect(row).toBeDefined();
    expect(row?.reason).toBeUndefined();
  });
});
