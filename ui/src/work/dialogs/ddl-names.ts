// The names a tree path holds, as the structure dialogs send them: the schema,
// the relation and its kind.
import type { NodeKind, RelationKind } from "../../bindings/types";

/**
 * A node path's schema and its own name (the last element), each "" when
 * absent. A tree path starts with its database, so the schema is the second
 * element of any path deep enough to hold one, whatever folders follow it.
 */
export function namesOf(path: string[]): { schema: string; name: string } {
  const schema = path.length >= 4 ? path[1] : path.length === 3 ? path[0] : "";
  return { schema, name: path.length ? path[path.length - 1] : "" };
}

export const RELATION_WORDS: Partial<Record<NodeKind, RelationKind>> = {
  table: "table",
  partitionedTable: "table",
  partition: "table",
  view: "view",
  materializedView: "materializedView",
  sequence: "sequence",
  foreignTable: "foreignTable",
};

export const relationKindOf = (k: NodeKind): RelationKind | null => RELATION_WORDS[k] ?? null;
