// The server sessions zone and the usages tab.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useAtomValue } from "jotai";
import type { ServerSession, Usage } from "../../bindings/types";
import { commands } from "../../core/ipc";
import { useT } from "../../core/i18n/index";
import { Button, Chip } from "../../ui/blocks";
import { useReadAgain, useWork } from "../state";
import { consoleScriptAtom } from "../state/console";
import { ageText, rowFacts, ServerSessions, stateTone, verbRefusal, type Verb } from "./sessions";
import { giveCaretBack } from "../../ui/menu-caret";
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
  // The question asks in a strip above the table, its safe answer taking the
  // caret; once it is answered the caret goes back to the verb that asked it,
  // or, when its row went with the answer, to "Read again".
  const asked = useRef<HTMLDivElement>(null);
  const verbPressed = useRef<HTMLElement | null>(null);
  const readAgain = useRef<HTMLButtonElement>(null);
  const wasAsking = useRef(false);
  useLayoutEffect(() => {
    if (s.asking) asked.current?.querySelector<HTMLElement>("[data-autofocus]")?.focus();
    else if (wasAsking.current) giveCaretBack(verbPressed.current);
    wasAsking.current = !!s.asking;
  }, [s.asking]);
  useLayoutEffect(() => {
    const verb = verbPressed.current;
    if (s.asking || !verb || verb.isConnected) return;
    verbPressed.current = null;
    giveCaretBack(readAgain.current);
  }, [s.rows, s.reading, s.asking]);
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
          onClick={(e) => ((verbPressed.current = e.currentTarget), list.ask(v, row))}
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
              <th
                key={c.key}
                scope="col"
                className={c.figure ? "is-figure" : undefined}
                title={t(`sessions.column.${c.key}`)}
              >
                {t(`sessions.column.${c.key}`)}
              </th>
            ))}
            <th scope="col" className="is-statement">
              {t("sessions.column.statement")}
            </th>
            <th scope="col" className="is-verbs">
              {t("sessions.column.verbs")}
            </th>
          </tr>
        </thead>
        {/* One group per session: its facts, and in the narrow form its verbs on a line of their own. */}
        {s.rows.map((row, i) => (
          <tbody key={`${row.id}-${i}`} data-session={row.id ?? undefined} data-mine={row.mine || undefined}>
            <tr className="is-facts">
              <td className="is-figure">{dash(row.id)}</td>
              <td title={dash(row.user)}>{dash(row.user)}</td>
              <td>
                {/* A long name shortens; the chip beside it stays whole. */}
                <span className="quorvantel-sessions-app">
                  <span className="quorvantel-sessions-app-name" title={row.application ?? undefined}>
                    {dash(row.application)}
                  </span>
                  {row.mine && <Chip tone="accent">{t("sessions.mine")}</Chip>}
                </span>
              </td>
              <td title={dash(row.database)}>{dash(row.database)}</td>
              <td>{row.state ? <Chip tone={stateTone(row.state)}>{row.state}</Chip> : "—"}</td>
              <td className="is-figure">{dash(ageText(row.seconds))}</td>
              <td className="is-statement" title={row.statement ?? undefined}>
                {dash(row.statement)}
              </td>
              <td className="is-verbs">
                {verb(row, "cancel")} {verb(row, "end")}
              </td>
            </tr>
            {/* The narrow form: the verbs and the statement on a line of their own under the row's facts. */}
            <tr className="is-verbs-row">
              <td colSpan={COLUMNS.length + 2}>
                <span className="quorvantel-sessions-verbs">
                  {verb(row, "cancel")} {verb(row, "end")}
                  {row.statement && (
                    <span className="quorvantel-sessions-statement" title={row.statement}>
                      {row.statement}
                    </span>
                  )}
                </span>
              </td>
            </tr>
          </tbody>
        ))}
      </table>
    );
  }
  const q = s.asking;
  return (
    <section className="quorvantel-sessions" aria-label={t("zone.sessions")}>
      <header className="quorvantel-panel-head">
        <Button ref={readAgain} small disabled={!sid || s.reading} onClick={() => void list.read()}>
          {t("sessions.readAgain")}
        </Button>
      </header>
      {q && (
        <div
          ref={asked}
          role="alertdialog"
          aria-label={t(q.verb === "cancel" ? "sessions.cancel" : "sessions.end")}
          className="quorvantel-banner quorvantel-panel-question"
          onKeyDown={(e) => e.key === "Escape" && (e.preventDefault(), void list.answer(false))}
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
      <div className="quorvantel-panel-body">{body}</div>
      {s.rows?.some((r) => r.mine) && (
        <p className="quorvantel-panel-foot quorvantel-advice">{t("sessions.why.mine")}</p>
      )}
    </section>
  );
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
                  <code className="quorvantel-usages-line" title={l.text}>
                    {l.text}
                  </code>
                </li>
              ))}
            </ul>
          )}
        </section>
      </div>
    </section>
  );
}
