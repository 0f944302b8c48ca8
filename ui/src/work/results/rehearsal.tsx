// A small made-up result drawn once out of sight while the window is idle,
// then taken down. The window's first real result otherwise pays, inside
// the run the person waits for, for the first run of the result panel's and
// the grid's code (the engine compiles each function when it is first
// called) and for their first style and layout; in WebKit that was tens of
// milliseconds of a first run that a second run did not pay. Nothing of it
// is shown, takes the focus or stays: the box is hidden and inert, and the
// surface is dropped when the box goes.
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import type { ColumnMeta } from "../../bindings/types";
import { walkRows } from "../../shell/packed-rows";
import { whenIdle } from "../../core/appearance/boot";
import { FaultBoundary } from "../../ui/blocks";
import { useWork } from "../state";
import type { Surfaces } from "../state/results";
import { ResultPanel } from "./result";

/** The surface the rehearsal draws; no run ever uses it. */
export const REHEARSAL_SURFACE = "rehearsal";

const COLUMNS: ColumnMeta[] = [
  { name: "id", typeName: "int8", typeOid: 20, class: "number", origin: null },
  { name: "name", typeName: "text", typeOid: 25, class: "text", origin: null },
  { name: "amount", typeName: "numeric", typeOid: 1700, class: "number", origin: null },
  { name: "at", typeName: "timestamp", typeOid: 1114, class: "temporal", origin: null },
  { name: "ok", typeName: "bool", typeOid: 16, class: "boolean", origin: null },
];
const ROWS = 40;
// The past results a first run's end adds to the console's panel.
const PAST = [{ requestId: REHEARSAL_SURFACE, text: "select * from rehearsal", live: true }];

/** Fills the rehearsal's surface with rows packed as a streamed chunk's are. */
export function fillRehearsal(surfaces: Surfaces): void {
  const rows: string[] = [];
  for (let i = 0; i < ROWS; i++)
    rows.push(
      `["${i}","row name ${i}","${i}.25","2024-01-0${(i % 9) + 1} 10:00:0${i % 10}",${i % 3 ? '"t"' : "null"}]`,
    );
  const walked = walkRows(`[${rows.join(",")}]`, 0);
  const buffer = surfaces.buffer(REHEARSAL_SURFACE);
  buffer.reset();
  if (walked)
    buffer.append({
      shape: "rows",
      data: { requestId: REHEARSAL_SURFACE, seq: 0, columns: null, rows: walked.rows as never, truncated: [] },
    });
  surfaces.update(REHEARSAL_SURFACE, {
    columns: COLUMNS,
    status: "done",
    outcome: {
      requestId: REHEARSAL_SURFACE,
      rows: ROWS,
      affected: null,
      elapsedMs: 1,
      limit: null,
      more: null,
      filterable: true,
      sortable: true,
      countable: true,
      notices: [],
    },
  });
}

export interface RehearsalTiming {
  /** Calls `f` once the window is idle. */
  idle: (f: () => void) => void;
  /** Calls `f` once what was just committed has been laid out and painted. */
  drawn: (f: () => void) => () => void;
}

const afterTwoFrames = (f: () => void) => {
  let id = requestAnimationFrame(() => (id = requestAnimationFrame(f)));
  return () => cancelAnimationFrame(id);
};
const WINDOW_TIMING: RehearsalTiming = { idle: whenIdle, drawn: afterTwoFrames };

/** Draws the made-up result once, hidden, when the window is idle, and takes it down after its first frame. */
export function ResultRehearsal({ timing = WINDOW_TIMING }: { timing?: RehearsalTiming }) {
  const w = useWork();
  const [box, setBox] = useState<HTMLElement | undefined>(undefined);
  useEffect(() => {
    let live = true;
    timing.idle(() => {
      if (!live) return;
      // A run that has begun meanwhile has already paid for its first drawing.
      if (w.surfaces.state("console-1").status !== "idle") return;
      fillRehearsal(w.surfaces);
      const el = document.createElement("div");
      el.className = "quorvantel-rehearsal";
      el.setAttribute("aria-hidden", "true");
      el.inert = true;
      document.body.appendChild(el);
      setBox(el);
    });
    return () => void (live = false);
  }, []);
  useEffect(() => {
    if (!box) return;
    const stop = timing.drawn(() => setBox(undefined));
    return () => {
      stop();
      box.remove();
      // Closing a surface makes the first console the current one; the
      // rehearsal leaves the current surface as it found it.
      const current = w.surfaces.current;
      w.surfaces.close(REHEARSAL_SURFACE);
      w.surfaces.current = current;
    };
  }, [box]);
  // A fault of the panel is noted as a real result's would be, inside the hidden box.
  return box
    ? createPortal(
        <FaultBoundary place="zone.result">
          <ResultPanel surface={REHEARSAL_SURFACE} rehearsal={{ log: PAST }} />
        </FaultBoundary>,
        box,
      )
    : null;
}
