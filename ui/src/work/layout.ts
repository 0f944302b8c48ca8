// The workspace's zones and data tabs, and the check a saved arrangement
// passes before it is restored.
export const ZONES = ["tree", "console", "result", "history", "diagnostics", "sessions"] as const;
export type Zone = (typeof ZONES)[number];
export const DATA_TABS = ["table", "topic", "compare", "rows", "diagram", "usages"] as const;
export const COMPONENTS: readonly string[] = [...ZONES, ...DATA_TABS];
export const EDGE_GROUP = "edge-left";

export const isDataTab = (id: string) => DATA_TABS.some((p) => id.startsWith(p + ":"));

export interface SavedLayout {
  grid: Record<string, unknown>;
  panels: Record<string, { contentComponent?: string }>;
}

/** The saved arrangement when it can be restored, else nothing. */
export function acceptLayout(text: string | undefined | null): SavedLayout | undefined {
  if (!text) return undefined;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return undefined;
  }
  const o = v as SavedLayout;
  if (!o || typeof o !== "object" || Array.isArray(o)) return undefined;
  if (!o.grid || typeof o.grid !== "object" || !o.panels || typeof o.panels !== "object") return undefined;
  for (const p of Object.values(o.panels)) if (!p || !COMPONENTS.includes(p.contentComponent ?? "")) return undefined;
  return o;
}

/** A table tab's id and title for a node. */
export function tableTab(relation: string | null, path: string[]): { id: string; title: string } {
  if (relation) return { id: "table:" + relation, title: path[path.length - 1] ?? relation };
  return { id: "table:" + path.join("\u0000"), title: path[path.length - 1] ?? "" };
}
