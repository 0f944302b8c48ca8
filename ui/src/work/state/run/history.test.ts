import { describe, expect, it } from "vitest";
import type { HistoryRow } from "../../../bindings/types";
import { catalogues } from "../../../core/i18n/index";
import { fakeProgram } from "../../testing";
import { durationText, grouped, HistoryList, outcomeChip, startedText, statementLine, type Schedule } from "./history";
const { en } = catalogues;

const historyRow = (id: string, startedAt: number | string, statement = "select 1"): HistoryRow => ({
  id,
  startedAt: String(startedAt),
  projectId: "p",
  connectionId: "c",
  statement,
  outcome: "executed",
  rows: null,
  affected: null,
  elapsedMs: 3,
  errorCode: null,
  device: null,
  machine: null,
});

/** A timer run by hand: what is due fires when the test says so. */
function handTimer() {
  let due: Array<{ run: () => void; live: boolean }> = [];
  const schedule: Schedule = (run) => {
    const job = { run, live: true };
    due.push(job);
    return () => void (job.live = false);
  };
  const fire = () => {
    const now = due;
    due = [];
    for (const j of now) if (j.live) j.run();
  };
  return { schedule, fire };
}

function history(
  pages: (filter: { needle: string | null; offset: number }) => { rows: HistoryRow[]; more: boolean },
  project = { id: "p" },
) {
  const p = fakeProgram({ history_page: (a) => pages(a.filter as never), clear_history: () => 60 });
  const timer = handTimer();
  let cleared = 0;
  const list = new HistoryList({
    commands: p.commands,
    projectId: () => project.id,
    changed: () => {},
    schedule: timer.schedule,
    onCleared: () => cleared++,
  });
  const reads = () =>
    p.calls
      .filter(([c]) => c === "history_page")
      .map(([, a]) => a.filter as { needle: string | null; offset: number; limit: number; projectId: string });
  return { list, reads, timer, calls: p.calls, cleared: () => cleared };
}

const sixty = Array.from({ length: 60 }, (_, i) => historyRow(`r${i}`, 1_700_000_000_000 - i));
const paged = (f: { offset: number }) => ({
  rows: sixty.slice(f.offset, f.offset + 50),
  more: f.offset + 50 < sixty.length,
});

describe("history list", () => {
  it("reads fifty, then appends the older ones", async () => {
    const h = history(paged);
    await h.list.load();
    expect(h.list.state.rows).toHaveLength(50);
    expect(h.list.state.more).toBe(true);
    await h.list.older();
    expect(h.list.state.rows).toHaveLength(60);
    expect(h.reads().map((f) => [f.offset, f.limit, f.projectId])).toEqual([
      [0, 50, "p"],
      [50, 50, "p"],
    ]);
  });

  it("sends one search for keystrokes less than 250 ms apart, for the text after the last", async () => {
    const h = history(paged);
    for (const text of ["s", "se", "sel"]) h.list.type(text);
    h.timer.fire();
    await Promise.resolve();
    expect(h.reads()).toHaveLength(1);
    expect(h.reads()[0].needle).toBe("sel");
  });

  it("reads again after a write only while the first page is shown", async () => {
    const h = history(paged);
    await h.list.load();
    await h.list.written();
    expect(h.reads()).toHaveLength(2);
    await h.list.older();
    await h.list.written();
    expect(h.reads()).toHaveLength(3);
  });

  it("keeps the list when a read fails", async () => {
    let fail = false;
    const h = history((f) => {
      if (fail) throw new Error("store gone");
      return paged(f);
    });
    await h.list.load();
    fail = true;
    await h.list.load();
    expect(h.list.state.rows).toHaveLength(50);
  });

  it("says why a read failed until a read succeeds", async () => {
    let fail = true;
    const h = history((f) => {
      if (fail) throw { kind: "io", message: "store gone" };
      return paged(f);
    });
    await h.list.load();
    expect([h.list.state.rows.length, h.list.state.readFailed]).toEqual([0, "store gone"]);
    fail = false;
    await h.list.load();
    expect([h.list.state.rows.length, h.list.state.readFailed]).toEqual([50, undefined]);
    fail = true;
    await h.list.older();
    expect([h.list.state.rows.length, h.list.state.readFailed]).toEqual([50, "store gone"]);
  });

  it("clears only the project the question was asked for", async () => {
    const project = { id: "p" };
    const h = history(paged, project);
    h.list.askClear();
    project.id = "q";
    await h.list.answerClear(true);
    expect(h.calls.some(([c]) => c === "clear_history")).toBe(false);
    h.list.askClear();
    await h.list.answerClear(true);
    expect(h.calls.filter(([c]) => c === "clear_history").map(([, a]) => a)).toEqual([{ projectId: "q" }]);
    expect(h.list.state.cleared).toEqual({ count: 60 });
    expect(h.cleared()).toBe(1);
  });

  // What a clear came to is news of the rows before it: a statement written
  // after it, listed on the first page or past it, takes the note away.
  it.each<[string, boolean]>([
    ["the first page is shown", false],
    ["older pages are shown", true],
  ])("a statement written after a clear takes its note away: %s", async (_, older) => {
    const h = history((f) => ({ rows: sixty.slice(f.offset, f.offset + 50), more: f.offset + 50 < 60 }));
    await h.list.load();
    if (older) await h.list.older();
    h.list.askClear();
    await h.list.answerClear(true);
    expect(h.list.state.cleared).toEqual({ count: 60 });
    await h.list.load();
    expect(h.list.state.cleared, "a read of its own leaves it").toEqual({ count: 60 });
    if (older) await h.list.older();
    await h.list.written();
    expect(h.list.state.cleared).toBeUndefined();
  });

  it("tells a failed clear as rows gone but text maybe on disk, with the store's reason, never as done", async () => {
    const p = fakeProgram({
      history_page: () => ({ rows: [], more: false }),
      clear_history: () => {
        throw { kind: "io", message: "the store is read-only" };
      },
    });
    let cleared = 0;
    const list = new HistoryList({
      commands: p.commands,
      projectId: () => "p",
      changed: () => {},
      onCleared: () => cleared++,
    });
    list.askClear();
    await list.answerClear(true);
    expect(list.state.cleared).toEqual({ failed: "the store is read-only", kept: false });
    expect(cleared).toBe(0);
    expect(en["history.clearFailed"]).toBe(
      "The statements were removed, but the search index failed afterwards, so the text may still be on disk: {{reason}}",
    );
  });

  // The store's DELETE takes all of the project's rows or none: a row shown
  // before the failed clear and read again after it means none went.
  it.each<[string, HistoryRow[] | "unread", boolean]>([
    ["the rows shown are read again", [historyRow("r1", 2), historyRow("r0", 1)], true],
    ["a statement written since is all that is read", [historyRow("r9", 9)], false],
    ["the read after it fails", "unread", false],
  ])("a failed clear: %s", async (_, after, kept) => {
    let clearing = false;
    const p = fakeProgram({
      history_page: () => {
        if (!clearing) return { rows: [historyRow("r1", 2), historyRow("r0", 1)], more: false };
        if (after === "unread") throw { kind: "internal", message: "no read" };
        return { rows: after, more: false };
      },
      clear_history: () => {
        clearing = true;
        throw { kind: "internal", message: "database is locked" };
      },
    });
    const list = new HistoryList({ commands: p.commands, projectId: () => "p", changed: () => {} });
    await list.load();
    list.askClear();
    await list.answerClear(true);
    expect(list.state.cleared).toEqual({ failed: "database is locked", kept });
  });
});

describe("history rows", () => {
  // Local times, so that the calendar day is the page's own.
  const now = new Date(2026, 4, 14, 10, 30).getTime();
  it.each<[string, number | string, string]>([
    ["the same day shows the time", new Date(2026, 4, 14, 7, 5).getTime(), "07:05"],
    ["yesterday at 23:59 shows its weekday", new Date(2026, 4, 13, 23, 59).getTime(), "Wed"],
    ["a week ago shows the day and month", new Date(2026, 4, 7, 12, 0).getTime(), "7 May"],
    ["an unreadable time shows nothing", "soon", ""],
  ])("%s", (_, at, want) => expect(startedText(String(at), now, "en-GB")).toBe(want));

  it("puts a statement of yesterday 23:59 under Older and one of this morning under Today", () => {
    const rows = [
      historyRow("a", new Date(2026, 4, 14, 0, 1).getTime()),
      historyRow("b", new Date(2026, 4, 13, 23, 59).getTime()),
    ];
    expect(grouped(rows, now).map((g) => [g.key, g.rows.map((r) => r.id)])).toEqual([
      ["today", ["a"]],
      ["older", ["b"]],
    ]);
    expect(grouped([rows[1]], now).map((g) => g.key)).toEqual(["older"]);
  });

  it("collapses white space and cuts after 120 characters", () => {
    expect(statementLine("select\n  1,\t2")).toBe("select 1, 2");
    const long = "x".repeat(130);
    expect(statementLine(long)).toBe("x".repeat(120) + "…");
    expect(statementLine("x".repeat(120))).toBe("x".repeat(120));
  });

  // What is drawn must read as what ran: an override would show the end of
  // the first statement reversed, as "drop table ;".
  it.each([
    ["select 1 -- \u202e; elbat pord", "select 1 -- \\u202e; elbat pord"],
    ["select 'a\u2066b\u2069\u200f'", "select 'a\\u2066b\\u2069\\u200f'"],
    ["select 1\u0000\u001b[2J\u0085", "select 1\\u0000\\u001b[2J\\u0085"],
    ["select 'שלום', 'e\u0301'", "select 'שלום', 'e\u0301'"],
  ])("writes out what would not be drawn or would turn the line around: %j", (sql, shown) => {
    expect(statementLine(sql)).toBe(shown);
  });

  it.each([
    ["executed", "good"],
    ["failed", "bad"],
    ["pending", "warning"],
    ["rolledBack", "warning"],
  ])("%s takes the %s style", (outcome, tone) => expect(outcomeChip(outcome).tone).toBe(tone));

  it("says milliseconds under a second and seconds with one decimal above", () => {
    const t = (k: string, p?: Record<string, unknown>) => `${k}:${JSON.stringify(p)}`;
    const tc = (k: string, n: number, p?: Record<string, unknown>) => `${k}/${n}:${JSON.stringify(p)}`;
    expect(durationText(999.4, "en", t, tc)).toBe('history.ms/999:{"ms":999}');
    expect(durationText(1250, "en", t, tc)).toBe('history.seconds:{"seconds":"1.3"}');
    expect(durationText(1250, "ru", t, tc)).toBe('history.seconds:{"seconds":"1,3"}');
  });
});
