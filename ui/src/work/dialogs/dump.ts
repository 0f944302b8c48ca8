// The dump of one tree node: where the file goes (the program's save
// dialog), the request it runs under, its progress and its answer. Every
// continuation checks that the dialog still shows the same dump before it
// writes, so a late answer of an earlier one is dropped.
import type { DumpProgress, DumpReport } from "../../bindings/types";
import type { Channel } from "../../bindings/commands";
import { type Commands, saveFilters } from "../../core/ipc";

export interface DumpView {
  open: boolean;
  /** The node being dumped. */
  path: string[];
  /** The session it is dumped from, whose kind says what the file holds. */
  sessionId?: string;
  /** The request in flight, while the dump runs. */
  requestId?: string;
  /**
   * The dump's request once it answered, when the person stopped it or it
   * answered cancelled: its statement is seen out to what the server did.
   */
  stopped?: string;
  progress?: DumpProgress;
  report?: DumpReport;
  failure?: string;
}

export const CLOSED_DUMP: DumpView = { open: false, path: [] };

/** The file name the save dialog proposes: the node's name without its quotes, or "dump". */
export function dumpSuggestion(path: string[]): string {
  const last = (path[path.length - 1] ?? "").replaceAll('"', "");
  return `${last || "dump"}.sql`;
}

/** The share of relations begun, or none when the plan's size is not known to be above 0. */
export function dumpShare(p: DumpProgress | undefined): number | null {
  const total = Number(p?.totalTables ?? 0);
  if (!p || !(total > 0)) return null;
  return Math.min(1, Number(p.tables) / total);
}

export interface DumpDeps {
  commands: Commands;
  channel: <T>(onMessage: (m: T) => void) => Channel<T>;
  get: () => DumpView;
  set: (v: DumpView) => void;
}

export function makeDumps(d: DumpDeps) {
  // Bumped by every opening and closing: a continuation of another one is stale.
  let opening = 0;
  // The request the person asked to stop, until its answer.
  let stopAsked: string | undefined;
  const patch = (p: Partial<DumpView>) => d.set({ ...d.get(), ...p });

  async function start(sessionId: string, path: string[]): Promise<void> {
    const n = ++opening;
    const current = () => n === opening && d.get().open;
    d.set({ open: true, path, sessionId });
    const suggested = dumpSuggestion(path);
    const picked = await d.commands.pickSavePath({ suggested, filters: saveFilters(suggested) });
    if (!current()) return;
    if (!picked.ok) return patch({ failure: picked.error.message });
    // The person changed their mind: nothing else is asked of the program.
    if (picked.value === null) return close();
    const begun = await d.commands.beginQuery({ sessionId });
    if (!current()) return;
    if (!begun.ok) return patch({ failure: begun.error.message });
    const requestId = begun.value;
    patch({ requestId });
    const mine = () => current() && d.get().requestId === requestId;
    const onProgress = d.channel<DumpProgress>((p) => mine() && patch({ progress: p }));
    const r = await d.commands.dumpObjects({ sessionId, requestId, path, file: picked.value, onProgress });
    if (!mine()) return;
    const stopped = stopAsked === requestId || (r.ok && r.value.cancelled) ? requestId : undefined;
    patch(
      r.ok
        ? { requestId: undefined, report: r.value, stopped }
        : { requestId: undefined, failure: r.error.message, stopped },
    );
  }

  function cancel(): void {
    const requestId = d.get().requestId;
    if (!requestId) return;
    stopAsked = requestId;
    void d.commands.cancelQuery({ requestId });
  }

  /** Closes the dialog; while a dump runs, closing asks it to stop instead. */
  function close(): void {
    if (d.get().requestId) return cancel();
    opening += 1;
    d.set(CLOSED_DUMP);
  }

  return { start, cancel, close };
}
export type Dumps = ReturnType<typeof makeDumps>;
