// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";

const ipc = vi.hoisted(() => ({
  calls: [] as Array<[string, Record<string, unknown>]>,
  pending: new Map<string, (v: unknown) => void>(),
  begun: 0,
}));
vi.mock("../../core/ipc", async (real) => ({
  ...(await real<object>()),
  commands: (await real<typeof import("../../core/ipc")>()).commandsOver(
    (cmd: string, args: Record<string, unknown> = {}) => {
      ipc.calls.push([cmd, args]);
      if (cmd === "cancel_query") return Promise.resolve({ ok: true, value: null });
      if (cmd === "begin_query") return new Promise((ok) => ipc.pending.set(`begin${++ipc.begun}`, ok));
      return new Promise((ok) => ipc.pending.set(cmd, ok));
    },
  ),
}));
const { closeRowsTab, compareRows, rowsTabRead } = await import("./rows-compare-view");
const { CancelledError } = await import("../../core/ipc");

const left = { sessionId: "s1", path: ["db", "public", "tables", "a"] };
const right = { sessionId: "s2", path: ["db", "public", "tables", "b"] };
const settle = () => new Promise((r) => setTimeout(r, 0));
const cancels = () => ipc.calls.filter(([c]) => c === "cancel_query").map(([, a]) => a.requestId);

describe("a row comparison tab's read", () => {
  it("answers the tab, and a tab closed while reading cancels its request and drops the answer", async () => {
    // Told of the cancelled read: the server may still run its statement on either side.
    const stopped = vi.fn();
    const done = compareRows("rows:one", left, right, stopped);
    ipc.pending.get("begin1")!({ ok: true, value: "r1" });
    await settle();
    expect(rowsTabRead("rows:one")).toMatchObject({ reading: true, request: "r1", right });
    expect(ipc.calls.at(-1)).toEqual([
      "compare_relation_rows",
      { requestId: "r1", leftSession: "s1", leftPath: left.path, rightSession: "s2", rightPath: right.path },
    ]);
    closeRowsTab("rows:one");
    expect(cancels()).toEqual(["r1"]);
    ipc.pending.get("compare_relation_rows")!({ ok: false, error: new CancelledError("cancelled") });
    await done;
    expect(rowsTabRead("rows:one")).toBeUndefined();
    expect(stopped.mock.calls).toEqual([
      ["s1", "r1"],
      ["s2", "r1"],
    ]);

    const again = compareRows("rows:two", left, right);
    ipc.pending.get("begin2")!({ ok: true, value: "r2" });
    await settle();
    ipc.pending.get("compare_relation_rows")!({ ok: true, value: [{ kind: "rowOnly", side: "left", key: ["1"] }] });
    await again;
    expect(rowsTabRead("rows:two")).toMatchObject({
      reading: false,
      answer: [{ kind: "rowOnly", side: "left", key: ["1"] }],
    });
    expect(rowsTabRead("rows:two")?.request).toBeUndefined();
  });

  it("cancels at once a request begun for a tab that was closed meanwhile", async () => {
    ipc.calls = [];
    const done = compareRows("rows:three", left, right);
    closeRowsTab("rows:three");
    ipc.pending.get(`begin${ipc.begun}`)!({ ok: true, value: "r9" });
    await done;
    expect(cancels()).toEqual(["r9"]);
    expect(ipc.calls.some(([c]) => c === "compare_relation_rows")).toBe(false);
  });
});
