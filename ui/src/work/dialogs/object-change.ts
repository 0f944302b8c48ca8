// From a filled form to the change record: whether the form can be sent, and the
// removal, rename, comment, sequence and table changes it makes.
import type { DdlChange, NewColumn, SequenceSetting } from "../../bindings/types";
import {
  initialText,
  ordersKeys,
  ROLE_ATTRIBUTES,
  ROLE_SWITCHES,
  TABLE_STATES,
  type ObjectForm,
  type Request,
  type SequenceForm,
} from "./object-form";
import { namesOf, relationKindOf } from "./ddl-names";

export const opt = (s: string) => (s.trim() === "" ? null : s.trim());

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

export function removal(r: Request, f: ObjectForm): DdlChange | null {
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

export function renaming(r: Request, to: string): DdlChange | null {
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

export function commenting(r: Request, text: string | null): DdlChange | null {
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

/**
 * The change the request and the form describe, which is previewed while the
 * person edits: a rename, a comment and the forms of several fields make
 * one only once they can be sent; a type's value or field makes one as soon
 * as either of its two is given, so the preview says what the other lacks
 * while the button stays off; none while nothing can be made.
 */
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
      return valid ? { change: "createSchema", schema: text } : null;
    case "createSequence":
      return valid ? { change: "createSequence", schema: r.path[1] ?? "", sequence: text } : null;
    case "createExtension":
      return valid ? { change: "createExtension", extension: text } : null;
    case "createRole": {
      if (!valid) return null;
      // Only the switches moved from where the server would leave them, in the attributes' order.
      const settings = ROLE_ATTRIBUTES.filter((a) => f.roleSwitches[a] !== ROLE_SWITCHES[a]).map((a) => ({
        attribute: a,
        on: f.roleSwitches[a],
      }));
      return { change: "createRole", role: text, settings };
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
            // A direction or nulls place the form keeps for a B-tree is not sent for another method.
            columns: ordersKeys(f.method)
              ? f.columns
              : f.columns.map((c) => ({ ...c, descending: false, nullsFirst: false })),
            include: f.include,
            predicate: opt(f.predicate),
          }
        : null;
    case "createConstraint":
      return valid
        ? { change: "addConstraint", schema, table: name, constraint: opt(f.text), definition: f.definition.trim() }
        : null;
    // A rename to the name it has is no change, previewed or sent.
    case "renameIndex":
      return valid ? { change: "renameIndex", schema, index: name, to: text } : null;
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
      return valid ? { change: "renameConstraint", ...at, to: text } : null;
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
      return text === "" && f.member === ""
        ? null
        : { change: "renameEnumValue", schema, name, value: f.member, to: text };
    case "addTypeAttribute":
      return text === "" && f.kind === ""
        ? null
        : { change: "addTypeAttribute", schema, name, attribute: text, kind: f.kind };
    case "dropTypeAttribute":
      return f.member === "" ? null : { change: "dropTypeAttribute", schema, name, attribute: f.member };
    case "renameTypeAttribute":
      return text === "" && f.member === ""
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
