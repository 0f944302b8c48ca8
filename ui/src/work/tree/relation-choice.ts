// Choosing a relation on an open connection: the connection, then one of its
// schemas, then one of the tables in it, each list read from the program when
// the step before it is chosen. Answers to a choice since changed are dropped.
import { useState } from "react";
import type { SchemaOutline, TreeNode } from "../../bindings/types";
import { commands } from "../../core/ipc";
import { useLatestAsk } from "../../ui/latest";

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

export type Listed<T> = { list: T[] } | { error: string } | undefined;
export type TableChoice = { path: string[]; name: string };

/** The key of a tree path in a select's value. */
export const pathKey = (path: string[]) => path.join("\u0000");

export function useRelationChoice() {
  const [session, setSession] = useState<string | undefined>(undefined);
  const [schemas, setSchemas] = useState<Listed<SchemaChoice>>(undefined);
  const [schema, setSchema] = useState<string | undefined>(undefined);
  const [tables, setTables] = useState<Listed<TableChoice>>(undefined);
  const [table, setTable] = useState<string | undefined>(undefined);
  const asked = useLatestAsk();

  const clear = (id: string | undefined) => {
    (setSession(id), setSchemas(undefined), setSchema(undefined), setTables(undefined), setTable(undefined));
  };
  const reset = () => {
    asked.drop();
    clear(undefined);
  };
  const chooseSession = (id: string) => {
    const latest = asked.begin();
    clear(id);
    void commands.schemaOutline({ sessionId: id, warm: null }).then((r) => {
      if (latest()) setSchemas(r.ok ? { list: schemaChoices(r.value) } : { error: r.error.message });
    });
  };
  const chooseSchema = (k: string) => {
    if (!session || !schemas || !("list" in schemas)) return;
    const choice = schemas.list.find((s) => pathKey(s.path) === k);
    if (!choice) return;
    const latest = asked.begin();
    (setSchema(k), setTables(undefined), setTable(undefined));
    const children = (path: string[]) => commands.treeChildren({ sessionId: session, path });
    void (async () => {
      let r = await children(choice.path);
      const folder = r.ok ? tablesFolder(r.value) : undefined;
      if (folder) r = await children(folder);
      if (latest()) setTables(r.ok ? { list: tablesIn(r.value) } : { error: r.error.message });
    })();
  };

  const schemaList = schemas && "list" in schemas ? schemas.list : [];
  const tableList = tables && "list" in tables ? tables.list : [];
  const chosen = tableList.find((x) => pathKey(x.path) === table);
  return {
    session,
    schemas,
    schema,
    tables,
    table,
    schemaList,
    tableList,
    chosen,
    chooseSession,
    chooseSchema,
    chooseTable: setTable,
    reset,
  };
}
