// Bookmarks of the open project: loaded with the project, toggled and written
// whole, and opened by connecting first and then doing what the tree does with
// the node: reading the rows of one that has rows, else showing it in the tree.
import type { Commands } from "../../core/ipc";
import type { Bookmark, SessionInfo, TreeNode } from "../../bindings/types";
import { isOpenable, isRelation } from "../state/tree";

/** Whether two bookmarks name one node of one connection. */
export const sameBookmark = (a: Bookmark, b: Bookmark) =>
  a.connectionId === b.connectionId && a.path.length === b.path.length && a.path.every((s, i) => s === b.path[i]);

/** The list with the bookmark taken out when it holds it, else added at the end. */
export function toggleBookmark(list: Bookmark[], b: Bookmark): Bookmark[] {
  return list.some((x) => sameBookmark(x, b)) ? list.filter((x) => !sameBookmark(x, b)) : [...list, b];
}

export interface BookmarkState {
  list: Bookmark[];
  project?: string;
  problem?: { key: "bookmark.unread" | "bookmark.unwritten"; reason: string };
}

export interface BookmarkDeps {
  commands: Commands;
  get(): BookmarkState;
  set(patch: Partial<BookmarkState>): void;
  /** Chooses the connection and opens it, resolving when the opening is over. */
  connect(connectionId: string): Promise<void>;
  sessions(): SessionInfo[];
  /** Opens the rows of a path in its data tab, by relation when one is given. */
  openRows(sessionId: string, path: string[], relation: string | null): Promise<void>;
  /** Shows a node in the tree, selected and, when it is a branch, open. */
  reveal(sessionId: string, path: string[], branch: boolean): Promise<void>;
}

export const labelOf = (path: string[]) => path[path.length - 1] ?? "";

export function makeBookmarks(d: BookmarkDeps) {
  async function load(project: string): Promise<void> {
    const r = await d.commands.readBookmarks({ projectId: project });
    if (r.ok) d.set({ list: r.value, project, problem: undefined });
    else d.set({ list: [], project: undefined, problem: { key: "bookmark.unread", reason: r.error.message } });
  }

  return {
    load,
    async toggle(project: string, b: Bookmark): Promise<void> {
      if (d.get().project !== project) await load(project);
      if (d.get().project !== project) return;
      const before = d.get().list;
      const next = toggleBookmark(before, b);
      d.set({ list: next });
      const r = await d.commands.writeBookmarks({ projectId: project, bookmarks: next });
      if (r.ok) d.set({ problem: undefined });
      else d.set({ list: before, problem: { key: "bookmark.unwritten", reason: r.error.message } });
    },
    async open(i: number): Promise<void> {
      const b = d.get().list[i];
      if (!b) return;
      await d.connect(b.connectionId);
      const s = d.sessions().find((x) => x.connectionId === b.connectionId);
      if (!s) return;
      const kids = await d.commands.treeChildren({ sessionId: s.id, path: b.path.slice(0, -1) });
      const same = (n: TreeNode) => n.path.length === b.path.length && n.path.every((x, k) => x === b.path[k]);
      const node = kids.ok ? kids.value.find(same) : undefined;
      // A folder, a schema or a routine has no rows to read: it opens as the
      // tree opens it. A node not found (dropped since, or its level
      // unreadable) is read by path, and that read says what happened.
      if (node && !isOpenable(node)) return d.reveal(s.id, b.path, node.hasChildren);
      await d.openRows(s.id, b.path, node && isRelation(node) ? node.qualified : null);
    },
  };
}
export type Bookmarks = ReturnType<typeof makeBookmarks>;
