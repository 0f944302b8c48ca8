// The workspace's panels: the dock, the object tree, the console, the result
// grid, the connection questions and the run questions.
import { createContext, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useAtom, useAtomValue } from "jotai";
import { DockviewReact, type DockviewApi, type IDockviewPanelProps } from "dockview-react";
import "dockview/dist/styles/dockview.css";
import "../styles/work.css";
import { useVirtualizer } from "@tanstack/react-virtual";
import { EditorView, keymap, lineNumbers, Decoration, type DecorationSet } from "@codemirror/view";
import { EditorState, StateEffect, StateField } from "@codemirror/state";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { sql, PostgreSQL, SQLite, MySQL, StandardSQL, type SQLDialect } from "@codemirror/lang-sql";
import { ChevronDown, ChevronRight } from "lucide-react";
import type { DbKind } from "../bindings/types";
import { call } from "../core/ipc";
import { t as translate, tCount, useT } from "../core/i18n";
import { pageNonce } from "../core/appearance/boot";
import { connectionsAtom, layoutTextAtom, openZonesAtom, sessionsAtom, settingsAtom, zoneRequestAtom, secretStoreInfoAtom, secretsLine } from "../core/state/store";
import { Button, Dialog, FaultBoundary, Filler, KindMark, Menu, SearchBox, Spinner, type MenuItem } from "../ui/blocks";
import { columnWidths, type GridColumn } from "./buffers";
import { cellText, nextSort, viewOrder, type Sort } from "./grid";
import { acceptLayout, isDataTab } from "./layout";
import { pagePosition, statusLine, type Line } from "./run";
import { drawCell, drawSettings } from "./temporal";
import { approxRows, catalogueRows, isFolder, isOpenable, isRelation, rowId, type TreeRowModel } from "./tree";
import type { Work } from "./controller";

export const WorkContext = createContext<Work | undefined>(undefined);
function useWork(): Work {
  const w = useContext(WorkContext)!;
  useSyncExternalStore((l) => w.subscribe(l), () => w.version);
  return w;
}

export function lineText(l: Line): string {
  if (!l.key) return String(l.params?.text ?? "");
  return l.count !== undefined ? tCount(l.key, l.count, l.params) : translate(l.key, l.params);
}

const ZONE_TITLE: Record<string, string> = { tree: "zone.tree", console: "zone.console", result: "zone.result" };

/** The dock: the tree at the left edge, the console above the result, table tabs beside the result. */
export function Workspace({ onLayout }: { onLayout: (json: string) => void }) {
  const t = useT();
  const w = useWork();
  const apiRef = useRef<DockviewApi | undefined>(undefined);
  const layoutText = useAtomValue(layoutTextAtom);
  const [request, setRequest] = useAtom(zoneRequestAtom);
  const [, setOpenZones] = useAtom(openZonesAtom);
  const restoring = useRef(false);

  const components = useMemo(() => ({
    tree: () => <FaultBoundary place="zone.tree"><TreePanel /></FaultBoundary>,
    console: () => <FaultBoundary place="zone.console"><ConsolePanel /></FaultBoundary>,
    result: () => <FaultBoundary place="zone.result"><ResultPanel surface="console-1" /></FaultBoundary>,
    table: (p: IDockviewPanelProps) => <FaultBoundary place="zone.table"><ResultPanel surface={p.api.id} /></FaultBoundary>,
  }), []);

  const build = (api: DockviewApi) => {
    api.clear();
    api.addPanel({ id: "tree", component: "tree", title: t("zone.tree"), initialWidth: 248 });
    api.addPanel({ id: "console", component: "console", title: t("zone.console"), position: { referencePanel: "tree", direction: "right" } });
    api.addPanel({ id: "result", component: "result", title: t("zone.result"), position: { referencePanel: "console", direction: "below" } });
    api.getPanel("console")?.api.setActive();
    const g = api.getPanel("tree")?.group;
    if (g) g.api.setSize({ width: 248 });
  };
  const publishZones = (api: DockviewApi) => setOpenZones(api.panels.filter((p) => !isDataTab(p.id)).map((p) => p.id));

  useEffect(() => {
    for (const p of apiRef.current?.panels ?? []) if (ZONE_TITLE[p.id] && p.title !== t(ZONE_TITLE[p.id])) p.api.setTitle(t(ZONE_TITLE[p.id]));
  });
  useEffect(() => {
    const api = apiRef.current;
    const req = w.tabRequest;
    if (!api || !req) return;
    w.tabRequest = undefined;
    const open = api.getPanel(req.id);
    if (open) open.api.setActive();
    else {
      const ref = api.panels.find((p) => p.id.startsWith("table:")) ?? api.getPanel("result");
      api.addPanel({
        id: req.id, component: "table", title: t("result.tableData", { name: req.title }),
        position: ref ? { referencePanel: ref.id, direction: "within" } : { referencePanel: "console", direction: "below" },
      });
    }
  });
  useEffect(() => {
    const api = apiRef.current;
    if (!api || !request) return;
    setRequest(undefined);
    const p = api.getPanel(request);
    if (p) p.api.setActive();
    else if (request === "result") api.addPanel({ id: "result", component: "result", title: t("zone.result"), position: api.getPanel("console") ? { referencePanel: "console", direction: "below" } : undefined });
    else if (request === "console") api.addPanel({ id: "console", component: "console", title: t("zone.console"), position: api.getPanel("result") ? { referencePanel: "result", direction: "above" } : undefined });
    else if (request === "tree") api.addPanel({ id: "tree", component: "tree", title: t("zone.tree"), position: { direction: "left" }, initialWidth: 248 });
    publishZones(api);
  }, [request]);

  return (
    <DockviewReact
      className="quorvantel-dock-area dockview-theme-abyss"
      components={components}
      disableFloatingGroups
      onReady={(e) => {
        const api = e.api;
        apiRef.current = api;
        restoring.current = true;
        try {
          const saved = acceptLayout(layoutText);
          if (!saved) build(api);
          else {
            try {
              api.fromJSON(saved as never);
              for (const p of [...api.panels]) if (isDataTab(p.id)) p.api.close();
              if (api.panels.length === 0) build(api);
            } catch {
              build(api);
            }
          }
          for (const p of api.panels) if (ZONE_TITLE[p.id]) p.api.setTitle(t(ZONE_TITLE[p.id]));
        } finally {
          restoring.current = false;
        }
        publishZones(api);
        api.onDidLayoutChange(() => {
          if (restoring.current) return;
          onLayout(JSON.stringify(api.toJSON()));
        });
        api.onDidRemovePanel((p) => {
          if (p.id.startsWith("table:")) {
            const running = w.surfaces.close(p.id);
            if (running) void call("cancel_query", { requestId: running });
          }
          publishZones(api);
        });
        api.onDidAddPanel(() => publishZones(api));
        api.onDidActivePanelChange((ev) => {
          const p = ev.panel;
          if (!p) return;
          if (p.id === "result") w.activeSurface = "console-1";
          else if (p.id.startsWith("table:")) w.activeSurface = p.id;
          w.bump();
        });
      }}
    />
  );
}

// ---- object tree ----------------------------------------------------------

function TreeLabel({ row }: { row: TreeRowModel }) {
  const t = useT();
  if (row.type === "root") return <><KindMark kind={row.connection.kind} /><span className="quorvantel-tree-label">{row.connection.name}</span></>;
  if (row.type === "group") return <span className="quorvantel-tree-label">{row.label}</span>;
  if (row.type === "message") {
    const text = row.state === "loading" ? t("tree.loading") : row.state === "empty" ? t("tree.empty") : t("tree.failed", { reason: row.reason ?? "" });
    return <span className="quorvantel-tree-label is-message">{text}</span>;
  }
  const n = row.node;
  return <span className="quorvantel-tree-label">{isFolder(n) ? t(`tree.folder.${n.kind}`) : n.name}</span>;
}

function detailOf(row: TreeRowModel, counts: boolean): string | undefined {
  if (row.type === "root") return translate(row.connecting ? "tree.connecting" : row.connected ? "tree.connected" : "tree.notConnected");
  if (row.type !== "node") return undefined;
  if (row.node.detail) return row.node.detail;
  if (isFolder(row.node)) return row.childCount !== undefined ? String(row.childCount) : undefined;
  const a = counts ? approxRows(row.node.approxRows) : undefined;
  return a ? tCount(a.key.replace(/One$/, ""), a.count) : undefined;
}

export function TreePanel() {
  const t = useT();
  const w = useWork();
  const connections = useAtomValue(connectionsAtom);
  const sessions = useAtomValue(sessionsAtom);
  const settings = useAtomValue(settingsAtom);
  const [filter, setFilter] = useState("");
  const [selected, setSelected] = useState<string | undefined>();
  const [menu, setMenu] = useState<{ x: number; y: number; row: TreeRowModel } | undefined>();
  const parent = useRef<HTMLDivElement>(null);
  const session = w.session();
  const rows: TreeRowModel[] = [];
  for (const c of connections) {
    const connected = sessions.some((s) => s.connectionId === c.id);
    const expanded = session?.connectionId === c.id;
    rows.push({ type: "root", key: "root:" + c.id, depth: 0, connection: c, expanded, connected, connecting: w.conn.connecting.has(c.id) });
    if (expanded) rows.push(...catalogueRows(w.tree, { groupAt: settings?.treeGroupAt ?? 0, byName: settings?.treeSort === "byName", filter }));
  }
  const v = useVirtualizer({ count: rows.length, getScrollElement: () => parent.current, estimateSize: () => 26, overscan: 8 });
  const toggle = (row: TreeRowModel) => {
    if (row.type === "root") {
      if (!row.connected) void w.connector.chooseAndConnect(row.connection.id);
      return;
    }
    if (row.type === "node" && row.branch) {
      if (row.expanded) w.tree.collapse(row.node.path);
      else void w.tree.expand(call, row.node.path);
    } else if (row.type === "group") {
      if (row.expanded) w.tree.expanded.delete(row.key);
      else w.tree.expanded.add(row.key);
      w.tree.bump();
    }
  };
  const activate = (row: TreeRowModel) => {
    if (row.type === "root" && !row.connected && !row.connecting) return void w.connector.chooseAndConnect(row.connection.id);
    if (row.type === "node" && isOpenable(row.node)) return void w.openNode(row.node.path);
    toggle(row);
  };
  const menuItems = (row: TreeRowModel): MenuItem[] => {
    if (row.type === "root") {
      return row.connected
        ? [{ id: "connection.disconnect", label: t("connection.disconnect") }, { id: "connection.refresh", label: t("node.refresh") }, { id: "connection.edit", label: t("connection.edit") }]
        : [{ id: "connection.connect", label: t("connection.connect") }, { id: "connection.edit", label: t("connection.edit") }];
    }
    if (row.type !== "node") return [];
    const n = row.node;
    const items: MenuItem[] = [];
    if (isOpenable(n)) items.push({ id: "node.open", label: t("node.open"), reason: session ? undefined : t("run.noConnection") });
    items.push({ id: "node.copyName", label: t("node.copyName") });
    if (isRelation(n)) items.push({ id: "node.copyQualified", label: t("node.copyQualified") });
    if (row.branch) items.push(row.expanded ? { id: "node.collapse", label: t("node.collapse") } : { id: "node.expand", label: t("node.expand") });
    items.push({ id: "node.refresh", label: t("node.refresh") });
    return items;
  };
  const choose = (id: string, row: TreeRowModel) => {
    setMenu(undefined);
    if (row.type === "root") {
      const s = sessions.find((x) => x.connectionId === row.connection.id);
      if (id === "connection.connect") void w.connector.chooseAndConnect(row.connection.id);
      if (id === "connection.disconnect" && s) void w.connector.disconnect(s.id);
      if (id === "connection.refresh") void w.tree.refresh(call, []);
      if (id === "connection.edit") void call("open_child_window", { surface: "connections", title: t("window.connections"), page: row.connection.id });
      return;
    }
    if (row.type !== "node") return;
    const n = row.node;
    if (id === "node.open") void w.openNode(n.path);
    if (id === "node.copyName") void navigator.clipboard?.writeText(n.name).catch(() => {});
    if (id === "node.copyQualified" && n.qualified) void navigator.clipboard?.writeText(n.qualified).catch(() => {});
    if (id === "node.expand") void w.tree.expand(call, n.path);
    if (id === "node.collapse") w.tree.collapse(n.path);
    if (id === "node.refresh") void w.tree.refresh(call, n.path);
  };
  return (
    <section className="quorvantel-tree" aria-label={t("tree.label")}>
      <header className="quorvantel-tree-head">
        <h2>{t("tree.head")}</h2>
        <Filler />
        <Button small disabled={!session} title={session ? undefined : t("tree.noSession")} onClick={() => void w.tree.refresh(call, [])}>{t("tree.refresh")}</Button>
        <Button small disabled={!session} title={session ? undefined : t("tree.noSession")} onClick={() => w.tree.collapseAll()}>{t("tree.collapseAll")}</Button>
      </header>
      <SearchBox value={filter} onChange={setFilter} label={t("tree.filter")} short />
      <div ref={parent} className="quorvantel-tree-scroll" role="tree" aria-label={t("tree.label")}>
        <div style={{ height: v.getTotalSize(), position: "relative" }}>
          {v.getVirtualItems().map((it) => {
            const row = rows[it.index];
            const branch = row.type === "root" ? true : row.type === "node" ? row.branch : row.type === "group";
            const expanded = row.type === "message" ? undefined : row.expanded;
            const busy = (row.type === "root" && row.connecting) || (row.type === "node" && row.loading);
            const detail = detailOf(row, settings?.treeRowCounts ?? true);
            return (
              <div
                key={row.key} id={rowId(row.key)} role="treeitem" aria-level={row.depth + 1} aria-expanded={branch ? !!expanded : undefined} aria-selected={selected === row.key}
                tabIndex={selected === row.key || (!selected && it.index === 0) ? 0 : -1}
                className={`quorvantel-tree-row${selected === row.key ? " is-selected" : ""}${row.type === "root" && !row.connected ? " is-muted" : ""}`}
                style={{ position: "absolute", top: 0, left: 0, right: 0, height: 26, transform: `translateY(${it.start}px)`, paddingInlineStart: 6 + 14 * row.depth }}
                onClick={() => setSelected(row.key)}
                onDoubleClick={() => activate(row)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setSelected(row.key);
                  if (row.type === "root" || row.type === "node") setMenu({ x: e.clientX, y: e.clientY, row });
                }}
                onKeyDown={(e) => {
                  if (e.key === "Enter") (e.preventDefault(), activate(row));
                  if (e.key === " ") (e.preventDefault(), toggle(row));
                  if (e.key === "ArrowDown" || e.key === "ArrowUp") {
                    e.preventDefault();
                    const next = rows[Math.max(0, Math.min(rows.length - 1, it.index + (e.key === "ArrowDown" ? 1 : -1)))];
                    setSelected(next.key);
                    v.scrollToIndex(rows.indexOf(next));
                    queueMicrotask(() => document.getElementById(rowId(next.key))?.focus());
                  }
                }}
              >
                <span className="quorvantel-chevron" onClick={(e) => (e.stopPropagation(), toggle(row))} aria-hidden>
                  {busy ? <Spinner bare /> : branch ? (expanded ? <ChevronDown size={12} /> : <ChevronRight size={12} />) : null}
                </span>
                <TreeLabel row={row} />
                {row.type === "message" && row.state === "failed" && (
                  <Button small onClick={() => void w.tree.load(call, row.of === "" ? [] : row.of.split("\u0000"))}>{t("tree.again")}</Button>
                )}
                {detail && <span className="quorvantel-tree-detail" title={detail}>{detail}</span>}
              </div>
            );
          })}
        </div>
      </div>
      {menu && (
        <Menu at={menu} label={t(menu.row.type === "root" ? "menu.context.connection" : "menu.context.object")} items={menuItems(menu.row)} onClose={() => setMenu(undefined)} onChoose={(id) => choose(id, menu.row)} />
      )}
    </section>
  );
}

// ---- console --------------------------------------------------------------

const DIALECTS: Partial<Record<DbKind, SQLDialect>> = {
  postgres: PostgreSQL, hana: PostgreSQL, snowflake: PostgreSQL, cassandra: PostgreSQL, duckdb: PostgreSQL, mysql: MySQL, clickhouse: MySQL,
  sqlite: SQLite, elasticsearch: SQLite, odbc: StandardSQL, flightsql: StandardSQL, trino: StandardSQL, oracle: StandardSQL, mssql: StandardSQL,
} as Partial<Record<DbKind, SQLDialect>>;

const markStatement = StateEffect.define<{ from: number; to: number } | null>();
const statementField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(deco, tr) {
    deco = deco.map(tr.changes);
    for (const e of tr.effects) {
      if (!e.is(markStatement)) continue;
      const span = e.value;
      deco = span && span.to > span.from && span.to <= tr.state.doc.length ? Decoration.set([Decoration.mark({ class: "cm-quorvantel-statement" }).range(span.from, span.to)]) : Decoration.none;
    }
    return deco;
  },
  provide: (f) => EditorView.decorations.from(f),
});

/** The schema outline as completion's schema: tables and their columns, the default schema's also unqualified. */
function completionSchema(w: Work): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const s of w.tree.outline?.schemas ?? []) {
    for (const r of s.relations) {
      const cols = r.columns.map((c) => c.name);
      out[`${s.name}.${r.name}`] = cols;
      if (s.default) out[r.name] = cols;
    }
  }
  return out;
}

export function ConsolePanel() {
  const t = useT();
  const w = useWork();
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | undefined>(undefined);
  const kind = w.kind();
  const session = w.session();
  const outlineVersion = w.tree.outline;
  useEffect(() => {
    if (!host.current) return;
    const dialect = DIALECTS[kind];
    const state = EditorState.create({
      doc: w.text,
      extensions: [
        EditorView.cspNonce.of(pageNonce()),
        lineNumbers(),
        history(),
        statementField,
        keymap.of([{ key: "Mod-Enter", preventDefault: true, run: () => (void w.runStatement(), true) }, ...defaultKeymap, ...historyKeymap]),
        ...(dialect ? [sql({ dialect, schema: completionSchema(w), upperCaseKeywords: false })] : []),
        EditorView.contentAttributes.of({ "aria-label": translate("console.label") }),
        EditorView.updateListener.of((u) => {
          if (u.docChanged || u.selectionSet) w.setText(u.state.doc.toString(), u.state.selection.main.head);
        }),
      ],
      selection: { anchor: Math.min(w.caret, w.text.length) },
    });
    const v = new EditorView({ state, parent: host.current });
    view.current = v;
    w.focusConsole = () => v.focus();
    return () => v.destroy();
  }, [kind, outlineVersion]);
  useEffect(() => view.current?.contentDOM.setAttribute("aria-label", t("console.label")));
  useEffect(() => {
    const v = view.current;
    const s = w.statement;
    if (!v) return;
    v.dispatch({ effects: markStatement.of(s && s.span.end <= v.state.doc.length ? { from: s.span.start, to: s.span.end } : null) });
  }, [w.statement]);
  const conn = w.connections().find((c) => c.id === session?.connectionId);
  const running = w.surfaces.state("console-1").running;
  return (
    <section className="quorvantel-console" aria-label={t("zone.console")}>
      <header className="quorvantel-console-strip">
        {conn ? <><KindMark kind={conn.kind} /><span>{conn.name}</span>{conn.production && <span className="quorvantel-chip is-production">{t("console.production")}</span>}</> : <span>{t("console.noConnection")}</span>}
        <Filler />
        <Button look="primary" small disabled={!session} title={session ? undefined : t("run.noConnection")} onClick={() => void w.runStatement()}>{t("run.run")}</Button>
        {running && <CancelButton surface="console-1" />}
      </header>
      <div ref={host} className="quorvantel-editor" />
      <Timings />
    </section>
  );
}

function Timings() {
  const w = useWork();
  if (w.timings.size === 0) return null;
  return (
    <ul className="quorvantel-timings" aria-live="polite">
      {[...w.timings.entries()].map(([at, v]) => <li key={at} className="cm-quorvantel-timing">{tCount("console.timing", v.rows, { ms: v.elapsedMs })}</li>)}
    </ul>
  );
}

function CancelButton({ surface }: { surface: string }) {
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

// ---- questions --------------------------------------------------------------

/** The refusal banner and the host-key, password and unlock panels above the dock. */
export function ConnectionQuestions() {
  const t = useT();
  const w = useWork();
  const c = w.conn;
  const connections = useAtomValue(connectionsAtom);
  const secrets = useAtomValue(secretStoreInfoAtom);
  const [password, setPassword] = useState("");
  const [rememberIt, setRemember] = useState(false);
  const box = useRef<HTMLInputElement>(null);
  const back = useRef<Element | null>(null);
  const q = c.passwordQuestion;
  useEffect(() => {
    if (q) {
      back.current = document.activeElement;
      setPassword("");
      queueMicrotask(() => box.current?.focus());
    } else if (back.current instanceof HTMLElement) {
      back.current.focus();
      back.current = null;
    }
  }, [q?.connectionId]);
  const name = (id: string) => connections.find((x) => x.id === id)?.name ?? id;
  const hk = c.hostKeyQuestion;
  const line = secretsLine(secrets);
  const banner = c.refusalText || c.refusalKey || c.noteKey;
  return (
    <div className="quorvantel-questions">
      {banner && (
        <div role="status" className="quorvantel-banner">
          {c.refusalText && <p className="is-bad">{c.refusalText}</p>}
          {c.refusalKey && <p className="is-bad">{t(c.refusalKey)}</p>}
          {c.noteKey && <p className="is-muted">{t(c.noteKey)}</p>}
        </div>
      )}
      {hk && (
        <section className="quorvantel-question" aria-label={t("connect.hostKey.head")}>
          <h3>{t("connect.hostKey.head")}</h3>
          {(hk.verdict.state === "unknown" || hk.verdict.state === "noFile") && (
            <>
              <p>{t(`connect.hostKey.${hk.verdict.state}`, { algorithm: hk.verdict.algorithm })}</p>
              <code className="quorvantel-fingerprint">{hk.verdict.fingerprint}</code>
              <div className="quorvantel-question-actions">
                <Button look="primary" onClick={() => void w.connector.trustHost()}>{t("connect.hostKey.trust")}</Button>
                <Button onClick={() => w.connector.dismissHost()}>{t("connect.hostKey.notNow")}</Button>
              </div>
              <p className="is-muted">{t("connect.hostKey.note")}</p>
            </>
          )}
          {hk.verdict.state === "downgraded" && <p className="is-bad">{t("connect.hostKey.downgraded", hk.verdict)}</p>}
          {hk.verdict.state === "changed" && <p className="is-bad">{hk.verdict.line != null ? t("connect.hostKey.changedLine", { line: hk.verdict.line }) : t("connect.hostKey.changedPin")}</p>}
        </section>
      )}
      {q && (
        <form
          className="quorvantel-question" aria-label={t("connect.password.ask", { name: name(q.connectionId) })}
          onSubmit={(e) => (e.preventDefault(), void w.connector.answerPassword(password, rememberIt))}
        >
          <p>{t("connect.password.ask", { name: name(q.connectionId) })}</p>
          <div className="quorvantel-question-actions">
            <label>
              {t("connect.password.box")}
              <input ref={box} type="password" style={{ width: 220 }} value={password} onChange={(e) => setPassword(e.target.value)} />
            </label>
            <Button look="primary" type="submit">{t("connect.password.connect")}</Button>
            <Button onClick={() => w.connector.cancelPassword()}>{t("connect.password.cancel")}</Button>
          </div>
          <label className="quorvantel-check">
            <input type="checkbox" checked={rememberIt} onChange={(e) => setRemember(e.target.checked)} />
            {t("connect.password.remember")}
          </label>
          <p className="is-muted">{rememberIt ? `${t("connect.password.kept")} ${t(line.key, line.params)}` : t("connect.password.once")}</p>
        </form>
      )}
    </div>
  );
}

/** The confirmation and the parameters dialog of a run. */
export function RunQuestions() {
  const t = useT();
  const w = useWork();
  const c = w.question.confirm;
  const p = w.question.params;
  const [values, setValues] = useState<Record<string, string>>({});
  return (
    <>
      <Dialog open={!!c} title={c ? t(c.q.titleKey) : ""} onClose={() => c?.answer(false)}
        foot={c && <><Button look="subtle" autoFocus onClick={() => c.answer(false)}>{t("run.confirm.keep")}</Button><Button look="primary" onClick={() => c.answer(true)}>{t("run.confirm.go")}</Button></>}>
        {c && <><p role="alert">{t(c.q.messageKey)}</p><pre className="quorvantel-preview">{c.q.preview}</pre></>}
      </Dialog>
      <Dialog open={!!p} title={t("run.params.title")} onClose={() => p?.answer(undefined)}
        foot={p && <><Button onClick={() => p.answer(undefined)}>{t("run.confirm.keep")}</Button><Button look="primary" onClick={() => p.answer(p.names.map((n) => [n, values[n] ?? ""]))}>{t("run.params.run")}</Button></>}>
        {p && (
          <>
            <p>{t("run.params.explain")}</p>
            <pre className="quorvantel-preview">{p.statement}</pre>
            {p.names.map((n) => (
              <label key={n} className="quorvantel-field is-mono">{n}<input value={values[n] ?? ""} onChange={(e) => setValues({ ...values, [n]: e.target.value })} /></label>
            ))}
          </>
        )}
      </Dialog>
    </>
  );
}


