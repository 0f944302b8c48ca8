import { describe, expect, it } from "vitest";
import { NoFileError, RefusedError } from "../core/ipc/errors";
import type { Result } from "../core/ipc";
import { recentEntries, ScriptFile } from "./script-file";

type Answer = Result<unknown> | ((args: Record<string, unknown>) => Result<unknown>);

/** A document over a scripted program: every call recorded, answers by command. */
function harness(answers: Record<string, Answer> = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  let text = "";
  const doc = new ScriptFile({
    call: async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
      calls.push([cmd, args]);
      const a = answers[cmd] ?? { ok: true, value: null };
      return (typeof a === "function" ? a(args) : a) as Result<T>;
    },
    projectId: () => "p1",
    text: () => text,
    load: (t) => void (text = t),
    show: () => {},
    bump: () => {},
  });
  const type = (t: string) => ((text = t), doc.changed());
  const sent = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a);
  return { doc, calls, sent, type, text: () => text };
}

const ok = <T,>(value: T): Result<T> => ({ ok: true, value });

describe("the script document", () => {
  it("writes a file back with the mark and endings it came with", async () => {
    const h = harness({ pick_open_path: ok("/w/q.sql"), read_script: ok({ text: "select 1;\n", bom: true, endings: "crlf" }) });
    await h.doc.open();
    expect(h.text()).toBe("select 1;\n");
    expect(h.sent("set_open_script")).toEqual([{ projectId: "p1", path: "/w/q.sql" }]);
    h.type("select 2;\n");
    await h.doc.save();
    expect(h.sent("write_script")).toEqual([{ path: "/w/q.sql", text: "select 2;\n", bom: true, endings: "crlf" }]);
    expect(h.doc.unsaved()).toBe(false);
  });

  it("saves a new document as script.sql without a mark and with LF", async () => {
    const h = harness({ pick_save_path: ok("/w/new.sql") });
    h.type("x");
    await h.doc.save();
    expect(h.sent("pick_save_path")[0]).toMatchObject({ suggested: "script.sql" });
    expect(h.sent("write_script")).toEqual([{ path: "/w/new.sql", text: "x", bom: false, endings: "lf" }]);
    expect(h.doc.file?.path).toBe("/w/new.sql");
  });

  it("reports the unsaved count only when it changes, and a count of 0 once when undone", async () => {
    const h = harness({ read_script: ok({ text: "a", bom: false, endings: "lf" }) });
    await h.doc.openPath("/w/a.sql");
    h.type("ab");
    h.type("abc");
    h.type("ab");
    h.type("a");
    h.type("a");
    expect(h.sent("mark_unsaved")).toEqual([{ count: 1 }, { count: 0 }]);
  });

  it("sends the count again after a report that failed", async () => {
    let fail = true;
    const h = harness({
      read_script: ok({ text: "a", bom: false, endings: "lf" }),
      mark_unsaved: () => (fail ? { ok: false, error: new RefusedError("no") } : ok(null)),
    });
    await h.doc.openPath("/w/a.sql");
    h.type("ab");
    await Promise.resolve();
    await Promise.resolve();
    fail = false;
    h.type("abc");
    expect(h.sent("mark_unsaved")).toEqual([{ count: 1 }, { count: 1 }]);
  });

  it("forgets a remembered file that has gone, once, with a message", async () => {
    const h = harness({ get_open_script: ok("/w/gone.sql"), read_script: { ok: false, error: new NoFileError("there is no file at that path") } });
    await h.doc.start();
    expect(h.doc.message).toEqual({ key: "script.startGone", params: { name: "gone.sql" } });
    expect(h.sent("set_open_script")).toEqual([{ projectId: "p1", path: "" }]);
    await h.doc.openPath("/w/gone.sql");
    expect(h.doc.message).toEqual({ key: "script.gone", params: { name: "gone.sql" } });
    expect(h.sent("set_open_script")).toHaveLength(1);
  });

  it("leaves everything as it was when a pick is cancelled or a write fails", async () => {
    const h = harness({ pick_open_path: ok(null), pick_save_path: ok("/w/x.sql"), write_script: { ok: false, error: new RefusedError("that path is a directory") } });
    await h.doc.open();
    expect(h.doc.message).toBeUndefined();
    h.type("x");
    await h.doc.saveAs();
    expect(h.doc.message).toEqual({ key: "script.failed", params: { reason: "that path is a directory" } });
    expect(h.doc.file).toBeUndefined();
  });

  it("commits only with a state and a message that is not blank, then asks the state again", async () => {
    let committed = false;
    const h = harness({
      read_script: ok({ text: "a", bom: false, endings: "lf" }), script_diff: ok("@@ -1 +1 @@\n-a\n+b\n"),
      script_state: () => ok({ state: committed ? null : "changed", absent: null }),
      commit_script: () => ((committed = true), ok(null)),
    });
    await h.doc.openPath("/w/a.sql");
    await h.doc.refreshState();
    await h.doc.openCommit();
    expect(h.doc.commit.diff).toContain("+b");
    h.doc.typeCommitMessage(" \n ");
    expect(h.doc.canCommit()).toBe(false);
    h.doc.typeCommitMessage("fix");
    await h.doc.commitNow();
    expect(h.sent("commit_script")).toEqual([{ path: "/w/a.sql", message: "fix" }]);
    expect(h.doc.commit.open).toBe(false);
    expect(h.doc.vcs).toEqual({ state: null, absent: null });
  });
});

describe("recentEntries", () => {
  it("shows file names, and whole paths where two share one", () => {
    expect(recentEntries(["/a/queries.sql", "/b/queries.sql", "C:\\w\\one.sql"])).toEqual([
      { name: "/a/queries.sql", path: "/a/queries.sql" },
      { name: "/b/queries.sql", path: "/b/queries.sql" },
      { name: "one.sql", path: "C:\\w\\one.sql" },
    ]);
  });
});
