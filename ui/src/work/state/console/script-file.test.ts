import { commandsOver } from "../../../core/ipc";
import { describe, expect, it } from "vitest";
import { InternalError, NoFileError, RefusedError, toAppError } from "../../../core/ipc";
import { requestTooLarge } from "../../../shell/bridge";
import type { Result } from "../../../core/ipc";
import {
  recentEntries,
  ScriptFile,
  textDigest,
  type DropAnswer,
  type OverwriteAnswer,
  type ScriptShown,
} from "./script-file";

type Answer = Result<unknown> | ((args: Record<string, unknown>) => Result<unknown>);

/** A document over a scripted program: every call recorded, answers by command. */
function harness(answers: Record<string, Answer> = {}, answer: DropAnswer = "drop", over: OverwriteAnswer = "keep") {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const asked: Array<string | undefined> = [];
  const askedOver: string[] = [];
  const shown: ScriptShown[] = [];
  let fronted = 0;
  let text = "";
  // The recovery copy's writes waiting on the page's clock, run when the test says.
  const waiting = new Set<() => void>();
  const doc = new ScriptFile({
    pageKey: "page-1",
    schedule: (fn) => {
      const once = () => (waiting.delete(once), fn());
      waiting.add(once);
      return () => void waiting.delete(once);
    },
    commands: commandsOver(async <T>(cmd: string, args: Record<string, unknown> = {}) => {
      calls.push([cmd, args]);
      const a = answers[cmd] ?? { ok: true, value: null };
      return (typeof a === "function" ? a(args) : a) as Result<T>;
    }),
    projectId: () => "p1",
    text: () => text,
    load: (t) => void (text = t),
    show: () => void fronted++,
    bump: () => {},
    ask: async (lost) => (asked.push(lost.name), answer),
    askOverwrite: async (changed) => (askedOver.push(changed.name), over),
    publish: (s) => void shown.push(s),
  });
  const type = (t: string) => ((text = t), doc.changed());
  const sent = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a);
  const tick = () => [...waiting].forEach((f) => f());
  return {
    doc,
    calls,
    sent,
    type,
    tick,
    waiting: () => waiting.size,
    text: () => text,
    asked,
    askedOver,
    shown,
    fronted: () => fronted,
  };
}

const ok = <T>(value: T): Result<T> => ({ ok: true, value });

describe("the script document", () => {
  it("writes a file back with the mark and endings it came with", async () => {
    const h = harness({
      pick_open_path: ok("/w/q.sql"),
      read_script: ok({ text: "select 1;\n", bom: true, endings: "crlf" }),
    });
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
    expect(h.sent("pick_save_path")).toEqual([
      { suggested: "script.sql", filters: [{ name: "SQL (*.sql)", extensions: ["sql"] }] },
    ]);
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
    const h = harness({
      get_open_script: ok("/w/gone.sql"),
      read_script: { ok: false, error: new NoFileError("there is no file at that path") },
    });
    await h.doc.start();
    expect(h.doc.message).toEqual({ key: "script.startGone", params: { name: "gone.sql" } });
    expect(h.sent("set_open_script")).toEqual([{ projectId: "p1", path: "" }]);
    await h.doc.openPath("/w/gone.sql");
    expect(h.doc.message).toEqual({ key: "script.gone", params: { name: "gone.sql" } });
    expect(h.sent("set_open_script")).toHaveLength(1);
  });

  it("says why a file cannot be opened where the console shows it, and keeps the console's text", async () => {
    const reason =
      "that file is not text this application can read: its bytes are not UTF-8 from line 40 on. A dump that writes binary columns as raw bytes (mariadb-dump and mysqldump do unless told otherwise) restores when it is made with --hex-blob";
    const h = harness({ read_script: { ok: false, error: new InternalError(reason) } });
    h.type("select 1;");
    await h.doc.openPath("/w/raw.sql");
    expect(h.fronted()).toBe(1);
    expect(h.doc.message).toEqual({ key: "script.failed", params: { reason } });
    expect(h.text()).toBe("select 1;");
    expect(h.doc.file).toBeUndefined();
  });

  it("leaves everything as it was when a pick is cancelled or a write fails", async () => {
    const h = harness({
      pick_open_path: ok(null),
      pick_save_path: ok("/w/x.sql"),
      write_script: { ok: false, error: new RefusedError("that path is a directory") },
    });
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
      read_script: ok({ text: "a", bom: false, endings: "lf" }),
      script_diff: ok("@@ -1 +1 @@\n-a\n+b\n"),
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

describe("work nobody has saved", () => {
  const file = {
    read_script: ok({ text: "select 1;", bom: false, endings: "lf" }),
    pick_open_path: ok("/w/b.sql"),
    pick_save_path: ok("/w/new.sql"),
  };
  // What the console holds, the person's answer, and what New, Open and a
  // recent script leave: the question asked (the file's name, or none for
  // text in no file), the console's text after, and what was written.
  it.each<
    [string, "file" | "unfiled" | "blank", DropAnswer, "new" | "open" | "recent", string | undefined, string, unknown[]]
  >([
    ["keep editing over a changed file", "file", "keep", "new", "a.sql", "select 1; edited", []],
    ["drop a changed file's edits", "file", "drop", "new", "a.sql", "", []],
    [
      "save a changed file first",
      "file",
      "save",
      "new",
      "a.sql",
      "",
      [{ path: "/w/a.sql", text: "select 1; edited", bom: false, endings: "lf" }],
    ],
    ["open over console text in no file, kept", "unfiled", "keep", "open", undefined, "select 42", []],
    [
      "open over console text in no file, saved first as a new file",
      "unfiled",
      "save",
      "open",
      undefined,
      "select 1;",
      [{ path: "/w/new.sql", text: "select 42", bom: false, endings: "lf" }],
    ],
    ["a recent script over console text in no file, dropped", "unfiled", "drop", "recent", undefined, "select 1;", []],
    ["blank text is nothing to lose: no question", "blank", "keep", "new", "(none)", "", []],
  ])("%s", async (_, held, answer, how, asked, after, written) => {
    const h = harness(file, answer);
    if (held === "file") (await h.doc.openPath("/w/a.sql"), h.type("select 1; edited"));
    else h.type(held === "unfiled" ? "select 42" : "  \n ");
    if (how === "new") await h.doc.newScript();
    else if (how === "open") await h.doc.open();
    else await h.doc.openRecent("/w/b.sql");
    expect(h.asked).toEqual(asked === "(none)" ? [] : [asked]);
    expect(h.text()).toBe(after);
    expect(h.sent("write_script")).toEqual(written);
  });

  it("does not drop the text when saving first does not go through", async () => {
    const h = harness({ pick_save_path: ok(null) }, "save");
    h.type("select 42");
    await h.doc.newScript();
    expect(h.text()).toBe("select 42");
    expect(h.doc.atRisk()).toBe(true);
  });

  it("counts console text in no file for the exit guard and hands on only that there is some", () => {
    const h = harness();
    h.type("select 42");
    h.type("select 43");
    h.type("");
    expect(h.sent("mark_unsaved")).toEqual([{ count: 1 }, { count: 0 }]);
    expect(h.shown).toEqual([
      { file: undefined, unfiled: true },
      { file: undefined, unfiled: false },
    ]);
  });

  it("hands on the open file's name and whether it differs, for the tab's mark", async () => {
    const h = harness(file);
    await h.doc.openPath("/w/a.sql");
    h.type("select 2;");
    h.type("select 1;");
    expect(h.shown).toEqual([
      { file: { name: "a.sql", dirty: false }, unfiled: false },
      { file: { name: "a.sql", dirty: true }, unfiled: false },
      { file: { name: "a.sql", dirty: false }, unfiled: false },
    ]);
  });

  it("leaves console text in place of the file a project's console was on", async () => {
    const h = harness({ ...file, get_open_script: ok("/w/a.sql") });
    h.type("select 42");
    await h.doc.start();
    expect(h.text()).toBe("select 42");
    expect(h.sent("read_script")).toEqual([]);
  });
});

describe("a save over a file changed on disk", () => {
  const opened = { text: "select 1;", bom: false, endings: "lf" };
  // What the file holds on disk when Save is pressed, the person's answer to
  // the question, and what follows: whether the question came, what was
  // written where, and what the strip says.
  it.each<[string, Result<unknown>, OverwriteAnswer, boolean, string[], string | undefined]>([
    ["the file as the console read it: written, no question", ok(opened), "keep", false, ["/w/a.sql"], undefined],
    [
      "changed by somebody else, kept: nothing written",
      ok({ ...opened, text: "select 'theirs';" }),
      "keep",
      true,
      [],
      "script.disk.kept",
    ],
    [
      "changed by somebody else, written over",
      ok({ ...opened, text: "select 'theirs';" }),
      "overwrite",
      true,
      ["/w/a.sql"],
      undefined,
    ],
    [
      "changed by somebody else, saved elsewhere",
      ok({ ...opened, text: "select 'theirs';" }),
      "saveAs",
      true,
      ["/w/new.sql"],
      undefined,
    ],
    [
      "unreadable now (grown past the limit): asked too",
      { ok: false, error: new RefusedError("larger than the program edits") },
      "keep",
      true,
      [],
      "script.disk.kept",
    ],
    [
      "gone from disk: written again, no question",
      { ok: false, error: new NoFileError("there is no file at that path") },
      "keep",
      false,
      ["/w/a.sql"],
      undefined,
    ],
  ])("%s", async (_, onDisk, over, asked, written, message) => {
    let reads = 0;
    const h = harness(
      { read_script: () => (reads++ === 0 ? ok(opened) : onDisk), pick_save_path: ok("/w/new.sql") },
      "drop",
      over,
    );
    await h.doc.openPath("/w/a.sql");
    h.type("select 'mine';");
    await h.doc.save();
    expect(h.askedOver).toEqual(asked ? ["a.sql"] : []);
    expect(h.sent("write_script").map((a) => a.path)).toEqual(written);
    expect(h.doc.message?.key).toBe(message);
    expect(h.doc.unsaved()).toBe(written.length === 0);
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

describe("the console's recovery copy", () => {
  const copy = (
    text: string | null,
    path: string | null = null,
    page = "page-1",
    savedDigest: string | null = null,
  ) => ({
    page,
    projectId: "p1",
    path,
    text,
    savedDigest,
  });

  it("is written a moment after an edit with the edits meanwhile, and removed at once when the text is saved", async () => {
    const h = harness({ pick_save_path: ok("/w/new.sql") });
    h.type("select");
    h.type("select 1");
    expect(h.sent("keep_console_copy")).toEqual([]);
    expect(h.waiting()).toBe(1);
    h.tick();
    await Promise.resolve();
    expect(h.sent("keep_console_copy")).toEqual([copy("select 1")]);
    h.type("select 12");
    await h.doc.save();
    // The save left nothing at risk: the removal does not wait for the clock.
    expect(h.sent("keep_console_copy")).toEqual([copy("select 1"), copy(null, "/w/new.sql")]);
    expect(h.waiting()).toBe(0);
    // Typing after the save is text its file does not hold: a copy again, with the file named.
    h.type("select 123");
    h.tick();
    await Promise.resolve();
    expect(h.sent("keep_console_copy").at(-1)).toEqual(
      copy("select 123", "/w/new.sql", "page-1", textDigest("select 12")),
    );
  });

  it("says when the text could not be kept, leaves the copy kept before alone, and takes the word back once one is kept", async () => {
    const MiB = 1048576;
    const h = harness({
      keep_console_copy: (a) =>
        a.text === "too large"
          ? {
              ok: false,
              error: toAppError({ kind: "Refused", data: { message: requestTooLarge(17 * MiB, 16 * MiB) } }),
            }
          : a.text === "disk full"
            ? { ok: false, error: new InternalError("the console's recovery copy could not be kept: No space left") }
            : ok(null),
    });
    const keep = async (text: string) => {
      h.type(text);
      h.tick();
      await new Promise((r) => setTimeout(r, 0));
    };
    await keep("select 1");
    expect(h.doc.message).toBeUndefined();
    await keep("too large");
    expect(h.doc.message).toEqual({ key: "script.notKeptTooLarge", params: { size: "17.0", limit: "16" } });
    await keep("disk full");
    expect(h.doc.message).toEqual({
      key: "script.notKept",
      params: { reason: "the console's recovery copy could not be kept: No space left" },
    });
    // Nothing asked the program to remove the copy it holds: it stays until one is kept over it.
    expect(h.sent("keep_console_copy").map((a) => a.text)).toEqual(["select 1", "too large", "disk full"]);
    await keep("select 2");
    expect(h.doc.message).toBeUndefined();
  });

  it("is handed over at once when the program asks before it ends, also when nothing is at risk", async () => {
    const h = harness();
    await h.doc.flushCopy(true);
    expect(h.sent("keep_console_copy")).toEqual([copy(null)]);
    h.type("x");
    await h.doc.flushCopy(true);
    expect(h.sent("keep_console_copy")).toEqual([copy(null), copy("x")]);
    expect(h.waiting()).toBe(0);
  });

  /** The answer of take_console_copy: the copy, and whether the program ended or only its window closed since. */
  const taken = (c: ReturnType<typeof copy>, left: "programEnded" | "windowClosed" = "programEnded") => ({
    copy: c,
    left,
  });
  const there = ok({ text: "select 1;\n", bom: false, endings: "lf" });
  const gone = { ok: false, error: new NoFileError("there is no file at that path") };

  it.each([
    {
      what: "over its file, still there",
      left: "programEnded",
      read: there,
      file: "/w/a.sql",
      key: "script.recovered",
    },
    {
      what: "as text in no file when its file has gone",
      left: "programEnded",
      read: gone,
      key: "script.recoveredGone",
    },
    {
      what: "over its file, after only its window closed",
      left: "windowClosed",
      read: there,
      file: "/w/a.sql",
      key: "script.recoveredWindow",
    },
    {
      what: "as text in no file, after only its window closed and its file went",
      left: "windowClosed",
      read: gone,
      key: "script.recoveredWindowGone",
    },
  ] as const)("comes back at the first start, unsaved and said to be recovered, $what", async (c) => {
    const message = c.key.endsWith("Gone") ? { key: c.key, params: { name: "a.sql" } } : { key: c.key };
    const h = harness({
      take_console_copy: ok(taken(copy("select 2;\n", "/w/a.sql", "old-page"), c.left)),
      read_script: c.read as Result<unknown>,
      get_open_script: ok("/w/other.sql"),
    });
    await h.doc.start();
    expect(h.text()).toBe("select 2;\n");
    expect(h.doc.file?.path).toBe("file" in c ? c.file : undefined);
    expect(h.doc.atRisk()).toBe(true);
    expect(h.doc.message).toEqual(message);
    expect(h.sent("get_open_script")).toEqual([]);
    expect(h.sent("mark_unsaved")).toEqual([{ count: 1 }]);
    // It goes on under the key it was kept under, so no second copy is left behind.
    h.type("select 3;\n");
    h.tick();
    await Promise.resolve();
    expect(h.sent("keep_console_copy")).toEqual([copy("select 3;\n", "file" in c ? c.file : null, "old-page")]);
    // A later start (another project) asks for no copy again.
    await h.doc.start();
    expect(h.sent("take_console_copy")).toHaveLength(1);
  });

  // What the file held when the console last read it: "select 1;\n".
  it.each([
    { what: "a file unchanged since", disk: "select 1;\n", digest: textDigest("select 1;\n"), asks: false },
    { what: "a file changed on disk since", disk: "select 9;\n", digest: textDigest("select 1;\n"), asks: true },
    { what: "a copy from a build that kept no digest", disk: "select 1;\n", digest: null, asks: true },
    {
      what: "a file changed on disk since its window closed",
      disk: "select 9;\n",
      digest: textDigest("select 1;\n"),
      asks: true,
      left: "windowClosed" as const,
    },
  ])("after coming back over $what, a save asks before writing: $asks", async (c) => {
    let disk = c.disk;
    const window = c.left === "windowClosed" ? "Window" : "";
    const h = harness(
      {
        take_console_copy: ok(taken(copy("select 2;\n", "/w/a.sql", "old-page", c.digest), c.left)),
        read_script: () => ok({ text: disk, bom: false, endings: "lf" }),
        write_script: (a) => ((disk = a.text as string), ok(null)),
      },
      "drop",
      "overwrite",
    );
    await h.doc.start();
    expect(h.doc.message).toEqual(
      c.digest && c.disk !== "select 1;\n"
        ? { key: `script.recovered${window}Changed`, params: { name: "a.sql" } }
        : { key: `script.recovered${window}` },
    );
    // The copy kept meanwhile goes on with the digest it came with, so a
    // second end nobody chose does not forget that the file changed.
    h.type("select 3;\n");
    h.tick();
    await Promise.resolve();
    expect(h.sent("keep_console_copy")).toEqual([copy("select 3;\n", "/w/a.sql", "old-page", c.digest)]);
    await h.doc.save();
    expect(h.askedOver).toEqual(c.asks ? ["a.sql"] : []);
    expect(disk).toBe("select 3;\n");
    // Written over, the file holds the console's text: the next save asks nothing.
    h.type("select 4;\n");
    await h.doc.save();
    expect(h.askedOver).toHaveLength(c.asks ? 1 : 0);
  });

  it("is not taken back by a window reading a paired machine, which then opens its remembered file", async () => {
    const h = harness({
      take_console_copy: ok(taken(copy("select 2;\n", null, "old-page"))),
      get_open_script: ok("/w/a.sql"),
      read_script: ok({ text: "select 1;\n", bom: false, endings: "lf" }),
    });
    h.doc.forgoRecovery();
    await h.doc.start();
    expect(h.sent("take_console_copy")).toEqual([]);
    expect(h.doc.file?.path).toBe("/w/a.sql");
    expect(h.text()).toBe("select 1;\n");
  });

  it("after the page's socket opened again, the count and the copy are sent again", async () => {
    const h = harness();
    h.type("select 1");
    expect(h.sent("mark_unsaved")).toEqual([{ count: 1 }]);
    h.doc.reconnected();
    await Promise.resolve();
    expect(h.sent("mark_unsaved")).toEqual([{ count: 1 }, { count: 1 }]);
    expect(h.sent("keep_console_copy")).toEqual([copy("select 1")]);
    // With nothing at risk and no copy kept, only the count goes.
    const idle = harness();
    idle.doc.reconnected();
    await Promise.resolve();
    expect(idle.sent("mark_unsaved")).toEqual([{ count: 0 }]);
    expect(idle.sent("keep_console_copy")).toEqual([]);
  });
});

describe("the console's first start", () => {
  it("keeps a New chosen before the console was first drawn, and opens the remembered file at a later start", async () => {
    const h = harness({
      get_open_script: ok("/w/a.sql"),
      read_script: ok({ text: "select 1;\n", bom: false, endings: "lf" }),
    });
    await h.doc.newScript();
    await h.doc.start();
    expect(h.sent("read_script")).toEqual([]);
    expect(h.doc.file).toBeUndefined();
    // Another project's start, with nothing in the console: its file comes.
    await h.doc.start();
    expect(h.doc.file?.path).toBe("/w/a.sql");
  });
});
