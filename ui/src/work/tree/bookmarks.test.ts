import { commandsOver, type Caller } from "../../core/ipc";
import { describe, expect, it } from "vitest";
import type { Bookmark, SessionInfo } from "../../bindings/types";
import { makeBookmarks, type BookmarkState } from "./bookmarks";
import { treeNode } from "../testing";

type Reply = { ok: true; value: unknown } | { ok: false; error: { message: string } };
/** A caller that records every call and answers from a table (a function of the arguments, or a fixed reply). */
function fakeCaller(replies: Record<string, Reply | ((args: Record<string, unknown>) => Reply)>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const call = (async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    const r = replies[cmd] ?? { ok: true, value: null };
    return typeof r === "function" ? r(args) : r;
  }) as unknown as Caller;
  return { call, calls, names: () => calls.map((c) => c[0]) };
}
const fail = (message: string): Reply => ({ ok: false, error: { message } });
const ok = (value: unknown): Reply => ({ ok: true, value });

const node = treeNode;
const table = node("table", ["db", "public", "tables", "orders"], { qualified: '"public"."orders"' });
const folder = node("tables", ["db", "public", "tables"], { name: "", qualified: null });
const schema = node("schema", ["db", "public"], { qualified: '"public"' });
const routine = node("function", ["db", "public", "routines", "f(integer)"], { qualified: null, hasChildren: false });
const key = node("key", ["0", "user:1"], { qualified: null, hasChildren: false });

describe("bookmarks", () => {
  const b = (connectionId: string, path: string[]): Bookmark => ({ connectionId, path, label: path[path.length - 1] });
  function harness(replies: Parameters<typeof fakeCaller>[0], sessions: SessionInfo[] = []) {
    const f = fakeCaller(replies);
    let state: BookmarkState = { list: [] };
    const opened: Array<[string, string[], string | null]> = [];
    const revealed: Array<[string, string[], boolean]> = [];
    const connected: string[] = [];
    const m = makeBookmarks({
      commands: commandsOver(f.call),
      get: () => state,
      set: (x) => (state = { ...state, ...x }),
      connect: async (id) => void connected.push(id),
      sessions: () => sessions,
      openRows: async (s, p, r) => void opened.push([s, p, r]),
      reveal: async (s, p, branch) => void revealed.push([s, p, branch]),
    });
    return { m, f, state: () => state, opened, revealed, connected };
  }
  it("toggling twice removes it; the same path of another connection is another bookmark", async () => {
    const h = harness({ read_bookmarks: ok([]) });
    await h.m.toggle("default", b("c1", ["db", "t"]));
    await h.m.toggle("default", b("c2", ["db", "t"]));
    expect(h.state().list).toHaveLength(2);
    await h.m.toggle("default", b("c1", ["db", "t"]));
    expect(h.state().list).toEqual([b("c2", ["db", "t"])]);
    expect(h.f.names()).toEqual(["read_bookmarks", "write_bookmarks", "write_bookmarks", "write_bookmarks"]);
    expect(h.f.calls[3][1]).toEqual({ projectId: "default", bookmarks: [b("c2", ["db", "t"])] });
  });
  it("a failed write restores the list and says why", async () => {
    const h = harness({ read_bookmarks: ok([b("c1", ["x"])]), write_bookmarks: fail("disk full") });
    await h.m.toggle("default", b("c1", ["y"]));
    expect(h.state().list).toEqual([b("c1", ["x"])]);
    expect(h.state().problem).toEqual({ key: "bookmark.unwritten", reason: "disk full" });
  });
  it("a failed read leaves no list and nothing can be toggled", async () => {
    const h = harness({ read_bookmarks: fail("locked") });
    await h.m.toggle("default", b("c1", ["y"]));
    await h.m.toggle("default", b("c1", ["y"]));
    expect(h.state()).toMatchObject({
      list: [],
      project: undefined,
      problem: { key: "bookmark.unread", reason: "locked" },
    });
    expect(h.f.names()).toEqual(["read_bookmarks", "read_bookmarks"]);
  });
  // What the bookmark of each node opens: its rows (by name, else by path), or the node itself in the tree.
  it.each<[string, string[], Reply, { rows: string | null } | { tree: boolean }]>([
    ["a known relation opens by its name", table.path, ok([table]), { rows: '"public"."orders"' }],
    ["a dropped table opens by path", table.path, ok([]), { rows: null }],
    ["a failed read opens by path", table.path, fail("closed"), { rows: null }],
    ["a key, which has rows and no name to select from, opens by path", key.path, ok([key]), { rows: null }],
    ["a folder opens in the tree", folder.path, ok([folder]), { tree: true }],
    ["a schema opens in the tree", schema.path, ok([schema]), { tree: true }],
    ["a routine is shown in the tree, where it is a leaf", routine.path, ok([routine]), { tree: false }],
  ])("%s", async (_, path, kids, opens) => {
    const h = harness({ read_bookmarks: ok([b("c1", path)]), tree_children: kids }, [
      { id: "s1", connectionId: "c1" } as SessionInfo,
    ]);
    await h.m.load("default");
    await h.m.open(0);
    await h.m.open(5);
    expect(h.connected).toEqual(["c1"]);
    expect(h.f.calls.find((c) => c[0] === "tree_children")?.[1]).toEqual({ sessionId: "s1", path: path.slice(0, -1) });
    expect(h.opened).toEqual("rows" in opens ? [["s1", path, opens.rows]] : []);
    expect(h.revealed).toEqual("tree" in opens ? [["s1", path, opens.tree]] : []);
  });
  it("a connection that did not open stops there", async () => {
    const h = harness({ read_bookmarks: ok([b("c1", ["t"])]) });
    await h.m.load("default");
    await h.m.open(0);
    expect(h.opened).toEqual([]);
    expect(h.f.names()).toEqual(["read_bookmarks"]);
  });
});
