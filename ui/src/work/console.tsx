// The console zone: the editor with the statement under the caret, run with
// Mod+Enter, timings after the lines that ran.
import { useEffect, useRef } from "react";
import { EditorView, keymap, lineNumbers, Decoration, type DecorationSet } from "@codemirror/view";
import { EditorState, StateEffect, StateField } from "@codemirror/state";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { sql, PostgreSQL, SQLite, MySQL, StandardSQL, type SQLDialect } from "@codemirror/lang-sql";
import type { DbKind } from "../bindings/types";
import { t as translate, tCount, useT } from "../core/i18n";
import { pageNonce } from "../core/appearance/boot";
import { Button, Filler, KindMark } from "../ui/blocks";
import { useWork } from "./context";
import { CancelButton } from "./result";
import type { Work } from "./controller";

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
