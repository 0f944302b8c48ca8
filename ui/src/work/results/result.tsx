// The result panel of a surface: the head with its status line, the WHERE and
// ORDER BY bar, the tools, the grid with its filter row, selection and copy,
// the selection summary, the past results of the console and the run footer.
import { useMemo, type ReactNode } from "react";
import { useAtomValue } from "jotai";
import { BarChart3, Filter, ListFilter, PanelRight, Rows3, Search } from "lucide-react";
import { commands } from "../../core/ipc";
import { tCount, useT } from "../../core/i18n/index";
import { sessionsAtom, settingsAtom } from "../../core/state/store";
import { Button, Filler, KindMark, Spinner, isFileKind } from "../../ui/blocks";
import { findHits, viewOrder, type SurfaceState } from "../state/results";
import {
  failedAdvice,
  statusLine,
  headLine,
  resultViews,
  toolOn,
  toolReason,
  viewTabKey,
  type Tool,
} from "../state/run";
import { machineZone } from "./temporal";
import { lineText, useWork } from "../state";
import { EditHead, EditNotes, EditTools, PreviewDialog } from "./edit-view";
import { ValuePane } from "./value-pane";
import { PlanView } from "./plan-view";
import { ChartView, OutputView, PastResults } from "./result-views";
import { ClauseBar } from "./clause-bar";
import { ExportTool, FindBar, PageControls, SelectionSummary } from "./result-bars";
import { Grid, TurnedRow } from "./result-grid";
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

/** The vertical tool bar of a surface: a toggle per tool, disabled with why, then the edit tools and Export. */
export function ResultTools({ surface }: { surface: string }) {
  const t = useT();
  const w = useWork();
  const st = w.surfaces.state(surface);
  const held = w.surfaces.buffer(surface).rowCount();
  return (
    <div className="quorvantel-result-tools" role="toolbar" aria-orientation="vertical" aria-label={t("result.tools")}>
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
      <ExportTool surface={surface} />
      <EditTools surface={surface} />
    </div>
  );
}

/** The tabs between a surface's views (rows, chart, output, plan); none while it has one view. */
export function ResultViewTabs({ surface }: { surface: string }) {
  const t = useT();
  const w = useWork();
  const st = w.surfaces.state(surface);
  const views = resultViews(st, surface === "console-1" ? w.engine.log().length : 0);
  const view = views.includes(st.view) ? st.view : "rows";
  if (views.length <= 1) return null;
  const set = (p: Partial<SurfaceState>) => w.surfaces.update(surface, p);
  return (
    <div
      role="tablist"
      aria-label={t("result.views")}
      className="quorvantel-result-views"
      onKeyDown={(e) => {
        const to = viewTabKey(views.indexOf(view), views.length, e.key);
        if (to === undefined) return;
        e.preventDefault();
        set({ view: views[to] });
        queueMicrotask(() => (e.currentTarget.querySelectorAll("[role=tab]")[to] as HTMLElement | undefined)?.focus());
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
  );
}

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
    const advice = k === "failed" ? failedAdvice(st.error, onFile) : `result.empty.${k}Advice`;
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
      <ResultViewTabs surface={surface} />
      {st.findShown && view === "rows" && <FindBar surface={surface} hits={hits} />}
      {st.filterBarShown && (
        <ClauseBar surface={surface} sessionOpen={!st.session || sessions.some((s) => s.id === st.session)} />
      )}
      <div className="quorvantel-result-main">
        <ResultTools surface={surface} />
        <div
          className="quorvantel-result-body"
          role={views.length > 1 ? "tabpanel" : undefined}
          aria-label={views.length > 1 ? t(`result.view.${view}`) : undefined}
        >
          {body}
        </div>
        {st.valueShown && <ValuePane surface={surface} order={order} rowsView={view === "rows"} />}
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
