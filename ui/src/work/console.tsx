// The console zone: the editor with the statement under the caret, run with
// Mod+Enter, the error position, timings after the lines that ran, and
// formatting through the program.
import { useEffect, useRef, useState } from "react";
import { useAtomValue } from "jotai";
import { EditorView, keymap, lineNumbers, Decoration, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { Compartment, EditorState, StateEffect, StateField, type Range } from "@codemirror/state";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { indentUnit } from "@codemirror/language";
import { openSearchPanel, search, searchKeymap } from "@codemirror/search";
import { sql, PostgreSQL, SQLite, MySQL, StandardSQL, PLSQL, MSSQL, type SQLDialect } from "@codemirror/lang-sql";
import type { DbKind } from "../bindings/types";
import { t as translate, tCount, useT } from "../core/i18n";
import { pageNonce } from "../core/appearance/boot";
import { settingsAtom } from "../core/state/store";
import { Button, Dialog, KindMark } from "../ui/blocks";
import { useWork } from "./context";
import type { Work } from "./controller";
import type { CompletionContext, CompletionResult } from "@codemirror/autocomplete";
import { fromSources, functionCalls, unresolvedNames, type OutlineLike } from "./completion";

export const DIALECTS: Partial<Record<DbKind, SQLDialect>> = {
  postgres: PostgreSQL, hana: PostgreSQL, snowflake: PostgreSQL, cassandra: PostgreSQL, duckdb: PostgreSQL, mysql: MySQL, clickhouse: MySQL,
  sqlite: SQLite, elasticsearch: SQLite, odbc: StandardSQL, flightsql: StandardSQL, trino: StandardSQL, oracle: PLSQL, mssql: MSSQL,
} as Partial<Record<DbKind, SQLDialect>>;

/** A mark over a range of the text, replaced whole by its effect; edits move it. */
function markField(cls: string) {
  const set = StateEffect.define<{ from: number; to: number } | null>();
  const field = StateField.define<DecorationSet>({
    create: () => Decoration.none,
    update(deco, tr) {
      deco = deco.map(tr.changes);
      for (const e of tr.effects) {
        if (!e.is(set)) continue;
        const span = e.value;
        deco = span && span.to > span.from && span.to <= tr.state.doc.length ? Decoration.set([Decoration.mark({ class: cls }).range(span.from, span.to)]) : Decoration.none;
      }
      return deco;
    },
    provide: (f) => EditorView.decorations.from(f),
  });
  return { set, field };
}
const statementMark = markField("cm-quorvantel-statement");
const errorMark = markField("cm-quorvantel-error");

class TimingWidget extends WidgetType {
  constructor(readonly text: string) {
    super();
  }
  eq(o: TimingWidget) {
    return o.text === this.text;
  }
  toDOM() {
    const el = document.createElement("span");
    el.className = "cm-quorvantel-timing";
    el.textContent = this.text;
    return el;
  }
}
const setTimings = StateEffect.define<Array<{ at: number; text: string }>>();
const timingsField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(deco, tr) {
    // Any edit of the text takes every label away.
    if (tr.docChanged) deco = Decoration.none;
    for (const e of tr.effects) {
      if (!e.is(setTimings)) continue;
      const marks: Array<Range<Decoration>> = [];
      for (const { at, text } of e.value) {
        if (at > tr.state.doc.length) continue;
        marks.push(Decoration.widget({ widget: new TimingWidget(text), side: 1 }).range(tr.state.doc.lineAt(at).to));
      }
      deco = Decoration.set(marks, true);
    }
    return deco;
  },
  provide: (f) => EditorView.decorations.from(f),
});

/** The editor's find bar in the interface's language. */
function searchPhrases(): Record<string, string> {
  const keys = ["Find", "Replace", "next", "previous", "all", "match case", "regexp", "by word", "replace", "replace all", "close"];
  return Object.fromEntries(keys.map((k) => [k, translate(`console.search.${k.replace(/ /g, "_")}`)]));
}

/** Columns of the relations the statement under the caret reads from, offered first, each once, not after a ".". */
function fromColumns(w: Work) {
  return (ctx: CompletionContext): CompletionResult | null => {
    const word = ctx.matchBefore(/[\w$]*/);
    if (!word || (word.from === word.to && !ctx.explicit)) return null;
    if (ctx.state.sliceDoc(word.from - 1, word.from) === ".") return null;
    const stmt = w.statement;
    const outline = w.tree.outline;
    if (!stmt || !outline) return null;
    const def = outline.schemas.find((s) => s.default);
    const seen = new Set<string>();
    const options = [];
    for (const name of fromSources(stmt.text)) {
      const [schemaName, relName] = name.includes(".") ? name.split(".", 2) : [def?.name, name];
      const rel = outline.schemas.find((s) => s.name === schemaName)?.relations.find((r) => r.name === relName);
      for (const c of rel?.columns ?? []) {
        if (seen.has(c.name)) continue;
        seen.add(c.name);
        options.push({ label: c.name, detail: c.typeName, type: "property", boost: 1, section: "Columns" });
      }
    }
    return options.length ? { from: word.from, options } : null;
  };
}

/**
 * Typed text goes into the document as a transaction rather than through the
 * browser's own editing, which would copy the look of a marked or highlighted
 * character it types over into an inline style the page's policy refuses.
 */
const typedThrough = EditorView.domEventHandlers({
  beforeinput(e, view) {
    if (e.inputType !== "insertText" || e.data == null || view.composing) return false;
    e.preventDefault();
    const text = e.data;
    const { from, to } = view.state.selection.main;
    const insert = () => view.state.update(view.state.replaceSelection(text), { userEvent: "input.type", scrollIntoView: true });
    for (const h of view.state.facet(EditorView.inputHandler)) if (h(view, from, to, text, insert)) return true;
    view.dispatch(insert());
    return true;
  },
});

/** Function calls in the visible part of the text. */
const callMarks = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = this.scan(view);
    }
    update(u: ViewUpdate) {
      if (u.docChanged || u.viewportChanged) this.decorations = this.scan(u.view);
    }
    scan(view: EditorView): DecorationSet {
      const marks = view.visibleRanges.flatMap(({ from, to }) =>
        functionCalls(view.state.sliceDoc(from, to), from).map((r) => Decoration.mark({ class: "cm-quorvantel-function" }).range(r.from, r.to)));
      return Decoration.set(marks, true);
    }
  },
  { decorations: (p) => p.decorations },
);

/** Names the outline says do not exist, marked; recomputed on every edit (the editor is made anew when the outline changes). */
function unresolvedField(outline: OutlineLike | undefined, kind: string) {
  // Past this size a keystroke would wait on the scan; such a script is left unmarked.
  const marks = (doc: string) =>
    doc.length > 200_000 ? Decoration.none : Decoration.set(unresolvedNames(doc, outline, kind).map((r) => Decoration.mark({ class: "cm-quorvantel-unresolved" }).range(r.from, r.to)), true);
  return StateField.define<DecorationSet>({
    create: (st) => marks(st.doc.toString()),
    update: (deco, tr) => (tr.docChanged ? marks(tr.state.doc.toString()) : deco),
    provide: (f) => EditorView.decorations.from(f),
  });
}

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
  const settings = useAtomValue(settingsAtom);
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | undefined>(undefined);
  const kind = w.kind();
  const session = w.session();
  const outline = w.tree.outline;
  const wrap = settings?.editorWordWrap ?? false;
  const tabWidth = settings?.editorTabWidth ?? 4;
  const numbers = settings?.editorLineNumbers ?? true;
  // The editor is made once; what follows the settings, the kind and the
  // outline is reconfigured in place, so the caret and the focus stay.
  const options = useRef(new Compartment());
  const language = useRef(new Compartment());
  const optionExtensions = () => [
    ...(numbers ? [lineNumbers()] : []),
    ...(wrap ? [EditorView.lineWrapping] : []),
    indentUnit.of(" ".repeat(Math.max(1, tabWidth))),
    EditorState.tabSize.of(Math.max(1, tabWidth)),
  ];
  const languageExtensions = () => {
    const dialect = DIALECTS[kind];
    return [
      unresolvedField(outline, kind),
      ...(dialect ? [sql({ dialect, schema: completionSchema(w), upperCaseKeywords: false }), dialect.language.data.of({ autocomplete: fromColumns(w) })] : []),
    ];
  };
  useEffect(() => {
    view.current?.dispatch({ effects: options.current.reconfigure(optionExtensions()) });
  }, [wrap, tabWidth, numbers]);
  useEffect(() => {
    view.current?.dispatch({ effects: language.current.reconfigure(languageExtensions()) });
  }, [kind, outline]);
  useEffect(() => {
    if (!host.current) return;
    const state = EditorState.create({
      doc: w.text,
      extensions: [
        EditorView.cspNonce.of(pageNonce()),
        options.current.of(optionExtensions()),
        history(),
        search({ top: true }),
        EditorState.phrases.of(searchPhrases()),
        statementMark.field,
        errorMark.field,
        timingsField,
        callMarks,
        typedThrough,
        keymap.of([{ key: "Mod-Enter", preventDefault: true, run: () => (void w.runStatement(), true) }, indentWithTab, ...searchKeymap, ...defaultKeymap, ...historyKeymap]),
        language.current.of(languageExtensions()),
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
    w.replaceConsole = (text, caret = text.length) => v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: text }, selection: { anchor: Math.min(caret, text.length) } });
    w.replaceRange = (from, to, text) => v.dispatch({ changes: { from, to, insert: text } });
    w.moveCaret = (offset) => {
      v.dispatch({ selection: { anchor: Math.min(offset, v.state.doc.length) }, scrollIntoView: true });
      v.focus();
    };
    w.openFind = () => openSearchPanel(v);
    w.lineStart = (line) => v.state.doc.line(Math.max(1, Math.min(v.state.doc.lines, line))).from;
    w.selectedRange = () => {
      const m = v.state.selection.main;
      return m.empty ? undefined : { from: m.from, to: m.to };
    };
    return () => v.destroy();
  }, []);
  useEffect(() => view.current?.contentDOM.setAttribute("aria-label", t("console.label")));
  useEffect(() => {
    const v = view.current;
    const s = w.statement;
    if (!v) return;
    v.dispatch({ effects: statementMark.set.of(s && s.span.end <= v.state.doc.length ? { from: s.span.start, to: s.span.end } : null) });
  }, [w.statement]);
  const st = w.surfaces.state("console-1");
  const errorAt = st.status === "failed" ? st.errorOffset : undefined;
  useEffect(() => {
    const v = view.current;
    if (!v) return;
    if (errorAt === undefined || errorAt >= v.state.doc.length) return void v.dispatch({ effects: errorMark.set.of(null) });
    v.dispatch({ effects: errorMark.set.of({ from: errorAt, to: errorAt + 1 }), selection: { anchor: errorAt }, scrollIntoView: true });
  }, [errorAt, st.running]);
  const timings = [...w.timings.entries()].map(([at, x]) => ({ at, text: tCount("console.timing", x.rows, { ms: x.elapsedMs }) }));
  const timingKey = JSON.stringify(timings);
  useEffect(() => view.current?.dispatch({ effects: setTimings.of(timings) }), [timingKey]);
  const conn = w.connections().find((c) => c.id === session?.connectionId);
  return (
    <section className="quorvantel-console" aria-label={t("zone.console")}>
      <header className="quorvantel-console-strip">
        {conn ? <><KindMark kind={conn.kind} /><span>{conn.name}</span>{conn.production && <span className="quorvantel-chip is-production">{t("console.production")}</span>}</> : <span>{t("console.noConnection")}</span>}
      </header>
      <div ref={host} className="quorvantel-editor" />
      <GoToLine />
    </section>
  );
}

function GoToLine() {
  const t = useT();
  const w = useWork();
  const [text, setText] = useState("");
  const n = /^\d+$/.test(text.trim()) ? Number(text.trim()) : 0;
  const close = () => ((w.goToLineOpen = false), setText(""), w.bump());
  const go = () => n > 0 && (w.goToLine(n), setText(""));
  return (
    <Dialog open={w.goToLineOpen} title={t("goto.title")} onClose={close}
      foot={<><Button onClick={close}>{t("goto.cancel")}</Button><Button look="primary" disabled={n <= 0} onClick={go}>{t("goto.go")}</Button></>}>
      <label className="quorvantel-field">
        {t("goto.box")}
        <input inputMode="numeric" value={text} onChange={(e) => setText(e.target.value)} onKeyDown={(e) => e.key === "Enter" && (e.preventDefault(), go())} />
      </label>
    </Dialog>
  );
}
