import { describe, expect, it } from "vitest";
import { chipText, columnChange, COLUMN_FORM, initialText, lacksColumn, mentions, OBJECT_FORM, objectChange, objectValid, refreshPath, requestFor, typeSuggestions, type ObjectForm, type Request } from "./ddl";
import type { NodeContext } from "./menus";

const TABLE = ["db", "s", "tables", "t"];

describe("column changes", () => {
  it.each([
    [{ way: "addColumn", column: " c ", kind: "numeric(38,10)", nullable: false }, { change: "addColumn", schema: "s", table: "t", column: " c ", kind: "numeric(38,10)", nullable: false }],
    [{ way: "renameColumn", column: "a", to: "b" }, { change: "renameColumn", schema: "s", table: "t", column: "a", to: "b" }],
    [{ way: "changeType", column: "a", kind: "bigint" }, { change: "changeType", schema: "s", table: "t", column: "a", kind: "bigint" }],
    [{ way: "setDefault", column: "a", default: "now()" }, { change: "setDefault", schema: "s", table: "t", column: "a", expression: "now()" }],
    // A default cleared to nothing takes the default away.
    [{ way: "setDefault", column: "a", default: "  " }, { change: "setDefault", schema: "s", table: "t", column: "a", expression: null }],
    [{ way: "setNullability", column: "a", nullable: false }, { change: "setNullability", schema: "s", table: "t", column: "a", nullable: false }],
    [{ way: "dropColumn", column: "a" }, { change: "dropColumn", schema: "s", table: "t", column: "a" }],
  ] as const)("%o", (form, change) => {
    expect(columnChange(TABLE, { ...COLUMN_FORM, ...form })).toEqual(change);
  });

  it("waits for a column before a preview", () => {
    expect(lacksColumn(columnChange(TABLE, { ...COLUMN_FORM, column: "   " }))).toBe(true);
    expect(lacksColumn(columnChange(TABLE, { ...COLUMN_FORM, way: "dropColumn", column: "a" }))).toBe(false);
  });

  it("suggests the table's own types first, each once", () => {
    expect(typeSuggestions([" citext ", "", null, "integer"]).slice(0, 4)).toEqual(["citext", "integer", "text", "varchar(255)"]);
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
  kind: "object", path: TABLE, name: "t", branch: true, expanded: false, relation: null, openable: true, dumpable: true, diagrammable: false,
  alterable: true, removable: null, comment: null, index: null, constraint: null, grant: false, passedOn: false, newObject: null, partition: false,
  joinable: false, unchecked: false, numbering: null, shape: null, usages: false, ...over,
});
const req = (handler: string, over: Partial<NodeContext>, comment?: string | null) => requestFor(handler, ctx(over), "S", comment)!;
const form = (over: Partial<ObjectForm> = {}): ObjectForm => ({ ...OBJECT_FORM, ...over });

describe("object changes", () => {
  const table = { removable: { of: "relation", kind: "table" as const } };
  it.each<[string, Request, Partial<ObjectForm>, unknown]>([
    ["drop a table", req("removeNode", table), {}, { change: "removeRelation", schema: "s", relation: "t", kind: "table", dependents: "refuse" }],
    ["drop it and what depends on it", req("removeNode", table), { dependents: "remove" }, { change: "removeRelation", schema: "s", relation: "t", kind: "table", dependents: "remove" }],
    ["drop a view", req("removeNode", { path: ["db", "s", "views", "v"], removable: { of: "relation", kind: "view" } }), {}, { change: "removeRelation", schema: "s", relation: "v", kind: "view", dependents: "refuse" }],
    ["drop a role", req("removeNode", { path: ["db", "roles", "r"], removable: { of: "role", kind: "role" } }), {}, { change: "removeRole", role: "r" }],
    ["drop a schema", req("removeNode", { path: ["db", "s"], removable: { of: "schema", kind: "schema" } }), {}, { change: "removeSchema", schema: "s", dependents: "refuse" }],
    ["drop a trigger", req("removeNode", { path: [...TABLE, "triggers", "tr"], removable: { of: "trigger", kind: "trigger" } }), {}, { change: "removeTrigger", schema: "s", table: "t", trigger: "tr", dependents: "refuse" }],
    ["rename a table", req("renameNode", table), { text: " u " }, { change: "renameRelation", schema: "s", relation: "t", to: "u" }],
    ["rename to the same name", req("renameNode", table), { text: "t" }, null],
    ["rename a routine", req("renameNode", { path: ["db", "s", "routines", "f(a integer)"], removable: { of: "routine", kind: "function" } }), { text: "g" }, { change: "renameRoutine", schema: "s", routine: "f(a integer)", to: "g" }],
    ["comment cleared", req("commentNode", { comment: { on: "table", path: TABLE } }, "old"), { text: "" }, { change: "commentOnRelation", schema: "s", relation: "t", kind: "table", text: null }],
    ["comment unchanged", req("commentNode", { comment: { on: "table", path: TABLE } }, "old"), { text: "old" }, null],
    ["comment on a column", req("commentNode", { comment: { on: "column", path: [...TABLE, "columns", "c"] } }), { text: "x" }, { change: "commentOnColumn", schema: "s", relation: "t", column: "c", text: "x" }],
    ["comment on a constraint", req("commentNode", { comment: { on: "constraint", path: [...TABLE, "constraints", "k"] } }), { text: "x" }, { change: "commentOnPart", schema: "s", table: "t", name: "k", kind: "constraint", text: "x" }],
    ["comment on a role", req("commentNode", { comment: { on: "role", path: ["db", "roles", "r"] } }), { text: "x" }, { change: "commentOnCluster", name: "r", kind: "role", text: "x" }],
    ["index from two chips", req("newIndexNode", { index: { on: "table", path: TABLE } }), { columns: [{ column: "a", descending: true, nullsFirst: true }, { column: "b", descending: false, nullsFirst: false }], include: ["note"], predicate: " memo is not null ", text: "by_note", unique: true, method: " " },
      { change: "createIndex", schema: "s", table: "t", name: "by_note", unique: true, method: null, columns: [{ column: "a", descending: true, nullsFirst: true }, { column: "b", descending: false, nullsFirst: false }], include: ["note"], predicate: "memo is not null" }],
    ["index without columns", req("newIndexNode", { index: { on: "table", path: TABLE } }), {}, null],
    ["grant", req("newGrantNode", {}), { role: " r ", privilege: "INSERT", passOn: true }, { change: "addGrant", schema: "s", table: "t", privilege: "INSERT", role: "r", grantable: "passedOn" }],
    ["enum value after another", req("newEnumValueNode", { path: ["db", "s", "types", "mood"] }), { text: "great", place: "after", neighbour: " sad " }, { change: "addEnumValue", schema: "s", name: "mood", value: "great", beside: { after: "sad" } }],
    ["enum value at the end", req("newEnumValueNode", { path: ["db", "s", "types", "mood"] }), { text: "great" }, { change: "addEnumValue", schema: "s", name: "mood", value: "great", beside: "last" }],
    ["identity", req("addIdentityNode", { numbering: { is: "plain", path: TABLE, column: "id" } }), { identity: "byDefault" }, { change: "addIdentity", schema: "s", table: "t", column: "id", identity: "byDefault" }],
    ["role with login and no inheritance", req("newRoleNode", { path: ["db", "roles"] }), { text: "r", login: true, inherits: false }, { change: "createRole", role: "r", settings: [{ attribute: "login", on: true }, { attribute: "inherit", on: false }] }],
    ["role left as the server makes it", req("newRoleNode", { path: ["db", "roles"] }), { text: "r" }, { change: "createRole", role: "r", settings: [] }],
    ["reindex without the lock", req("reindexNode", { path: [...TABLE, "indexes", "i"] }), { concurrently: true }, { change: "reindex", schema: "s", index: "i", mode: "concurrently" }],
    ["a composite field with a name and no type", req("newAttributeNode", { path: ["db", "s", "types", "pt"] }), { text: "x" }, { change: "addTypeAttribute", schema: "s", name: "pt", attribute: "x", kind: "" }],
  ])("%s", (_what, r, f, change) => {
    expect(objectChange(r, form(f))).toEqual(change);
  });

  it.each<[string, Request, Record<string, "leave" | "on" | "off">, unknown]>([
    ["table states in their own order", req("tableStateNode", {}), { rowSecurity: "on", logged: "off", rowSecurityForced: "leave" },
      { change: "setTableState", schema: "s", table: "t", settings: [{ state: "logged", on: false }, { state: "rowSecurity", on: true }] }],
    ["nothing chosen", req("tableStateNode", {}), { logged: "leave" }, null],
    ["role attributes both ways", req("alterRoleNode", { path: ["db", "roles", "r"] }), { login: "off", createDb: "on" },
      { change: "alterRole", role: "r", settings: [{ attribute: "login", on: false }, { attribute: "createDb", on: true }] }],
  ])("%s", (_what, r, states, change) => {
    expect(objectChange(r, form({ states }))).toEqual(change);
  });

  it("keeps the button off for a field without a type", () => {
    expect(objectValid(req("newAttributeNode", { path: ["db", "s", "types", "pt"] }), form({ text: "x" }))).toBe(false);
  });

  it("revokes what the grant row names, whole or only the right to pass it on", () => {
    const grant = { schema: "s.x", table: "t", privilege: "SELECT", role: "r", folder: ["db", "roles", "r", "grants"] };
    const r: Request = { verb: "revokeGrant", session: "S", path: [], grant };
    expect(objectChange(r, form())).toEqual({ change: "revokeGrant", schema: "s.x", table: "t", privilege: "SELECT", role: "r", revoking: "whole" });
    expect(objectChange({ ...r, verb: "revokeGrantOption" }, form())).toMatchObject({ revoking: "optionOnly" });
    expect(refreshPath(r, form())).toEqual(grant.folder);
  });

  it("starts a rename from the current name, a routine's without its arguments", () => {
    expect(initialText(req("renameNode", { path: ["db", "s", "routines", "f(a integer)"], removable: { of: "routine", kind: "function" } }))).toBe("f");
    expect(initialText(req("commentNode", { comment: { on: "table", path: TABLE } }, "it's"))).toBe("it's");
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
});
