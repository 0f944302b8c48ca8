// The result panel of a surface: the head with its status line, the WHERE and
// ORDER BY bar, the tools, the grid with its filter row, selection and copy,
// the selection summary, the past results of the console and the run footer.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useAtomValue, useStore } from "jotai";
import { BarChart3, FileDown, Filter, ListFilter, PanelRight, Rows3, Search } from "lucide-react";
import { commands } from "../../core/ipc";
import { t as translate, tCount, useT } from "../../core/i18n";
import { sessionsAtom, settingsAtom } from "../../core/state/store";
import { Button, Filler, KindMark, Spinner, isFileKind } from "../../ui/blocks";
import { columnWidths, runLabel, type GridColumn } from "../state/results";
import {
  BUILDER_OPS,
  builderNote,
  builderRules,
  cellText,
  chartModel,
  clauseRefusal,
  copyText,
  findHits,
  firstRows,
  moveSelection,
  nextCell,
  nextSort,
  pageSizes,
  rangeValues,
  selectionRange,
  summarise,
  viewOrder,
  type BuilderRow,
  type Cell,
  type Selection,
} from "../state/results";
import type { SurfaceState } from "../state/results";
import { pagePosition, statusLine } from "../state/run";
import { drawCell, drawSettings, machineZone } from "./temporal";
import { lineText, useWork, putOnClipboard } from "../state";
import { requestContextMenu } from "../tree";
import { EditBox, EditHead, EditNotes, EditTools, PreviewDialog, cellMark, rowMark } from "./edit-view";
import { deleteRefusal, insertRefusal } from "../state/results";
import { useRowWindow, type RowSpan } from "./row-window";
import { ValuePane } from "./value-pane";
import { findStep, findWords, headLine, resultViews, toolOn, toolReason, viewTabKey, type Tool } from "../state/run";
import { PlanView } from "./plan-view";
import { exportDialogAtom } from "../dialogs";
import "../../styles/result.css";

export function CancelButton({ surface }: { surface: string }) {
  const t = useT();
  const w = useWork();
  // The session the statement runs on, which a table tab may hold apart from the chosen one.
  const running = w.surfaces.state(surface).session;
  const s = w.store.get(sessionsAtom).find((x) => x.id === running) ?? w.session();
  const can = !s || (s.capabilities.duties as string[]).includes("cancel");
  const armed = w.engine.armed(surface);
  return (
    <>
      {armed && (
        <span className="quorvantel-advice is-bad" role="alert">
          {t("run.cancelArmed")}
        </span>
      )}
      <Button
        small
        look="subtle"
        disabled={!can}
        title={can ? undefined : t("run.noCancel")}
        onClick={() => void w.cancel(surface)}
      >
        {t(armed ? "run.cancelAnyway" : "run.cancel")}
      </Button>
    </>
  );
}

/** The tools of the vertical bar, in order: what each turns, its icon and its name. */
const TOOLS: ReadonlyArray<readonly [Tool, typeof Filter, string]> = [
  ["filterRow", Filter, "menu.entry.result.filterRow"],
  ["clauses", ListFilter, "menu.entry.result.clauses"],
  ["find", Search, "result.tool.findTip"],
  ["transpose", Rows3, "menu.entry.result.transpose"],
  ["value", PanelRight, "value.show"],
  ["chart", BarChart3, "menu.entry.result.chart"],
];

const EMPTY_KEYS: Record<string, string> = {
  idle: "idle",
  running: "running",
  done: "done",
  failed: "failed",
  cancelled: "cancelled",
  nothing: "nothing",
  refused: "refused",
};

export function ResultPanel({ surface }: { surface: string }) {
  const t = useT();
  const w = useWork();
  const settings = useAtomValue(settingsAtom);
  const timesIn = useMemo(() => settings?.timeZone ?? machineZone(), [settings]);
  const sessions = useAtomValue(sessionsAtom);
  const st = w.surfaces.state(surface);
  const buffer = w.surfaces.buffer(surface);
  const held = buffer.rowCount();
  const line = statusLine(st, held);
  const size = settings?.fetchRowLimit ?? 500;
  const paged = !!st.outcome && (st.outcome.more !== null || st.page > 1);
  const busy = !!st.running;
  const order = useMemo(
    () => viewOrder(buffer.rows, st.sort, st.filterRowShown ? st.columnFilter : {}, (i) => buffer.isDraft(i)),
    [buffer.version, st.sort, st.columnFilter, st.filterRowShown],
  );
  const hasResult = st.columns.length > 0;
  const zoned = st.columns.some((c) => c.typeName === "timestamptz");
  const hits = useMemo(
    () => (st.findShown ? findHits(buffer.rows, order, st.findText) : []),
    [buffer.version, order, st.findShown, st.findText],
  );
  const log = surface === "console-1" ? w.engine.log() : [];
  const views = resultViews(st, log.length);
  const view = views.includes(st.view) ? st.view : "rows";
  const set = (p: Partial<SurfaceState>) => w.surfaces.update(surface, p);
  let body: ReactNode;
  if (view === "plan") body = <PlanView surface={surface} />;
  else if (view === "output") body = <OutputView />;
  else if (view === "chart") body = <ChartView surface={surface} />;
  else if (hasResult && st.transposed && held > 0) body = <TurnedRow surface={surface} order={order} />;
  else if (hasResult && (held > 0 || st.status === "running" || st.status === "done"))
    body = <Grid surface={surface} order={order} hits={hits} />;
  else if (!w.session() && st.status === "idle") {
    body = (
      <div className="quorvantel-empty">
        <h3>{t("result.noConnection")}</h3>
        <p>{t("result.noConnectionAdvice")}</p>
        <Button
          onClick={() =>
            void commands.openChildWindow({ surface: "connections", title: t("window.connections"), page: null })
          }
        >
          {t("result.addConnection")}
        </Button>
      </div>
    );
  } else if (st.status === "done" && st.outcome?.affected != null && st.outcome.rows === 0) {
    body = (
      <div className="quorvantel-empty">
        <h3>{lineText(line)}</h3>
      </div>
    );
  } else {
    const k = EMPTY_KEYS[st.status] ?? "idle";
    // A file database has no server: its refusal is the file's.
    const ranOn = sessions.find((x) => x.id === st.session) ?? w.session();
    const onFile = isFileKind(w.connections().find((c) => c.id === ranOn?.connectionId)?.kind);
    const advice = k === "failed" && onFile ? "result.empty.failedAdviceFile" : `result.empty.${k}Advice`;
    body = (
      <div className="quorvantel-empty">
        <h3>{t(`result.empty.${k}`)}</h3>
        <p>{t(advice)}</p>
      </div>
    );
  }
  // Only the surface in front draws its rows; one shown beside it waits.
  if (surface !== w.activeSurface) {
    return (
      <section className="quorvantel-result" aria-label={t("zone.result")} data-surface={surface}>
        <div className="quorvantel-empty">
          <p>{t("result.notInFront")}</p>
        </div>
      </section>
    );
  }
  const filtering = st.filterRowShown && Object.values(st.columnFilter).some((v) => v !== "");
  // The head speaks of the view on screen, and names the connection it came from.
  const head = headLine(st, view, held);
  const source = head.source;
  const sourceName = source ? (w.connections().find((c) => c.id === source.connectionId)?.name ?? "") : "";
  const shown = order ? order.length : held;
  return (
    <section className="quorvantel-result" aria-label={t("zone.result")} data-surface={surface}>
      <header className="quorvantel-result-head">
        {source && (
          <span
            className="quorvantel-result-source"
            title={t(view === "plan" ? "result.source.plan" : "result.source.rows", { name: sourceName })}
          >
            <KindMark kind={source.kind} />
            {sourceName}
          </span>
        )}
        <p role="status" className={`quorvantel-status-line${head.bad ? " is-bad" : ""}`}>
          {(busy || (view === "plan" && st.plan?.asking !== undefined)) && <Spinner />}
          {lineText(head.line)}
          {head.rowsFacts && filtering && (
            <span className="quorvantel-advice">{tCount("result.filtered", held, { shown })}</span>
          )}
        </p>
        {head.rowsFacts && (
          <>
            {line.advice && <p className="quorvantel-advice">{t(line.advice)}</p>}
            {st.suggestion && <p className="quorvantel-advice">{t("run.suggestion", { name: st.suggestion })}</p>}
            {st.errorOffset !== undefined && (
              <p className="quorvantel-advice">{t("run.position", { position: st.errorOffset + 1 })}</p>
            )}
            {st.stopNotice && <p className="quorvantel-advice is-bad">{t("run.stopped", st.stopNotice)}</p>}
          </>
        )}
        <Filler />
        <EditHead surface={surface} />
        {busy && <CancelButton surface={surface} />}
      </header>
      {w.windowNotice && (
        <p role="alert" className="quorvantel-advice is-bad">
          {w.windowNotice}
        </p>
      )}
      {views.length > 1 && (
        <div
          role="tablist"
          aria-label={t("result.views")}
          className="quorvantel-result-views"
          onKeyDown={(e) => {
            const to = viewTabKey(views.indexOf(view), views.length, e.key);
            if (to === undefined) return;
            e.preventDefault();
            set({ view: views[to] });
            queueMicrotask(() =>
              (e.currentTarget.querySelectorAll("[role=tab]")[to] as HTMLElement | undefined)?.focus(),
            );
          }}
        >
          {views.map((v) => (
            <button
              key={v}
              type="button"
              role="tab"
              aria-selected={v === view}
              tabIndex={v === view ? 0 : -1}
              onClick={() => set({ view: v })}
            >
              {t(`result.view.${v}`)}
            </button>
          ))}
        </div>
      )}
      {st.findShown && view === "rows" && <FindBar surface={surface} hits={hits} />}
      {st.filterBarShown && (
        <ClauseBar surface={surface} sessionOpen={!st.session || sessions.some((s) => s.id === st.session)} />
      )}
      <div className="quorvantel-result-main">
        <div
          className="quorvantel-result-tools"
          role="toolbar"
          aria-orientation="vertical"
          aria-label={t("result.tools")}
        >
          {TOOLS.map(([tool, icon, label]) => {
            const reason = toolReason(st, tool, held);
            return (
              <Button
                key={tool}
                small
                look="glyph"
                icon={icon}
                aria-pressed={toolOn(st, tool)}
                disabled={!!reason}
                label={t(label)}
                title={t(reason ?? label)}
                onClick={() => w.toggleTool(tool, surface)}
              />
            );
          })}
          <EditTools surface={surface} />
          <ExportTool surface={surface} />
        </div>
        <div
          className="quorvantel-result-body"
          role={views.length > 1 ? "tabpanel" : undefined}
          aria-label={views.length > 1 ? t(`result.view.${view}`) : undefined}
        >
          {body}
        </div>
        {st.valueShown && <ValuePane surface={surface} order={order} />}
      </div>
      <EditNotes surface={surface} rowsView={view === "rows"} />
      <PreviewDialog surface={surface} />
      <SelectionSummary surface={surface} order={order} />
      {surface === "console-1" && <PastResults />}
      {((paged && st.session) || zoned) && (
        <footer className="quorvantel-run-footer">
          {zoned && <span className="quorvantel-advice">{t("run.timesIn", { zone: timesIn })}</span>}
          {paged && st.session && <PageControls surface={surface} size={size} held={held} />}
        </footer>
      )}
    </section>
  );
}

/** The result's Export button: the same dialog as the command, on this panel's rows. */
function ExportTool({ surface }: { surface: string }) {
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

function PageControls({ surface, size, held }: { surface: string; size: number; held: number }) {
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
      <label className="quorvantel-page-size">
        {t("run.page.size")}
        <select value={size} disabled={busy} onChange={(e) => void w.setPageSize(surface, Number(e.target.value))}>
          {pageSizes(size).map((n) => (
            <option key={n} value={n}>
              {n}
            </option>
          ))}
        </select>
      </label>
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

/** The WHERE and ORDER BY fields: typed values are kept until Enter commits them, which reads page 1 again. */
function ClauseBar({ surface, sessionOpen }: { surface: string; sessionOpen: boolean }) {
  const t = useT();
  const w = useWork();
  const st = w.surfaces.state(surface);
  const [where, setWhere] = useState(st.whereClause);
  const [order, setOrder] = useState(st.orderClause);
  useEffect(() => setWhere(st.whereClause), [st.whereClause]);
  useEffect(() => setOrder(st.orderClause), [st.orderClause]);
  const refusal = clauseRefusal({
    hasSession: !!st.session,
    sessionOpen,
    hasResult: st.columns.length > 0,
    running: !!st.running,
    filterable: !!st.outcome?.filterable,
    sortable: !!st.outcome?.sortable,
  });
  const commit = () => void w.engine.applyClauses(surface, where, order);
  const field = (
    label: string,
    tip: string,
    value: string,
    set: (v: string) => void,
    reason: string | undefined,
    wide: boolean,
  ) => (
    <label className={`quorvantel-clause${wide ? " is-wide" : ""}`}>
      <span>{label}</span>
      <input
        className="is-mono"
        value={value}
        readOnly={!!reason}
        title={reason ? t(reason) : tip}
        aria-label={label}
        onChange={(e) => set(e.target.value)}
        onKeyDown={(e) => e.key === "Enter" && !reason && (e.preventDefault(), commit())}
      />
    </label>
  );
  const [building, setBuilding] = useState(false);
  const [rules, setRules] = useState<BuilderRow[]>([]);
  const kind = w.kind();
  const compose = async (next: BuilderRow[]) => {
    setRules(next);
    const classes = new Map(st.columns.map((c) => [c.name, c.class]));
    const r = await commands.composeFilter({ kind, rules: builderRules(next, classes) });
    if (r.ok) setWhere(r.value);
  };
  const change = (i: number, p: Partial<BuilderRow>) =>
    void compose(rules.map((r, j) => (j === i ? { ...r, ...p } : r)));
  const note = builderNote(rules);
  return (
    <div className="quorvantel-clauses">
      <div className="quorvantel-clause-bar">
        {field(t("result.whereLabel"), t("result.where.tip"), where, setWhere, refusal.where, true)}
        {field(t("result.orderLabel"), t("result.order.tip"), order, setOrder, refusal.order, false)}
        {st.columns.length > 0 && !refusal.where && (
          <Button small aria-expanded={building} onClick={() => setBuilding(!building)}>
            {t("builder.open")}
          </Button>
        )}
      </div>
      {building && !refusal.where && (
        <div className="quorvantel-builder">
          {rules.map((r, i) => (
            <div key={i} className="quorvantel-builder-row">
              {i === 0 ? (
                <span className="quorvantel-builder-join" />
              ) : (
                <select
                  aria-label={t("builder.join")}
                  value={r.join}
                  onChange={(e) => change(i, { join: e.target.value as BuilderRow["join"] })}
                >
                  <option value="and">and</option>
                  <option value="or">or</option>
                </select>
              )}
              <select
                aria-label={t("builder.column")}
                value={r.column}
                onChange={(e) => change(i, { column: e.target.value })}
              >
                {st.columns.map((c) => (
                  <option key={c.name} value={c.name}>
                    {c.name}
                  </option>
                ))}
              </select>
              <select
                aria-label={t("builder.operator")}
                value={r.op}
                onChange={(e) => change(i, { op: e.target.value as BuilderRow["op"] })}
              >
                {BUILDER_OPS.map((o) => (
                  <option key={o} value={o}>
                    {t(`builder.op.${o}`)}
                  </option>
                ))}
              </select>
              {r.op !== "isNull" && r.op !== "isNotNull" && (
                <input
                  className="is-mono"
                  aria-label={t("builder.value")}
                  value={r.value}
                  onChange={(e) => change(i, { value: e.target.value })}
                />
              )}
              <Button
                small
                look="ghost"
                label={t("builder.remove")}
                onClick={() => void compose(rules.filter((_, j) => j !== i))}
              >
                ×
              </Button>
            </div>
          ))}
          <Button
            small
            onClick={() =>
              void compose([...rules, { join: "and", column: st.columns[0].name, op: "equals", value: "" }])
            }
          >
            {t("builder.add")}
          </Button>
          {note && <p className="quorvantel-advice">{t(note)}</p>}
        </div>
      )}
    </div>
  );
}

function SelectionSummary({ surface, order }: { surface: string; order: number[] | undefined }) {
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

/** One button per statement of the console's output log; pressing one puts it back into the console. */
function PastResults() {
  const t = useT();
  const w = useWork();
  const log = w.engine.log();
  if (log.length === 0) return null;
  return (
    <nav className="quorvantel-past" aria-label={t("result.past")}>
      {log.map((e, i) => (
        <button
          key={e.requestId}
          type="button"
          className={`quorvantel-past-entry${e.live ? " is-live" : ""}${e.error ? " is-bad" : ""}`}
          title={e.error ?? e.text}
          onClick={() => w.console.putBack(e.text)}
        >
          {e.error ? "⚠ " : ""}
          {runLabel(i, e.text)}
        </button>
      ))}
    </nav>
  );
}

function FindBar({ surface, hits }: { surface: string; hits: Cell[] }) {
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
    <div className="quorvantel-clause-bar" role="search">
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
      <Button small disabled={!hits.length} onClick={() => go(-1)}>
        {t("result.find.previous")}
      </Button>
      <Button small disabled={!hits.length} onClick={() => go(1)}>
        {t("result.find.next")}
      </Button>
      <Button small onClick={() => w.surfaces.update(surface, { findShown: false, findText: "", findAt: 0 })}>
        {t("result.find.close")}
      </Button>
    </div>
  );
}

/** One row down the page: the selected row, else the first, as column and value. */
function TurnedRow({ surface, order }: { surface: string; order: number[] | undefined }) {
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

function ChartView({ surface }: { surface: string }) {
  const t = useT();
  const w = useWork();
  const st = w.surfaces.state(surface);
  const buffer = w.surfaces.buffer(surface);
  const settings = useAtomValue(settingsAtom);
  const ds = useMemo(() => drawSettings(settings, machineZone()), [settings]);
  const chart = useMemo(
    () =>
      chartModel(buffer.rows, st.columns.length, (text, c) =>
        st.columns[c]?.class === "temporal" ? (drawCell(text, "temporal", ds) ?? text) : text,
      ),
    [buffer.version, st.columns, ds],
  );
  if (chart.kind !== "bars")
    return (
      <div className="quorvantel-empty">
        <p>{t(chart.kind === "noRows" ? "result.chart.noRows" : "result.chart.noNumbers")}</p>
      </div>
    );
  const label = chart.label === undefined ? t("result.rowNumber") : st.columns[chart.label]?.name;
  return (
    <figure className="quorvantel-chart">
      <figcaption>
        <strong>{t("result.chart.caption", { measure: st.columns[chart.measure]?.name, label })}</strong>{" "}
        <span className="quorvantel-advice">{t("result.chart.how")}</span>
      </figcaption>
      {chart.bars.map((b, i) => (
        <div key={i} className="quorvantel-chart-row">
          <span className="quorvantel-chart-label" title={b.label}>
            {b.label}
          </span>
          <span className="quorvantel-chart-track">
            <span
              className={`quorvantel-chart-bar${b.value < 0 ? " is-negative" : ""}`}
              style={{ left: `${b.from * 100}%`, width: `${b.length * 100}%` }}
            />
          </span>
          <span className="quorvantel-chart-value">{b.value}</span>
        </div>
      ))}
      {chart.rest > 0 && <p className="quorvantel-advice">{tCount("result.chart.rest", chart.rest, { cap: 200 })}</p>}
    </figure>
  );
}

/** The console's output log: each run with its statement, its status line and the server's notices. */
function OutputView() {
  const w = useWork();
  const end = useRef<HTMLDivElement>(null);
  const log = w.engine.log();
  // In braces: the browser's scrollIntoView may answer a promise, and an
  // effect that answers anything but a clean-up function breaks the unmount.
  useEffect(() => {
    end.current?.scrollIntoView({ block: "end" });
  }, [log.length]);
  return (
    <div className="quorvantel-output">
      {log.map((e) => (
        <article key={e.requestId} className={e.error ? "is-bad" : undefined}>
          <pre className="quorvantel-preview">{e.text}</pre>
          <p>
            {e.error ??
              (e.outcome ? lineText(statusLine({ status: "done", outcome: e.outcome, page: 1 }, e.outcome.rows)) : "")}
          </p>
          {e.outcome?.notices.map((n, i) => (
            <p key={i} className="quorvantel-advice">
              {n}
            </p>
          ))}
        </article>
      ))}
      <div ref={end} />
    </div>
  );
}

/**
 * The drawn cell an event fell in: its row as shown (from the row's
 * `aria-rowindex`, which counts the header row and from one) and its column
 * (its place in the row after the row number).
 */
function cellAt(target: EventTarget | null): { shown: number; column: number } | undefined {
  const cell = target instanceof Element ? target.closest("[role=gridcell]") : null;
  const row = cell?.parentElement;
  if (!cell || !row || row.getAttribute("role") !== "row") return undefined;
  const shown = Number(row.getAttribute("aria-rowindex")) - 2;
  const column = Array.prototype.indexOf.call(row.children, cell) - 1;
  return Number.isInteger(shown) && shown >= 0 && column >= 0 ? { shown, column } : undefined;
}

function Grid({ surface, order, hits }: { surface: string; order: number[] | undefined; hits: Cell[] }) {
  const t = useT();
  const w = useWork();
  const settings = useAtomValue(settingsAtom);
  const st = w.surfaces.state(surface);
  const buffer = w.surfaces.buffer(surface);
  const parent = useRef<HTMLDivElement>(null);
  const top = useRef<HTMLDivElement>(null);
  const store = useStore();
  const [widths, setWidths] = useState<Record<string, number>>({});
  const columns: GridColumn[] = useMemo(() => columnWidths(st.columns, firstRows(buffer.rows, 50)), [st.columns]);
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
  // The row-number column grows with the largest number it shows, so 100000 is not cut to "00000".
  const numberWidth = Math.max(44, 16 + 8 * String(Math.max(count, 1)).length);
  const template = `${numberWidth}px ${columns.map((c) => `${widths[c.key] ?? c.width}px`).join(" ")}`;
  const total = numberWidth + columns.reduce((a, c) => a + (widths[c.key] ?? c.width), 0);
  // A column's cells share one style: a scrolled frame makes no object per cell for it.
  const cellStyles = useMemo(() => columns.map((c) => ({ width: widths[c.key] ?? c.width })), [columns, widths]);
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
        if ((e.target as HTMLElement).tagName === "INPUT") return;
        if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "c") return void (e.preventDefault(), copy());
        if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
          e.preventDefault();
          const box = parent.current?.querySelector(".quorvantel-grid-cell.is-selected")?.getBoundingClientRect();
          if (sel && box) cellMenu(box.left + 16, box.bottom, sel.head.row, sel.head.column);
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
              <span className="quorvantel-grid-type">{c.type}</span>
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
