// The result's grid: the rows drawn as a virtual table with its head, selection,
// sorting and editing keys, and one row turned on its side.
import { useEffect, useMemo, useRef, useState } from "react";
import { useAtomValue, useStore } from "jotai";
import { KeyRound } from "lucide-react";
import { t as translate, tCount, useT } from "../../core/i18n/index";
import { settingsAtom } from "../../core/state/store";
import { clampScale } from "../../core/appearance/boot";
import { Button } from "../../ui/blocks";
import {
  columnWidths,
  type GridColumn,
  cellText,
  copyText,
  firstRows,
  moveSelection,
  nextCell,
  nextSort,
  selectionRange,
  type Cell,
  type Selection,
  deleteRefusal,
  insertRefusal,
} from "../state/results";
import { drawCell, drawSettings, machineZone } from "./temporal";
import { useWork, putOnClipboard } from "../state";
import { requestContextMenu } from "../tree";
import { EditBox, cellMark, rowMark } from "./edit-view";
import { useRowWindow, type RowSpan } from "./row-window";

/**
 * The drawn cell an event fell in: its row as shown (from the row's
 * `aria-rowindex`, which counts the header row and from one) and its column
 * (its place in the row after the row number).
 */
export function cellAt(target: EventTarget | null): { shown: number; column: number } | undefined {
  const cell = target instanceof Element ? target.closest("[role=gridcell]") : null;
  const row = cell?.parentElement;
  if (!cell || !row || row.getAttribute("role") !== "row") return undefined;
  const shown = Number(row.getAttribute("aria-rowindex")) - 2;
  const column = Array.prototype.indexOf.call(row.children, cell) - 1;
  return Number.isInteger(shown) && shown >= 0 && column >= 0 ? { shown, column } : undefined;
}

export function Grid({ surface, order, hits }: { surface: string; order: number[] | undefined; hits: Cell[] }) {
  const t = useT();
  const w = useWork();
  const settings = useAtomValue(settingsAtom);
  const st = w.surfaces.state(surface);
  const buffer = w.surfaces.buffer(surface);
  const parent = useRef<HTMLDivElement>(null);
  const top = useRef<HTMLDivElement>(null);
  const store = useStore();
  const [widths, setWidths] = useState<Record<string, number>>({});
  // The widths follow the type size: a change of it widens the columns of an open grid too.
  const scale = clampScale(settings?.fontScale) / 100;
  const columns: GridColumn[] = useMemo(
    () => columnWidths(st.columns, firstRows(buffer.rows, 50), scale),
    [st.columns, scale],
  );
  const count = order ? order.length : buffer.rowCount();
  const rowHeight = settings?.gridRowHeight ?? 26;
  const v = useRowWindow(parent, top, count, rowHeight, 8);
  // Rows are keyed by a slot, not by their index: the drawn rows are a run of
  // consecutive indexes no longer than `slots`, so their slots differ, a row
  // that stays on screen keeps its slot, and a scroll that brings new rows
  // fills the elements the old ones leave instead of making new ones. The
  // slots are as many as the most rows drawn yet, so once the grid is full a
  // scroll of any length refills every element and makes or removes none;
  // they are drawn in slot order (each row is placed by its own offset), so
  // no element moves among its siblings either.
  const items = v.items;
  const most = useRef(0);
  most.current = Math.max(most.current, items.length);
  const slots = Math.max(1, most.current);
  // Every slot is drawn, one without a row as an empty spare: a scroll that
  // brings one row more or fewer into view then makes or removes no element
  // either.
  const drawn: Array<RowSpan | undefined> = new Array<RowSpan | undefined>(slots).fill(undefined);
  for (const it of items) drawn[it.index % slots] = it;
  const ds = useMemo(() => drawSettings(settings, machineZone()), [settings]);
  const nullText = settings?.gridNullText ?? "NULL";
  const groups = settings?.gridDigitGroups ?? false;
  const striped = settings?.gridStripedRows ?? true;
  // The row-number column grows with the largest number it shows and with the
  // type size, so 100000 is not cut to "00000", nor 100 to "00" at 200 %.
  const numberWidth = Math.ceil(Math.max(44, 16 + 8 * String(Math.max(count, 1)).length) * scale);
  const template = `${numberWidth}px ${columns.map((c) => `${widths[c.key] ?? c.width}px`).join(" ")}`;
  const total = numberWidth + columns.reduce((a, c) => a + (widths[c.key] ?? c.width), 0);
  // A column's cells share one style: a scrolled frame makes no object per cell for it.
  const cellStyles = useMemo(() => columns.map((c) => ({ width: widths[c.key] ?? c.width })), [columns, widths]);
  // The columns that address a row: what an edit of the row finds it by.
  const keys = useMemo(
    () => new Set(st.editability?.state === "editable" ? st.editability.data.key : []),
    [st.editability],
  );
  const keyNote = t("result.keyNote");
  const sel = st.selection;
  const range = sel ? selectionRange(sel) : undefined;
  const hitSet = useMemo(() => new Set(hits.map((h) => `${h.row}:${h.column}`)), [hits]);
  useEffect(() => {
    if (sel) v.scrollToIndex(sel.head.row);
  }, [sel?.head.row]);
  const select = (s: Selection | undefined) => {
    const row = s ? (order ? order[s.head.row] : s.head.row) : undefined;
    w.surfaces.update(surface, {
      selection: s,
      selectedRow: row,
      selectedCell: s && row !== undefined ? { row, column: s.head.column } : undefined,
    });
  };
  const copy = () => {
    if (!range) return;
    const text = copyText(buffer.rows, order, range, nullText, (r, c) => buffer.truncatedAt(r, c) !== undefined);
    putOnClipboard(w, text);
  };
  /** After Tab commits a cell: the next cell is selected (the previous with Shift), across rows at the ends, and the grid keeps the keys. */
  const tabFrom = (bufferRow: number, column: number, back: boolean) => {
    const at = nextCell(order ? order.indexOf(bufferRow) : bufferRow, column, back, count, columns.length);
    if (!at) return;
    select({ anchor: at, head: at });
    v.scrollToIndex(at.row);
    parent.current?.focus();
  };
  const setFilter = (i: number, value: string) =>
    w.surfaces.update(surface, { columnFilter: { ...st.columnFilter, [i]: value } });
  /** Opens the cell's menu at a point; a cell outside the selected range becomes the selection. */
  const cellMenu = (x: number, y: number, shown: number, ci: number) => {
    const inside = !!range && shown >= range.r0 && shown <= range.r1 && ci >= range.c0 && ci <= range.c1;
    if (!inside) select({ anchor: { row: shown, column: ci }, head: { row: shown, column: ci } });
    const i = order ? order[shown] : shown;
    const f = w.editing.facts(surface);
    const said = (x: { key: string; params?: Record<string, unknown> } | undefined) => x && translate(x.key, x.params);
    requestContextMenu(store, x, y, {
      kind: "cell",
      surface,
      row: i,
      column: st.columns[ci]?.name ?? "",
      columnIndex: ci,
      text: w.editing.shown(surface, i, ci),
      truncated: buffer.truncatedAt(i, ci) !== undefined,
      gone: buffer.isGone(i),
      removed: w.surfaces.pending(surface).isRemoved(i),
      cellRefusal: said(w.editing.cellRefusal(surface, i, ci)),
      insertRefusal: said(insertRefusal(f)),
      deleteRefusal: buffer.isDraft(i) ? undefined : said(deleteRefusal(f)),
    });
  };
  return (
    <div
      ref={parent}
      className="quorvantel-grid"
      role="grid"
      aria-label={t("result.grid")}
      aria-rowcount={count + 1}
      aria-colcount={columns.length + 1}
      tabIndex={0}
      onKeyDown={(e) => {
        // Keys typed in an edit box are the box's (a box of several lines
        // takes arrows and Shift+Enter as text keys).
        const typedIn = (e.target as HTMLElement).tagName;
        if (typedIn === "INPUT" || typedIn === "TEXTAREA") return;
        if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "c") return void (e.preventDefault(), copy());
        if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
          e.preventDefault();
          const box = parent.current?.querySelector(".quorvantel-grid-cell.is-selected")?.getBoundingClientRect();
          if (sel && box) cellMenu(box.left, box.bottom, sel.head.row, sel.head.column);
          return;
        }
        if (e.key === "Enter" && sel && !e.ctrlKey && !e.metaKey) {
          e.preventDefault();
          const r = order ? order[sel.head.row] : sel.head.row;
          if (r !== undefined) w.editing.startEdit(surface, r, sel.head.column);
          return;
        }
        const next = moveSelection(sel, e.key, e.shiftKey, count, columns.length);
        if (!next) return;
        e.preventDefault();
        select(next);
        v.scrollToIndex(next.head.row);
      }}
    >
      <div ref={top} className="quorvantel-grid-top" style={{ width: total }}>
        <div className="quorvantel-grid-head" role="row" style={{ gridTemplateColumns: template }}>
          <span role="columnheader" className="quorvantel-grid-num">
            #
          </span>
          {columns.map((c, i) => (
            <span
              key={c.key}
              role="columnheader"
              className={`quorvantel-grid-hcell${c.align === "right" ? " is-right" : ""}`}
              title={c.label}
              tabIndex={-1}
              aria-sort={st.sort?.column === i ? (st.sort.dir === "asc" ? "ascending" : "descending") : "none"}
              onClick={() => w.surfaces.update(surface, { sort: nextSort(st.sort, i), selection: undefined })}
              onContextMenu={(e) => (
                e.preventDefault(),
                requestContextMenu(store, e.clientX, e.clientY, {
                  kind: "column",
                  column: st.columns[i]?.name ?? c.label,
                  surface,
                })
              )}
            >
              <span className="quorvantel-grid-name">{c.label}</span>
              <span className="quorvantel-grid-type" title={c.type}>
                {c.type}
              </span>
              {keys.has(i) && (
                <span className="quorvantel-grid-key" title={keyNote}>
                  <KeyRound size={12} aria-hidden />
                  <span className="quorvantel-sr-only">{keyNote}</span>
                </span>
              )}
              {st.sort?.column === i && <span aria-hidden>{st.sort.dir === "asc" ? "▲" : "▼"}</span>}
              <span
                className="quorvantel-grid-grip"
                role="separator"
                aria-orientation="vertical"
                tabIndex={0}
                onClick={(e) => e.stopPropagation()}
                onKeyDown={(e) => {
                  const d = e.key === "ArrowLeft" ? -16 : e.key === "ArrowRight" ? 16 : 0;
                  if (d)
                    (e.stopPropagation(),
                      setWidths({
                        ...widths,
                        [c.key]: Math.max(48, Math.min(1000, Math.round((widths[c.key] ?? c.width) + d))),
                      }));
                }}
                onPointerDown={(e) => {
                  e.stopPropagation();
                  const x0 = e.clientX;
                  const w0 = widths[c.key] ?? c.width;
                  const move = (m: PointerEvent) =>
                    setWidths((cur) => ({
                      ...cur,
                      [c.key]: Math.max(48, Math.min(1000, Math.round(w0 + m.clientX - x0))),
                    }));
                  const up = () => (
                    window.removeEventListener("pointermove", move),
                    window.removeEventListener("pointerup", up)
                  );
                  window.addEventListener("pointermove", move);
                  window.addEventListener("pointerup", up);
                }}
              />
            </span>
          ))}
        </div>
        {st.filterRowShown && (
          <div className="quorvantel-grid-filters" role="row" style={{ gridTemplateColumns: template }}>
            <span className="quorvantel-grid-num" />
            {columns.map((c, i) => (
              <input
                key={c.key}
                className="quorvantel-grid-filter"
                aria-label={t("result.filterBox", { name: c.label })}
                value={st.columnFilter[i] ?? ""}
                onChange={(e) => setFilter(i, e.target.value)}
              />
            ))}
          </div>
        )}
      </div>
      <div
        className="quorvantel-grid-body"
        style={{ height: v.total, position: "relative", width: total }}
        // One handler each for every drawn cell, not three new closures per
        // cell on every scrolled frame: the cell is found from the event.
        // Shift with a press extends the range of cells, never the page's
        // text selection: the browser's own extension is stopped, and the
        // grid takes the focus that stopping withholds.
        onMouseDown={(e) => {
          if (!e.shiftKey || !cellAt(e.target)) return;
          e.preventDefault();
          parent.current?.focus({ preventScroll: true });
        }}
        onClick={(e) => {
          const at = cellAt(e.target);
          if (!at) return;
          const cell = { row: at.shown, column: at.column };
          if (e.shiftKey) window.getSelection()?.removeAllRanges();
          select(e.shiftKey && sel ? { anchor: sel.anchor, head: cell } : { anchor: cell, head: cell });
        }}
        onDoubleClick={(e) => {
          const at = cellAt(e.target);
          const i = at && (order ? order[at.shown] : at.shown);
          if (at && i !== undefined) w.editing.startEdit(surface, i, at.column);
        }}
        onContextMenu={(e) => {
          const at = cellAt(e.target);
          if (at) (e.preventDefault(), cellMenu(e.clientX, e.clientY, at.shown, at.column));
        }}
      >
        {drawn.map((it, slot) => {
          if (!it) return <div key={slot} className="quorvantel-grid-row is-spare" aria-hidden="true" />;
          const i = order ? order[it.index] : it.index;
          const mark = rowMark(w, surface, i);
          return (
            <div
              key={slot}
              role="row"
              aria-rowindex={it.index + 2}
              className={`quorvantel-grid-row${striped && it.index % 2 === 1 ? " is-striped" : ""}${mark.className}`}
              title={mark.title}
              style={{ top: it.start, width: total, height: rowHeight, lineHeight: `${rowHeight}px` }}
            >
              <span role="rowheader" className="quorvantel-grid-num" style={{ width: numberWidth }}>
                {it.index + 1}
              </span>
              {columns.map((c, ci) => {
                const edit = w.surfaces.pending(surface).at(i, ci);
                const raw = edit ? edit.value : (buffer.cellAt(i, ci) ?? null);
                const edited = cellMark(w, surface, i, ci);
                const drawn = c.cls === "temporal" ? drawCell(raw, c.cls, ds) : raw;
                const inRange =
                  !!range && it.index >= range.r0 && it.index <= range.r1 && ci >= range.c0 && ci <= range.c1;
                const head = sel?.head.row === it.index && sel.head.column === ci;
                const cut = buffer.truncatedAt(i, ci) !== undefined;
                const found = hitSet.size > 0 && hitSet.has(`${it.index}:${ci}`);
                return (
                  <span
                    key={c.key}
                    role="gridcell"
                    aria-selected={inRange}
                    className={`quorvantel-grid-cell${c.align === "right" ? " is-right" : ""}${raw === null ? " is-null" : ""}${inRange ? " is-in-range" : ""}${head ? " is-selected" : ""}${cut ? " is-cut" : ""}${found ? " is-found" : ""}${edited.className}`}
                    title={edited.title}
                    style={cellStyles[ci]}
                  >
                    {st.editingCell?.row === i && st.editingCell.column === ci ? (
                      <EditBox
                        surface={surface}
                        row={i}
                        column={ci}
                        name={c.label}
                        done={() => parent.current?.focus()}
                        onTab={(back) => tabFrom(i, ci, back)}
                      />
                    ) : (
                      <>
                        {cellText(drawn, c.numeric, groups, nullText)}
                        {cut && "…"}
                      </>
                    )}
                  </span>
                );
              })}
            </div>
          );
        })}
      </div>
    </div>
  );
}

/** One row down the page: the selected row, else the first, as column and value. */
export function TurnedRow({ surface, order }: { surface: string; order: number[] | undefined }) {
  const t = useT();
  const w = useWork();
  const settings = useAtomValue(settingsAtom);
  const st = w.surfaces.state(surface);
  const buffer = w.surfaces.buffer(surface);
  const count = order ? order.length : buffer.rowCount();
  const at = Math.max(0, Math.min(count - 1, st.selection?.head.row ?? 0));
  const index = order ? order[at] : at;
  // The values as edited, drawn as the grid draws them.
  const ds = useMemo(() => drawSettings(settings, machineZone()), [settings]);
  const row = (buffer.rowAt(index) ?? []).map((_, c) => {
    const shown = w.editing.shown(surface, index, c);
    return st.columns[c]?.class === "temporal" ? drawCell(shown, "temporal", ds) : shown;
  });
  const nullText = settings?.gridNullText ?? "NULL";
  const move = (d: number) => {
    const cell = { row: Math.max(0, Math.min(count - 1, at + d)), column: st.selection?.head.column ?? 0 };
    w.surfaces.update(surface, { selection: { anchor: cell, head: cell } });
  };
  // The row's mark and each value's, as the grid draws them; a value is edited here as in the grid.
  const mark = rowMark(w, surface, index);
  return (
    <div className="quorvantel-turned">
      <div className="quorvantel-clause-bar">
        <strong>{t("menu.entry.result.transpose")}</strong>
        <Button small disabled={at === 0} onClick={() => move(-1)}>
          {t("result.turned.before")}
        </Button>
        <span>{tCount("result.turned.at", count, { at: at + 1 })}</span>
        <Button small disabled={at >= count - 1} onClick={() => move(1)}>
          {t("result.turned.after")}
        </Button>
      </div>
      <div className="quorvantel-grid" role="grid" aria-label={t("result.grid")}>
        <div className="quorvantel-grid-head" role="row" style={{ gridTemplateColumns: "150px minmax(400px, 1fr)" }}>
          <span role="columnheader" className="quorvantel-grid-hcell">
            {t("result.turned.column")}
          </span>
          <span role="columnheader" className="quorvantel-grid-hcell">
            {t("result.turned.value")}
          </span>
        </div>
        {st.columns.map((c, i) => {
          const edited = cellMark(w, surface, index, i);
          const editing = st.editingCell?.row === index && st.editingCell.column === i;
          return (
            <div
              key={i}
              role="row"
              className={`quorvantel-grid-row is-static${mark.className}`}
              title={mark.title}
              style={{ gridTemplateColumns: "150px minmax(400px, 1fr)" }}
            >
              <span role="rowheader" className="quorvantel-grid-cell">
                {c.name}
              </span>
              <span
                role="gridcell"
                tabIndex={0}
                className={`quorvantel-grid-cell${row[i] === null ? " is-null" : ""}${edited.className}`}
                title={edited.title}
                onDoubleClick={() => w.editing.startEdit(surface, index, i)}
                onKeyDown={(e) =>
                  e.key === "Enter" && !editing && (e.preventDefault(), w.editing.startEdit(surface, index, i))
                }
              >
                {editing ? (
                  <EditBox surface={surface} row={index} column={i} name={c.name} done={() => {}} />
                ) : (
                  (row[i] ?? nullText)
                )}
              </span>
            </div>
          );
        })}
      </div>
    </div>
  );
}
