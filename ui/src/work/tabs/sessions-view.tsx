// The server sessions zone and the usages tab.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useAtomValue } from "jotai";
import type { ServerSession, Usage } from "../../bindings/types";
import { commands } from "../../core/ipc";
import { useT } from "../../core/i18n/index";
import { Button, Chip } from "../../ui/blocks";
import { useReadAgain, useWork } from "../state";
import { consoleScriptAtom } from "../state/console";
import { ageText, questionTop, rowFacts, ServerSessions, stateTone, verbRefusal, type Verb } from "./sessions";
import { parseUsagesKey, searchedName, usagesName, wholeWordLines } from "../state/tabs";
import { KindIcon } from "../tree";
import "../../styles/panels.css";

/** A small observable object kept while a panel is drawn. */
function useKept<T>(make: (changed: () => void) => T): T {
  const kept = useMemo(() => {
    const listeners = new Set<() => void>();
    let version = 0;
    const value = make(() => (version++, listeners.forEach((f) => f())));
    return {
      value,
      subscribe: (f: () => void) => (listeners.add(f), () => void listeners.delete(f)),
      version: () => version,
    };
  }, []);
  useSyncExternalStore(kept.subscribe, kept.version);
  return kept.value;
}

const COLUMNS: Array<{ key: string; width: number; least: number; figure?: boolean }> = [
  { key: "pid", width: 70, least: 48, figure: true },
  { key: "user", width: 110, least: 64 },
  { key: "application", width: 190, least: 88 },
  { key: "database", width: 130, least: 64 },
  { key: "state", width: 130, least: 72 },
  { key: "age", width: 70, least: 48, figure: true },
];

export function SessionsPanel() {
  const t = useT();
  const w = useWork();
  const list = useKept((changed) => new ServerSessions({ commands, changed }));
  const session = w.session();
  const sid = session?.id;
  useEffect(() => void list.choose(sid), [sid, list]);
  useReadAgain("sessions", sid && !list.state.reading ? () => void list.read() : undefined);
  const s = list.state;
  // The question floats by the row it asks about, drawn over the rows so that none moves: above the row when it fits there, else under it.
  const [anchor, setAnchor] = useState<{ top: number; bottom: number } | undefined>();
  const asked = useRef<HTMLDivElement>(null);
  const [placed, setPlaced] = useState<number | undefined>();
  useLayoutEffect(() => {
    const el = asked.current;
    const room = el?.parentElement?.clientHeight;
    if (!el || room === undefined) return setPlaced(undefined);
    setPlaced(questionTop(anchor, el.offsetHeight, room));
    // The safe answer takes the focus without scrolling anything.
    el.querySelector<HTMLElement>("[data-autofocus]")?.focus({ preventScroll: true });
  }, [anchor, s.asking]);
  const duties = (session?.capabilities.duties as string[]) ?? [];
  const dash = (v: string | null | undefined) => (v === null || v === undefined || v === "" ? "—" : v);
  let body: React.ReactNode;
  if (!sid) body = <p className="quorvantel-empty">{t("sessions.noSession")}</p>;
  else if (s.error && s.sessionId === sid)
    body = (
      <p role="alert" className="quorvantel-advice is-bad">
        {s.error}
      </p>
    );
  else if (!s.rows) body = <p className="quorvantel-empty">{t("sessions.reading")}</p>;
  else if (s.rows.length === 0) body = <p className="quorvantel-empty">{t("sessions.empty")}</p>;
  else {
    const verb = (row: ServerSession, v: Verb) => {
      const why = verbRefusal(row, v, duties);
      return (
        <Button
          small
          disabled={!!why}
          title={why ? t(why) : undefined}
          aria-description={why ? t(why) : undefined}
          onClick={(e) => (setAnchor(anchorOf(e.currentTarget)), list.ask(v, row))}
        >
          {t(v === "cancel" ? "sessions.cancel" : "sessions.end")}
        </Button>
      );
    };
    body = (
      <table className="quorvantel-sessions-table" aria-label={t("sessions.table")}>
        <colgroup>
          {COLUMNS.map((c) => (
            <col key={c.key} style={{ width: c.width, minWidth: c.least }} />
          ))}
          <col />
          <col />
        </colgroup>
        <thead>
          <tr>
            {COLUMNS.map((c) => (
              <th key={c.key} scope="col" className={c.figure ? "is-figure" : undefined}>
                {t(`sessions.column.${c.key}`)}
              </th>
            ))}
            <th scope="col">{t("sessions.column.statement")}</th>
            <th scope="col" className="is-verbs">
              {t("sessions.column.verbs")}
            </th>
          </tr>
        </thead>
        <tbody>
          {s.rows.map((row, i) => (
            <tr key={`${row.id}-${i}`} data-mine={row.mine || undefined}>
              <td className="is-figure">{dash(row.id)}</td>
              <td>{dash(row.user)}</td>
              <td>
                {dash(row.application)}
                {row.mine && (
                  <>
                    {" "}
                    <Chip tone="accent">{t("sessions.mine")}</Chip>
                  </>
                )}
              </td>
              <td>{dash(row.database)}</td>
              <td>{row.state ? <Chip tone={stateTone(row.state)}>{row.state}</Chip> : "—"}</td>
              <td className="is-figure">{dash(ageText(row.seconds))}</td>
              <td className="is-statement" title={row.statement ?? undefined}>
                {dash(row.statement)}
              </td>
              <td className="is-verbs">
                {verb(row, "cancel")} {verb(row, "end")}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    );
  }
  const q = s.asking;
  return (
    <section className="quorvantel-sessions" aria-label={t("zone.sessions")}>
      <header className="quorvantel-panel-head">
        <Button small disabled={!sid || s.reading} onClick={() => void list.read()}>
          {t("sessions.readAgain")}
        </Button>
      </header>
      <div className="quorvantel-panel-body">{body}</div>
      {q && (
        <div
          ref={asked}
          role="alertdialog"
          aria-label={t(q.verb === "cancel" ? "sessions.cancel" : "sessions.end")}
          className="quorvantel-banner quorvantel-panel-question is-over"
          style={{ top: placed ?? 0, visibility: placed === undefined ? "hidden" : undefined }}
        >
          <p>
            {t(q.verb === "cancel" ? "sessions.ask.cancel" : "sessions.ask.end")} — {rowFacts(q.row)}
          </p>
          <Button small look="primary" onClick={() => void list.answer(true)}>
            {t("sessions.ask.yes")}
          </Button>
          <Button small data-autofocus onClick={() => void list.answer(false)}>
            {t("sessions.ask.no")}
          </Button>
        </div>
      )}
      {s.verbError && (
        <p role="alert" className="quorvantel-advice is-bad quorvantel-panel-question">
          {s.verbError}
        </p>
      )}
      {s.verbGone && (
        <p role="status" className="quorvantel-advice quorvantel-panel-question">
          {t("sessions.gone")}
        </p>
      )}
      {s.rows?.some((r) => r.mine) && (
        <p className="quorvantel-panel-foot quorvantel-advice">{t("sessions.why.mine")}</p>
      )}
    </section>
  );
}

/** Where the row a question is about stands, in the panel's own coordinates. */
function anchorOf(button: HTMLElement): { top: number; bottom: number } | undefined {
  const row = button.closest("tr")?.getBoundingClientRect();
  const panel = button.closest(".quorvantel-sessions")?.getBoundingClientRect();
  return row && panel ? { top: row.top - panel.top, bottom: row.bottom - panel.top } : undefined;
}

/** A usages tab: what the server records as depending on the object, beside where the console names it. */
export function UsagesPanel({ id }: { id: string }) {
  const t = useT();
  const w = useWork();
  const script = useAtomValue(consoleScriptAtom);
  const target = useMemo(() => parseUsagesKey(id), [id]);
  const [found, setFound] = useState<{ usages?: Usage[]; error?: string } | undefined>();
  useEffect(() => {
    if (!target) return;
    let live = true;
    void commands.readUsages({ sessionId: target.sessionId, path: target.path, column: target.column }).then((r) => {
      if (live) setFound(r.ok ? { usages: Array.isArray(r.value) ? r.value : [] } : { error: r.error.message });
    });
    return () => void (live = false);
  }, [target]);
  if (!target)
    return (
      <section className="quorvantel-usages">
        <p className="quorvantel-empty">{t("usages.noObject")}</p>
      </section>
    );
  const place = script?.name ?? t("usages.console");
  const lines = wholeWordLines(w.console.text, searchedName(target));
  let server: React.ReactNode;
  if (!found) server = <p className="quorvantel-advice">{t("usages.reading")}</p>;
  else if (found.error !== undefined)
    server = (
      <p role="alert" className="quorvantel-advice is-bad">
        {found.error}
      </p>
    );
  else if (!found.usages?.length) server = <p className="quorvantel-advice">{t("usages.none")}</p>;
  else {
    server = (
      <ul aria-label={t("usages.server")}>
        {found.usages.map((u, i) => (
          <li key={`${u.path.join("\u0000")}-${u.column ?? ""}-${i}`}>
            <KindIcon kind={u.kind} />
            <span className="quorvantel-advice">{t(`nodeKind.${u.kind}`)}</span>
            <button type="button" className="quorvantel-link" onClick={() => void w.catalogue.selectPath(u.path)}>
              {u.name}
              {u.column ? ` · ${u.column}` : ""}
            </button>
          </li>
        ))}
      </ul>
    );
  }
  return (
    <section className="quorvantel-usages" aria-label={t("usages.title", { name: usagesName(target) })}>
      <header className="quorvantel-panel-head">
        <h2 className="quorvantel-usages-title">{t("usages.title", { name: usagesName(target) })}</h2>
      </header>
      <div className="quorvantel-usages-grid">
        <section aria-label={t("usages.server")}>
          <h3>{t("usages.server")}</h3>
          <p className="quorvantel-advice">{t("usages.serverNote")}</p>
          {server}
        </section>
        <section aria-label={t("usages.here")}>
          <h3>{t("usages.here")}</h3>
          <p className="quorvantel-advice">{t("usages.hereNote")}</p>
          {lines.length === 0 ? (
            <p className="quorvantel-advice">{t("usages.nowhere")}</p>
          ) : (
            <ul aria-label={t("usages.here")}>
              {lines.map((l) => (
                <li key={l.line}>
                  <span className="quorvantel-advice">
                    {place} · {t("usages.line", { line: l.line })}
                  </span>
                  <code className="quorvantel-usages-line">{l.text}</code>
                </li>
              ))}
            </ul>
          )}
        </section>
      </div>
    </section>
  );
}
