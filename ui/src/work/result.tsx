// The result panel of a surface: status line, grid, run footer.
import { useMemo, useRef, useState, type ReactNode } from "react";
import { useAtomValue } from "jotai";
import { useVirtualizer } from "@tanstack/react-virtual";
import { call } from "../core/ipc";
import { useT } from "../core/i18n";
import { settingsAtom } from "../core/state/store";
import { Button, Filler, Spinner } from "../ui/blocks";
import { columnWidths, type GridColumn } from "./buffers";
import { cellText, nextSort, viewOrder, type Sort } from "./grid";
import { pagePosition, statusLine } from "./run";
import { drawCell, drawSettings } from "./temporal";
import { lineText, useWork } from "./context";

export function CancelButton({ surface }: { surface: string }) {
  const t = useT();
  const w = useWork();
  const s = w.session();
  const can = !s || (s.capabilities.duties as string[]).includes("cancel");
  return (
    <Button small look="subtle" disabled={!can} title={can ? undefined : t("run.noCancel")} onClick={() => void w.cancel(surface)}>{t("run.cancel")}</Button>
  );
}

// ---- result panel and grid -------------------------------------------------

const EMPTY_KEYS: Record<string, string> = { idle: "idle", running: "running", done: "done", failed: "failed", cancelled: "cancelled", nothing: "nothing", refused: "refused" };

export function ResultPanel({ surface }: { surface: string }) {
  const t = useT();
  const w = useWork();
  const settings = useAtomValue(settingsAtom);
  const st = w.surfaces.state(surface);
  const buffer = w.surfaces.buffer(surface);
  const held = buffer.rowCount();
  const line = statusLine(st, held);
  const size = settings?.fetchRowLimit ?? 500;
  const paged = !!st.outcome && (st.outcome.more !== null || st.page > 1);
  const busy = !!st.running;
  let body: ReactNode;
  if (st.columns.length > 0 && (held > 0 || st.status === "running" || st.status === "done")) body = <Grid surface={surface} />;
  else if (!w.session() && st.status === "idle") {
    body = (
      <div className="quorvantel-empty">
        <h3>{t("result.noConnection")}</h3>
        <p>{t("result.noConnectionAdvice")}</p>
        <Button onClick={() => void call("open_child_window", { surface: "connections", title: t("window.connections"), page: null })}>{t("result.addConnection")}</Button>
      </div>
    );
  } else if (st.status === "done" && st.outcome?.affected != null && st.outcome.rows === 0) {
    body = <div className="quorvantel-empty"><h3>{lineText(line)}</h3></div>;
  } else {
    const k = EMPTY_KEYS[st.status] ?? "idle";
    body = <div className="quorvantel-empty"><h3>{t(`result.empty.${k}`)}</h3><p>{t(`result.empty.${k}Advice`)}</p></div>;
  }
  const pos = pagePosition(st.page, size, held, st.rowTotal);
  return (
    <section className="quorvantel-result" aria-label={t("zone.result")} data-surface={surface}>
      <header className="quorvantel-result-head">
        <p role="status" className={`quorvantel-status-line${st.status === "failed" || st.status === "refused" ? " is-bad" : ""}`}>
          {busy && <Spinner />}
          {lineText(line)}
        </p>
        {line.advice && <p className="quorvantel-advice">{t(line.advice)}</p>}
        {st.suggestion && <p className="quorvantel-advice">{t("run.suggestion", { name: st.suggestion })}</p>}
        {st.errorOffset !== undefined && <p className="quorvantel-advice">{t("run.position", { position: st.errorOffset + 1 })}</p>}
        {st.stopNotice && <p className="quorvantel-advice is-bad">{t("run.stopped", st.stopNotice)}</p>}
        <Filler />
        {busy && <CancelButton surface={surface} />}
      </header>
      <div className="quorvantel-result-body">{body}</div>
      {paged && st.session && (
        <footer className="quorvantel-run-footer" aria-label={t("run.page.size")}>
          <Button small disabled={busy || st.page <= 1} onClick={() => void w.engine.readPage(surface, 1)}>{t("run.page.first")}</Button>
          <Button small disabled={busy || st.page <= 1} onClick={() => void w.engine.readPage(surface, st.page - 1)}>{t("run.page.previous")}</Button>
          <span className="quorvantel-page-position">{lineText(pos)}</span>
          <Button small disabled={busy || !st.outcome?.countable} title={st.outcome?.countable ? t("run.page.count") : t("run.page.notCountable")} label={t("run.page.count")} onClick={() => void w.engine.countRows(surface)}>…</Button>
          <Button small disabled={busy || !st.outcome?.more} onClick={() => void w.engine.readPage(surface, st.page + 1)}>{t("run.page.next")}</Button>
          {st.rowTotal !== undefined && (
            <Button small disabled={busy} onClick={() => void w.engine.readPage(surface, Math.max(1, Math.ceil(st.rowTotal! / size)))}>{t("run.page.last")}</Button>
          )}
          {st.boundary === "unordered" && <span className="quorvantel-chip is-warning" title={t("run.page.unordered")}>{t("run.page.unordered")}</span>}
        </footer>
      )}
    </section>
  );
}

function Grid({ surface }: { surface: string }) {
  const t = useT();
  const w = useWork();
  const settings = useAtomValue(settingsAtom);
  const st = w.surfaces.state(surface);
  const buffer = w.surfaces.buffer(surface);
  const parent = useRef<HTMLDivElement>(null);
  const [sort, setSort] = useState<Sort | undefined>();
  const [widths, setWidths] = useState<Record<string, number>>({});
  const columns: GridColumn[] = useMemo(() => columnWidths(st.columns, buffer.rows.slice(0, 50)), [st.columns]);
  const order = useMemo(() => viewOrder(buffer.rows, sort, {}, (i) => buffer.isDraft(i)), [buffer.version, sort]);
  const count = order ? order.length : buffer.rowCount();
  const rowHeight = settings?.gridRowHeight ?? 24;
  const v = useVirtualizer({ count, getScrollElement: () => parent.current, estimateSize: () => rowHeight, overscan: 8 });
  const ds = useMemo(() => drawSettings(settings, Intl.DateTimeFormat().resolvedOptions().timeZone), [settings]);
  const nullText = settings?.gridNullText ?? "NULL";
  const groups = settings?.gridDigitGroups ?? false;
  const template = `44px ${columns.map((c) => `${widths[c.key] ?? c.width}px`).join(" ")}`;
  const total = 44 + columns.reduce((a, c) => a + (widths[c.key] ?? c.width), 0);
  return (
    <div ref={parent} className="quorvantel-grid" role="grid" aria-label={t("result.grid")} aria-rowcount={count + 1} aria-colcount={columns.length + 1} tabIndex={0}>
      <div className="quorvantel-grid-head" role="row" style={{ gridTemplateColumns: template, width: total }}>
        <span role="columnheader" className="quorvantel-grid-num">#</span>
        {columns.map((c, i) => (
          <span
            key={c.key} role="columnheader" className={`quorvantel-grid-hcell${c.align === "right" ? " is-right" : ""}`} tabIndex={-1}
            aria-sort={sort?.column === i ? (sort.dir === "asc" ? "ascending" : "descending") : "none"}
            onClick={() => setSort(nextSort(sort, i))}
          >
            <span className="quorvantel-grid-name">{c.label}</span>
            <span className="quorvantel-grid-type">{c.type}</span>
            {sort?.column === i && <span aria-hidden>{sort.dir === "asc" ? "▲" : "▼"}</span>}
            <span
              className="quorvantel-grid-grip" role="separator" aria-orientation="vertical" tabIndex={0}
              onClick={(e) => e.stopPropagation()}
              onKeyDown={(e) => {
                const d = e.key === "ArrowLeft" ? -16 : e.key === "ArrowRight" ? 16 : 0;
                if (d) setWidths({ ...widths, [c.key]: Math.max(48, Math.min(1000, Math.round((widths[c.key] ?? c.width) + d))) });
              }}
              onPointerDown={(e) => {
                e.stopPropagation();
                const x0 = e.clientX;
                const w0 = widths[c.key] ?? c.width;
                const move = (m: PointerEvent) => setWidths((cur) => ({ ...cur, [c.key]: Math.max(48, Math.min(1000, Math.round(w0 + m.clientX - x0))) }));
                const up = () => (window.removeEventListener("pointermove", move), window.removeEventListener("pointerup", up));
                window.addEventListener("pointermove", move);
                window.addEventListener("pointerup", up);
              }}
            />
          </span>
        ))}
      </div>
      <div style={{ height: v.getTotalSize(), position: "relative", width: total }}>
        {v.getVirtualItems().map((it) => {
          const i = order ? order[it.index] : it.index;
          const row = buffer.rowAt(i) ?? [];
          const striped = settings?.gridStripedRows && it.index % 2 === 1;
          return (
            <div
              key={it.key} role="row" aria-rowindex={it.index + 2} className={`quorvantel-grid-row${striped ? " is-striped" : ""}`}
              style={{ gridTemplateColumns: template, height: rowHeight, transform: `translateY(${it.start}px)` }}
            >
              <span role="rowheader" className="quorvantel-grid-num">{it.index + 1}</span>
              {columns.map((c, ci) => {
                const raw = row[ci] ?? null;
                const drawn = c.cls === "temporal" ? drawCell(raw, c.cls, ds) : raw;
                const sel = st.selectedCell?.row === i && st.selectedCell.column === ci;
                return (
                  <span
                    key={c.key} role="gridcell" aria-selected={sel}
                    className={`quorvantel-grid-cell${c.align === "right" ? " is-right" : ""}${raw === null ? " is-null" : ""}${sel ? " is-selected" : ""}${buffer.truncatedAt(i, ci) !== undefined ? " is-cut" : ""}`}
                    onClick={() => w.surfaces.update(surface, { selectedCell: { row: i, column: ci }, selectedRow: i })}
                  >
                    {cellText(drawn, c.numeric, groups, nullText)}
                    {buffer.truncatedAt(i, ci) !== undefined && "…"}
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
