import { describe, expect, it, vi } from "vitest";
import { Channel } from "../../shell/bridge";
import {
  LOST_SESSION,
  followAskedPages,
  machineAsker,
  machineFromAddress,
  refusalSentence,
  saveFilters,
  useFixtureTransport,
} from "./index";

function feed(events: Array<[number, string | undefined, boolean]>, onMessage: (m: string) => void) {
  const c = new Channel<string>(onMessage);
  const released = () => (c as unknown as { released: boolean }).released;
  const trace: boolean[] = [];
  for (const [i, m, end] of events) {
    c.receive(i, m, end);
    trace.push(released());
  }
  return trace;
}

describe("channel delivery", () => {
  it.each([
    [
      "out of order, end last",
      [
        [2, "c", false],
        [0, "a", false],
        [1, "b", false],
        [3, undefined, true],
      ],
      ["a", "b", "c"],
      [false, false, false, true],
    ],
    [
      "end marker before the last message",
      [
        [0, "a", false],
        [1, "b", false],
        [3, undefined, true],
        [2, "c", false],
      ],
      ["a", "b", "c"],
      [false, false, false, true],
    ],
    ["nothing sent", [[0, undefined, true]], [], [true]],
    [
      "nothing after release",
      [
        [0, "a", false],
        [1, undefined, true],
        [1, "late", false],
      ],
      ["a"],
      [false, true, true],
    ],
  ] as const)("%s", (_name, events, delivered, releases) => {
    const got: string[] = [];
    const trace = feed(events as never, (m) => got.push(m));
    expect(got).toEqual(delivered);
    expect(trace).toEqual(releases);
  });

  it("goes on after a callback throws, and throws again on a fresh microtask", async () => {
    const got: string[] = [];
    const thrown: unknown[] = [];
    const spy = vi.spyOn(globalThis, "queueMicrotask").mockImplementation((f) => {
      try {
        f();
      } catch (e) {
        thrown.push(e);
      }
    });
    feed(
      [
        [0, "a", false],
        [1, "b", false],
      ],
      (m) => {
        got.push(m);
        if (m === "a") throw new Error("boom");
      },
    );
    spy.mockRestore();
    expect(got).toEqual(["a", "b"]);
    expect(thrown).toHaveLength(1);
  });
});

describe("page context", () => {
  it.each([
    ["?machine=0123abcd-0123-4567-89ab-0123456789AB", "0123abcd-0123-4567-89ab-0123456789AB"],
    ["?machine=0123abcd-0123-4567-89ab-0123456789A", undefined],
    ["?machine=0123abcd-0123-4567-89ab-0123456789ag", undefined],
    ["", undefined],
  ])("machine of %s", (search, want) => expect(machineFromAddress(search)).toBe(want));

  it("words a refusal with the operation's own name", () => {
    expect(refusalSentence("saveConnection")).toMatch(
      /^saveConnection is not something this window can ask another machine for: /,
    );
  });
});

describe("the pages a child window is asked for", () => {
  // A program that holds one untaken ask for the window, and may send an
  // event while the window's take of it is still on its way.
  async function follow(search: string, held: string | null, heardFirst: string | null, later: string[]) {
    vi.stubGlobal("window", { location: { search } });
    const listeners: Array<(p: unknown) => void> = [];
    const takes: string[] = [];
    useFixtureTransport({
      kind: "fixture",
      channel: (cb) => cb,
      listen: async (event, cb) => {
        if (event === "child-page-asked") listeners.push(cb);
        return () => {};
      },
      invoke: async (cmd) => {
        takes.push(cmd);
        if (takes.length > 1) return null;
        if (heardFirst) listeners.forEach((cb) => cb(heardFirst));
        return held;
      },
    });
    const heard: string[] = [];
    await followAskedPages((p) => heard.push(p));
    for (const p of later) listeners.forEach((cb) => cb(p));
    vi.unstubAllGlobals();
    return { heard, takes };
  }

  it.each([
    ["an ask made while the window loaded is told", "?page=sqlite-test", "other-db", null, [], ["other-db"]],
    ["an ask made before there was an address is told", "", "import", null, [], ["import"]],
    ["the page of the address is not told again", "?page=sqlite-test", "sqlite-test", null, [], []],
    ["nothing held, nothing told", "?page=sqlite-test", null, null, [], []],
    ["an ask heard while the take was on its way is told once", "", "other-db", "other-db", [], ["other-db"]],
    ["every ask heard later is told, the same one again too", "", null, null, ["a", "a"], ["a", "a"]],
  ] as const)("%s", async (_name, search, held, heardFirst, later, want) => {
    const { heard, takes } = await follow(search, held, heardFirst, [...later]);
    expect(heard).toEqual(want);
    // Each ask heard is taken as well, so that no later window is handed it.
    expect(takes).toEqual(Array(1 + (heardFirst ? 1 : 0) + later.length).fill("plugin:window|take_asked_page"));
  });
});

describe("save-dialog filters", () => {
  it.each([
    ["notes.MD", [{ name: "Markdown (*.md)", extensions: ["md"] }]],
    ["/tmp/a.tar.gz", [{ name: "GZ (*.gz)", extensions: ["gz"] }]],
    ["C:\\out\\rows.xlsx", [{ name: "Excel (*.xlsx)", extensions: ["xlsx"] }]],
    [".bashrc", []],
    ["trailing.", []],
    ["nodot", []],
  ])("%s", (name, want) => expect(saveFilters(name)).toEqual(want));
});

describe("asking a paired machine", () => {
  /** A host that holds sessions per device and forgets them all when sharing restarts. */
  function host() {
    let next = 0;
    const held = new Map<string, string>();
    const asked: Array<[string, Record<string, unknown>]> = [];
    const refuse = () => Promise.reject({ kind: "Refused", data: { message: LOST_SESSION } });
    const ask = async (cmd: string, args: Record<string, unknown>) => {
      asked.push([cmd, args]);
      if (cmd === "open_session") {
        const id = `h${++next}`;
        held.set(id, String(args.connectionId));
        return { id, connectionId: args.connectionId };
      }
      if (cmd === "list_sessions") return [...held].map(([id, connectionId]) => ({ id, connectionId }));
      if (!held.has(String(args.sessionId))) return refuse();
      if (cmd === "close_session") return void held.delete(String(args.sessionId));
      return { ran: args.sessionId };
    };
    return { ask, asked, restart: () => held.clear() };
  }

  it("opens a fresh session on the same connection when the host lost the page's, and goes on under the page's name", async () => {
    const h = host();
    const asking = machineAsker(h.ask);
    const opened = (await asking("open_session", { connectionId: "c1", given: null })) as { id: string };
    expect(opened.id).toBe("h1");
    h.restart();
    expect(await asking("begin_query", { sessionId: "h1" })).toEqual({ ran: "h2" });
    expect(h.asked.slice(1).map(([c, a]) => `${c} ${a.sessionId ?? a.connectionId}`)).toEqual([
      "begin_query h1",
      "open_session c1",
      "begin_query h2",
    ]);
    // The page keeps its name for it; the host hears the new one.
    expect(await asking("read_rows", { sessionId: "h1", requestId: "r" })).toEqual({ ran: "h2" });
    expect(await asking("list_sessions", {})).toEqual([{ id: "h1", connectionId: "c1" }]);
    // Lost again, opened again.
    h.restart();
    expect(await asking("tree_children", { sessionId: "h1", path: [] })).toEqual({ ran: "h3" });
    expect(await asking("close_session", { sessionId: "h1" })).toBeUndefined();
    expect(await asking("list_sessions", {})).toEqual([]);
  });

  it("closing a session the host lost closes nothing and opens nothing; a session it never opened is not opened for it", async () => {
    const h = host();
    const asking = machineAsker(h.ask);
    await asking("open_session", { connectionId: "c1", given: null });
    h.restart();
    expect(await asking("close_session", { sessionId: "h1" })).toBeNull();
    await expect(asking("begin_query", { sessionId: "h1" })).rejects.toMatchObject({ data: { message: LOST_SESSION } });
    await expect(asking("begin_query", { sessionId: "someone else's" })).rejects.toMatchObject({
      data: { message: LOST_SESSION },
    });
    expect(h.asked.filter(([c]) => c === "open_session")).toHaveLength(1);
  });
});
