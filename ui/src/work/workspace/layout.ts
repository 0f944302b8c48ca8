// The workspace's zones and data tabs, the check a saved arrangement passes
// before it is restored, and the rules that place and title the dock's panels.
import type { DbKind } from "../../bindings/types";
import { DATA_TABS, dataTabKind, isDataTab, type DataTab, type TopicTab } from "../state/tabs";

export const ZONES = ["tree", "console", "result", "history", "diagnostics", "sessions"] as const;
export type Zone = (typeof ZONES)[number];
export const COMPONENTS: readonly string[] = [...ZONES, ...DATA_TABS];
export const EDGE_GROUP = "edge-left";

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
  const isObject = (x: unknown) => !!x && typeof x === "object" && !Array.isArray(x);
  const o = v as SavedLayout;
  if (!isObject(o) || !isObject(o.grid) || !isObject(o.panels)) return undefined;
  for (const p of Object.values(o.panels)) if (!p || !COMPONENTS.includes(p.contentComponent ?? "")) return undefined;
  return o;
}

// ---- zones ------------------------------------------------------------------

export interface ZoneDef {
  titleKey: string;
  closable: boolean;
  /** Whether the footer has a button that shows and hides it. */
  toggle: boolean;
}
export const ZONE_DEFS: Record<Zone, ZoneDef> = {
  tree: { titleKey: "zone.tree", closable: false, toggle: true },
  console: { titleKey: "zone.console", closable: true, toggle: true },
  result: { titleKey: "zone.result", closable: true, toggle: false },
  history: { titleKey: "zone.history", closable: true, toggle: true },
  diagnostics: { titleKey: "zone.diagnostics", closable: true, toggle: false },
  sessions: { titleKey: "zone.sessions", closable: true, toggle: false },
};
export const isZone = (id: string): id is Zone => (ZONES as readonly string[]).includes(id);

/** The label key of each data tab kind; a topic tab is titled by its source instead. */
export const DATA_TAB_LABEL: Record<DataTab, string | undefined> = {
  table: "result.tableData",
  topic: undefined,
  compare: "dock.tab.compare",
  rows: "dock.tab.rows",
  diagram: "dock.tab.diagram",
  usages: "dock.tab.usages",
};

// ---- placing panels ---------------------------------------------------------

/** What the dock knows of an open panel when it places another. */
export interface PanelFact {
  id: string;
  /** Whether it sits in the left edge group. */
  inEdge: boolean;
}
export type Placement =
  | { kind: "activate" }
  | { kind: "within"; reference: string }
  | {
      kind: "beside";
      reference: string;
      direction: "right" | "above" | "below";
      initialWidth?: number;
      initialHeight?: number;
    }
  | { kind: "outer"; direction: "right" | "below" };

const inGrid = (panels: PanelFact[], id: string) => panels.some((p) => p.id === id && !p.inEdge);
/**
 * The height of rows opened above or below the console: three fifths of the
 * console's column, so that a low window shows rows rather than empty lines
 * of the editor (none when the console's height is not known).
 */
const rowsHeight = (consoleHeight: number) =>
  consoleHeight > 0 ? { initialHeight: Math.round(consoleHeight * 0.6) } : {};
const aboveConsoleElseRight = (panels: PanelFact[]): Placement =>
  inGrid(panels, "console")
    ? { kind: "beside", reference: "console", direction: "above" }
    : { kind: "outer", direction: "right" };

/**
 * Where a zone other than the tree opens: next to its reference panel; when
 * that is absent or in the edge group, above the console; without the console
 * too, to the right of everything.
 */
export function placeZone(zone: Exclude<Zone, "tree">, panels: PanelFact[], consoleHeight = 0): Placement {
  if (panels.some((p) => p.id === zone)) return { kind: "activate" };
  if (zone === "console")
    return inGrid(panels, "result")
      ? { kind: "beside", reference: "result", direction: "above" }
      : { kind: "outer", direction: "below" };
  if (zone === "result") {
    const table = panels.find((p) => dataTabKind(p.id) === "table" && !p.inEdge);
    if (table) return { kind: "within", reference: table.id };
    return inGrid(panels, "console")
      ? { kind: "beside", reference: "console", direction: "below", ...rowsHeight(consoleHeight) }
      : { kind: "outer", direction: "right" };
  }
  return inGrid(panels, "result")
    ? { kind: "beside", reference: "result", direction: "right" }
    : aboveConsoleElseRight(panels);
}

/**
 * Where a data tab opens. A topic tab joins another topic tab, else opens
 * right of the console (given the console group's width), else right of
 * everything; any other tab joins a table tab or the result zone, else opens
 * above the console, else right of everything.
 */
export function placeDataTab(id: string, panels: PanelFact[], consoleWidth = 0, consoleHeight = 0): Placement {
  if (panels.some((p) => p.id === id)) return { kind: "activate" };
  if (dataTabKind(id) === "topic") {
    const topic = panels.find((p) => dataTabKind(p.id) === "topic" && !p.inEdge);
    if (topic) return { kind: "within", reference: topic.id };
    if (inGrid(panels, "console"))
      return {
        kind: "beside",
        reference: "console",
        direction: "right",
        initialWidth: Math.round(Math.max(consoleWidth / 2, consoleWidth - 330)),
      };
    return { kind: "outer", direction: "right" };
  }
  const host = panels.find((p) => (dataTabKind(p.id) === "table" || p.id === "result") && !p.inEdge);
  if (host) return { kind: "within", reference: host.id };
  const at = aboveConsoleElseRight(panels);
  return at.kind === "beside" ? { ...at, ...rowsHeight(consoleHeight) } : at;
}

// ---- topic tabs -------------------------------------------------------------

const words = (line: string) => line.trim().split(/\s+/).filter(Boolean);
const sourceOf = (line: string) => words(line)[1] ?? line;

/**
 * Every topic tab's title: its source; then the connection's name when the
 * same source is read on another connection; then the line's options when the
 * same source is read on the same connection with another line.
 */
export function topicTitles(tabs: TopicTab[], nameOf: (connectionId: string) => string): Map<string, string> {
  const out = new Map<string, string>();
  for (const tab of tabs) {
    const source = sourceOf(tab.line);
    const same = tabs.filter((o) => o !== tab && sourceOf(o.line) === source);
    const parts = [source];
    if (same.some((o) => o.connectionId !== tab.connectionId)) parts.push(nameOf(tab.connectionId));
    if (same.some((o) => o.connectionId === tab.connectionId && o.line !== tab.line))
      parts.push(words(tab.line).slice(2).join(" "));
    out.set(tab.id, parts.filter(Boolean).join(" · "));
  }
  return out;
}

// ---- restoring --------------------------------------------------------------

/** The operations of the dock that restoring a saved arrangement uses. */
export interface DockOps {
  /** Loads an accepted arrangement; throws when it cannot be loaded. */
  load(saved: SavedLayout): void;
  clear(): void;
  panelIds(): string[];
  close(id: string): void;
  /** Clears the dock and builds the default layout. */
  buildDefault(): void;
  /** Makes sure the left edge group exists and holds the tree. */
  treeIntoEdge(): void;
  announcing(on: boolean): void;
}

/**
 * Restores a saved arrangement without its data tabs; builds the default
 * layout when there is none, when it fails to load or when no zone is left.
 * Announcements are off for the duration; the tree ends in the edge group.
 */
export function restoreLayout(dock: DockOps, text: string | undefined | null): "saved" | "default" {
  dock.announcing(false);
  try {
    let outcome: "saved" | "default" = "default";
    const saved = acceptLayout(text);
    if (!saved) dock.buildDefault();
    else {
      try {
        dock.load(saved);
        for (const id of dock.panelIds()) if (isDataTab(id)) dock.close(id);
        if (dock.panelIds().some(isZone)) outcome = "saved";
        else dock.buildDefault();
      } catch {
        dock.clear();
        dock.buildDefault();
      }
    }
    dock.treeIntoEdge();
    return outcome;
  } finally {
    dock.announcing(true);
  }
}

// ---- stepping tabs -----------------------------------------------------------

/** A group of the dock as stepping reads it. */
export interface GroupFact {
  id: string;
  inEdge: boolean;
  panels: string[];
  active: string | undefined;
}

/**
 * The panel a step makes active: in the active group unless that is the left
 * edge group (the tree), else the last group that was active and still
 * exists, else the first group with more than one panel; the neighbour of the
 * active panel there, wrapping. None when there is no such group or it holds
 * fewer than two panels.
 */
export function tabStep(
  groups: GroupFact[],
  active: string | undefined,
  lastActive: string | undefined,
  step: "next" | "previous",
): string | undefined {
  const usable = groups.filter((g) => !g.inEdge);
  const group =
    usable.find((g) => g.id === active) ??
    usable.find((g) => g.id === lastActive) ??
    usable.find((g) => g.panels.length > 1);
  if (!group || group.panels.length < 2) return undefined;
  const n = group.panels.length;
  const i = Math.max(0, group.panels.indexOf(group.active ?? ""));
  return group.panels[step === "next" ? (i + 1) % n : (i - 1 + n) % n];
}

// ---- first run --------------------------------------------------------------

/** The database kinds of this build, in the order of its driver table. */
export const BUILD_KINDS = [
  "postgres",
  "sqlite",
  "mysql",
  "mssql",
  "cassandra",
  "redis",
  "mongo",
  "duckdb",
  "clickhouse",
  "odbc",
  "flightsql",
  "trino",
  "elasticsearch",
  "hana",
  "snowflake",
  "oracle",
] as const satisfies readonly DbKind[];
// Fails to compile when the build gains a kind this list does not name.
const everyKindListed: Record<DbKind, true> = Object.fromEntries(BUILD_KINDS.map((k) => [k, true])) as Record<
  (typeof BUILD_KINDS)[number],
  true
>;
void everyKindListed;

/** The kinds the first-run page shows first, most asked for first. */
export const FIRST_RUN_ORDER: readonly string[] = [
  "postgres",
  "mysql",
  "sqlite",
  "mssql",
  "oracle",
  "clickhouse",
  "duckdb",
  "snowflake",
  "mongo",
  "redis",
  "cassandra",
  "elasticsearch",
  "trino",
  "hana",
  "flightsql",
];
/** The kinds the first-run page shows: the fixed order first, then any other kind of the build in the build's order. */
export function firstRunKinds(build: readonly string[]): string[] {
  return [...FIRST_RUN_ORDER.filter((k) => build.includes(k)), ...build.filter((k) => !FIRST_RUN_ORDER.includes(k))];
}
