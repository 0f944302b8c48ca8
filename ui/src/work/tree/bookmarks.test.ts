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

describe("bookmarks", () => {
  const b = (connectionId: string, path: string[]): Bookmark => ({ connectionId, path, label: path[path.length - 1] });
  function harness(replies: Parameters<typeof fakeCaller>[0], sessions: SessionInfo[] = []) {
    const f = fakeCaller(replies);
    let state: BookmarkState = { list: [] };
    const opened: Array<[string, string[], string | null]> = [];
    const connected: string[] = [];
    const m = makeBookmarks({
      commands: commandsOver(f.call),
      get: () => state,
      set: (x) => (state = { ...state, ...x }),
      connect: async (id) => void connected.push(id),
      sessions: () => sessions,
      openRows: async (s, p, r) => void opened.push([s, p, r]),
    });
    return { m, f, state: () => state, opened, connected };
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
  it.each([
    ["a known relation opens by its name", ok([table]), '"public"."orders"'],
    ["a dropped table opens by path", ok([]), null],
    ["a failed read opens by path", fail("closed"), null],
  ])("%s", async (_, kids, relation) => {
    const h = harness({ read_bookmarks: ok([b("c1", table.path)]), tree_children: kids }, [
      { id: "s1", connectionId: "c1" } as SessionInfo,
    ]);
    await h.m.load("default");
    await h.m.open(0);
    await h.m.open(5);
    expect(h.connected).toEqual(["c1"]);
    expect(h.f.calls.find((c) => c[0] === "tree_children")?.[1]).toEqual({
      sessionId: "s1",
      path: table.path.slice(0, -1),
    });
    expect(h.opened).toEqual([["s1", table.path, relation]]);
  });
  it("a connection that did not open stops there", async () => {
    const h = harness({ read_bookmarks: ok([b("c1", ["t"])]) });
    await h.m.load("default");
    await h.m.open(0);
    expect(h.opened).toEqual([]);
    expect(h.f.names()).toEqual(["read_bookmarks"]);
  });
});
