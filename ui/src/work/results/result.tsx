// The result panel of a surface: the head with its status line, the WHERE and
// ORDER BY bar, the tools, the grid with its filter row, selection and copy,
// the selection summary, the past results of the console and the run footer.
import { useLayoutEffect, useMemo, useRef, type ReactNode } from "react";
import { useAtomValue } from "jotai";
import { BarChart3, Filter, ListFilter, PanelRight, Rows3, Search } from "lucide-react";
import { commands } from "../../core/ipc";
import { tCount, useT } from "../../core/i18n/index";
import { sessionsAtom, settingsAtom } from "../../core/state/store";
import { Button, KindMark, Spinner, isFileKind } from "../../ui/blocks";
import { FoldRow, type FoldItem } from "../../ui/fold";
import { followSize } from "../../ui/follow-size";
import { findHits, viewOrder, type SurfaceState } from "../state/results";
import {
  failedAdvice,
  statusLine,
  headLine,
  resultViews,
  toolOn,
  toolReason,
  viewTabKey,
  waitsForConnection,
  type Tool,
} from "../state/run";
import { machineZone } from "./temporal";
import { StoppedLine, lineText, useWork } from "../state";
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

/**
 * A statement stopped on the surface's session that holds its connection:
 * said in a strip of its own under the head, which wraps in a narrow panel,
 * so that the way out that does not wait for it stands whole in sight.
 */
export function StoppedNotice({ surface, waiting }: { surface: string; waiting: boolean }) {
  const session = useWork().surfaces.state(surface).session;
  return session ? (
    <div className="quorvantel-result-stopped">
      <StoppedLine session={session} waiting={waiting} />
    </div>
  ) : null;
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

/** The panel's words for how a statement stopped here ended on the server. */
const TOLD_KEYS: Record<string, string> = {
  finished: "toldFinished",
  failed: "toldFailed",
  cancelled: "toldCancelled",
  givenUp: "toldGivenUp",
};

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
  const rail = useRef<HTMLDivElement>(null);
  // The tools wrap into a second column (and more) when the panel is too low
  // for one; the rail is given the width of its columns, as not every engine
  // widens a wrapping column of its own, and one would be drawn over the rows.
  useLayoutEffect(() => {
    const el = rail.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const fit = () => {
      const tools = Array.from(el.children) as HTMLElement[];
      if (tools.length === 0) return;
      const style = getComputedStyle(el);
      const gap = parseFloat(style.rowGap) || 0;
      const room = el.clientHeight - (parseFloat(style.paddingTop) || 0) - (parseFloat(style.paddingBottom) || 0);
      const high = Math.max(...tools.map((x) => x.offsetHeight));
      const wide = Math.max(...tools.map((x) => x.offsetWidth));
      const columns = Math.ceil(tools.length / Math.max(1, Math.floor((room + gap) / (high + gap))));
      const width = `${columns * wide + (columns - 1) * (parseFloat(style.columnGap) || 0)}px`;
      if (el.style.width !== width) el.style.width = width;
    };
    fit();
    // The rail's height, and a tool's size (which its set width would hide).
    return followSize(el.firstElementChild ? [el, el.firstElementChild] : [el], fit);
  }, []);
  return (
    <div
      ref={rail}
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
        // The event lets go of its target once its handlers have run: the
        // list is taken now, and the caret follows the selection (the one tab
        // stop) once the tabs are drawn with it.
        const list = e.currentTarget;
        set({ view: views[to] });
        queueMicrotask(() => list.querySelectorAll<HTMLElement>("[role=tab]")[to]?.focus());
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
  // A statement stopped here holds the session's connection (the server
  // still runs it, or its cancel is still on its way there): the stop says
  // so, and so does what waits behind it here (this run, a count, a plan,
  // an apply of edits).
  const waitingHere = waitsForConnection(st);
  const said = w.stopped.said(st.session);
  const stoppedHere = !!said && (!!st.stopped || waitingHere);
  // How the statement stopped here ended on the server, once it ran on past the stop.
  const told = st.status === "cancelled" ? st.stopped?.end : undefined;
  let body: ReactNode;
  // Whether the body holds no rows, only the state's words (the message above is then read whole).
  let bare = false;
  if (view === "plan") body = <PlanView surface={surface} />;
  else if (view === "output") body = <OutputView />;
  else if (view === "chart") body = <ChartView surface={surface} />;
  else if (hasResult && st.transposed && held > 0) body = <TurnedRow surface={surface} order={order} />;
  else if (hasResult && (held > 0 || st.status === "running" || st.status === "done"))
    body = <Grid surface={surface} order={order} hits={hits} />;
  else if (!w.session() && st.status === "idle") {
    bare = true;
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
    bare = true;
    body = (
      <div className="quorvantel-empty">
        <h3>{lineText(line)}</h3>
      </div>
    );
  } else {
    bare = true;
    const k =
      stoppedHere && st.status === "running"
        ? said === "cancelOnItsWay"
          ? "cancelWaits"
          : "waiting"
        : told
          ? TOLD_KEYS[told.end]
          : stoppedHere && said === "running"
            ? "stopped"
            : (EMPTY_KEYS[st.status] ?? "idle");
    // A file database has no server: its refusal is the file's.
    const ranOn = sessions.find((x) => x.id === st.session) ?? w.session();
    const onFile = isFileKind(w.connections().find((c) => c.id === ranOn?.connectionId)?.kind);
    // What a told end means for what it did is the advice of its line.
    const toldAdvice = told && k === TOLD_KEYS[told.end] ? line.advice : undefined;
    const advice = k === "failed" ? failedAdvice(st.failure, onFile) : (toldAdvice ?? `result.empty.${k}Advice`);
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
  // The head stays one line over the rows: the status line and its advice
  // shorten (each whole in its hint), and what does not fit beside them folds
  // under "more" at the end, the edit state's words first and Apply and the
  // count last. A statement that failed has no rows under it, and its message
  // is read whole.
  // Room for the grid's head and three rows (and a scroll bar under them), or
  // for the state's first words and the tools beside them: the strips around
  // give way first, and a panel lower than that scrolls as a whole.
  const rowsRoom = bare ? "6em" : 22 + 3 * (settings?.gridRowHeight ?? 26) + 16;
  const statusText = lineText(head.line);
  const lineOf = (text: string) => (
    <p className="quorvantel-advice is-line" title={text} data-fold-text>
      {text}
    </p>
  );
  const headParts: FoldItem[] = [
    { key: "views", fold: 4, node: <ResultViewTabs surface={surface} /> },
    {
      key: "source",
      fold: 2,
      min: "4em",
      ask: 8,
      node: source && (
        <span
          className="quorvantel-result-source"
          title={t(view === "plan" ? "result.source.plan" : "result.source.rows", { name: sourceName })}
        >
          <KindMark kind={source.kind} />
          <span className="quorvantel-result-source-name" data-fold-text>
            {sourceName}
          </span>
        </span>
      ),
    },
    {
      key: "status",
      min: "6em",
      ask: 24,
      node: (
        <p
          role="status"
          className={`quorvantel-status-line${head.bad ? " is-bad" : ""}${bare ? " is-whole" : ""}`}
          title={statusText}
        >
          {(busy || (view === "plan" && st.plan?.asking !== undefined)) && <Spinner />}
          <span className="quorvantel-status-text" data-fold-text>
            {statusText}
          </span>
          {head.rowsFacts && filtering && (
            <span className="quorvantel-advice">{tCount("result.filtered", held, { shown })}</span>
          )}
        </p>
      ),
    },
    { key: "cancel", node: busy && <CancelButton surface={surface} /> },
    // The advice on the status shortens beside it, and stays (a told end's is
    // read whole under it when no rows are on screen).
    {
      key: "advice",
      min: "6em",
      ask: 12,
      node: head.rowsFacts && line.advice && !(bare && told) && lineOf(t(line.advice)),
    },
    {
      key: "suggestion",
      min: "6em",
      ask: 12,
      node: head.rowsFacts && st.suggestion && lineOf(t("run.suggestion", { name: st.suggestion })),
    },
    {
      key: "position",
      fold: 3,
      min: "6em",
      ask: 12,
      node:
        head.rowsFacts && st.errorOffset !== undefined && lineOf(t("run.position", { position: st.errorOffset + 1 })),
    },
    { key: "gap", grow: true, node: <span /> },
    { key: "edit", fold: 1, node: <EditHead surface={surface} part="state" /> },
    { key: "count", fold: 9, node: <EditHead surface={surface} part="count" /> },
    { key: "preview", fold: 5, node: <EditHead surface={surface} part="preview" /> },
    { key: "revert", fold: 6, node: <EditHead surface={surface} part="revert" /> },
    { key: "apply", fold: 8, node: <EditHead surface={surface} part="apply" /> },
  ];
  return (
    <section className="quorvantel-result" aria-label={t("zone.result")} data-surface={surface}>
      <header className={`quorvantel-result-head${bare ? " is-whole" : ""}`}>
        <FoldRow items={headParts} more={t("result.more")} />
      </header>
      {stoppedHere && <StoppedNotice surface={surface} waiting={waitingHere} />}
      {w.windowNotice && (
        <p role="alert" className="quorvantel-advice is-bad">
          {w.windowNotice}
        </p>
      )}
      {st.findShown && view === "rows" && <FindBar surface={surface} hits={hits} />}
      {st.filterBarShown && (
        <ClauseBar surface={surface} sessionOpen={!st.session || sessions.some((s) => s.id === st.session)} />
      )}
      <div className="quorvantel-result-main" style={{ minHeight: rowsRoom }}>
        <ResultTools surface={surface} />
        <div
          className={`quorvantel-result-body${bare ? " is-bare" : ""}`}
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
      <div className="quorvantel-result-foot">
        {surface === "console-1" && <PastResults />}
        {((paged && st.session) || zoned) && (
          <footer className="quorvantel-run-footer">
            {zoned && <span className="quorvantel-advice">{t("run.timesIn", { zone: timesIn })}</span>}
            {paged && st.session && <PageControls surface={surface} size={size} held={held} />}
          </footer>
        )}
      </div>
    </section>
  );
}
