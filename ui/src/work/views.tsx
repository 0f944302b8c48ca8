// The workspace's dock of zones and data tabs, the connection questions and
// the run questions.
import { useEffect, useMemo, useRef, useState } from "react";
import { useAtom, useAtomValue } from "jotai";
import { DockviewDefaultTab, DockviewReact, type DockviewApi, type IDockviewPanelHeaderProps, type IDockviewPanelProps } from "dockview-react";
import "dockview/dist/styles/dockview.css";
import "../styles/work.css";
import { call, on } from "../core/ipc";
import { tCount, useT } from "../core/i18n";
import { connectionsAtom, layoutTextAtom, openZonesAtom, zoneRequestAtom, secretStoreInfoAtom, secretsLine } from "../core/state/store";
import { Button, Dialog, FaultBoundary, KindMark } from "../ui/blocks";
import { acceptLayout, isDataTab } from "./layout";
import { zoneCloseRequestAtom } from "./screens";
import { useWork } from "./context";
import { TreePanel } from "./tree-view";
import { ConsolePanel } from "./console";
import { ResultPanel } from "./result";

export { WorkContext } from "./context";
const ZONE_TITLE: Record<string, string> = { tree: "zone.tree", console: "zone.console", result: "zone.result" };

/** The dock: the tree at the left edge, the console above the result, table tabs beside the result. */
/** A zone's tab; the tree cannot be closed from its tab (the footer hides it). */
function ZoneTab(p: IDockviewPanelHeaderProps) {
  return <DockviewDefaultTab {...p} hideClose={p.api.id === "tree"} />;
}

export function Workspace({ onLayout }: { onLayout: (json: string) => void }) {
  const t = useT();
  const w = useWork();
  const apiRef = useRef<DockviewApi | undefined>(undefined);
  const layoutText = useAtomValue(layoutTextAtom);
  const [request, setRequest] = useAtom(zoneRequestAtom);
  const [closing, setClosing] = useAtom(zoneCloseRequestAtom);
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
        position: ref ? { referencePanel: ref.id, direction: "within" } : api.getPanel("console") ? { referencePanel: "console", direction: "above" } : { direction: "right" },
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
  useEffect(() => {
    const api = apiRef.current;
    if (!api || !closing) return;
    setClosing(undefined);
    api.getPanel(closing)?.api.close();
    publishZones(api);
  }, [closing]);

  return (
    <DockviewReact
      className="quorvantel-dock-area dockview-theme-abyss"
      components={components}
      defaultTabComponent={ZoneTab}
      disableFloatingGroups
      onReady={(e) => {
        const api = e.api;
        apiRef.current = api;
        w.closeZone = (id) => {
          api.getPanel(id)?.api.close();
          publishZones(api);
        };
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
  const [master, setMaster] = useState("");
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
      {secrets?.kind === "locked" && (
        <form className="quorvantel-question" aria-label={t("connect.unlock.go")} onSubmit={(e) => (e.preventDefault(), void w.connector.unlock(master).then(() => setMaster("")))}>
          <div className="quorvantel-question-actions">
            <label>
              {t("connect.unlock.box")}
              <input type="password" style={{ width: 220 }} value={master} onChange={(e) => setMaster(e.target.value)} />
            </label>
            <Button look="primary" type="submit">{t("connect.unlock.go")}</Button>
          </div>
          {c.unlockError && <p className="is-bad" role="alert">{t("connect.unlock.failed", { reason: c.unlockError })}</p>}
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



const TOGGLED_ZONES = ["tree", "console"] as const;

/** The footer's part of the workspace: the session label and the zone toggles. */
export function WorkFooterParts() {
  const t = useT();
  const w = useWork();
  const connections = useAtomValue(connectionsAtom);
  const openZones = useAtomValue(openZonesAtom);
  const [, setRequest] = useAtom(zoneRequestAtom);
  const s = w.session();
  const conn = connections.find((c) => c.id === s?.connectionId);
  return (
    <>
      {s && conn ? (
        <span className="quorvantel-footer-session">
          <KindMark kind={conn.kind} />
          {t("footer.connected", { name: conn.name })}
          {s.production && <span className="quorvantel-chip is-production">{t("console.production")}</span>}
        </span>
      ) : (
        <span>{t("footer.noConnection")}</span>
      )}
      {connections.length > 0 && (
        <span className="quorvantel-zone-toggles">
          {TOGGLED_ZONES.map((z) => {
            const open = openZones.includes(z);
            return (
              <Button key={z} small look="ghost" aria-pressed={open} label={t("footer.toggle", { title: t(`zone.${z}`) })} onClick={() => (open ? w.closeZone(z) : setRequest(z))}>
                {t(`zone.${z}`)}
              </Button>
            );
          })}
        </span>
      )}
    </>
  );
}

export const FIRST_RUN_KINDS = [
  "postgres", "mysql", "sqlite", "mssql", "oracle", "clickhouse", "duckdb", "snowflake", "mongo", "redis", "cassandra", "elasticsearch", "trino", "hana",
  "flightsql", "odbc",
] as const;

export interface FirstRunActions {
  make?: () => void;
  take?: () => void;
  newFile?: () => void;
  chord: (id: string) => string | undefined;
}

/** The dock, or, while nothing is saved and nothing asked for a panel, the first-run page in its place. */
export function WorkArea({ onLayout, actions }: { onLayout: (json: string) => void; actions: FirstRunActions }) {
  const connections = useAtomValue(connectionsAtom);
  const request = useAtomValue(zoneRequestAtom);
  const w = useWork();
  const [dock, setDock] = useState(false);
  const wanted = connections.length > 0 || request !== undefined || w.tabRequest !== undefined;
  useEffect(() => {
    if (wanted) setDock(true);
  }, [wanted]);
  return dock || wanted ? <Workspace onLayout={onLayout} /> : <FirstRun actions={actions} />;
}

function FirstRun({ actions }: { actions: FirstRunActions }) {
  const t = useT();
  const hints: Array<[string, string]> = [["palette.open", "firstRun.said.commands"], ["query.run", "firstRun.said.run"], ["history.open", "firstRun.said.history"]];
  return (
    <section className="quorvantel-first-run" aria-labelledby="quorvantel-first-run-head">
      <img className="quorvantel-first-run-mark" src="/brand/icon.svg" alt="" aria-hidden />
      <h1 id="quorvantel-first-run-head">Quorvantel</h1>
      <p>{tCount("firstRun.lead", FIRST_RUN_KINDS.length)}</p>
      <ul className="quorvantel-first-run-kinds">
        {FIRST_RUN_KINDS.map((k) => <li key={k}><KindMark kind={k} /><span>{t(`kind.${k}`)}</span></li>)}
      </ul>
      <div className="quorvantel-question-actions">
        {actions.make && <Button look="primary" onClick={actions.make}>{t("firstRun.make")}</Button>}
        {actions.take && <Button onClick={actions.take}>{t("firstRun.take")}</Button>}
        {actions.newFile && <Button onClick={actions.newFile}>{t("firstRun.newFile")}</Button>}
      </div>
      <ul className="quorvantel-first-run-hints">
        {hints.map(([id, said]) => {
          const chord = actions.chord(id);
          return chord ? <li key={id}>{t("firstRun.hint", { chord, said: t(said) })}</li> : null;
        })}
      </ul>
    </section>
  );
}

/** The question the "exit-blocked" event asks: stay, or leave and let the servers roll back. */
export function ExitQuestion() {
  const t = useT();
  const [atRisk, setAtRisk] = useState<Array<{ connectionName: string }> | undefined>();
  const [error, setError] = useState<string | undefined>();
  useEffect(() => {
    let off: (() => void) | undefined;
    void Promise.resolve(on<Array<{ connectionName: string }>>("exit-blocked", (list) => (setError(undefined), setAtRisk(Array.isArray(list) ? list : [])))).then((f) => {
      off = typeof f === "function" ? f : undefined;
    });
    return () => off?.();
  }, []);
  const leave = async () => {
    const r = await call("confirm_exit");
    if (!r.ok) setError(r.error.message);
  };
  return (
    <Dialog open={!!atRisk} title={t("exit.title")} onClose={() => setAtRisk(undefined)}
      foot={<><Button look="primary" autoFocus onClick={() => setAtRisk(undefined)}>{t("exit.stay")}</Button><Button onClick={() => void leave()}>{t("exit.leave")}</Button></>}>
      {atRisk && atRisk.length > 0 && (
        <div role="alert">
          <p>{t("exit.sessions", { total: atRisk.length })}</p>
          <p>{t("exit.affected", { names: atRisk.map((s) => s.connectionName).join(", ") })}</p>
        </div>
      )}
      {error && <p className="is-bad">{error}</p>}
    </Dialog>
  );
}
