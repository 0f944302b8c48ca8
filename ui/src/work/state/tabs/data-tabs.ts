// The data tabs a panel of the dock can be besides the zones, and the ids that
// name them: a table's rows and a broker topic's feed among them.
export const DATA_TABS = ["table", "topic", "compare", "rows", "diagram", "usages"] as const;
export const isDataTab = (id: string) => DATA_TABS.some((p) => id.startsWith(p + ":"));

export type DataTab = (typeof DATA_TABS)[number];
/** The kind of a data tab's id, or none for a zone. */
export const dataTabKind = (id: string): DataTab | undefined => DATA_TABS.find((p) => id.startsWith(p + ":"));

/** A table tab's id and title for a node. */
export function tableTab(relation: string | null, path: string[]): { id: string; title: string } {
  if (relation) return { id: "table:" + relation, title: path[path.length - 1] ?? relation };
  return { id: "table:" + path.join("\u0000"), title: path[path.length - 1] ?? "" };
}

export interface TopicTab {
  id: string;
  connectionId: string;
  line: string;
}
/** A topic tab's connection and console line, read from its id ("topic:" connection ["#" n] ":" line). */
export function parseTopicId(id: string): TopicTab | undefined {
  if (dataTabKind(id) !== "topic") return undefined;
  const rest = id.slice("topic:".length);
  const at = rest.indexOf(":");
  if (at < 0) return undefined;
  return { id, connectionId: rest.slice(0, at).split("#")[0], line: rest.slice(at + 1) };
}
