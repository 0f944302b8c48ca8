// The history zone's list: the open project's statements newest first, fifty
// at a time, the search typed over them, reading again after a write while
// the first page is shown, and clearing a project's statements.
import type { Commands } from "../../../core/ipc";
import type { HistoryRow } from "../../../bindings/types";
import { drawnPlainly } from "../../../core/i18n/index";

/** What the runs tell the history zone of the open project's history. */
export class HistoryMarks {
  /** Why a statement could not be written to the history, until the project's history is cleared; the zone shows it. */
  problem: string | undefined;
  /** Raised whenever the history holds a new statement, for the zone to read it again. */
  version = 0;
  /** The menu asked to clear the open project's history; the zone asks the question and takes this back. */
  clearAsked = false;
}

export const HISTORY_PAGE = 50;
export const SEARCH_DELAY_MS = 250;
const SIX_DAYS_MS = 518_400_000;

/** A timer the list can be given, so that tests run it by hand. */
export type Schedule = (run: () => void, ms: number) => () => void;
const realSchedule: Schedule = (run, ms) => {
  const t = setTimeout(run, ms);
  return () => clearTimeout(t);
};

/**
 * What a clear came to: the count removed, or its failure. `kept`: the
 * statements shown before it are listed still, so nothing was removed (the
 * store's one DELETE takes all of the project's rows or none, as when another
 * program holds the store's file for writing).
 */
export type Cleared = { count: number } | { failed: string; kept: boolean };

export interface HistoryState {
  rows: HistoryRow[];
  more: boolean;
  search: string;
  /** Whether the list holds only the first page. */
  atFirstPage: boolean;
  cleared: Cleared | undefined;
  /** The project the clearing question was asked for. */
  asking: string | undefined;
  /** Why the last read failed, until a read succeeds. */
  readFailed: string | undefined;
}

export interface HistoryDeps {
  commands: Commands;
  projectId: () => string;
  changed: () => void;
  /** A clear went through: the notice of an unwritten statement is dropped. */
  onCleared?: () => void;
  schedule?: Schedule;
}

export class HistoryList {
  state: HistoryState = {
    rows: [],
    more: false,
    search: "",
    atFirstPage: true,
    cleared: undefined,
    asking: undefined,
    readFailed: undefined,
  };
  private asked = 0;
  private pendingSearch: (() => void) | undefined;
  private schedule: Schedule;
  constructor(private d: HistoryDeps) {
    this.schedule = d.schedule ?? realSchedule;
  }

  private set(p: Partial<HistoryState>) {
    this.state = { ...this.state, ...p };
    this.d.changed();
  }
  private filter(offset: number) {
    const needle = this.state.search.trim();
    return {
      projectId: this.d.projectId(),
      needle: needle === "" ? null : needle,
      outcome: null,
      limit: HISTORY_PAGE,
      offset,
    };
  }

  /** Reads the first page for the search as it stands, replacing the list; a failed read leaves the list as it was and says why. */
  async load(): Promise<void> {
    const ask = ++this.asked;
    const r = await this.d.commands.historyPage({ filter: this.filter(0) });
    if (ask !== this.asked) return;
    if (!r.ok) return this.set({ readFailed: r.error.message });
    this.set({ rows: r.value.rows, more: r.value.more, atFirstPage: true, readFailed: undefined });
  }

  /** The next page, appended to the list. */
  async older(): Promise<void> {
    if (!this.state.more) return;
    const ask = ++this.asked;
    const r = await this.d.commands.historyPage({ filter: this.filter(this.state.rows.length) });
    if (ask !== this.asked) return;
    if (!r.ok) return this.set({ readFailed: r.error.message });
    this.set({
      rows: [...this.state.rows, ...r.value.rows],
      more: r.value.more,
      atFirstPage: false,
      readFailed: undefined,
    });
  }

  /**
   * A statement was remembered or a transaction settled: read again, unless
   * older pages are shown. What the last clear came to spoke of the rows
   * before it, and would read as news of this one: it goes.
   */
  async written(): Promise<void> {
    if (this.state.cleared) this.set({ cleared: undefined });
    if (this.state.atFirstPage) await this.load();
  }

  /** The search box changed: one read, a quarter second after the last keystroke. */
  type(text: string): void {
    this.set({ search: text });
    this.pendingSearch?.();
    this.pendingSearch = this.schedule(() => {
      this.pendingSearch = undefined;
      void this.load();
    }, SEARCH_DELAY_MS);
  }

  /** Another project was opened: its question is dropped and its list read. */
  async projectChanged(): Promise<void> {
    this.set({ asking: undefined, cleared: undefined });
    await this.load();
  }

  askClear(): void {
    this.set({ asking: this.d.projectId() });
  }
  /** The answer to the clearing question; a question asked for another project than the open one is dropped. */
  async answerClear(yes: boolean): Promise<void> {
    const project = this.state.asking;
    this.set({ asking: undefined });
    if (!yes || project === undefined || project !== this.d.projectId()) return;
    const shown = new Set(this.state.rows.map((row) => row.id));
    const r = await this.d.commands.clearHistory({ projectId: project });
    if (r.ok) {
      this.set({ cleared: { count: Number(r.value) } });
      this.d.onCleared?.();
      return this.load();
    }
    // A failure after the rows went leaves the text on disk; one before it
    // removed nothing, and saying the statements were removed would be false.
    // Only a read that came back can tell.
    const again = await this.d.commands.historyPage({ filter: this.filter(0) });
    const kept = again.ok && again.value.rows.some((row) => shown.has(row.id));
    this.set({ cleared: { failed: r.error.message, kept } });
    await this.load();
  }

  dispose(): void {
    this.pendingSearch?.();
  }
}

/** The statement on one line: white space collapsed, cut after 120 characters. */
export function statementLine(text: string): string {
  const one = text.replace(/\s+/g, " ").trim();
  return drawnPlainly(one.length > 120 ? one.slice(0, 120) + "…" : one);
}

/** The outcome chip's text key and tone. */
export function outcomeChip(outcome: string): { key: string; tone: "good" | "bad" | "warning" } {
  const tone = outcome === "executed" ? "good" : outcome === "failed" ? "bad" : "warning";
  return { key: `history.outcome.${outcome}`, tone };
}

/** How long a statement ran: milliseconds under a second, else seconds with one decimal in the language. */
export function durationText(
  ms: number,
  lang: string,
  t: (k: string, p?: Record<string, unknown>) => string,
  tc: (k: string, n: number, p?: Record<string, unknown>) => string,
): string {
  if (ms < 1000) {
    const whole = Math.round(ms);
    return tc("history.ms", whole, { ms: whole });
  }
  const seconds = new Intl.NumberFormat(lang, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(ms / 1000);
  return t("history.seconds", { seconds });
}

const startOf = (at: number) => {
  const d = new Date(at);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};
const startedMs = (startedAt: string): number | undefined => (/^\d+$/.test(startedAt) ? Number(startedAt) : undefined);

/** Whether a row started on the calendar day of now. */
export function startedToday(startedAt: string, now: number): boolean {
  const at = startedMs(startedAt);
  return at !== undefined && startOf(at) === startOf(now);
}

/**
 * When a row started, against now: the time on the same day, the weekday
 * within six days, else the day and month; nothing when unreadable.
 */
export function startedText(startedAt: string, now: number, lang: string): string {
  const at = startedMs(startedAt);
  if (at === undefined || !Number.isFinite(at)) return "";
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return "";
  if (startOf(at) === startOf(now))
    return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
  if (now - at < SIX_DAYS_MS) return new Intl.DateTimeFormat(lang, { weekday: "short" }).format(d);
  return new Intl.DateTimeFormat(lang, { day: "numeric", month: "short" }).format(d);
}

/** The rows under "Today" and "Older", each in page order; an empty group is left out. */
export function grouped(rows: HistoryRow[], now: number): Array<{ key: "today" | "older"; rows: HistoryRow[] }> {
  const today = rows.filter((r) => startedToday(r.startedAt, now));
  const older = rows.filter((r) => !startedToday(r.startedAt, now));
  return [
    ...(today.length ? [{ key: "today" as const, rows: today }] : []),
    ...(older.length ? [{ key: "older" as const, rows: older }] : []),
  ];
}
