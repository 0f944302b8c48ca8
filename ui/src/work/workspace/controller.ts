// The main window's workspace state outside React: the result surfaces, the
// object tree, the connection questions, the console's text and statement,
// and the run engine, with one version counter the views subscribe to.
import type { CaretStatement, ConnectionConfig, DbKind, FeedChunk, OpenBroker, SchemaOutline, SecretStoreInfo, SessionInfo, Settings, TxStatus } from "../../bindings/types";
import { call, channel } from "../../core/ipc";
import {
  chosenBrokerAtom, chosenConnectionAtom, connectingSetAtom, connectionsAtom, openBrokersAtom, openProjectAtom, pickCurrentSession, storedBrokersAtom, secretStoreInfoAtom, sessionsAtom, settingsAtom,
  zoneRequestAtom, type PageStore,
} from "../../core/state/store";
import { Surfaces, Editing, toolPatch, type Tool, explainStatement } from "../results";
import { makeConnector, type ConnectState, type Connector } from "../connections";
import { tableTab, tabStepRequestAtom } from "./layout";
import { makeRunEngine, type Confirmation, type RunEngine, type Target, TxKeeper, txIdMinter, type TxCommand, type TxStateName } from "../run";
import { isRelation, keyOf, prefixOf, SEP, TreeStore } from "../tree";
import { CaretHistory, type EditorCommand, applyEdits, renameEdits, type Rename, nameQuote, consoleScriptAtom, consoleUnfiledAtom, recentEntries, ScriptFile, type DropAnswer } from "../console";
import { compareKey, usagesKey, usagesName, usagesTargetOf, diagramKey, diagramName } from "../tabs";
import type { Handlers, WindowState } from "../../ui/commands";
import { FeedTabs, feedCapacity, topicTabId } from "../brokers";

const NO_GRAMMAR: readonly string[] = ["redis", "mongo"];
const tableTabId = (id: string) => id.startsWith("table:");

export interface Question {
  confirm?: { q: Confirmation; answer: (yes: boolean) => void };
  params?: { statement: string; names: string[]; answer: (v: Array<[string, string]> | undefined) => void };
  /** A commit-mode change met an open transaction: end it first, or keep the mode. */
  txSwitch?: { mode: string; failed: boolean; answer: (choice: TxSwitchChoice) => void };
  /** The console is about to take another document over work nobody has saved: the open file's name, or none for text in no file. */
  drop?: { name: string | undefined; answer: (a: DropAnswer) => void };
}

export type TxSwitchChoice = "commit" | "rollback" | "keep";

export class Work {
  surfaces = new Surfaces();
  tree = new TreeStore();
  engine: RunEngine;
  editing: Editing;
  connector: Connector;
  conn: ConnectState = { connecting: new Set() };
  question: Question = {};
  text = "";
  caret = 0;
  statement: CaretStatement | null = null;
  timings = new Map<number, { elapsedMs: number; rows: number; affected?: number }>();
  private active = "console-1";
  /** The surface the result tools act on; making one active counts as its use for the memory bound. */
  get activeSurface(): string {
    return this.active;
  }
  set activeSurface(id: string) {
    if (id === this.active) return;
    this.active = id;
    this.surfaces.makeCurrent(id);
  }
  /** Sessions whose statements changed the schema inside a transaction not yet settled. */
  private schemaAfterTx = new Set<string>();
  /** Why a statement could not be written to the history, until the project's history is cleared; the history zone shows it. */
  historyProblem: string | undefined;
  /** Raised whenever the history holds a new statement, for the history zone to read it again. */
  historyVersion = 0;
  /** The menu asked to clear the open project's history; the history zone asks the question and takes this back. */
  historyClearAsked = false;
  /** What is known of each session's transaction: its state, its age and the id its statements are remembered under. */
  txKeeper: TxKeeper;
  /** Why the last transaction command or settling did not go through, for the strip above the dock. */
  txNotice: { key: string; params: Record<string, unknown> } | undefined;
  /** Writes settings fields (the page's writer, set by the shell). */
  writeSettings: (patch: Partial<Settings>) => Promise<void> = async () => {};
  tabRequest: { id: string; title: string } | undefined;
  /** The diagram tab in front, whose picture the export command writes out. */
  diagramInFront: string | undefined;
  /** Each open diagram tab's export, by tab id (set by the tab). */
  diagramExports = new Map<string, () => void>();
  /** The panel in front of the dock (set by the dock). */
  panelInFront: string | undefined;
  /** How each panel that reads from a server on request reads again, by panel id (set by the comparison, row-comparison and server sessions panels). */
  readAgain = new Map<string, () => void>();
  version = 0;
  private listeners = new Set<() => void>();
  private statementTimer: ReturnType<typeof setTimeout> | undefined;
  private statementAsk = 0;
  focusConsole: () => void = () => {};
  caretHistory = new CaretHistory();
  /** Moves the console's caret and gives it the focus (set by the console). */
  moveCaret: (offset: number) => void = () => {};
  /** The offset of a line's start, the line clamped to the last (set by the console). */
  lineStart: (line: number) => number = () => 0;
  goToLineOpen = false;
  /** Opens the console's find bar, with its replace row when asked (set by the console). */
  openFind: (replace?: boolean) => void = () => {};
  /** A find asked while the console was not drawn: its bar opens when the console comes. */
  findAsked: boolean | undefined;
  /** Brings the console to the front with its find bar, the replace row when asked. */
  askFind(replace: boolean) {
    this.findAsked = replace;
    this.store.set(zoneRequestAtom, "console");
    this.openFind(replace);
  }
  /** Selects a find hit in the console and draws the hits (set by the console). */
  selectHit: (from: number, to: number) => void = () => {};
  showHits: (hits: Array<{ from: number; to: number }>, current: number) => void = () => {};
  /** Runs one of the console's editing commands (set by the console). */
  editorCommand: (name: EditorCommand) => void = () => {};
  /** How many undo and redo steps the console holds, after its last change. */
  undoSteps = { undo: 0, redo: 0 };
  /** Closes a zone of the dock (set by the dock). */
  closeZone: (id: string) => void = () => {};
  /** Replaces the console's text as an edit, keeping its undo history (set by the console); the caret goes to the end unless given. */
  replaceConsole: (text: string, caret?: number) => void = (text, caret) => this.setText(text, caret ?? text.length);
  /** Replaces the console's text as a fresh document, its undo history emptied: an opened or a new script (set by the console). */
  loadConsole: (text: string) => void = (text) => this.setText(text, 0);
  replaceRange: (from: number, to: number, text: string) => void = () => {};
  /** Replaces several ranges of the console's text as one edit (set by the console). */
  replaceRanges: (changes: Array<{ from: number; to: number; insert: string }>) => void = () => {};
  selectedRange: () => { from: number; to: number } | undefined = () => undefined;
  /** A sentence the window shows about something that did not happen (the clipboard refusing). */
  windowNotice: string | undefined;
  /** The feeds of the open topic tabs. */
  feeds: FeedTabs;
  /** Why the last broker line could not be read, for the console's strip. */
  brokerLineError: string | undefined;
  private getTabs = 0;

  /** Asks the run's confirmation dialog; answers whether to go on. */
  private confirmRun = (q: Confirmation) => new Promise<boolean>((ok) => this.ask({ confirm: { q, answer: (yes) => (this.ask({}), ok(yes)) } }));

  /** The console's document as a file: open, save, the unsaved mark and git. */
  script: ScriptFile;

  constructor(readonly store: PageStore) {
    const bump = () => this.bump();
    this.script = new ScriptFile({
      call, projectId: () => store.get(openProjectAtom), text: () => this.text, load: (text) => this.loadConsole(text), show: () => store.set(zoneRequestAtom, "console"), bump,
      ask: (lost) => new Promise<DropAnswer>((ok) => this.ask({ drop: { name: lost.name, answer: (a) => (this.ask({}), ok(a)) } })),
      publish: (shown) => (store.set(consoleScriptAtom, shown.file), store.set(consoleUnfiledAtom, shown.unfiled)),
    });
    this.surfaces.subscribe(bump);
    this.tree.subscribe(bump);
    this.feeds = new FeedTabs({ call, channel: (cb: (c: FeedChunk) => void) => channel(cb), capacity: () => feedCapacity(this.settings()?.fetchRowLimit ?? 500) });
    this.feeds.subscribe(bump);
    this.engine = makeRunEngine({
      call, channel: (cb) => channel(cb, { packedRows: true, ackOnArrival: true }), surfaces: this.surfaces,
      settings: () => ({ fetchRowLimit: this.settings()?.fetchRowLimit ?? 500, confirmRuns: (this.settings()?.confirmRuns as string) ?? "onProduction" }),
      ask: {
        confirm: this.confirmRun,
        parameters: (p) => new Promise((ok) => this.ask({ params: { ...p, answer: (v) => (this.ask({}), ok(v)) } })),
      },
      projectId: () => store.get(openProjectAtom),
      chosen: () => {
        const id = this.session()?.id;
        const tx = this.txKeeper.get(id);
        return { sessionId: id, txState: tx.state, txId: tx.txId };
      },
      onTxState: (sid, state, settled) => {
        this.txKeeper.fromRun(sid, state as TxStateName, settled);
        // Schema changes held for a transaction that ended without this window settling it are real now, or gone: the tree reads either.
        if (state === "idle" && this.schemaAfterTx.delete(sid)) void this.refreshSession(sid);
      },
      onSent: () => this.openResultZone(),
      onTiming: (at, elapsedMs, rows, affected) => (this.timings.set(at, { elapsedMs, rows, affected }), this.bump()),
      onSchemaChanged: (sid) => {
        // Inside the chosen session's open transaction the change may still be rolled back: the tree waits for it to settle.
        const tx = this.txKeeper.get(sid);
        if (sid === this.session()?.id && tx.txId && (tx.state === "open" || tx.state === "failed")) this.schemaAfterTx.add(sid);
        else void this.refreshSession(sid);
      },
      // A statement that could not be written stays missing from the list whatever is written after it: its notice stays until the project is cleared.
      onRemembered: () => (this.historyVersion++, this.bump()),
      onRememberFailed: (reason) => ((this.historyProblem = reason), this.bump()),
    });
    this.txKeeper = new TxKeeper({
      call, mint: txIdMinter(), chosen: () => this.session()?.id, running: (sid) => this.runningOn(sid),
      hidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
      onSettling: (sid) => {
        if (this.schemaAfterTx.delete(sid)) void this.refreshSession(sid);
      },
      onHistoryChanged: () => (this.historyVersion++, this.bump()),
      notice: (n) => ((this.txNotice = n), this.bump()),
      changed: bump,
    });
    this.editing = new Editing({
      call, surfaces: this.surfaces, active: () => this.activeSurface, changed: bump,
      session: (id) => {
        const s = store.get(sessionsAtom).find((x) => x.id === id);
        return { open: !!s, readOnly: s?.access === "readOnly", canEdit: !s || (s.capabilities.duties as string[]).includes("edit") };
      },
    });
    this.editing.watch();
    this.connector = makeConnector({
      call, get: () => this.conn,
      set: (p) => {
        this.conn = { ...this.conn, ...p };
        if (p.connecting) store.set(connectingSetAtom, p.connecting);
        this.bump();
      },
      setSecrets: (i: SecretStoreInfo) => store.set(secretStoreInfoAtom, i),
      setLists: (c, s) => (store.set(connectionsAtom, c), store.set(sessionsAtom, s), this.syncTree()),
      onOpened: (id) => (this.choose(id), store.set(zoneRequestAtom, "tree")),
      chooseConnection: (id) => this.choose(id),
      isOpen: (id) => store.get(sessionsAtom).some((s) => s.connectionId === id),
    });
    store.sub(sessionsAtom, () => this.syncTree());
    store.sub(chosenConnectionAtom, () => this.syncTree());
    const brokerMoved = () => ((this.brokerLineError = undefined), this.syncTree(), void this.readStatement());
    store.sub(chosenBrokerAtom, brokerMoved);
    store.sub(openBrokersAtom, brokerMoved);
  }

  subscribe(l: () => void) {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }
  bump() {
    this.version++;
    for (const l of this.listeners) l();
  }
  ask(q: Question) {
    this.question = q;
    this.bump();
  }
  settings(): Settings | undefined {
    return this.store.get(settingsAtom);
  }
  connections(): ConnectionConfig[] {
    return this.store.get(connectionsAtom);
  }
  /** The chosen connection's session; none while it has none (another session never stands in for it). */
  session(): SessionInfo | undefined {
    return pickCurrentSession(this.store.get(sessionsAtom), this.store.get(chosenConnectionAtom));
  }
  /**
   * Whether the chosen connection's root is folded in the tree: collapsing it
   * only hides its catalogue, and the console stays on that connection.
   */
  chosenFolded = false;
  /** Makes a connection the chosen one, its root unfolded. */
  choose(id: string | undefined) {
    this.chosenFolded = false;
    this.store.set(chosenConnectionAtom, id);
    this.bump();
  }
  /** Folds or unfolds the chosen connection's root; the choice stays. */
  foldChosen(folded: boolean) {
    this.chosenFolded = folded;
    this.bump();
  }
  /** The chosen broker while its client is open. */
  broker(): OpenBroker | undefined {
    const id = this.store.get(chosenBrokerAtom);
    return id === undefined ? undefined : this.store.get(openBrokersAtom).find((b) => b.connectionId === id);
  }
  /** Whether the chosen broker is still among the stored ones. */
  brokerStored(): boolean {
    const id = this.store.get(chosenBrokerAtom);
    return id !== undefined && this.store.get(storedBrokersAtom).some((b) => b.id === id);
  }
  kind(): DbKind {
    const s = this.session();
    return (this.connections().find((c) => c.id === s?.connectionId)?.kind ?? "postgres") as DbKind;
  }
  target(): Target | undefined {
    const s = this.session();
    if (!s) return undefined;
    return {
      sessionId: s.id, connectionId: s.connectionId, kind: this.kind(), production: s.production, readOnly: s.access === "readOnly",
      commitMode: s.commitMode, transactions: s.capabilities.transactions, cancelDiscardsTransaction: s.capabilities.cancelDiscardsTransaction,
      duties: s.capabilities.duties as string[],
    };
  }

  private refreshing = new Map<string, boolean>();
  /**
   * The tree refresh after statements changed a session's schema, keeping the
   * person's place; one asked while one runs makes it repeat once.
   */
  async refreshSession(sessionId: string): Promise<void> {
    if (this.refreshing.has(sessionId)) return void this.refreshing.set(sessionId, true);
    this.refreshing.set(sessionId, false);
    try {
      do {
        this.refreshing.set(sessionId, false);
        if (this.tree.sessionId !== sessionId) await call("tree_refresh", { sessionId, path: [] });
        else {
          await this.tree.refreshKeepingPlace(call, []);
          await this.tree.refreshOutline(call);
        }
      } while (this.refreshing.get(sessionId));
    } finally {
      this.refreshing.delete(sessionId);
    }
  }

  /** Attaches the tree to the chosen session when that choice changed. */
  syncTree() {
    const b = this.broker();
    if (b) {
      if (this.tree.broker === b.connectionId) return;
      this.tree.reset(undefined, b.connectionId);
      this.tree.writeMemory = undefined;
      if (b.topology) void this.tree.load(call, []);
      return this.bump();
    }
    if (this.tree.broker !== undefined) this.tree.reset(undefined);
    const s = this.session();
    if (s?.id === this.tree.sessionId) return;
    this.tree.reset(s?.id);
    if (!s) return this.bump();
    const projectId = this.store.get(openProjectAtom);
    const connectionId = s.connectionId;
    this.tree.writeMemory = (paths) => void call("write_open_nodes", { projectId, connectionId, paths });
    void (async () => {
      await this.tree.load(call, []);
      const remembered = await call<string[][]>("read_open_nodes", { projectId, connectionId });
      if (this.tree.sessionId !== s.id) return;
      await this.tree.restore(call, remembered.ok && Array.isArray(remembered.value) ? remembered.value : null);
      await this.readOutline();
    })();
  }
  private outlineAsked = 0;
  private outlineShown = 0;
  async readOutline(warm: string[] | null = null) {
    const sid = this.tree.sessionId;
    if (!sid) return;
    const asked = ++this.outlineAsked;
    const r = await call<SchemaOutline>("schema_outline", { sessionId: sid, warm });
    // An answer older than the one shown holds less of the cache: it is dropped.
    if (r.ok && r.value && this.tree.sessionId === sid && asked > this.outlineShown) {
      this.outlineShown = asked;
      this.tree.outline = r.value;
      this.tree.bump();
      const def = r.value.schemas.find((x) => x.default);
      if (warm === null && def) void this.readOutline(def.path);
    }
  }

  setText(text: string, caret: number) {
    const changed = text !== this.text;
    this.text = text;
    this.caret = caret;
    if (changed && this.timings.size) this.timings.clear();
    if (changed) this.script.changed();
    if (this.statementTimer) clearTimeout(this.statementTimer);
    this.statementTimer = setTimeout(() => void this.readStatement(), 120);
    this.bump();
  }
  /**
   * Asks for the statement under the caret. A run passes `redraw` false: the
   * run's own first change redraws the window, and a redraw now would hold
   * up the run's next call by as long as the window takes to draw.
   */
  async readStatement(redraw = true): Promise<CaretStatement | null> {
    const ask = ++this.statementAsk;
    const text = this.text;
    const r = this.broker()
      ? await call<CaretStatement | null>("broker_command_at", { script: text, caret: this.caret })
      : await call<CaretStatement | null>("statement_at", { kind: this.kind(), sql: text, caret: this.caret });
    if (ask !== this.statementAsk) return this.statement;
    this.statement = r.ok ? r.value : null;
    if (redraw) this.bump();
    return this.statement;
  }

  async runStatement() {
    if (this.broker()) return this.runBrokerLine();
    const t = this.target();
    if (!t) return;
    this.activeSurface = "console-1";
    if (this.statementTimer) clearTimeout(this.statementTimer);
    // The result zone opens once the statement has gone to the program (or
    // the run ends short of that): on a first run the zone is made and laid
    // out then, while the server works, instead of holding up the answers
    // the run waits for before it can send the statement.
    this.zoneOnSend = true;
    const stmt = await this.readStatement(false);
    const drawn = this.version;
    await this.engine.runStatement("console-1", t, stmt);
    this.openResultZone();
    // The statement read above is drawn with the run's first change; a run
    // that changed nothing draws it here.
    if (this.version === drawn) this.bump();
  }
  private zoneOnSend = false;
  private openResultZone() {
    if (!this.zoneOnSend) return;
    this.zoneOnSend = false;
    this.store.set(zoneRequestAtom, "result");
  }
  /** Opens, or brings forward, the feed tab of the broker line under the caret; an ended feed starts again. */
  async runBrokerLine() {
    const b = this.broker();
    if (!b) return;
    if (this.statementTimer) clearTimeout(this.statementTimer);
    const ask = ++this.statementAsk;
    const r = await call<CaretStatement | null>("broker_command_at", { script: this.text, caret: this.caret });
    if (ask !== this.statementAsk) return;
    if (!r.ok) return void ((this.brokerLineError = r.error.message), this.bump());
    this.brokerLineError = undefined;
    this.statement = r.value;
    if (!r.value) return this.bump();
    const line = r.value.text.trim();
    // Taking a message off a production queue cannot be undone: the one warning it gets is this question.
    if (b.production && r.value.class === "destructive" && !(await this.confirmRun({ titleKey: "run.confirm.production", messageKey: "brokerConsole.confirmTake", preview: line }))) return;
    const id = topicTabId(b.connectionId, line, () => ++this.getTabs);
    this.feeds.open(id, b.connectionId, line);
    const words = line.split(/\s+/);
    this.tabRequest = { id, title: words[1] ?? line };
    this.bump();
  }
  async runAll() {
    const t = this.target();
    if (!t) return;
    this.activeSurface = "console-1";
    this.store.set(zoneRequestAtom, "result");
    await this.engine.runAll("console-1", t, this.text);
  }
  /** Writes the page size and reads page 1 again with it. */
  async setPageSize(surface: string, size: number) {
    if (!Number.isInteger(size) || size < 1) return;
    await this.writeSettings({ fetchRowLimit: size });
    await this.engine.readPage(surface, 1, false);
  }
  async cancel(surface = this.activeSurface) {
    await this.engine.cancel(surface);
  }

  /** Opens a node's rows in its table tab: by its relation's name (looked up in the tree unless given), else by path. */
  async openNode(path: string[], known?: string | null) {
    const t = this.target();
    if (!t) return;
    const node = known === undefined ? this.tree.find(path) : undefined;
    const relation = known !== undefined ? known : node && isRelation(node) ? node.qualified : null;
    const tab = tableTab(relation, path);
    this.activeSurface = tab.id;
    this.tabRequest = tab;
    this.bump();
    if (relation) {
      const text = "select * from " + relation;
      await this.engine.runStatement(tab.id, t, { text, span: { start: 0, end: text.length }, class: "read", changesSchema: false });
    } else await this.engine.openNodeByPath(tab.id, t, path);
  }

  /** Formats the selection, or the statement under the caret; a late answer over changed text is dropped. */
  async format() {
    if (NO_GRAMMAR.includes(this.kind())) return;
    const sel = this.selectedRange();
    const stmt = sel ? undefined : await this.readStatement();
    const range = sel ?? (stmt ? { from: stmt.span.start, to: stmt.span.end } : undefined);
    if (!range) return;
    const before = this.text;
    const piece = before.slice(range.from, range.to);
    const keywordCase = this.settings()?.editorKeywordCase ?? "lower";
    const r = await call<string | null>("format_sql", { kind: this.kind(), sql: piece, keywordCase });
    if (!r.ok || r.value === null || r.value === piece || this.text !== before) return;
    this.replaceRange(range.from, range.to, r.value);
  }
  /** Jumps to a line of the console and records the jump. */
  goToLine(line: number) {
    const to = this.lineStart(line);
    this.caretHistory.jump(this.caret, to);
    this.goToLineOpen = false;
    this.moveCaret(to);
    this.bump();
  }
  /** Turns a tool of the active surface on or off, with the tools it excludes. */
  toggleTool(tool: Tool, surface = this.activeSurface) {
    this.surfaces.update(surface, toolPatch(this.surfaces.state(surface), tool));
  }
  /** Explains, or after asking analyses, the statement under the caret into the console's plan view. */
  async explain(analyse: boolean) {
    const t = this.target();
    if (!t) return;
    this.activeSurface = "console-1";
    this.store.set(zoneRequestAtom, "result");
    const deps = { call, surfaces: this.surfaces, confirm: this.confirmRun, guard: (cls: CaretStatement["class"]) => this.engine.guard("console-1", t, cls) };
    await explainStatement(deps, "console-1", t, { kind: this.kind(), sql: this.text, caret: this.caret }, analyse);
  }
  /** What the command table needs to know of the workspace. */
  windowFacts(): Partial<WindowState> {
    const st = this.surfaces.state(this.activeSurface);
    const s = this.session();
    const tx = s ? this.txKeeper.get(s.id).state : undefined;
    return {
      brokerConsole: !!this.broker(),
      result: st.columns.length > 0, resultSql: !!st.sql, filterable: !!st.outcome?.filterable, caret: !!this.statement,
      formattable: !!s && !NO_GRAMMAR.includes(this.kind()), backable: this.caretHistory.canBack(), forwardable: this.caretHistory.canForward(),
      undoable: this.undoSteps.undo > 0, redoable: this.undoSteps.redo > 0,
      ...(tx ? { state: tx as WindowState["state"] } : {}),
      ...this.editing.windowFacts(this.activeSurface),
      diagram: !!this.diagramInFront && this.diagramExports.has(this.diagramInFront),
      recentScripts: recentEntries(this.script.recent),
      ...this.rereadFacts(),
    };
  }
  /**
   * Whether the panel in front can be read again: a table tab whose rows take
   * a filter, read over a session still open; a comparison, a row comparison
   * or the server sessions while they can ask. For a table tab, the edits a
   * new reading would drop.
   */
  private rereadFacts(): { readable: boolean; rereadDrops: number } {
    const id = this.panelInFront;
    if (!id) return { readable: false, rereadDrops: 0 };
    if (tableTabId(id)) {
      if (!this.surfaces.has(id)) return { readable: false, rereadDrops: 0 };
      const st = this.surfaces.state(id);
      const open = !!st.session && this.store.get(sessionsAtom).some((s) => s.id === st.session);
      return { readable: !!st.outcome?.filterable && open && !st.running, rereadDrops: this.editing.pendingCount(id) };
    }
    return { readable: this.readAgain.has(id), rereadDrops: 0 };
  }
  /** Reads the panel in front again: a table tab with its filter and order from page 1, any other through its own reading. */
  readPanelAgain() {
    const id = this.panelInFront;
    if (!id) return;
    const facts = this.rereadFacts();
    if (!facts.readable || facts.rereadDrops > 0) return;
    if (!tableTabId(id)) return this.readAgain.get(id)?.();
    const st = this.surfaces.state(id);
    void this.engine.applyClauses(id, st.whereClause, st.orderClause);
  }
  /** The command table's handlers that the workspace serves. */
  handlers(): Handlers {
    const move = (to: number | undefined) => to !== undefined && (this.moveCaret(to), this.bump());
    return {
      ...this.editing.handlers(),
      formatStatement: () => void this.format(),
      usagesOfNode: (c) => {
        const node = c as { kind?: string; path?: string[]; name?: string } | undefined;
        const sid = this.tree.sessionId;
        if (!sid || !node?.path || typeof node.name !== "string") return;
        const target = usagesTargetOf(sid, { kind: node.kind ?? "", path: node.path, name: node.name });
        if (target.path.length === 0) return;
        this.tabRequest = { id: usagesKey(target), title: usagesName(target) };
        this.bump();
      },
      compareNode: (c) => {
        const node = c as { path?: string[] } | undefined;
        const sid = this.tree.sessionId;
        if (!sid || !node?.path?.length) return;
        this.tabRequest = { id: compareKey({ left: { sessionId: sid, path: node.path } }), title: node.path[node.path.length - 1] };
        this.bump();
      },
      diagramNode: (c) => {
        const node = c as { path?: string[] } | undefined;
        const sid = this.tree.sessionId;
        if (!sid || !node?.path?.length) return;
        const target = { sessionId: sid, path: node.path };
        this.tabRequest = { id: diagramKey(target), title: diagramName(target) };
        this.bump();
      },
      exportDiagram: () => {
        const front = this.diagramInFront;
        if (front) this.diagramExports.get(front)?.();
      },
      clearHistory: () => {
        this.historyClearAsked = true;
        this.store.set(zoneRequestAtom, "history");
        this.bump();
      },
      runTransaction: (id) => typeof id === "string" && id.startsWith("tx.") && this.runTransaction(id.slice(3) as TxCommand),
      toggleFilterRow: () => this.toggleTool("filterRow"),
      toggleClauses: () => this.toggleTool("clauses"),
      toggleTranspose: () => this.toggleTool("transpose"),
      toggleChart: () => this.toggleTool("chart"),
      findInResult: () => this.toggleTool("find"),
      explainStatement: () => void this.explain(false),
      analyseStatement: () => void this.explain(true),
      goToLine: () => ((this.goToLineOpen = true), this.bump()),
      findInConsole: () => this.askFind(false),
      replaceInConsole: () => this.askFind(true),
      undoEdit: () => this.editorCommand("undo"),
      redoEdit: () => this.editorCommand("redo"),
      selectAllText: () => this.editorCommand("selectAll"),
      toggleComment: () => this.editorCommand("toggleComment"),
      duplicateLine: () => this.editorCommand("duplicateLine"),
      moveLineUp: () => this.editorCommand("moveLineUp"),
      moveLineDown: () => this.editorCommand("moveLineDown"),
      deleteLine: () => this.editorCommand("deleteLine"),
      goBack: () => move(this.caretHistory.back()),
      goForward: () => move(this.caretHistory.forward()),
      readPanelAgain: () => this.readPanelAgain(),
      nextTab: () => this.store.set(tabStepRequestAtom, { step: "next", n: (this.store.get(tabStepRequestAtom)?.n ?? 0) + 1 }),
      previousTab: () => this.store.set(tabStepRequestAtom, { step: "previous", n: (this.store.get(tabStepRequestAtom)?.n ?? 0) + 1 }),
      newScript: () => void this.script.newScript(),
      openScript: () => void this.script.open(),
      saveScript: () => void this.script.save(),
      saveScriptAs: () => void this.script.saveAs(),
      openRecentScript: (path) => typeof path === "string" && void this.script.openRecent(path),
    };
  }
  /**
   * Changes how a statement lands on the chosen session. A transaction still
   * open would stay open with nothing on screen saying so (holding its locks
   * and its uncommitted rows) once the mode says autocommit, so the person
   * commits it or rolls it back first, or the mode stays.
   */
  async changeCommitMode(mode: string): Promise<void> {
    const s = this.session();
    if (!s || s.commitMode === mode) return;
    if (s.capabilities.transactions) {
      const st = await call<TxStatus>("tx_status", { sessionId: s.id });
      if (!st.ok) return this.notice(st.error.message);
      if (st.value.state === "open" || st.value.state === "failed") {
        const failed = st.value.state === "failed";
        const choice = await new Promise<TxSwitchChoice>((ok) => this.ask({ txSwitch: { mode, failed, answer: (c) => (this.ask({}), ok(c)) } }));
        if (choice === "keep") return;
        const ended = await call<{ before: string; after: TxStatus }>("run_transaction", { sessionId: s.id, command: choice });
        if (!ended.ok) return this.notice(ended.error.message);
        this.txEnded(s.id, ended.value.after, choice === "commit" && ended.value.before !== "failed" ? "executed" : "rolledBack");
        if (ended.value.after.state !== "idle") return;
      }
    }
    const r = await call<SessionInfo>("set_commit_mode", { sessionId: s.id, mode });
    if (!r.ok) return this.notice(r.error.message);
    this.notice(undefined);
    const list = await call<SessionInfo[]>("list_sessions");
    if (list.ok) this.store.set(sessionsAtom, list.value);
  }
  /** A transaction ended by a command of this window: its pending history settled, the tree told of schema changes. */
  private txEnded(sid: string, after: TxStatus, outcome: "executed" | "rolledBack") {
    const txId = this.txKeeper.get(sid).txId;
    this.txKeeper.take(sid, { state: after.state as TxStateName, ageMs: after.ageMs });
    if (after.state === "idle" && txId) void this.txKeeper.settle(sid, txId, outcome);
    else if (after.state === "idle" && this.schemaAfterTx.delete(sid)) void this.refreshSession(sid);
  }
  /** Whether a statement (or a page, or a count) runs on the session in any surface. */
  runningOn(sid: string): boolean {
    return this.surfaces.ids().some((id) => {
      const st = this.surfaces.state(id);
      return !!st.running && st.session === sid;
    });
  }
  /**
   * Reads the chosen session's transaction at once and then every second
   * while the page lives; a tick is skipped while the page is hidden, while
   * a statement runs on the session, or while a read is on its way.
   */
  startTxPolling(): () => void {
    const tick = () => void this.txKeeper.tick();
    tick();
    const timer = setInterval(tick, 1000);
    this.store.sub(chosenConnectionAtom, tick);
    return () => clearInterval(timer);
  }
  /** Commit, Roll back or Begin from the buttons, the menu or their chords. */
  runTransaction(command: TxCommand) {
    void this.txKeeper.command(command);
  }
  notice(text: string | undefined) {
    this.windowNotice = text;
    this.bump();
  }
  /**
   * Follows a rename applied on the server through the console's text, as
   * one edit; the text stays as it is when reading it takes over 5 seconds.
   */
  followRename(r: Rename): boolean {
    const quote = nameQuote(this.kind()) === "`" ? "`" : '"';
    const edits = renameEdits(this.text, r, Date.now() + 5000, Date.now, quote);
    if (!edits || edits.length === 0) return false;
    const next = applyEdits(this.text, edits, this.caret);
    this.replaceConsole(next.text, next.caret);
    return true;
  }
  /** Puts a past statement back into the console. */
  putBack(text: string) {
    this.replaceConsole(text);
    this.focusConsole();
  }

  /** The key of the tree row that is selected. */
  treeSelected: string | undefined;
  /** Selects a node by path: each ancestor expanded from the shortest, then the node. */
  async selectPath(path: string[]) {
    for (let n = 1; n <= path.length; n++) {
      const p = path.slice(0, n);
      // A node that sits in a group of its level's prefix shows only with the group open.
      const prefix = prefixOf(p[n - 1]);
      if (prefix) this.tree.expanded.add(keyOf(p.slice(0, -1)) + SEP + prefix);
      if (n < path.length && (!this.tree.expanded.has(keyOf(p)) || !this.tree.nodes.has(keyOf(p)))) await this.expand(p);
    }
    this.treeSelected = keyOf(path);
    this.store.set(zoneRequestAtom, "tree");
    this.bump();
  }
  /** Expands a tree path; a schema's outline is warmed in the background. */
  async expand(path: string[]) {
    const parent = this.tree.find(path);
    const inOutline = this.tree.outline?.schemas.some((s) => keyOf(s.path) === keyOf(path));
    if (inOutline || parent?.kind === "schema") void this.readOutline(path);
    await this.tree.expand(call, path);
  }

  expanded(path: string[]) {
    return this.tree.expanded.has(keyOf(path));
  }
}
