// The console zone: the editor with the statement under the caret, run with
// Mod+Enter, the error position, timings after the lines that ran, and
// formatting through the program.
import { useEffect, useMemo, useRef, useState } from "react";
import { useAtomValue } from "jotai";
import {
  EditorView,
  GutterMarker,
  gutterLineClass,
  keymap,
  lineNumbers,
  Decoration,
  drawSelection,
  ViewPlugin,
  WidgetType,
  type DecorationSet,
  type ViewUpdate,
} from "@codemirror/view";
import { Compartment, EditorState, RangeSet, StateEffect, StateField, type Range, type Text } from "@codemirror/state";
import {
  copyLineDown,
  defaultKeymap,
  deleteLine,
  history,
  historyKeymap,
  indentLess,
  indentMore,
  moveLineDown,
  moveLineUp,
  redo,
  redoDepth,
  selectAll,
  toggleComment,
  undo,
  undoDepth,
  isolateHistory,
} from "@codemirror/commands";
import { indentUnit, LanguageSupport, syntaxHighlighting } from "@codemirror/language";
import {
  autocompletion,
  closeCompletion,
  completionKeymap,
  type Completion,
  type CompletionSection,
} from "@codemirror/autocomplete";
import {
  keywordCompletionSource,
  PostgreSQL,
  SQLite,
  MySQL,
  StandardSQL,
  PLSQL,
  MSSQL,
  type SQLDialect,
} from "@codemirror/lang-sql";
import type { DbKind } from "../../bindings/types";
import { currentLanguage, t as translate, tCount, useT } from "../../core/i18n/index";
import { pageNonce } from "../../core/appearance/boot";
import {
  brokerErrorAtom,
  chosenBrokerAtom,
  openProjectAtom,
  sessionsAtom,
  settingsAtom,
  storedBrokersAtom,
} from "../../core/state/store";
import { keymapInForce, platformOf, rowChord } from "../../ui/commands";
import { lineVerb } from "../state/brokers";
import "../../styles/feed.css";
import { Button, Dialog, KindMark } from "../../ui/blocks";
import { useLines } from "../../ui/lines";
import { useWork } from "../state";
import type { Work } from "../state";
import type { EditorCommand } from "../state/console";
import type { ConsoleEditor } from "../state/console";
import type { CompletionContext, CompletionResult } from "@codemirror/autocomplete";
import {
  fromColumnOptions,
  functionCalls,
  outlineOptions,
  unresolvedNames,
  type NameOption,
  type NameOutline,
  type OutlineLike,
} from "../state/console";
import { apart, findAll, keepInRange, step, type Hit } from "./console-find";
import { keyOf } from "../state/tree";
import { ScriptStrip } from "./script-strip";
import { sqlHighlighter } from "./sql-highlight";

export const DIALECTS: Partial<Record<DbKind, SQLDialect>> = {
  postgres: PostgreSQL,
  hana: PostgreSQL,
  snowflake: PostgreSQL,
  cassandra: PostgreSQL,
  duckdb: PostgreSQL,
  mysql: MySQL,
  clickhouse: MySQL,
  sqlite: SQLite,
  elasticsearch: SQLite,
  odbc: StandardSQL,
  flightsql: StandardSQL,
  trino: StandardSQL,
  oracle: PLSQL,
  mssql: MSSQL,
} as Partial<Record<DbKind, SQLDialect>>;

/**
 * Decorations set whole by an effect: edits move them, or take them all away
 * when `clearOnEdit` is given.
 */
function effectField<T>(build: (value: T, doc: Text) => DecorationSet, clearOnEdit = false) {
  const set = StateEffect.define<T>();
  const field = StateField.define<DecorationSet>({
    create: () => Decoration.none,
    update(deco, tr) {
      deco = clearOnEdit && tr.docChanged ? Decoration.none : deco.map(tr.changes);
      for (const e of tr.effects) if (e.is(set)) deco = build(e.value, tr.state.doc);
      return deco;
    },
    provide: (f) => EditorView.decorations.from(f),
  });
  return { set, field };
}

/** A mark over a range of the text. */
const markField = (cls: string) =>
  effectField<{ from: number; to: number } | null>((span, doc) =>
    span && span.to > span.from && span.to <= doc.length
      ? Decoration.set([Decoration.mark({ class: cls }).range(span.from, span.to)])
      : Decoration.none,
  );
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
/** Timing labels after the end of the lines their statements start on; any edit of the text takes every label away. */
const timings = effectField<Array<{ at: number; text: string }>>((list, doc) => {
  const marks: Array<Range<Decoration>> = [];
  for (const { at, text } of list)
    if (at <= doc.length)
      marks.push(Decoration.widget({ widget: new TimingWidget(text), side: 1 }).range(doc.lineAt(at).to));
  return Decoration.set(marks, true);
}, true);

/** Find hits drawn in the text, the current one apart. */
const findMarks = effectField<{ hits: Hit[]; current: number }>(({ hits, current }, doc) =>
  Decoration.set(
    hits.flatMap((h, i) =>
      h.to <= doc.length && h.to > h.from
        ? [
            Decoration.mark({
              class: i === current ? "cm-quorvantel-find cm-quorvantel-find-on" : "cm-quorvantel-find",
            }).range(h.from, h.to),
          ]
        : [],
    ),
    true,
  ),
);

const SECTIONS: Record<NameOption["section"] | "keywords", CompletionSection> = {
  columns: { name: "Columns", rank: 0 },
  tables: { name: "Tables", rank: 1 },
  schemas: { name: "Schemas", rank: 2 },
  keywords: { name: "Keywords", rank: 3 },
};
/** The completion sections in the page's language. */
function section(key: keyof typeof SECTIONS): CompletionSection {
  return { ...SECTIONS[key], name: translate(`console.section.${key}`) };
}
const KEYWORD_NOTE: Record<string, string> = { keyword: "console.note.keyword", type: "console.note.type" };
/** The schemas completion has read into a session's outline, each once. */
const warmed = new Map<string, Set<string>>();
const warmedSchemas = (session: string) =>
  warmed.get(session) ?? (warmed.set(session, new Set()), warmed.get(session)!);

/**
 * Completion for a database session: the columns of the relations the
 * statement under the caret reads from first, then the outline's schemas,
 * relations and a qualifier's members, then the grammar's keywords.
 */
function completionSources(w: Work, kind: string, dialect: SQLDialect) {
  const grammar = keywordCompletionSource(dialect, false, (label, type) => ({
    label,
    type,
    detail: translate(KEYWORD_NOTE[type] ?? "console.note.builtin"),
    boost: -1,
    section: section("keywords"),
  }));
  // After a "." only the qualifier's members can follow: no keyword is offered there.
  const keywords = (ctx: CompletionContext) => {
    const at = ctx.matchBefore(/[\w$]*/)?.from ?? ctx.pos;
    return ctx.state.sliceDoc(at - 1, at) === "." ? null : grammar(ctx);
  };
  const asCompletion = (o: NameOption): Completion => ({
    label: o.label,
    apply: o.apply,
    detail: o.detail,
    boost: o.boost,
    section: section(o.section),
    type: o.section === "columns" ? "property" : o.section === "schemas" ? "namespace" : "class",
  });
  const names = (ctx: CompletionContext): CompletionResult | null | Promise<CompletionResult | null> => {
    const word = ctx.matchBefore(/[\w$]*/);
    if (!word || (word.from === word.to && !ctx.explicit && ctx.state.sliceDoc(word.from - 1, word.from) !== "."))
      return null;
    const outline = w.catalogue.consoleOutline() as NameOutline | undefined;
    const session = w.session();
    if (!outline || !session) return null;
    // The dotted names before the word, read back from the caret within 256 characters.
    const before = ctx.state.sliceDoc(Math.max(0, word.from - 256), word.from);
    const chain = /((?:(?:"(?:[^"]|"")*"|`(?:[^`]|``)*`|[\w$]+)\.)+)$/.exec(before);
    const qualifier = chain
      ? (chain[1].match(/"(?:[^"]|"")*"|`(?:[^`]|``)*`|[\w$]+/g) ?? []).map((q) => q.replace(/^["`]|["`]$/g, ""))
      : [];
    const statement = w.console.statement?.text ?? "";
    const describe = {
      schema: translate("console.note.schema"),
      relation: (k: string, schema: string) =>
        translate("console.note.relation", { kind: translate(`nodeKind.${k}`).toLowerCase(), schema }),
    };
    const offer = (o: NameOutline) => {
      const first = qualifier.length ? [] : fromColumnOptions(o, statement, kind);
      const options = [...first, ...outlineOptions(o, kind, qualifier, statement, describe)].map(asCompletion);
      return options.length ? { from: word.from, options, validFor: /^[\w$]*$/ } : null;
    };
    // A schema whose relations the outline has not read yet (only the
    // default one is read on connecting) is read once, and the list waits for it.
    const schema =
      qualifier.length === 1 ? w.catalogue.consoleOutline()?.schemas.find((x) => x.name === qualifier[0]) : undefined;
    if (schema && schema.relations.length === 0 && !warmedSchemas(session.id).has(keyOf(schema.path))) {
      warmedSchemas(session.id).add(keyOf(schema.path));
      return w.catalogue.readConsoleOutline(schema.path).then(() => {
        const read = w.catalogue.consoleOutline() as NameOutline | undefined;
        return read ? offer(read) : null;
      });
    }
    return offer(outline);
  };
  return [keywords, names];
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
    const insert = () =>
      view.state.update(view.state.replaceSelection(text), { userEvent: "input.type", scrollIntoView: true });
    for (const h of view.state.facet(EditorView.inputHandler)) if (h(view, from, to, text, insert)) return true;
    view.dispatch(insert());
    return true;
  },
});

/** Tab puts the tab width's blanks at the caret; over a selection it indents the lines. */
function tabBlanks(view: EditorView): boolean {
  const st = view.state;
  if (st.readOnly) return false;
  if (st.selection.ranges.some((r) => !r.empty)) return indentMore(view);
  view.dispatch(st.update(st.replaceSelection(" ".repeat(st.tabSize)), { scrollIntoView: true, userEvent: "input" }));
  return true;
}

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
        functionCalls(view.state.sliceDoc(from, to), from).map((r) =>
          Decoration.mark({ class: "cm-quorvantel-function" }).range(r.from, r.to),
        ),
      );
      return Decoration.set(marks, true);
    }
  },
  { decorations: (p) => p.decorations },
);

/** A line holding an unresolved name: its line number carries a triangle (drawn by the theme), the number kept. */
class DoubtMarker extends GutterMarker {
  elementClass = "cm-quorvantel-doubt";
}
const doubt = new DoubtMarker();

/**
 * Names the outline says do not exist, marked, with a triangle in the line
 * numbers of each line holding one; recomputed on every edit (reconfigured
 * when the outline changes).
 */
function unresolvedField(outline: OutlineLike | undefined, kind: string) {
  // Past this size a keystroke would wait on the scan; such a script is left unmarked.
  const marks = (doc: string) =>
    doc.length > 200_000
      ? Decoration.none
      : Decoration.set(
          unresolvedNames(doc, outline, kind).map((r) =>
            Decoration.mark({ class: "cm-quorvantel-unresolved" }).range(r.from, r.to),
          ),
          true,
        );
  const field = StateField.define<DecorationSet>({
    create: (st) => marks(st.doc.toString()),
    update: (deco, tr) => (tr.docChanged ? marks(tr.state.doc.toString()) : deco),
    provide: (f) => EditorView.decorations.from(f),
  });
  const gutter = gutterLineClass.compute([field], (st) => {
    const lines = new Set<number>();
    for (let it = st.field(field).iter(); it.value; it.next()) lines.add(st.doc.lineAt(it.from).from);
    return RangeSet.of([...lines].sort((a, b) => a - b).map((at) => doubt.range(at)));
  });
  return [field, gutter];
}

export function ConsolePanel() {
  const t = useT();
  const w = useWork();
  const settings = useAtomValue(settingsAtom);
  const [find, setFind] = useState({ open: false, replace: false, nonce: 0 });
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | undefined>(undefined);
  const kind = w.kind();
  const session = w.session();
  const broker = w.broker();
  const outline = w.catalogue.consoleOutline();
  const uiLanguage = currentLanguage();
  const wrap = settings?.editorWordWrap ?? false;
  const tabWidth = settings?.editorTabWidth ?? 4;
  const numbers = settings?.editorLineNumbers ?? true;
  const asTyped = (settings?.editorSuggestions ?? "asTyped") !== "whenAsked";
  // The editor is made once; what follows the settings, the kind and the
  // outline is reconfigured in place, so the caret and the focus stay.
  const options = useRef(new Compartment());
  const language = useRef(new Compartment());
  // The undo history sits in a compartment of its own, so that a fresh document can start it empty.
  const undoRoom = useRef(new Compartment());
  const optionExtensions = () => [
    ...(numbers ? [lineNumbers()] : []),
    ...(wrap ? [EditorView.lineWrapping] : []),
    indentUnit.of(" ".repeat(Math.max(1, tabWidth))),
    EditorState.tabSize.of(Math.max(1, tabWidth)),
    autocompletion({ activateOnTyping: asTyped }),
  ];
  const languageExtensions = () => {
    // A broker console holds command lines, not SQL: no grammar and no names to complete.
    if (w.broker()) return [];
    const dialect = DIALECTS[kind];
    return [
      unresolvedField(outline, kind),
      ...(dialect
        ? [
            new LanguageSupport(
              dialect.language,
              completionSources(w, kind, dialect).map((source) => dialect.language.data.of({ autocomplete: source })),
            ),
            syntaxHighlighting(sqlHighlighter),
          ]
        : []),
    ];
  };
  useEffect(() => {
    view.current?.dispatch({ effects: options.current.reconfigure(optionExtensions()) });
  }, [wrap, tabWidth, numbers, asTyped]);
  useEffect(() => {
    // A list open while the outline arrives (right after connecting) is asked
    // again by the editor, names included, since its sources are new. The
    // sections and notes of the list are worded when it is configured: a new
    // language configures it again.
    view.current?.dispatch({ effects: language.current.reconfigure(languageExtensions()) });
  }, [kind, outline, broker?.connectionId, uiLanguage]);
  useEffect(() => {
    if (!host.current) return;
    const state = EditorState.create({
      doc: w.console.text,
      extensions: [
        EditorView.cspNonce.of(pageNonce()),
        options.current.of(optionExtensions()),
        undoRoom.current.of(history()),
        findMarks.field,
        drawSelection(),
        EditorState.allowMultipleSelections.of(true),
        EditorView.clickAddsSelectionRange.of((e) => e.altKey),
        statementMark.field,
        errorMark.field,
        timings.field,
        callMarks,
        typedThrough,
        keymap.of([
          { key: "Mod-Enter", preventDefault: true, run: (v) => (closeCompletion(v), void w.runStatement(), true) },
          { key: "Tab", run: tabBlanks, shift: indentLess },
          ...completionKeymap,
          ...defaultKeymap,
          ...historyKeymap,
        ]),
        language.current.of(languageExtensions()),
        EditorView.contentAttributes.of({ "aria-label": translate("console.label") }),
        EditorView.updateListener.of((u) => {
          if (u.docChanged) w.console.undoSteps = { undo: undoDepth(u.state), redo: redoDepth(u.state) };
          if (u.docChanged || u.selectionSet) w.console.setText(u.state.doc.toString(), u.state.selection.main.head);
        }),
      ],
      selection: { anchor: Math.min(w.console.caret, w.console.text.length) },
    });
    const v = new EditorView({ state, parent: host.current });
    view.current = v;
    const c = w.console;
    const editor: ConsoleEditor = {
      focus: () => v.focus(),
      // Its own undo step: joined to the typing just before it, one undo would take back that typing too.
      replace: (text, caret = text.length) =>
        v.dispatch({
          changes: { from: 0, to: v.state.doc.length, insert: text },
          selection: { anchor: Math.min(caret, text.length) },
          annotations: isolateHistory.of("full"),
        }),
      replaceRange: (from, to, text) => v.dispatch({ changes: { from, to, insert: text } }),
      replaceRanges: (changes) => v.dispatch({ changes }),
      load: (text) => {
        v.dispatch({
          changes: { from: 0, to: v.state.doc.length, insert: text },
          selection: { anchor: 0 },
          effects: undoRoom.current.reconfigure([]),
        });
        v.dispatch({ effects: undoRoom.current.reconfigure(history()) });
        c.undoSteps = { undo: 0, redo: 0 };
        w.bump();
      },
      moveCaret: (offset) => {
        v.dispatch({ selection: { anchor: Math.min(offset, v.state.doc.length) }, scrollIntoView: true });
        v.focus();
      },
      openFind: (replace = false) => {
        c.findAsked = undefined;
        setFind((f) => ({ open: true, replace: replace || (f.open && f.replace), nonce: f.nonce + 1 }));
      },
      selectHit: (from, to) => v.dispatch({ selection: { anchor: from, head: to }, scrollIntoView: true }),
      showHits: (hits, current) => v.dispatch({ effects: findMarks.set.of({ hits, current }) }),
      command: (name) => {
        const commands: Record<EditorCommand, (v: EditorView) => boolean> = {
          undo,
          redo,
          selectAll,
          toggleComment,
          duplicateLine: copyLineDown,
          moveLineUp,
          moveLineDown,
          deleteLine,
        };
        commands[name](v);
        v.focus();
      },
      lineStart: (line) => v.state.doc.line(Math.max(1, Math.min(v.state.doc.lines, line))).from,
      selectedRange: () => {
        const m = v.state.selection.main;
        return m.empty ? undefined : { from: m.from, to: m.to };
      },
    };
    c.attach(editor);
    if (c.findAsked !== undefined) c.editor.openFind(c.findAsked);
    // A destroyed view takes edits without telling anyone: the text would stop following them.
    return () => (c.detach(editor), v.destroy());
  }, []);
  // The file the project's console was on comes back once the editor can take it.
  const project = useAtomValue(openProjectAtom);
  useEffect(() => void w.script.start(), [project]);
  useEffect(() => view.current?.contentDOM.setAttribute("aria-label", t("console.label")));
  useEffect(() => {
    const v = view.current;
    const s = w.console.statement;
    if (!v) return;
    v.dispatch({
      effects: statementMark.set.of(
        s && s.span.end <= v.state.doc.length ? { from: s.span.start, to: s.span.end } : null,
      ),
    });
  }, [w.console.statement]);
  const st = w.surfaces.state("console-1");
  const errorAt = st.status === "failed" ? st.errorOffset : undefined;
  useEffect(() => {
    const v = view.current;
    if (!v) return;
    // Each run's start and end come here; one with no mark to clear asks the
    // editor for nothing (a transaction of the editor's is a whole update).
    if (errorAt === undefined || errorAt >= v.state.doc.length) {
      if (v.state.field(errorMark.field).size > 0) v.dispatch({ effects: errorMark.set.of(null) });
      return;
    }
    v.dispatch({
      effects: errorMark.set.of({ from: errorAt, to: errorAt + 1 }),
      selection: { anchor: errorAt },
      scrollIntoView: true,
    });
  }, [errorAt, st.running]);
  const labels = [...w.console.timings.entries()].map(([at, x]) => ({
    at,
    text:
      x.affected !== undefined
        ? tCount("console.timingAffected", x.affected, { ms: x.elapsedMs })
        : tCount("console.timing", x.rows, { ms: x.elapsedMs }),
  }));
  const timingKey = JSON.stringify(labels);
  useEffect(() => view.current?.dispatch({ effects: timings.set.of(labels) }), [timingKey]);
  const conn = w.connections().find((c) => c.id === session?.connectionId);
  // The tree may show another connection than the one the console runs on.
  const shown = w.treeSession();
  // Open sessions with none chosen: the console says the person picks one.
  const sessionsOpen = useAtomValue(sessionsAtom).length > 0;
  const brokerError = useAtomValue(brokerErrorAtom);
  const chosenBroker = useAtomValue(chosenBrokerAtom);
  // The strip keeps to one line over the text, whatever it says; its texts read whole when asked.
  const strip = useLines<HTMLElement>();
  const noConnection = t(sessionsOpen ? "console.noneChosen" : "console.noConnection");
  return (
    <section className="quorvantel-console" aria-label={t("zone.console")}>
      <header ref={strip.box} className={`quorvantel-console-strip${strip.whole ? " is-whole" : ""}`} data-lines>
        {broker ? (
          <>
            <KindMark kind={broker.kind} />
            <span>{t(`brokers.kind.${broker.kind}`)}</span>
            <span className="quorvantel-console-name" data-line title={broker.connectionName}>
              {broker.connectionName}
            </span>
          </>
        ) : conn ? (
          <>
            <KindMark kind={conn.kind} />
            <span className="quorvantel-console-name" data-line title={conn.name}>
              {conn.name}
            </span>
          </>
        ) : (
          <span className={sessionsOpen ? "quorvantel-advice" : undefined} data-line title={noConnection}>
            {noConnection}
          </span>
        )}
        <ScriptStrip
          doc={w.script}
          lead={!broker && !!conn}
          mark={
            !broker && (
              <>
                {conn?.production && <span className="quorvantel-chip is-production">{t("console.production")}</span>}
                {shown && shown.id !== session?.id && (
                  <Button
                    small
                    look="ghost"
                    title={t(conn ? "console.treeShowsOther" : "console.treeShows", {
                      tree: shown.connectionName,
                      console: conn?.name ?? "",
                    })}
                    onClick={() => w.catalogue.choose(shown.connectionId)}
                  >
                    {t("console.useHere", { name: shown.connectionName })}
                  </Button>
                )}
              </>
            )
          }
        />
        {brokerError && (
          <span className="quorvantel-field-error" role="alert" data-line title={brokerError}>
            {brokerError}
          </span>
        )}
        {strip.toggle}
      </header>
      {find.open && (
        <FindBar
          replace={find.replace}
          nonce={find.nonce}
          onReplace={() => setFind((f) => ({ ...f, replace: !f.replace }))}
          onClose={() => setFind((f) => ({ ...f, open: false }))}
        />
      )}
      <div ref={host} className="quorvantel-editor" />
      {chosenBroker !== undefined && <BrokerHint />}
      <GoToLine />
    </section>
  );
}

/** Under a broker's console: what running the line under the caret does, why the line cannot run, or that the broker has gone. */
function BrokerHint() {
  const t = useT();
  const w = useWork();
  const settings = useAtomValue(settingsAtom);
  useAtomValue(storedBrokersAtom);
  const shortcut = rowChord("query.run", keymapInForce(settings?.keymap), platformOf(navigator.userAgent)) ?? "";
  if (!w.brokerStored()) return <p className="quorvantel-broker-hint">{t("brokerConsole.gone")}</p>;
  if (w.console.brokerLineError)
    return (
      <p className="quorvantel-broker-hint is-bad" role="alert">
        {w.console.brokerLineError}
      </p>
    );
  const verb = lineVerb(w.console.statement?.text ?? "");
  return <p className="quorvantel-broker-hint">{t(`brokerConsole.hint.${verb}`, { shortcut })}</p>;
}

function GoToLine() {
  const t = useT();
  const w = useWork();
  const [text, setText] = useState("");
  const n = /^\d+$/.test(text.trim()) ? Number(text.trim()) : 0;
  const close = () => ((w.console.goToLineOpen = false), setText(""), w.bump());
  const go = () => n > 0 && (w.console.goToLine(n), setText(""));
  return (
    <Dialog
      open={w.console.goToLineOpen}
      title={t("goto.title")}
      onClose={close}
      // The jump is the editor's: however the dialog was opened (a menu, the
      // palette), the caret goes back into the editor, at the line's start.
      afterClose={() => w.console.editor.focus()}
      foot={
        <>
          <Button onClick={close}>{t("goto.cancel")}</Button>
          <Button look="primary" disabled={n <= 0} onClick={go}>
            {t("goto.go")}
          </Button>
        </>
      }
    >
      <label className="quorvantel-field">
        {t("goto.box")}
        <input
          inputMode="numeric"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && (e.preventDefault(), go())}
        />
      </label>
    </Dialog>
  );
}

/**
 * The console's find bar: every hit of the needle, the current one, Next and
 * Previous wrapping (each a recorded caret jump), and the replace row.
 */
function FindBar({
  replace,
  nonce,
  onReplace,
  onClose,
}: {
  replace: boolean;
  nonce: number;
  onReplace: () => void;
  onClose: () => void;
}) {
  const t = useT();
  const w = useWork();
  const [needle, setNeedle] = useState("");
  const [swap, setSwap] = useState("");
  const [current, setCurrent] = useState(-1);
  // Where the hit counted as current starts to be looked for while none is chosen: the end of
  // the text a Replace just put in, so that a swap holding the needle is not found again.
  const [after, setAfter] = useState<number | undefined>();
  const [said, setSaid] = useState<string | undefined>();
  const box = useRef<HTMLInputElement>(null);
  const swapBox = useRef<HTMLInputElement>(null);
  const barRef = useRef<HTMLDivElement>(null);
  const locale = document.documentElement.lang || undefined;
  const hits = useMemo(() => findAll(w.console.text, needle, locale), [w.console.text, needle, locale]);
  // Until Next or Previous chooses one, the hit counted as current (and counted "1 of 2") is the
  // first at or after the caret; Next goes on from the one the counter shows.
  const at = current < 0 ? step(hits, -1, 1, after ?? w.console.caret) : keepInRange(current, hits.length);
  useEffect(() => {
    box.current?.focus();
    box.current?.select();
  }, [nonce]);
  useEffect(() => w.console.editor.showHits(hits, at), [hits, at]);
  // A Replace that swapped the last hit disables the button it was pressed with, which drops the
  // caret on the page: it stays in the bar, in the box beside, so that Escape still closes it.
  useEffect(() => {
    const on = document.activeElement;
    const lost = !on || on === document.body || (on instanceof HTMLButtonElement && on.disabled);
    if (!hits.length && lost && (!on || on === document.body || barRef.current?.contains(on)))
      (swapBox.current ?? box.current)?.focus();
  }, [hits]);
  useEffect(() => () => w.console.editor.showHits([], -1), []);
  const go = (by: 1 | -1) => {
    if (at < 0) return;
    const i = step(hits, at, by, w.console.caret);
    setCurrent(i);
    setAfter(undefined);
    w.console.caretHistory.jump(w.console.caret, hits[i].from);
    w.console.editor.selectHit(hits[i].from, hits[i].to);
    w.bump();
  };
  const close = () => {
    w.console.editor.showHits([], -1);
    onClose();
    w.console.editor.focus();
  };
  const replaceOne = () => {
    const h = hits[at];
    if (!h) return;
    w.console.editor.replaceRange(h.from, h.to, swap);
    // The current one now is the next hit after the text put in, as the counter goes on.
    setCurrent(-1);
    setAfter(h.from + swap.length);
    setSaid(undefined);
  };
  const replaceAll = () => {
    const list = apart(hits);
    w.console.editor.replaceRanges(list.map((h) => ({ from: h.from, to: h.to, insert: swap })));
    setSaid(list.length ? tCount("console.find.replaced", list.length) : t("console.find.noneReplaced"));
  };
  const count =
    needle === ""
      ? t("console.find.type")
      : hits.length === 0
        ? t("console.find.nothing")
        : tCount("console.find.at", hits.length, { at: at + 1 });
  // Enter in either box is Next (Shift+Enter Previous); on a button it is that button's own.
  const boxKeys = (e: React.KeyboardEvent) => {
    if (e.key === "Enter") (e.preventDefault(), go(e.shiftKey ? -1 : 1));
  };
  // Escape closes the bar from wherever the caret is in it: a button pressed last keeps the caret.
  const barKeys = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") (e.preventDefault(), e.stopPropagation(), close());
  };
  return (
    <div
      ref={barRef}
      className="quorvantel-console-find"
      role="search"
      aria-label={t("console.find.label")}
      onKeyDown={barKeys}
    >
      <div className="quorvantel-console-find-row">
        <input
          ref={box}
          type="search"
          aria-label={t("console.find.needle")}
          placeholder={t("console.find.needle")}
          spellCheck={false}
          value={needle}
          onChange={(e) => (setNeedle(e.target.value), setCurrent(-1), setAfter(undefined), setSaid(undefined))}
          onKeyDown={boxKeys}
        />
        <span className="quorvantel-advice" role="status">
          {said ?? count}
        </span>
        <Button small disabled={!hits.length} onClick={() => go(-1)}>
          {t("console.find.previous")}
        </Button>
        <Button small disabled={!hits.length} onClick={() => go(1)}>
          {t("console.find.next")}
        </Button>
        <Button small aria-expanded={replace} onClick={onReplace}>
          {t("console.find.replace")}
        </Button>
        <Button small onClick={close}>
          {t("console.find.close")}
        </Button>
      </div>
      {replace && (
        <div className="quorvantel-console-find-row">
          <input
            ref={swapBox}
            type="text"
            aria-label={t("console.find.with")}
            placeholder={t("console.find.with")}
            spellCheck={false}
            value={swap}
            onChange={(e) => setSwap(e.target.value)}
            onKeyDown={boxKeys}
          />
          <Button small disabled={!hits.length} onClick={replaceOne}>
            {t("console.find.swapOne")}
          </Button>
          <Button small disabled={!hits.length} onClick={replaceAll}>
            {t("console.find.swapAll")}
          </Button>
        </div>
      )}
    </div>
  );
}
