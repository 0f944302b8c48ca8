// The object tree's store: children read one level at a time, their states,
// the expanded keys and the rows a view draws from them.
import { type Commands } from "../../../core/ipc";
import type { ConnectionConfig, NodeKind, OpenBroker, SchemaOutline, TreeNode } from "../../../bindings/types";

export const SEP = "\u0000";
export const keyOf = (path: readonly string[]) => path.join(SEP);
export const isUnder = (k: string, p: string) => p === "" || k === p || k.startsWith(p + SEP);

export type LoadState = "unknown" | "loading" | "loaded" | "empty" | "failed";

export const FOLDER_KINDS: readonly NodeKind[] = [
  "tables",
  "views",
  "routines",
  "columns",
  "indexes",
  "constraints",
  "triggers",
  "partitions",
  "sequences",
  "types",
  "roles",
  "grants",
  "extensions",
  "tablespaces",
  "foreignServers",
] as NodeKind[];
export const RELATION_KINDS: readonly string[] = [
  "table",
  "view",
  "materializedView",
  "foreignTable",
  "virtualTable",
  "partitionedTable",
  "partition",
  "searchIndex",
];

export const isFolder = (n: TreeNode) => FOLDER_KINDS.includes(n.kind) && n.name === "";
export const isRelation = (n: TreeNode) => RELATION_KINDS.includes(n.kind) && n.qualified !== null;
export const isOpenable = (n: TreeNode) =>
  isRelation(n) || n.kind === "key" || n.kind === "collection" || n.kind === "view";

/** A node's prefix for grouping: up to and including the earliest "_", "-" or "$" that is not the first character. */
export function prefixOf(name: string): string | undefined {
  let at = -1;
  for (let i = 1; i < name.length; i++) {
    if (name[i] === "_" || name[i] === "-" || name[i] === "$") {
      at = i;
      break;
    }
  }
  return at < 0 ? undefined : name.slice(0, at + 1);
}

export type LevelItem = { node: TreeNode } | { group: string; members: TreeNode[] };

/** One level, grouped by prefix when `groupAt` (2..50) is set. */
export function groupLevel(nodes: TreeNode[], groupAt: number): LevelItem[] {
  if (!groupAt || groupAt < 2) return nodes.map((node) => ({ node }));
  const counts = new Map<string, number>();
  for (const n of nodes) {
    const p = prefixOf(n.name);
    if (p) counts.set(p, (counts.get(p) ?? 0) + 1);
  }
  const out: LevelItem[] = [];
  const groups = new Map<string, { group: string; members: TreeNode[] }>();
  for (const n of nodes) {
    const p = prefixOf(n.name);
    if (!p || (counts.get(p) ?? 0) < groupAt) {
      out.push({ node: n });
      continue;
    }
    let g = groups.get(p);
    if (!g) {
      g = { group: p, members: [] };
      groups.set(p, g);
      out.push(g);
    }
    g.members.push(n);
  }
  return out;
}

const nameCollator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });
export const sortByName = (nodes: TreeNode[]) => [...nodes].sort((a, b) => nameCollator.compare(a.name, b.name));

/** The approximate row count of a node, as a catalogue key and count. */
export function approxRows(text: string | null): { key: string; count: number | string } | undefined {
  if (text === null) return undefined;
  const v = Number(text);
  if (!Number.isFinite(v) || v < 0) return undefined;
  if (v < 1000) {
    const n = Math.round(v);
    return { key: n === 1 ? "tree.rows.one" : "tree.rows.plain", count: n };
  }
  if (v < 1_000_000) {
    return { key: "tree.rows.k", count: Math.round(v / 1000) };
  }
  return { key: "tree.rows.m", count: String(Math.round(v / 100000) / 10) };
}

/** A row's id: "tree-row-" and its key with controls and "%" escaped. */
export function rowId(key: string): string {
  let out = "";
  for (const ch of key) {
    const c = ch.codePointAt(0)!;
    out += c <= 0x20 || c === 0x7f || ch === "%" ? "%" + c.toString(16).toUpperCase().padStart(2, "0") : ch;
  }
  return "tree-row-" + out;
}

export type TreeRowModel =
  | {
      type: "root";
      key: string;
      depth: 0;
      connection: ConnectionConfig;
      expanded: boolean;
      connected: boolean;
      connecting: boolean;
      /** Its session's connection was found gone (the server ended it): the session is there, its connection is not. */
      lost?: boolean;
    }
  | { type: "broker"; key: string; depth: 0; broker: OpenBroker; expanded: boolean }
  | {
      type: "node";
      key: string;
      depth: number;
      node: TreeNode;
      expanded: boolean;
      branch: boolean;
      loading: boolean;
      childCount?: number;
    }
  | { type: "group"; key: string; depth: number; label: string; expanded: boolean; count: number }
  | { type: "message"; key: string; depth: number; state: "loading" | "empty" | "failed"; reason?: string; of: string };

export class TreeStore {
  nodes = new Map<string, TreeNode[]>();
  states = new Map<string, LoadState>();
  reasons = new Map<string, string>();
  expanded = new Set<string>();
  version = 0;
  private gens = new Map<string, number>();
  private listeners = new Set<() => void>();
  sessionId: string | undefined;
  /** The open broker the tree holds the topology of, instead of a session's catalogue. */
  broker: string | undefined;
  outline: SchemaOutline | undefined;
  /** The open-node memory: expanded paths of this project and connection, when it could be read. */
  memory: Set<string> | undefined;
  /** Writes the memory whole after each change. */
  writeMemory: ((paths: string[][]) => void) | undefined;

  subscribe(l: () => void) {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }
  bump() {
    this.version++;
    for (const l of this.listeners) l();
  }
  reset(sessionId: string | undefined, broker?: string) {
    this.broker = broker;
    this.nodes.clear();
    this.states.clear();
    this.reasons.clear();
    this.expanded.clear();
    this.gens.clear();
    this.sessionId = sessionId;
    this.outline = undefined;
    this.memory = undefined;
    this.bump();
  }
  private remember(change: (m: Set<string>) => void) {
    if (!this.memory) return;
    change(this.memory);
    this.writeMemory?.([...this.memory].map((k) => k.split(SEP)));
  }
  /**
   * Takes the remembered paths (null when they could not be read: then
   * nothing is written until the next attach) and expands them shortest
   * first, each length in parallel, skipping paths whose node is not among
   * its loaded parent's children.
   */
  async restore(commands: Commands, paths: string[][] | null): Promise<void> {
    if (paths === null) return;
    const session = this.sessionId;
    this.memory = new Set();
    const lengths = [...new Set(paths.map((p) => p.length))].filter((n) => n > 0).sort((a, b) => a - b);
    for (const n of lengths) {
      if (this.sessionId !== session) return;
      const level = paths.filter((p) => p.length === n && this.find(p));
      for (const p of level) this.memory.add(keyOf(p));
      await Promise.all(level.map((p) => this.expand(commands, p, false)));
    }
  }
  state(key: string): LoadState {
    return this.states.get(key) ?? "unknown";
  }
  /** Loads one key's children; drops the answer when a newer load of the key started or the tree moved. */
  async load(commands: Commands, path: string[], refresh = false): Promise<void> {
    const key = keyOf(path);
    const gen = (this.gens.get(key) ?? 0) + 1;
    this.gens.set(key, gen);
    const session = this.sessionId;
    const broker = this.broker;
    this.states.set(key, "loading");
    this.bump();
    const r =
      broker !== undefined
        ? await commands.brokerChildren({ connectionId: broker, path })
        : // A tree on no session asks without one, and the refusal is the load's failure.
          await (refresh ? commands.treeRefresh : commands.treeChildren)({ sessionId: session as string, path });
    if (this.gens.get(key) !== gen || this.sessionId !== session || this.broker !== broker) return;
    if (r.ok) {
      this.nodes.set(key, r.value);
      this.states.set(key, r.value.length ? "loaded" : "empty");
      this.reasons.delete(key);
    } else {
      this.nodes.delete(key);
      this.states.set(key, "failed");
      this.reasons.set(key, r.error.message);
    }
    this.bump();
  }
  async expand(commands: Commands, path: string[], write = true): Promise<void> {
    const key = keyOf(path);
    this.expanded.add(key);
    if (write) this.remember((m) => m.add(key));
    this.bump();
    if (!this.nodes.has(key) && this.state(key) !== "loading") await this.load(commands, path);
  }
  collapse(path: string[]): void {
    const key = keyOf(path);
    this.expanded.delete(key);
    this.remember((m) => {
      for (const k of [...m]) if (isUnder(k, key)) m.delete(k);
    });
    this.bump();
  }
  collapseAll(): void {
    this.expanded.clear();
    this.remember((m) => m.clear());
    this.bump();
  }
  /** Forgets what is held under a path and reads it again from the server. */
  async refresh(commands: Commands, path: string[]): Promise<void> {
    const p = keyOf(path);
    for (const k of [...this.nodes.keys()]) if (isUnder(k, p) && k !== p) (this.nodes.delete(k), this.states.delete(k));
    for (const k of [...this.expanded]) if (isUnder(k, p) && k !== p) this.expanded.delete(k);
    this.remember((m) => {
      for (const k of [...m]) if (isUnder(k, p) && k !== p) m.delete(k);
    });
    await this.load(commands, path, true);
    await this.refreshOutline(commands);
  }
  /**
   * Reads the outline again after a refresh: the whole, then every schema that
   * is the default, already had relations or is expanded, each read first in
   * turn; published only while the tree stays on the same session. A failed
   * read leaves the outline that was held.
   */
  async refreshOutline(commands: Commands): Promise<void> {
    const session = this.sessionId;
    if (!session) return;
    const held = this.outline;
    const whole = await commands.schemaOutline({ sessionId: session, warm: null });
    if (!whole.ok || this.sessionId !== session) return;
    let latest = whole.value;
    const hadRelations = new Set((held?.schemas ?? []).filter((s) => s.relations.length > 0).map((s) => keyOf(s.path)));
    for (const s of whole.value.schemas) {
      const k = keyOf(s.path);
      if (!s.default && !hadRelations.has(k) && !this.expanded.has(k)) continue;
      const warm = await commands.schemaOutline({ sessionId: session, warm: s.path });
      if (this.sessionId !== session) return;
      if (warm.ok) latest = warm.value;
    }
    this.outline = latest;
    this.bump();
  }
  /**
   * Reloads a path from the server and then, shortest first, every held path
   * under it that is still expanded and still present in its reloaded
   * parent; the rest are forgotten (and collapsed when gone).
   */
  async refreshKeepingPlace(commands: Commands, path: string[]): Promise<void> {
    const p = keyOf(path);
    const session = this.sessionId;
    const held = [...this.nodes.keys()].filter((k) => isUnder(k, p) && k !== p);
    await this.load(commands, path, true);
    const lengths = [...new Set(held.map((k) => k.split(SEP).length))].sort((a, b) => a - b);
    for (const n of lengths) {
      if (this.sessionId !== session) return;
      const level = held.filter((k) => k.split(SEP).length === n);
      const again: string[][] = [];
      for (const k of level) {
        const kp = k.split(SEP);
        if (this.expanded.has(k) && this.find(kp)) again.push(kp);
        else {
          this.nodes.delete(k);
          this.states.delete(k);
          if (!this.find(kp)) {
            this.expanded.delete(k);
            this.remember((m) => m.delete(k));
          }
        }
      }
      await Promise.all(again.map((kp) => this.load(commands, kp)));
    }
    this.bump();
  }
  /**
   * The node at a path among its loaded parent's children. A source without
   * a level (an ODBC source without catalogues or schemas) answers its
   * relations a level up, their paths keeping that level's empty segment:
   * such a node is among the children of the path without those segments.
   */
  find(path: string[]): TreeNode | undefined {
    const key = keyOf(path);
    for (let end = path.length - 1; end >= 0; end--) {
      const hit = this.nodes.get(keyOf(path.slice(0, end)))?.find((n) => keyOf(n.path) === key);
      if (hit || end === 0 || path[end - 1] !== "") return hit;
    }
    return undefined;
  }
}

export interface RowOptions {
  groupAt: number;
  byName: boolean;
  filter: string;
}

/** The catalogue rows under one expanded root, depth first. */
export function catalogueRows(store: TreeStore, opts: RowOptions, depth = 1, parent: string[] = []): TreeRowModel[] {
  const out: TreeRowModel[] = [];
  const key = keyOf(parent);
  const held = store.nodes.get(key);
  const st = store.state(key);
  if (!held) {
    if (st === "loading" || st === "failed")
      out.push({
        type: "message",
        key: key + SEP + "#message",
        depth,
        state: st,
        reason: store.reasons.get(key),
        of: key,
      });
    return out;
  }
  if (held.length === 0) return [{ type: "message", key: key + SEP + "#message", depth, state: "empty", of: key }];
  const nodes = opts.byName ? sortByName(held) : held;
  const needle = opts.filter.trim().toLowerCase();
  const pushNode = (n: TreeNode, d: number, into = out) => {
    const k = keyOf(n.path);
    const expanded = store.expanded.has(k);
    const below = expanded ? catalogueRows(store, opts, d + 1, n.path) : [];
    const kids = store.nodes.get(k);
    if (needle && !n.name.toLowerCase().includes(needle) && !below.some((r) => r.type === "node")) return;
    into.push({
      type: "node",
      key: k,
      depth: d,
      node: n,
      expanded,
      branch: n.hasChildren,
      loading: store.state(k) === "loading",
      childCount: isFolder(n) && kids ? kids.length : undefined,
    });
    into.push(...below);
  };
  for (const item of groupLevel(nodes, opts.groupAt)) {
    if ("node" in item) pushNode(item.node, depth);
    else {
      const gk = key + SEP + item.group;
      const expanded = store.expanded.has(gk);
      const members: TreeRowModel[] = [];
      for (const m of item.members) pushNode(m, depth + 1, members);
      // Under a filter a group stays only for the members it keeps.
      if (needle && !members.some((r) => r.type === "node")) continue;
      out.push({ type: "group", key: gk, depth, label: item.group, expanded, count: item.members.length });
      if (expanded) out.push(...members);
    }
  }
  return out;
}

/** Whether a row can be expanded, and whether it is. */
function branchOf(r: TreeRowModel): { branch: boolean; expanded: boolean } {
  if (r.type === "message") return { branch: false, expanded: false };
  if (r.type === "node") return { branch: r.branch, expanded: r.expanded };
  if (r.type === "broker") return { branch: r.broker.topology, expanded: r.expanded };
  return { branch: true, expanded: r.expanded };
}

export type TreeKeyAction =
  { move: number } | { expand: number } | { collapse: number } | { activate: number } | { toggle: number };

/**
 * What a key does on the tree's row `at`; `page` is the number of rows in
 * view. Rows of another tree say through `shape` whether they branch and are open.
 */
export function treeKey<R extends { depth: number }>(
  rows: readonly R[],
  at: number,
  key: string,
  page: number,
  shape: (r: R) => { branch: boolean; expanded: boolean } = branchOf as unknown as (r: R) => {
    branch: boolean;
    expanded: boolean;
  },
): TreeKeyAction | undefined {
  if (rows.length === 0) return undefined;
  const clamp = (i: number) => ({ move: Math.max(0, Math.min(rows.length - 1, i)) });
  const here = rows[at];
  const { branch, expanded } = here ? shape(here) : { branch: false, expanded: false };
  switch (key) {
    case "ArrowDown":
      return clamp(at + 1);
    case "ArrowUp":
      return clamp(at - 1);
    case "PageDown":
      return clamp(at + Math.max(1, page - 1));
    case "PageUp":
      return clamp(at - Math.max(1, page - 1));
    case "Home":
      return { move: 0 };
    case "End":
      return { move: rows.length - 1 };
    case "ArrowRight":
      if (!branch) return undefined;
      if (!expanded) return { expand: at };
      return rows[at + 1] && rows[at + 1].depth > here.depth ? { move: at + 1 } : undefined;
    case "ArrowLeft": {
      if (branch && expanded) return { collapse: at };
      for (let i = at - 1; i >= 0; i--) if (rows[i].depth < here.depth) return { move: i };
      return undefined;
    }
    case "Enter":
      return { activate: at };
    case " ":
      return branch ? { toggle: at } : undefined;
  }
  return undefined;
}

/** The next row after `at` (wrapping) whose label starts with the typed text, ignoring case. */
export function typeAhead(labels: string[], at: number, typed: string): number | undefined {
  const needle = typed.toLowerCase();
  for (let k = 1; k <= labels.length; k++) {
    const i = (at + k) % labels.length;
    if (labels[i].toLowerCase().startsWith(needle)) return i;
  }
  return undefined;
}

/** What the catalogue search box shows before asking the server: a refusal, a hint, nothing, or a search. */
export function searchStep(text: string, duties: readonly string[]): "refused" | "short" | "none" | "search" {
  const n = text.trim().length;
  if (n === 0) return "none";
  if (!duties.includes("search")) return "refused";
  return n < 3 ? "short" : "search";
}

/** Each row's place among its siblings (from 1) and their number, counted over the rows shown. */
export function siblingPositions(rows: ReadonlyArray<{ depth: number }>): Array<{ pos: number; size: number }> {
  const out = rows.map(() => ({ pos: 1, size: 1 }));
  // Open sibling runs by depth: the indexes seen so far at each depth under the current parent.
  const runs: number[][] = [];
  const close = (depth: number) => {
    while (runs.length > depth) {
      const run = runs.pop()!;
      for (const i of run) out[i].size = run.length;
    }
  };
  rows.forEach((r, i) => {
    close(r.depth + 1);
    while (runs.length <= r.depth) runs.push([]);
    runs[r.depth].push(i);
    out[i].pos = runs[r.depth].length;
  });
  close(0);
  return out;
}
