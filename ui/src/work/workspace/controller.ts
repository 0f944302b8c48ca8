// The main window's workspace outside React, one part per concern: the
// result surfaces and the run engine, the console, the object tree, the
// transaction, the dock's panels and the connection questions, with one
// version counter the views subscribe to.
import type {
  CaretStatement,
  ConnectionConfig,
  DbKind,
  FeedChunk,
  OpenBroker,
  SecretStoreInfo,
  SessionInfo,
  Settings,
} from "../../bindings/types";
import { call, channel } from "../../core/ipc";
import {
  chosenBrokerAtom,
  chosenConnectionAtom,
  connectingSetAtom,
  connectionsAtom,
  openBrokersAtom,
  openProjectAtom,
  pickCurrentSession,
  storedBrokersAtom,
  secretStoreInfoAtom,
  sessionsAtom,
  settingsAtom,
  zoneRequestAtom,
  type PageStore,
} from "../../core/state/store";
import { Surfaces, Editing, toolPatch, type Tool, explainStatement } from "../results";
import { makeConnector, type ConnectState, type Connector } from "../connections";
import { tableTab, tabStepRequestAtom } from "./layout";
import { makeRunEngine, type Confirmation, type RunEngine, type Target, type TxCommand, HistoryMarks } from "../run";
import { isRelation, TreeStore } from "../tree";
import {
  ConsoleState,
  hasGrammar,
  consoleScriptAtom,
  consoleUnfiledAtom,
  recentEntries,
  ScriptFile,
  type DropAnswer,
} from "../console";
import { compareKey, usagesKey, usagesName, usagesTargetOf, diagramKey, diagramName } from "../tabs";
import type { Handlers, WindowState } from "../../ui/commands";
import { FeedTabs, feedCapacity, topicTabId } from "../brokers";
import { Catalogue } from "./catalogue";
import { Panels } from "./panels";
import { Transactions, type TxSwitchChoice } from "./transactions";

export type { TxSwitchChoice };

export interface Question {
  confirm?: { q: Confirmation; answer: (yes: boolean) => void };
  params?: { statement: string; names: string[]; answer: (v: Array<[string, string]> | undefined) => void };
  /** A commit-mode change met an open transaction: end it first, or keep the mode. */
  txSwitch?: { mode: string; failed: boolean; answer: (choice: TxSwitchChoice) => void };
  /** The console is about to take another document over work nobody has saved: the open file's name, or none for text in no file. */
  drop?: { name: string | undefined; answer: (a: DropAnswer) => void };
}

export interface WorkOptions {
  /** Writes settings fields (the page's writer); a page without one writes nothing. */
  writeSettings?: (patch: Partial<Settings>) => Promise<void>;
}

export class Work {
  readonly surfaces = new Surfaces();
  readonly tree = new TreeStore();
  readonly engine: RunEngine;
  readonly editing: Editing;
  readonly connector: Connector;
  conn: ConnectState = { connecting: new Set() };
  question: Question = {};
  /** The console's text, the statement under its caret and its editor. */
  readonly console: ConsoleState;
  /** The console's document as a file: open, save, the unsaved mark and git. */
  readonly script: ScriptFile;
  /** The object tree as the chosen connection drives it. */
  readonly catalogue: Catalogue;
  /** The chosen session's transaction. */
  readonly tx: Transactions;
  readonly history = new HistoryMarks();
  /** The dock's panels: the tab asked for, the panel in front, their readings. */
  readonly panels: Panels;
  /** The feeds of the open topic tabs. */
  readonly feeds: FeedTabs;
  /** Writes settings fields. */
  readonly writeSettings: (patch: Partial<Settings>) => Promise<void>;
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
  /** A sentence the window shows about something that did not happen (the clipboard refusing). */
  windowNotice: string | undefined;
  version = 0;
  private listeners = new Set<() => void>();
  private getTabs = 0;

  /** Asks the run's confirmation dialog; answers whether to go on. */
  private confirmRun = (q: Confirmation) =>
    new Promise<boolean>((ok) => this.ask({ confirm: { q, answer: (yes) => (this.ask({}), ok(yes)) } }));

  constructor(
    readonly store: PageStore,
    options: WorkOptions = {},
  ) {
    const bump = () => this.bump();
    this.writeSettings = options.writeSettings ?? (async () => {});
    const historyChanged = () => (this.history.version++, this.bump());
    this.console = new ConsoleState({
      call,
      kind: () => this.kind(),
      onBroker: () => !!this.broker(),
      settings: () => this.settings(),
      changed: () => this.script.changed(),
      show: () => store.set(zoneRequestAtom, "console"),
      bump,
    });
    this.script = new ScriptFile({
      call,
      projectId: () => store.get(openProjectAtom),
      text: () => this.console.text,
      load: (text) => this.console.editor.load(text),
      show: () => store.set(zoneRequestAtom, "console"),
      bump,
      ask: (lost) =>
        new Promise<DropAnswer>((ok) => this.ask({ drop: { name: lost.name, answer: (a) => (this.ask({}), ok(a)) } })),
      publish: (shown) => (store.set(consoleScriptAtom, shown.file), store.set(consoleUnfiledAtom, shown.unfiled)),
    });
    this.catalogue = new Catalogue(this.tree, {
      call,
      store,
      session: () => this.session(),
      broker: () => this.broker(),
      bump,
    });
    this.surfaces.subscribe(bump);
    this.tree.subscribe(bump);
    this.feeds = new FeedTabs({
      call,
      channel: (cb: (c: FeedChunk) => void) => channel(cb),
      capacity: () => feedCapacity(this.settings()?.fetchRowLimit ?? 500),
    });
    this.feeds.subscribe(bump);
    this.engine = makeRunEngine({
      call,
      channel: (cb) => channel(cb, { packedRows: true, ackOnArrival: true }),
      surfaces: this.surfaces,
      settings: () => ({
        fetchRowLimit: this.settings()?.fetchRowLimit ?? 500,
        confirmRuns: (this.settings()?.confirmRuns as string) ?? "onProduction",
      }),
      ask: {
        confirm: this.confirmRun,
        parameters: (p) => new Promise((ok) => this.ask({ params: { ...p, answer: (v) => (this.ask({}), ok(v)) } })),
      },
      projectId: () => store.get(openProjectAtom),
      chosen: () => this.tx.chosen(),
      onTxState: (sid, state, settled) => this.tx.fromRun(sid, state, settled),
      onSent: () => this.openResultZone(),
      onTiming: (at, elapsedMs, rows, affected) => (
        this.console.timings.set(at, { elapsedMs, rows, affected }),
        this.bump()
      ),
      onSchemaChanged: (sid) => this.tx.schemaChanged(sid),
      // A statement that could not be written stays missing from the list whatever is written after it: its notice stays until the project is cleared.
      onRemembered: historyChanged,
      onRememberFailed: (reason) => ((this.history.problem = reason), this.bump()),
    });
    this.tx = new Transactions({
      call,
      store,
      surfaces: this.surfaces,
      session: () => this.session(),
      askSwitch: (mode, failed) =>
        new Promise<TxSwitchChoice>((ok) =>
          this.ask({ txSwitch: { mode, failed, answer: (c) => (this.ask({}), ok(c)) } }),
        ),
      windowNotice: (text) => this.notice(text),
      refreshSession: (sid) => this.catalogue.refreshSession(sid),
      historyChanged,
      bump,
    });
    this.editing = new Editing({
      call,
      surfaces: this.surfaces,
      active: () => this.activeSurface,
      changed: bump,
      session: (id) => {
        const s = store.get(sessionsAtom).find((x) => x.id === id);
        return {
          open: !!s,
          readOnly: s?.access === "readOnly",
          canEdit: !s || (s.capabilities.duties as string[]).includes("edit"),
        };
      },
    });
    this.editing.watch();
    this.panels = new Panels({ store, surfaces: this.surfaces, editing: this.editing, engine: this.engine });
    this.connector = makeConnector({
      call,
      get: () => this.conn,
      set: (p) => {
        this.conn = { ...this.conn, ...p };
        if (p.connecting) store.set(connectingSetAtom, p.connecting);
        this.bump();
      },
      setSecrets: (i: SecretStoreInfo) => store.set(secretStoreInfoAtom, i),
      setLists: (c, s) => (store.set(connectionsAtom, c), store.set(sessionsAtom, s), this.catalogue.sync()),
      onOpened: (id) => (this.catalogue.choose(id), store.set(zoneRequestAtom, "tree")),
      chooseConnection: (id) => this.catalogue.choose(id),
      isOpen: (id) => store.get(sessionsAtom).some((s) => s.connectionId === id),
    });
    store.sub(sessionsAtom, () => this.catalogue.sync());
    store.sub(chosenConnectionAtom, () => this.catalogue.sync());
    const brokerMoved = () => (
      (this.console.brokerLineError = undefined),
      this.catalogue.sync(),
      void this.console.readStatement()
    );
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
      sessionId: s.id,
      connectionId: s.connectionId,
      kind: this.kind(),
      production: s.production,
      readOnly: s.access === "readOnly",
      commitMode: s.commitMode,
      transactions: s.capabilities.transactions,
      cancelDiscardsTransaction: s.capabilities.cancelDiscardsTransaction,
      duties: s.capabilities.duties as string[],
    };
  }
  /** Asks the dock for a tab. */
  private requestTab(tab: { id: string; title: string }) {
    this.panels.tabRequest = tab;
    this.bump();
  }

  async runStatement() {
    if (this.broker()) return this.runBrokerLine();
    const t = this.target();
    if (!t) return;
    this.activeSurface = "console-1";
    this.console.stopReading();
    // The result zone opens once the statement has gone to the program (or
    // the run ends short of that): on a first run the zone is made and laid
    // out then, while the server works, instead of holding up the answers
    // the run waits for before it can send the statement.
    this.zoneOnSend = true;
    const stmt = await this.console.readStatement(false);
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
    const c = this.console;
    c.stopReading();
    const ask = c.newAsk();
    const r = await call<CaretStatement | null>("broker_command_at", { script: c.text, caret: c.caret });
    if (!c.latest(ask)) return;
    if (!r.ok) return void ((c.brokerLineError = r.error.message), this.bump());
    c.brokerLineError = undefined;
    c.holdStatement(r.value);
    if (!r.value) return this.bump();
    const line = r.value.text.trim();
    // Taking a message off a production queue cannot be undone: the one warning it gets is this question.
    if (
      b.production &&
      r.value.class === "destructive" &&
      !(await this.confirmRun({
        titleKey: "run.confirm.production",
        messageKey: "brokerConsole.confirmTake",
        preview: line,
      }))
    )
      return;
    const id = topicTabId(b.connectionId, line, () => ++this.getTabs);
    this.feeds.open(id, b.connectionId, line);
    const words = line.split(/\s+/);
    this.requestTab({ id, title: words[1] ?? line });
  }
  async runAll() {
    const t = this.target();
    if (!t) return;
    this.activeSurface = "console-1";
    this.store.set(zoneRequestAtom, "result");
    await this.engine.runAll("console-1", t, this.console.text);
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
    this.requestTab(tab);
    if (relation) {
      const text = "select * from " + relation;
      await this.engine.runStatement(tab.id, t, {
        text,
        span: { start: 0, end: text.length },
        class: "read",
        changesSchema: false,
      });
    } else await this.engine.openNodeByPath(tab.id, t, path);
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
    const deps = {
      call,
      surfaces: this.surfaces,
      confirm: this.confirmRun,
      guard: (cls: CaretStatement["class"]) => this.engine.guard("console-1", t, cls),
    };
    await explainStatement(
      deps,
      "console-1",
      t,
      { kind: this.kind(), sql: this.console.text, caret: this.console.caret },
      analyse,
    );
  }
  /** What the command table needs to know of the workspace. */
  windowFacts(): Partial<WindowState> {
    const st = this.surfaces.state(this.activeSurface);
    const s = this.session();
    const tx = s ? this.tx.keeper.get(s.id).state : undefined;
    const c = this.console;
    return {
      brokerConsole: !!this.broker(),
      result: st.columns.length > 0,
      resultSql: !!st.sql,
      filterable: !!st.outcome?.filterable,
      caret: !!c.statement,
      formattable: !!s && hasGrammar(this.kind()),
      backable: c.caretHistory.canBack(),
      forwardable: c.caretHistory.canForward(),
      undoable: c.undoSteps.undo > 0,
      redoable: c.undoSteps.redo > 0,
      ...(tx ? { state: tx as WindowState["state"] } : {}),
      ...this.editing.windowFacts(this.activeSurface),
      diagram: this.panels.diagramExportable(),
      recentScripts: recentEntries(this.script.recent),
      ...this.panels.rereadFacts(),
    };
  }
  /** The command table's handlers that the workspace serves. */
  handlers(): Handlers {
    const c = this.console;
    const move = (to: number | undefined) => to !== undefined && (c.editor.moveCaret(to), this.bump());
    return {
      ...this.editing.handlers(),
      formatStatement: () => void c.format(),
      usagesOfNode: (ctx) => {
        const node = ctx as { kind?: string; path?: string[]; name?: string } | undefined;
        const sid = this.tree.sessionId;
        if (!sid || !node?.path || typeof node.name !== "string") return;
        const target = usagesTargetOf(sid, { kind: node.kind ?? "", path: node.path, name: node.name });
        if (target.path.length === 0) return;
        this.requestTab({ id: usagesKey(target), title: usagesName(target) });
      },
      compareNode: (ctx) => {
        const node = ctx as { path?: string[] } | undefined;
        const sid = this.tree.sessionId;
        if (!sid || !node?.path?.length) return;
        this.requestTab({
          id: compareKey({ left: { sessionId: sid, path: node.path } }),
          title: node.path[node.path.length - 1],
        });
      },
      diagramNode: (ctx) => {
        const node = ctx as { path?: string[] } | undefined;
        const sid = this.tree.sessionId;
        if (!sid || !node?.path?.length) return;
        const target = { sessionId: sid, path: node.path };
        this.requestTab({ id: diagramKey(target), title: diagramName(target) });
      },
      exportDiagram: () => this.panels.exportDiagram(),
      clearHistory: () => {
        this.history.clearAsked = true;
        this.store.set(zoneRequestAtom, "history");
        this.bump();
      },
      runTransaction: (id) => typeof id === "string" && id.startsWith("tx.") && this.tx.run(id.slice(3) as TxCommand),
      toggleFilterRow: () => this.toggleTool("filterRow"),
      toggleClauses: () => this.toggleTool("clauses"),
      toggleTranspose: () => this.toggleTool("transpose"),
      toggleChart: () => this.toggleTool("chart"),
      findInResult: () => this.toggleTool("find"),
      explainStatement: () => void this.explain(false),
      analyseStatement: () => void this.explain(true),
      goToLine: () => ((c.goToLineOpen = true), this.bump()),
      findInConsole: () => c.askFind(false),
      replaceInConsole: () => c.askFind(true),
      undoEdit: () => c.editor.command("undo"),
      redoEdit: () => c.editor.command("redo"),
      selectAllText: () => c.editor.command("selectAll"),
      toggleComment: () => c.editor.command("toggleComment"),
      duplicateLine: () => c.editor.command("duplicateLine"),
      moveLineUp: () => c.editor.command("moveLineUp"),
      moveLineDown: () => c.editor.command("moveLineDown"),
      deleteLine: () => c.editor.command("deleteLine"),
      goBack: () => move(c.caretHistory.back()),
      goForward: () => move(c.caretHistory.forward()),
      readPanelAgain: () => this.panels.readPanelAgain(),
      nextTab: () =>
        this.store.set(tabStepRequestAtom, { step: "next", n: (this.store.get(tabStepRequestAtom)?.n ?? 0) + 1 }),
      previousTab: () =>
        this.store.set(tabStepRequestAtom, { step: "previous", n: (this.store.get(tabStepRequestAtom)?.n ?? 0) + 1 }),
      newScript: () => void this.script.newScript(),
      openScript: () => void this.script.open(),
      saveScript: () => void this.script.save(),
      saveScriptAs: () => void this.script.saveAs(),
      openRecentScript: (path) => typeof path === "string" && void this.script.openRecent(path),
    };
  }
  notice(text: string | undefined) {
    this.windowNotice = text;
    this.bump();
  }
}
