import { describe, expect, it } from "vitest";
import type { DumpProgress } from "../../bindings/types";
import { QueryError } from "../../core/ipc";
import { fakeProgram } from "../testing";
import { CLOSED_DUMP, dumpShare, dumpSuggestion, makeDumps, type DumpView } from "./dump";

function dumpsOver(h: Record<string, (a: Record<string, unknown>) => unknown>) {
  const p = fakeProgram(h);
  let view: DumpView = CLOSED_DUMP;
  const seen: DumpView[] = [];
  let progress: ((m: DumpProgress) => void) | undefined;
  const dumps = makeDumps({
    commands: p.commands,
    channel: <T>(cb: (m: T) => void) => ((progress = cb as (m: DumpProgress) => void), { cb }) as never,
    get: () => view,
    set: (v) => ((view = v), seen.push(v)),
  });
  return {
    dumps,
    view: () => view,
    seen,
    cmds: () => p.calls.map(([c]) => c),
    args: (cmd: string) => p.calls.find(([c]) => c === cmd)?.[1],
    progress: (m: DumpProgress) => progress?.(m),
  };
}

const report = { tables: "2", rows: "5", bytes: "120", cancelled: false };

describe("the dump dialog's logic", () => {
  it.each([
    [["db", "public", "tables", "orders"], "orders.sql"],
    [["db", '"Odd" name'], "Odd name.sql"],
    [['""'], "dump.sql"],
    [[], "dump.sql"],
  ])("suggests a file for %j", (path, want) => expect(dumpSuggestion(path)).toBe(want));

  it.each<[DumpProgress | undefined, number | null]>([
    [{ tables: "3", rows: "0", bytes: "0", totalTables: "12" }, 0.25],
    [{ tables: "0", rows: "0", bytes: "0", totalTables: "0" }, null],
    [undefined, null],
  ])("shares %j as %s", (p, want) => expect(dumpShare(p)).toBe(want));

  it.each([
    ["stopped, that ran to its end all the same", true, () => report, "r1"],
    ["stopped, that the server ended", true, () => ({ ...report, cancelled: true }), "r1"],
    ["stopped, that failed", true, () => Promise.reject(new QueryError("disk full")), "r1"],
    ["that answered cancelled, stopped by another road", false, () => ({ ...report, cancelled: true }), "r1"],
    ["nobody stopped", false, () => report, undefined],
  ])("a dump %s names its request to be seen out, whatever it answered", async (_, press, answer, want) => {
    let release!: () => void;
    const asked = new Promise<void>((ok) => (release = ok));
    const t = dumpsOver({
      pick_save_path: () => "/tmp/orders.sql",
      dump_objects: async () => (await asked, answer()),
      cancel_query: () => (release(), null),
    });
    const running = t.dumps.start("s1", ["db", "orders"]);
    await new Promise((ok) => setTimeout(ok, 0));
    if (press) t.dumps.cancel();
    else release();
    await running;
    expect(t.view().stopped).toBe(want);
  });

  it("asks for a path, begins a request and dumps the node to the chosen file", async () => {
    const t = dumpsOver({ pick_save_path: () => "/tmp/orders.sql", dump_objects: () => report });
    await t.dumps.start("s1", ["db", "public", "tables", "orders"]);
    expect(t.cmds()).toEqual(["pick_save_path", "begin_query", "dump_objects"]);
    expect(t.args("pick_save_path")).toEqual({
      suggested: "orders.sql",
      filters: [{ name: "SQL (*.sql)", extensions: ["sql"] }],
    });
    expect(t.args("dump_objects")).toMatchObject({
      sessionId: "s1",
      requestId: "r1",
      path: ["db", "public", "tables", "orders"],
      file: "/tmp/orders.sql",
    });
    expect(t.view()).toEqual({ open: true, path: ["db", "public", "tables", "orders"], sessionId: "s1", report });
  });

  it("closes at once and asks nothing more when the save dialog is cancelled", async () => {
    const t = dumpsOver({ pick_save_path: () => null });
    await t.dumps.start("s1", ["db", "public"]);
    expect(t.seen[0].open).toBe(true);
    expect(t.view()).toEqual(CLOSED_DUMP);
    expect(t.cmds()).toEqual(["pick_save_path"]);
  });

  const refuse = (): never => {
    throw new QueryError("there is no table here to dump");
  };
  it.each<[string, Record<string, (a: Record<string, unknown>) => unknown>]>([
    ["the dump", { pick_save_path: () => "/f.sql", dump_objects: refuse }],
    ["the save dialog", { pick_save_path: refuse }],
  ])("shows the failure of %s", async (_, h) => {
    const t = dumpsOver(h);
    await t.dumps.start("s1", ["db", "empty"]);
    expect(t.view().failure).toBe("there is no table here to dump");
    expect(t.view().requestId).toBeUndefined();
    expect(t.view().open).toBe(true);
  });

  it("shows progress while running, cancels through the request, and drops what comes after closing", async () => {
    let finish: (v: unknown) => void = () => {};
    const t = dumpsOver({
      pick_save_path: () => "/f.sql",
      dump_objects: () => new Promise((res) => (finish = res)),
      cancel_query: () => null,
    });
    const running = t.dumps.start("s1", ["db", "public"]);
    await new Promise((r) => setTimeout(r, 0));
    expect(t.view().requestId).toBe("r1");
    t.progress({ tables: "3", rows: "40", bytes: "0", totalTables: "12" });
    expect(t.view().progress?.tables).toBe("3");
    // Closing while running stops the dump instead of hiding it.
    t.dumps.close();
    expect(t.args("cancel_query")).toEqual({ requestId: "r1" });
    expect(t.view().open).toBe(true);
    finish({ ...report, cancelled: true });
    await running;
    expect(t.view().report?.cancelled).toBe(true);
    t.dumps.close();
    expect(t.view()).toEqual(CLOSED_DUMP);
    t.progress({ tables: "4", rows: "50", bytes: "0", totalTables: "12" });
    expect(t.view()).toEqual(CLOSED_DUMP);
  });
});
