// The result's strips around the grid: the export tool, paging, the selection's
// summary and the find bar.
import { useStore } from "jotai";
import { FileDown } from "lucide-react";
import { tCount, useT } from "../../core/i18n/index";
import { Button, LabelledSelect } from "../../ui/blocks";
import { pageSizes, rangeValues, selectionRange, summarise, type Cell } from "../state/results";
import { pagePosition, findStep, findWords } from "../state/run";
import { lineText, useWork } from "../state";
import { exportDialogAtom } from "../dialogs";

/** The result's Export button: the same dialog as the command, on this panel's rows. */
export function ExportTool({ surface }: { surface: string }) {
  const t = useT();
  const w = useWork();
  const store = useStore();
  const st = w.surfaces.state(surface);
  const reason =
    st.columns.length === 0 ? "menu.reason.noResultExport" : !st.sql ? "menu.reason.noResultSql" : undefined;
  return (
    <Button
      small
      look="glyph"
      icon={FileDown}
      disabled={!!reason}
      label={t("menu.entry.result.export")}
      title={t(reason ?? "menu.entry.result.export")}
      onClick={() => store.set(exportDialogAtom, { surface })}
    />
  );
}

export function PageControls({ surface, size, held }: { surface: string; size: number; held: number }) {
  const t = useT();
  const w = useWork();
  const st = w.surfaces.state(surface);
  const busy = !!st.running;
  const pos = pagePosition(st.page, size, held, st.rowTotal);
  const countable = !!st.outcome?.countable;
  return (
    <>
      <Button small disabled={busy || st.page <= 1} onClick={() => void w.engine.readPage(surface, 1)}>
        {t("run.page.first")}
      </Button>
      <Button small disabled={busy || st.page <= 1} onClick={() => void w.engine.readPage(surface, st.page - 1)}>
        {t("run.page.previous")}
      </Button>
      <span className="quorvantel-page-position">{lineText(pos)}</span>
      <Button
        small
        disabled={busy || !countable}
        title={countable ? t("run.page.count") : t("run.page.notCountable")}
        label={countable ? t("run.page.count") : t("run.page.notCountable")}
        onClick={() => void w.engine.countRows(surface)}
      >
        …
      </Button>
      <Button small disabled={busy || !st.outcome?.more} onClick={() => void w.engine.readPage(surface, st.page + 1)}>
        {t("run.page.next")}
      </Button>
      {st.rowTotal !== undefined && (
        <Button
          small
          disabled={busy}
          onClick={() => void w.engine.readPage(surface, Math.max(1, Math.ceil(st.rowTotal! / size)))}
        >
          {t("run.page.last")}
        </Button>
      )}
      <span className="quorvantel-separator" role="separator" />
      <LabelledSelect
        label={t("run.page.size")}
        value={String(size)}
        disabled={busy}
        options={pageSizes(size).map((n) => ({ value: String(n), label: String(n) }))}
        onChange={(v) => void w.setPageSize(surface, Number(v))}
      />
      {st.boundary === "unordered" && (
        <Button
          small
          look="ghost"
          title={t("run.page.unorderedTip")}
          onClick={() => w.surfaces.update(surface, { filterBarShown: true })}
        >
          {t("run.page.unordered")}
        </Button>
      )}
    </>
  );
}

export function SelectionSummary({ surface, order }: { surface: string; order: number[] | undefined }) {
  const t = useT();
  const w = useWork();
  const st = w.surfaces.state(surface);
  if (!st.selection) return null;
  const range = selectionRange(st.selection);
  const column = range.c0 === range.c1 ? st.columns[range.c0]?.name : undefined;
  const s = summarise(rangeValues(w.surfaces.buffer(surface).rows, order, range), column);
  if (!s) return null;
  if (s.kind === "tooMany") return <p className="quorvantel-summary">{tCount("result.summary.tooMany", s.cells)}</p>;
  const parts: Array<[string, string | number]> = [];
  if (s.cells !== s.numbers) parts.push([t("result.summary.cells"), s.cells]);
  if (s.numbers > 0) {
    parts.push(
      [t("result.summary.numbers"), s.numbers],
      [t("result.summary.sum"), s.sum!],
      [t("result.summary.average"), s.average!],
    );
    parts.push([t("result.summary.min"), s.min!], [t("result.summary.max"), s.max!]);
  }
  return (
    <p className="quorvantel-summary">
      {column && <strong>{column}</strong>}
      {parts.map(([k, v]) => (
        <span key={k}>
          {k}: {v}
        </span>
      ))}
    </p>
  );
}

export function FindBar({ surface, hits }: { surface: string; hits: Cell[] }) {
  const t = useT();
  const w = useWork();
  const st = w.surfaces.state(surface);
  const at = hits.length ? Math.min(st.findAt, hits.length - 1) : 0;
  const go = (d: number) => {
    if (!hits.length) return;
    const next = findStep(at, hits.length, d);
    const cell = hits[next];
    w.surfaces.update(surface, { findAt: next, selection: { anchor: cell, head: cell } });
  };
  const said = findWords(st.findText, hits.length, at);
  const text = said.count === undefined ? t(said.key) : tCount(said.key, said.count, said.params);
  return (
    <div className="quorvantel-clause-bar is-find" role="search">
      <input
        autoFocus
        className="is-mono"
        aria-label={t("result.find.box")}
        value={st.findText}
        onChange={(e) => w.surfaces.update(surface, { findText: e.target.value, findAt: 0 })}
        onKeyDown={(e) => {
          if (e.key === "Enter") (e.preventDefault(), go(e.shiftKey ? -1 : 1));
          if (e.key === "Escape") w.surfaces.update(surface, { findShown: false, findText: "", findAt: 0 });
        }}
      />
      <span className="quorvantel-advice" aria-live="polite">
        {text}
      </span>
      <span className="quorvantel-find-actions">
        <Button small disabled={!hits.length} onClick={() => go(-1)}>
          {t("result.find.previous")}
        </Button>
        <Button small disabled={!hits.length} onClick={() => go(1)}>
          {t("result.find.next")}
        </Button>
        <Button small onClick={() => w.surfaces.update(surface, { findShown: false, findText: "", findAt: 0 })}>
          {t("result.find.close")}
        </Button>
      </span>
    </div>
  );
}
