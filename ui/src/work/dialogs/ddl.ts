// The requests of the structure dialogs: which dialog a node's command opens
// and with what, which node is read again after the change, and a chip's
// text. The change records themselves are built in column-change.ts and
// object-change.ts from what the person typed, previewed and applied by the
// program, which alone writes the statements.
import type { NodeContext } from "../tree";
import type { IndexColumn, ObjectForm, Request } from "./object-form";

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
    // From a table's "constraints" folder the new constraint, or grant, is the table's.
    case "newConstraintNode":
      return { ...base, path: c.constraint?.path ?? c.path, verb: "createConstraint" };
    case "renameConstraintNode":
      return { ...base, verb: "renameConstraint" };
    case "removeConstraintNode":
      return { ...base, verb: "removeConstraint" };
    case "validateConstraintNode":
      return { ...base, verb: "validateConstraint" };
    case "newGrantNode":
      return { ...base, path: c.constraint?.path ?? c.path, verb: "addGrant" };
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
        ? {
            session,
            path: c.joinable.parent,
            partition: c.joinable.partition,
            partitionName: c.name,
            verb: "attachPartition",
          }
        : null;
    case "detachPartitionNode":
      return c.partition
        ? {
            session,
            path: c.partition.parent,
            partition: c.partition.partition,
            partitionName: c.name,
            verb: "detachPartition",
          }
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

/** The choices of an index column's chip menu, before "Leave it out", each with whether it is the column's now. */
export const CHIP_ROWS = ["ascending", "descending", "nullsFirst", "nullsLast"] as const;
export type ChipRow = (typeof CHIP_ROWS)[number];

export function chipMarked(c: IndexColumn, row: ChipRow): boolean {
  switch (row) {
    case "ascending":
      return !c.descending;
    case "descending":
      return c.descending;
    case "nullsFirst":
      return c.nullsFirst;
    case "nullsLast":
      return !c.nullsFirst;
  }
}

/**
 * An index column after a choice of its chip's menu: the other direction
 * takes the nulls to the placement that goes with it (last when ascending,
 * first when descending); a nulls placement moves only the nulls.
 */
export function chipPicked(c: IndexColumn, row: ChipRow): IndexColumn {
  switch (row) {
    case "ascending":
    case "descending": {
      const descending = row === "descending";
      return descending === c.descending ? c : { ...c, descending, nullsFirst: descending };
    }
    case "nullsFirst":
    case "nullsLast":
      return { ...c, nullsFirst: row === "nullsFirst" };
  }
}
