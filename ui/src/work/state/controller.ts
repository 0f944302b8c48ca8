// The main window's workspace outside React, one part per concern: the
// result surfaces and the run engine, the console, the object tree, the
// transaction, the dock's panels and the connection questions, with one
// version counter the views subscribe to.
import type {
  CaretStatement,
  ConnectionConfig,
  DbKind,
  DdlChange,
  DdlReport,
  FeedChunk,
  OpenBroker,
  SecretStoreInfo,
  SessionInfo,
  Settings,
} from "../../bindings/types";
import { CancelledError, channel, commands, type Result } from "../../core/ipc";
import {
  chosenBrokerAtom,
  browsedConnectionAtom,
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
import { Surfaces, Editing } from "./results";
import { toolPatch, type Tool, explainStatement } from "./run";
import { makeConnector, type ConnectState, type Connector } from "./connections";
import { tableTab } from "./tabs";
import { tabStepRequestAtom } from "./panels";
import {
  makeRunEngine,
  type Confirmation,
  type RunEngine,
  StoppedStatements,
  type Target,
  type TxCommand,
  HistoryMarks,
} from "./run";
import { isRelation, TreeStore } from "./tree";
import {
  ConsoleState,
  hasGrammar,
  consoleScriptAtom,
  consoleUnfiledAtom,
  unappliedEditsAtom,
  recentEntries,
  ScriptFile,
  type DropAnswer,
  type DropRoad,
  type OverwriteAnswer,
} from "./console";
import { compareKey, usagesKey, usagesName, usagesTargetOf, diagramKey, diagramName } from "./tabs";
import type { Handlers, SessionFacts, WindowState } from "../../ui/commands";
import { FeedTabs, feedCapacity, topicTabId } from "./brokers";
import { chordMatches, type KeyPress } from "../../ui/keys";
import { Catalogue } from "./catalogue";
import { Panels } from "./panels";
import { Transactions, type CloseRoad, type TxSwitchChoice } from "./transactions";
import { ClipboardCopies } from "./clipboard";

export type { CloseRoad, TxSwitchChoice };

export interface Question {
  confirm?: { q: Confirmation; answer: (yes: boolean) => void };
  params?: { statement: string; names: string[]; answer: (v: Array<[string, string]> | undefined) => void };
  /** A commit-mode change met an open transaction: end it first, or keep the mode. */
  txSwitch?: { mode: string; failed: boolean; answer: (choice: TxSwitchChoice) => void };
  /** The layout reset would close panels that hold edits not applied yet. */
  resetLayout?: {
    held: Array<{ surface: string; title: string | undefined; count: number }>;
    answer: (go: boolean) => void;
  };
  /** Closing a data tab, or opening another project, would drop edits not applied yet in the grids. */
  dropHeld?: {
    road: "tab" | "project";
    held: Array<{ surface: string; title: string | undefined; count: number }>;
    answer: (go: boolean) => void;
  };
  /** A session about to be closed holds a transaction: end it first, or keep the session. */
  txClose?: { name: string; failed: boolean; road: CloseRoad; answer: (choice: TxSwitchChoice) => void };
  /** The console is about to take another document over work nobody has saved: the open file's name, or none for text in no file. */
  drop?: { name: string | undefined; road: DropRoad; answer: (a: DropAnswer) => void };
  /** A save would write over a script file that changed on disk since the console read it. */
  overwrite?: { name: string; answer: (a: OverwriteAnswer) => void };
  /**
   * The way out of a statement the person stopped that the server still
   * runs: the session's connection is given up and opened afresh, and the
   * transaction it holds (its state, when one is open) goes with it.
   */
  leaveStopped?: { name: string; tx: "open" | "failed" | undefined; answer: (go: boolean) => void };
}

export interface WorkOptions {
  /** Writes settings fields (the page's writer); a page without one writes nothing. */
  writeSettings?: (patch: Partial<Settings>) => Promise<void>;
}

/**
 * The longest a run's start waits for its first rows to be drawn with them: a
 * slow statement still shows that it runs within a tenth of a second.
 */
export const HOLD_DRAWS_MS = 100;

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
  /** The statements stopped on each session, seen out to what their server did with them. */
  readonly stopped = new StoppedStatements({
    wait: (sessionId, requestId) => commands.waitStoppedStatement({ sessionId, requestId: requestId ?? null }),
    changed: () => this.bump(),
  });
  readonly history = new HistoryMarks();
  /** The dock's panels: the tab asked for, the panel in front, their readings. */
  readonly panels: Panels;
  /** The feeds of the open topic tabs. */
  readonly feeds: FeedTabs;
  /** Writes settings fields. */
  readonly writeSettings: (patch: Partial<Settings>) => Promise<void>;
  private active = "console-1";
  /** Where the last connect of each connection was asked: in the tree, or for the console. */
  private connectAsked = new Map<string, "tree" | "console">();
  /** The surface the result tools act on; making one active counts as its use for the memory bound. */
  get activeSurface(): string {
    return this.active;
  }
  set activeSurface(id: string) {
    if (id === this.active) return;
    this.active = id;
    this.surfaces.makeCurrent(id);
  }
  /** A sentence the window shows about a change of commit mode that did not happen. */
  windowNotice: string | undefined;
  /** The window's copies to the clipboard, and whether the system refused the last one. */
  readonly clipboard = new ClipboardCopies(() => this.bump());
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
      commands,
      kind: () => this.kind(),
      onBroker: () => !!this.broker(),
      settings: () => this.settings(),
      changed: () => this.script.changed(),
      show: () => store.set(zoneRequestAtom, "console"),
      bump,
    });
    this.script = new ScriptFile({
      commands,
      projectId: () => store.get(openProjectAtom),
      text: () => this.console.text,
      load: (text) => this.console.editor.load(text),
      show: () => store.set(zoneRequestAtom, "console"),
      bump,
      ask: (lost) =>
        new Promise<DropAnswer>((ok) =>
          this.ask({ drop: { name: lost.name, road: lost.road, answer: (a) => (this.ask({}), ok(a)) } }),
        ),
      askOverwrite: (changed) =>
        new Promise<OverwriteAnswer>((ok) =>
          this.ask({ overwrite: { name: changed.name, answer: (a) => (this.ask({}), ok(a)) } }),
        ),
      publish: (shown) => (store.set(consoleScriptAtom, shown.file), store.set(consoleUnfiledAtom, shown.unfiled)),
    });
    this.catalogue = new Catalogue(this.tree, {
      commands,
      store,
      session: () => this.session(),
      broker: () => this.broker(),
      consoleFree: () => !this.session() || (this.console.text.trim() === "" && !this.script.file),
      bump,
    });
    this.surfaces.subscribe(bump);
    this.tree.subscribe(bump);
    this.feeds = new FeedTabs({
      commands,
      channel: (cb: (c: FeedChunk) => void) => channel(cb),
      capacity: () => feedCapacity(this.settings()?.fetchRowLimit ?? 500),
    });
    this.feeds.subscribe(bump);
    this.engine = makeRunEngine({
      commands,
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
      txOf: (sid) => this.tx.of(sid),
      // The run's own failure says why a begin failed.
      begin: (sid) => this.tx.keeper.end(sid, "begin", () => {}),
      onTxState: (sid, state, settled) => this.tx.fromRun(sid, state, settled),
      onTypedTxEnd: (sid, txId, verb, before, after) => this.tx.typedEnd(sid, txId, verb, before, after),
      onLost: (sid) => this.tx.keeper.markLost(sid),
      onStopped: (sid, rid, told) => this.stopped.watch(sid, rid, told),
      onCommitLost: (sid, fate, reason) => this.tx.keeper.commitLost(sid, fate, reason),
      onSent: () => this.afterHeld(() => this.openResultZone()),
      holdDraws: () => this.holdDraws(),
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
      commands,
      store,
      surfaces: this.surfaces,
      session: () => this.session(),
      askSwitch: (mode, failed) =>
        new Promise<TxSwitchChoice>((ok) =>
          this.ask({ txSwitch: { mode, failed, answer: (c) => (this.ask({}), ok(c)) } }),
        ),
      askClose: (name, failed, road) =>
        new Promise<TxSwitchChoice>((ok) =>
          this.ask({ txClose: { name, failed, road, answer: (c) => (this.ask({}), ok(c)) } }),
        ),
      windowNotice: (text) => this.notice(text),
      refreshSession: (sid) => this.catalogue.refreshSession(sid),
      historyChanged,
      bump,
      stoppedRunning: (sid) => this.stopped.said(sid) !== undefined,
    });
    this.editing = new Editing({
      commands,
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
      commands,
      get: () => this.conn,
      set: (p) => {
        this.conn = { ...this.conn, ...p };
        if (p.connecting) store.set(connectingSetAtom, p.connecting);
        this.bump();
      },
      setSecrets: (i: SecretStoreInfo) => store.set(secretStoreInfoAtom, i),
      setLists: (c, s) => (store.set(connectionsAtom, c), store.set(sessionsAtom, s), this.catalogue.sync()),
      onOpened: (id) => (
        this.connectAsked.get(id) === "tree" ? this.catalogue.browse(id) : this.catalogue.choose(id),
        store.set(zoneRequestAtom, "tree")
      ),
      chooseConnection: (id, how) => (
        this.connectAsked.set(id, how),
        how === "tree" ? this.catalogue.browse(id) : this.catalogue.choose(id)
      ),
      isOpen: (id) => store.get(sessionsAtom).some((s) => s.connectionId === id),
    });
    store.sub(sessionsAtom, () => this.catalogue.sync());
    store.sub(chosenConnectionAtom, () => this.catalogue.sync());
    store.sub(browsedConnectionAtom, () => this.catalogue.sync());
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
    this.countUnapplied();
    if (this.holds > 0) return void (this.heldBump = true);
    for (const l of this.listeners) l();
  }
  private holds = 0;
  private heldBump = false;
  private whenReleased: Array<() => void> = [];
  /**
   * Keeps the views from drawing the workspace's changes until the answer is
   * called, or at most HOLD_DRAWS_MS: what changed meanwhile is drawn then,
   * in one redraw.
   */
  holdDraws(): () => void {
    this.holds++;
    let held = true;
    const release = () => {
      if (!held) return;
      held = false;
      clearTimeout(bound);
      if (--this.holds > 0) return;
      for (const f of this.whenReleased.splice(0)) f();
      if (this.heldBump) ((this.heldBump = false), this.bump());
    };
    const bound = setTimeout(release, HOLD_DRAWS_MS);
    return release;
  }
  /** Runs `f` now, or once the draws held are released. */
  private afterHeld(f: () => void): void {
    if (this.holds > 0) this.whenReleased.push(f);
    else f();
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
    return this.kindOf(this.session());
  }
  kindOf(s: SessionInfo | undefined): DbKind {
    return (this.connections().find((c) => c.id === s?.connectionId)?.kind ?? "postgres") as DbKind;
  }
  /** The session whose catalogue the tree shows (the console's unless another is browsed). */
  treeSession(): SessionInfo | undefined {
    return this.catalogue.treeSession();
  }
  /**
   * What the entries of a tree node read of the session the node was read
   * from (none: no session): its duties, its access, and whether a statement
   * runs on it, in any surface, or Run was pressed on it.
   */
  nodeFacts(sessionId: string | undefined): SessionFacts {
    const s = sessionId === undefined ? undefined : this.store.get(sessionsAtom).find((x) => x.id === sessionId);
    return {
      session: !!s,
      duties: (s?.capabilities.duties as string[]) ?? [],
      readOnly: s?.access === "readOnly",
      running: !!s && this.tx.runningOn(s.id),
    };
  }
  /** What the console's statements run on. */
  target(): Target | undefined {
    return this.targetOf(this.session());
  }
  /** What a statement on a session runs on. */
  targetOf(s: SessionInfo | undefined): Target | undefined {
    if (!s) return undefined;
    return {
      sessionId: s.id,
      connectionId: s.connectionId,
      kind: this.kindOf(s),
      production: s.production,
      readOnly: s.access === "readOnly",
      commitMode: s.commitMode,
      transactions: s.capabilities.transactions,
      cancelDiscardsTransaction: s.capabilities.cancelDiscardsTransaction,
      duties: s.capabilities.duties as string[],
    };
  }
  /**
   * What this window read is gone from under it (the paired machine no longer
   * knows this device): every result, every session and the tree are
   * forgotten, and the console is left on nothing.
   */
  forgetReadings() {
    this.surfaces.closeAll();
    this.engine.forgetLog();
    this.console.timings.clear();
    this.store.set(sessionsAtom, []);
    this.catalogue.choose(undefined);
    this.tree.reset(undefined);
    this.bump();
  }
  /** Closes a session once its open transaction, if any, was committed or rolled back as the person chose. */
  async disconnect(sessionId: string) {
    const s = this.store.get(sessionsAtom).find((x) => x.id === sessionId);
    if (!s || !(await this.tx.mayClose(s))) return;
    await this.connector.disconnect(sessionId);
  }
  /**
   * Connects again where the server ended the connection under a session:
   * the session is closed first (nothing is left on the server to commit or
   * roll back), then the connection is opened as a double click opens it.
   */
  async reconnect(connectionId: string) {
    const lost = this.store
      .get(sessionsAtom)
      .filter((x) => x.connectionId === connectionId && this.tx.keeper.isLost(x.id));
    for (const s of lost) await this.connector.disconnect(s.id);
    await this.connector.chooseAndConnect(connectionId, "tree");
  }
  /**
   * The way out of a statement the person stopped that the server still
   * runs, without waiting for it: once the person has read what it means
   * for the transaction open there, the session is closed (the program
   * gives its connection up at once and, where the kind can, has the server
   * end the statement) and its connection opened afresh for the console.
   */
  async leaveStopped(sessionId: string) {
    const s = this.store.get(sessionsAtom).find((x) => x.id === sessionId);
    if (!s) return;
    const state = this.tx.of(sessionId).txState;
    const tx = state === "open" || state === "failed" ? state : undefined;
    const go = await new Promise<boolean>((ok) =>
      this.ask({ leaveStopped: { name: s.connectionName, tx, answer: (yes) => (this.ask({}), ok(yes)) } }),
    );
    if (!go) return;
    // The server rolls the transaction back: its statements are settled so.
    if (tx) this.tx.fromRun(sessionId, "idle", "rolledBack");
    this.stopped.forget(sessionId);
    await this.connector.disconnect(sessionId);
    await this.connector.chooseAndConnect(s.connectionId, "console");
  }
  /**
   * Before a road that closes every session of a connection (deleting it):
   * answers whether they may close, each open transaction having been
   * committed or rolled back as the person chose.
   */
  mayCloseConnection(connectionId: string, road: CloseRoad): Promise<boolean> {
    const open = this.store.get(sessionsAtom).filter((x) => x.connectionId === connectionId);
    return this.tx.mayCloseAll(open, road);
  }
  /** Asks the dock for a tab. */
  private requestTab(tab: { id: string; title: string }) {
    this.tabTitles.set(tab.id, tab.title);
    this.panels.tabRequest = tab;
    this.bump();
  }
  /** The titles of the data tabs asked for, by id. */
  private tabTitles = new Map<string, string>();
  /**
   * The result surfaces holding edits not applied yet, each with how many and
   * the title of the panel it is drawn in: what closing those panels drops.
   */
  unappliedWork(): Array<{ surface: string; title: string | undefined; count: number }> {
    return this.surfaces.ids().flatMap((surface) => {
      const count = this.editing.pendingCount(surface);
      return count > 0 ? [{ surface, title: this.tabTitles.get(surface), count }] : [];
    });
  }
  /** Whether closing the page now would lose work: console text nobody saved, or edits not applied yet. */
  workAtRisk(): boolean {
    return this.script.atRisk() || this.unappliedSeen > 0;
  }
  /**
   * Edits not applied yet are work the exit would drop: their count goes to
   * the exit guard with the script's and to the exit question, when it changed.
   */
  private unappliedSeen = 0;
  private countUnapplied(): void {
    if (!this.script || !this.editing) return;
    let count = 0;
    // Read quietly: this runs on every change, and must not make every
    // surface look just used to the memory bound.
    for (const surface of this.surfaces.ids()) count += this.editing.pendingCountQuietly(surface);
    if (count === this.unappliedSeen) return;
    this.unappliedSeen = count;
    this.store.set(unappliedEditsAtom, count);
    this.script.elsewhereChanged(count);
  }
  /**
   * Resets the panel layout, which closes the result zone and every data tab:
   * when they hold edits not applied yet, the person is asked first.
   */
  async resetLayout(reset: () => void): Promise<void> {
    const held = this.unappliedWork();
    if (held.length > 0) {
      const go = await new Promise<boolean>((ok) =>
        this.ask({ resetLayout: { held, answer: (yes) => (this.ask({}), ok(yes)) } }),
      );
      if (!go) return;
    }
    reset();
  }
  /**
   * Before a data tab closes from its tab: when its grid holds edits not
   * applied yet, the person is asked first, since closing releases them.
   * Answers whether the tab may close.
   */
  mayCloseTab(surface: string): Promise<boolean> {
    return this.mayDropHeld(
      "tab",
      this.unappliedWork().filter((h) => h.surface === surface),
    );
  }
  /**
   * Before another project opens, which closes every result surface: edits
   * not applied yet in them are asked about first. Answers whether to go on.
   */
  mayLeaveProject(): Promise<boolean> {
    return this.mayDropHeld("project", this.unappliedWork());
  }
  private mayDropHeld(
    road: "tab" | "project",
    held: Array<{ surface: string; title: string | undefined; count: number }>,
  ): Promise<boolean> {
    if (held.length === 0) return Promise.resolve(true);
    return new Promise<boolean>((ok) =>
      this.ask({ dropHeld: { road, held, answer: (yes) => (this.ask({}), ok(yes)) } }),
    );
  }

  async runStatement() {
    if (this.broker()) return this.runBrokerLine();
    const t = this.target();
    if (!t) return;
    const ran = this.tx.runAsked(t.sessionId);
    try {
      await this.runConsoleStatement(t);
    } finally {
      ran();
    }
  }
  private async runConsoleStatement(t: Target) {
    this.activeSurface = "console-1";
    this.console.stopReading();
    // The result zone opens once the statement has gone to the program (or
    // the run ends short of that): on a first run the zone is made and laid
    // out then, while the server works, instead of holding up the answers
    // the run waits for before it can send the statement.
    this.zoneOnSend = true;
    const stmt = await this.console.readStatement(false);
    const drawn = this.version;
    await this.engine.runStatement("console-1", t, stmt, this.console.statementFailure);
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
    const r = await commands.brokerCommandAt({ script: c.text, caret: c.caret });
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
    // Between two statements of the script nothing runs: a Commit then would end the script's transaction halfway.
    const ran = this.tx.runAsked(t.sessionId);
    try {
      await this.engine.runAll("console-1", t, this.console.text);
    } finally {
      ran();
    }
  }
  /**
   * Puts a past statement into the console in place of its text, as an edit;
   * over work nobody has saved the person is asked first, as before another
   * script comes in.
   */
  async putBack(text: string) {
    if (text !== this.console.text && !(await this.script.mayReplace("statement"))) return;
    this.console.putBack(text);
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

  /**
   * Opens a node's rows in its table tab: by its relation's name (looked up in
   * the tree unless given), else by path; on the session the node was read
   * from (the tree's unless another is named), never on the console's.
   */
  async openNode(path: string[], known?: string | null, sessionId?: string) {
    const session =
      sessionId !== undefined ? this.store.get(sessionsAtom).find((x) => x.id === sessionId) : this.treeSession();
    const t = this.targetOf(session);
    if (!t) return;
    const node = known === undefined && session?.id === this.tree.sessionId ? this.tree.find(path) : undefined;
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
      commands,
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
  /**
   * A key pressed in a result surface that acts on the rows there: the save
   * key applies the surface's edits (the box being typed in first gives its
   * value), and Mod+Z takes back the last change not applied, unless a box
   * is being typed in, whose own undo it is. Answers whether it took the key.
   */
  gridKey(press: KeyPress, el: HTMLElement | null, keys: Record<string, string>, mac: boolean): boolean {
    const surface = el?.closest?.(".quorvantel-result[data-surface]")?.getAttribute("data-surface");
    if (!surface || !this.surfaces.has(surface)) return false;
    const typing = !!el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName));
    const save = keys["script.save"];
    if (save && chordMatches(save, press, mac)) {
      // Leaving the box commits what it holds.
      if (typing && el.classList.contains("quorvantel-edit-box")) el.blur();
      if (this.editing.pendingCount(surface) === 0) return false;
      void this.editing.apply(surface);
      return true;
    }
    if (!typing && chordMatches("$mod+KeyZ", press, mac)) {
      this.editing.undo(surface);
      return true;
    }
    return false;
  }
  /** What the command table needs to know of the workspace. */
  windowFacts(): Partial<WindowState> {
    const st = this.surfaces.state(this.activeSurface);
    const s = this.session();
    const tx = s ? this.tx.keeper.get(s.id).state : undefined;
    const c = this.console;
    return {
      brokerConsole: !!this.broker(),
      beginnable: !s || s.capabilities.transactions,
      // What the transaction's own buttons and its commands read, so a row is refused when a press would be.
      txRunning: !!s && this.tx.runningOn(s.id),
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
      // Each on the session the node was read from.
      usagesOfNode: (ctx) => {
        const node = ctx as { kind?: string; path?: string[]; name?: string; sessionId?: string } | undefined;
        const sid = node?.sessionId ?? this.tree.sessionId;
        if (!sid || !node?.path || typeof node.name !== "string") return;
        const target = usagesTargetOf(sid, { kind: node.kind ?? "", path: node.path, name: node.name });
        if (target.path.length === 0) return;
        this.requestTab({ id: usagesKey(target), title: usagesName(target) });
      },
      compareNode: (ctx) => {
        const node = ctx as { path?: string[]; sessionId?: string } | undefined;
        const sid = node?.sessionId ?? this.tree.sessionId;
        if (!sid || !node?.path?.length) return;
        this.requestTab({
          id: compareKey({ left: { sessionId: sid, path: node.path } }),
          title: node.path[node.path.length - 1],
        });
      },
      diagramNode: (ctx) => {
        const node = ctx as { path?: string[]; sessionId?: string } | undefined;
        const sid = node?.sessionId ?? this.tree.sessionId;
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
  /**
   * Applies a change of structure on a session, on the road a console
   * statement takes (Transactions.applyChange), and has the tree read the
   * node it touched; inside a transaction the tree reads the session again
   * once that transaction settles, since until then only the session's own
   * statements see the change.
   */
  async applyStructureChange(
    sessionId: string,
    change: DdlChange,
    node: string[],
    onBegun?: (requestId: string) => void,
  ): Promise<Result<DdlReport>> {
    const s = this.store.get(sessionsAtom).find((x) => x.id === sessionId);
    let requestId: string | undefined;
    const begun = (id: string) => ((requestId = id), onBegun?.(id));
    const { answer, held } = s
      ? await this.tx.applyChange(s, change, begun)
      : { answer: await this.applyBare(sessionId, change, begun), held: false };
    if (answer.ok && !held) void this.catalogue.structureChanged(sessionId, node);
    if (!answer.ok && answer.error instanceof CancelledError && requestId)
      this.structureRanOn(sessionId, requestId, node);
    return answer;
  }
  private async applyBare(sessionId: string, change: DdlChange, begun: (id: string) => void) {
    const request = await commands.beginQuery({ sessionId });
    if (!request.ok) return request;
    begun(request.value);
    return commands.applyDdl({ sessionId, requestId: request.value, change });
  }
  /**
   * A change of structure answered cancelled may run on on its connection
   * past the moment its stop waits for the server: it is seen out, and once
   * it was made there the tree reads what it made, at once, or once the
   * transaction it went into settles. Watched before the answer reaches the
   * dialog, which watches the same request to say how it ended.
   */
  private structureRanOn(sessionId: string, requestId: string, node: string[]) {
    let read = false;
    this.stopped.watch(sessionId, requestId, (told) => {
      if (read || told.end?.end !== "finished") return;
      read = true;
      if (told.end.data.transaction === "idle") void this.catalogue.structureChanged(sessionId, node);
      else this.tx.schemaChanged(sessionId);
    });
  }
  /** The statements of the last change of structure that went through, until the person closes the note. */
  structureNote: string[] | undefined;
  /** A change of structure went through: the strip above the dock says so, naming what was sent. */
  structureDone(sent: string[] | undefined) {
    this.structureNote = sent ?? [];
    this.bump();
  }
  clearStructureNote() {
    this.structureNote = undefined;
    this.bump();
  }
  notice(text: string | undefined) {
    this.windowNotice = text;
    this.bump();
  }
}
