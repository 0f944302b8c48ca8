// The console's text as the workspace holds it: the text and caret, the
// statement under the caret read from the program, the timings after the
// lines that ran, the caret history, the find and go-to-line asks, and the
// editor that draws it once the console zone is shown.
import { type AppError, type Commands } from "../../../core/ipc";
import type { CaretStatement, DbKind, Settings } from "../../../bindings/types";
import { CaretHistory, type EditorCommand } from "./caret";
import { nameQuote } from "./completion";
import { applyEdits, renameEdits, type Rename } from "./rename";

/** What the workspace asks of the console's editor. */
export interface ConsoleEditor {
  focus(): void;
  /** Replaces the text as an edit, keeping the undo history; the caret goes to the end unless given. */
  replace(text: string, caret?: number): void;
  /** Replaces the text as a fresh document, its undo history emptied: an opened or a new script. */
  load(text: string): void;
  replaceRange(from: number, to: number, text: string): void;
  /** Replaces several ranges as one edit. */
  replaceRanges(changes: Array<{ from: number; to: number; insert: string }>): void;
  /** Moves the caret and gives the editor the focus. */
  moveCaret(offset: number): void;
  /** Opens the find bar, with its replace row when asked. */
  openFind(replace?: boolean): void;
  /** Selects a find hit and draws the hits. */
  selectHit(from: number, to: number): void;
  showHits(hits: Array<{ from: number; to: number }>, current: number): void;
  command(name: EditorCommand): void;
  /** The offset of a line's start, the line clamped to the last. */
  lineStart(line: number): number;
  selectedRange(): { from: number; to: number } | undefined;
}

const NO_GRAMMAR: readonly string[] = ["redis", "mongo"];

/** Whether the program formats and parses statements of this kind. */
export const hasGrammar = (kind: DbKind) => !NO_GRAMMAR.includes(kind);

export interface ConsoleDeps {
  commands: Commands;
  kind: () => DbKind;
  /** Whether the console speaks to a broker: its lines are read by the broker's grammar. */
  onBroker: () => boolean;
  settings: () => Settings | undefined;
  /** The text changed: the document's unsaved mark follows. */
  changed: () => void;
  /** Brings the console zone to the front. */
  show: () => void;
  bump: () => void;
}

export class ConsoleState {
  text = "";
  caret = 0;
  statement: CaretStatement | null = null;
  /** Why the last ask for the statement under the caret failed (a text too large to send, say); none when it was answered. */
  statementFailure: AppError | undefined;
  timings = new Map<number, { elapsedMs: number; rows: number; affected?: number }>();
  caretHistory = new CaretHistory();
  /** How many undo and redo steps the editor holds, after its last change. */
  undoSteps = { undo: 0, redo: 0 };
  goToLineOpen = false;
  /** A find asked while the console was not drawn: its bar opens when the console comes. */
  findAsked: boolean | undefined;
  /** Why the last broker line could not be read, for the console's strip. */
  brokerLineError: string | undefined;
  /** The editor drawing the text; while the console is not drawn, one that only keeps the text. */
  editor: ConsoleEditor;
  private readonly keeper: ConsoleEditor;
  private statementTimer: ReturnType<typeof setTimeout> | undefined;
  private statementAsk = 0;
  /** What the statement in `statement` was read for. */
  private statementRead: { text: string; caret: number; broker: boolean; kind: string | undefined } | undefined;

  constructor(private readonly deps: ConsoleDeps) {
    // Edits asked while no editor draws the text (a format from the menu) change the kept text,
    // as the editor would; the changes' offsets are the text's before any of them.
    const edit = (changes: Array<{ from: number; to: number; insert: string }>) => {
      let text = this.text;
      let caret = this.caret;
      for (const c of [...changes].sort((a, b) => b.from - a.from)) {
        text = text.slice(0, c.from) + c.insert + text.slice(c.to);
        if (caret >= c.to) caret += c.insert.length - (c.to - c.from);
        else if (caret > c.from) caret = c.from + c.insert.length;
      }
      this.setText(text, caret);
    };
    this.keeper = this.editor = {
      focus: () => {},
      replace: (text, caret) => this.setText(text, caret ?? text.length),
      load: (text) => this.setText(text, 0),
      replaceRange: (from, to, insert) => edit([{ from, to, insert }]),
      replaceRanges: edit,
      moveCaret: () => {},
      openFind: () => {},
      selectHit: () => {},
      showHits: () => {},
      command: () => {},
      lineStart: () => 0,
      selectedRange: () => undefined,
    };
  }

  /** The console's editor takes over drawing the text. */
  attach(editor: ConsoleEditor) {
    this.editor = editor;
  }
  /** The console's editor is gone: the text is kept, and edits change it, until another attaches. */
  detach(editor: ConsoleEditor) {
    if (this.editor === editor) this.editor = this.keeper;
  }

  setText(text: string, caret: number) {
    const changed = text !== this.text;
    this.text = text;
    this.caret = caret;
    if (changed && this.timings.size) this.timings.clear();
    if (changed) this.deps.changed();
    this.stopReading();
    this.statementTimer = setTimeout(() => void this.readStatement(), 120);
    this.deps.bump();
  }
  /** Drops the statement read a pause after typing: a run reads it at once. */
  stopReading() {
    if (this.statementTimer) clearTimeout(this.statementTimer);
  }
  /** A new ask for the statement under the caret; answers to older ones are dropped. */
  newAsk(): number {
    return ++this.statementAsk;
  }
  latest(ask: number): boolean {
    return ask === this.statementAsk;
  }
  /**
   * Asks for the statement under the caret. A run passes `redraw` false: the
   * run's own first change redraws the window, and a redraw now would hold
   * up the run's next call by as long as the window takes to draw.
   */
  async readStatement(redraw = true): Promise<CaretStatement | null> {
    const { commands } = this.deps;
    const ask = this.newAsk();
    const text = this.text;
    const caret = this.caret;
    const broker = this.deps.onBroker();
    const kind = broker ? undefined : this.deps.kind();
    // The answer depends on nothing but what it is asked, and a run usually
    // follows a pause in which the same was asked already: a round trip
    // less before the statement goes.
    const was = this.statementRead;
    if (was && was.text === text && was.caret === caret && was.broker === broker && was.kind === kind) {
      if (redraw) this.deps.bump();
      return this.statement;
    }
    const r = broker
      ? await commands.brokerCommandAt({ script: text, caret })
      : // A console on no connection asks without a kind, and the refusal leaves no statement.
        await commands.statementAt({ kind: kind as DbKind, sql: text, caret });
    if (!this.latest(ask)) return this.statement;
    this.statement = r.ok ? r.value : null;
    this.statementFailure = r.ok ? undefined : r.error;
    this.statementRead = r.ok ? { text, caret, broker, kind } : undefined;
    if (redraw) this.deps.bump();
    return this.statement;
  }

  /** Holds a statement read elsewhere (a broker line as it runs); the next read asks again. */
  holdStatement(statement: CaretStatement | null) {
    this.statement = statement;
    this.statementFailure = undefined;
    this.statementRead = undefined;
  }
  /** Brings the console to the front with its find bar, the replace row when asked. */
  askFind(replace: boolean) {
    this.findAsked = replace;
    this.deps.show();
    this.editor.openFind(replace);
  }
  /** Jumps to a line and records the jump. */
  goToLine(line: number) {
    const to = this.editor.lineStart(line);
    this.caretHistory.jump(this.caret, to);
    this.goToLineOpen = false;
    this.editor.moveCaret(to);
    this.deps.bump();
  }
  /** Formats the selection, or the statement under the caret; a late answer over changed text is dropped. */
  async format() {
    const kind = this.deps.kind();
    if (!hasGrammar(kind)) return;
    const sel = this.editor.selectedRange();
    const stmt = sel ? undefined : await this.readStatement();
    const range = sel ?? (stmt ? { from: stmt.span.start, to: stmt.span.end } : undefined);
    if (!range) return;
    const before = this.text;
    const piece = before.slice(range.from, range.to);
    const keywordCase = this.deps.settings()?.editorKeywordCase ?? "lower";
    const r = await this.deps.commands.formatSql({ kind: this.deps.kind(), sql: piece, keywordCase });
    if (!r.ok || r.value === null || r.value === piece || this.text !== before) return;
    this.editor.replaceRange(range.from, range.to, r.value);
  }
  /**
   * Follows a rename applied on the server through the text, as one edit;
   * the text stays as it is when reading it takes over 5 seconds.
   */
  followRename(r: Rename): boolean {
    const quote = nameQuote(this.deps.kind()) === "`" ? "`" : '"';
    const edits = renameEdits(this.text, r, Date.now() + 5000, Date.now, quote);
    if (!edits || edits.length === 0) return false;
    const next = applyEdits(this.text, edits, this.caret);
    this.editor.replace(next.text, next.caret);
    return true;
  }
  /** Puts a past statement back into the console. */
  putBack(text: string) {
    this.editor.replace(text);
    this.editor.focus();
  }
}
