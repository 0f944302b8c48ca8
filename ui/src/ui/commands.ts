// The command table of the main window: every action once, with when it is
// offered, why it cannot run now, its menu groups and its default key.
export type Context = "palette" | "cell" | "column" | "object" | "folder" | "connection";
export type Group = "file" | "edit" | "view" | "navigate" | "database" | "run" | "tools" | "window" | "help";
export const GROUPS: readonly Group[] = [
  "file",
  "edit",
  "view",
  "navigate",
  "database",
  "run",
  "tools",
  "window",
  "help",
];

export interface WindowState {
  state: "idle" | "open" | "failed" | "unknown";
  /** Whether the session's driver opens a transaction itself; one that cannot still ends one the person opened. */
  beginnable: boolean;
  running: boolean;
  /**
   * A statement runs on the chosen session in any surface, or Run was pressed
   * on it and its run has not ended: the transaction cannot be ended then.
   */
  txRunning: boolean;
  session: boolean;
  duties: string[];
  readOnly: boolean;
  recent: Array<{ id: string; name: string }>;
  bookmarks: Array<{ label: string }>;
  recentScripts: Array<{ name: string; path: string }>;
  result: boolean;
  resultSql: boolean;
  caret: boolean;
  brokerConsole: boolean;
  filterable: boolean;
  crashReports: boolean;
  openZones: string[];
  appInfo: boolean;
  readable: boolean;
  rereadDrops: number;
  diagram: boolean;
  formattable: boolean;
  undoable: boolean;
  redoable: boolean;
  backable: boolean;
  forwardable: boolean;
  /** The object tree's selected node, when it is an object or a folder. */
  selected: SelectedNode | undefined;
  /** Edits not applied yet. */
  pending: number;
  /** The first new row lacking a required value (its buffer row) and the column. */
  unfilled: { row: number; column: string } | undefined;
  /** Why a row cannot be added or deleted now; whether the selected row is marked for deletion. */
  rows: { insert: Reason | undefined; remove: Reason | undefined; marked: boolean };
  /** The program that served the window has ended: nothing is left to carry an action out. */
  gone?: boolean;
}

/** What a verdict reads of one session: the console's, or the one a tree node was read from. */
export type SessionFacts = Pick<WindowState, "session" | "duties" | "readOnly" | "running">;

/** What the Tools menu reads of the tree's selected node; the handlers receive the whole node context. */
export interface SelectedNode {
  path: string[];
  openable: boolean;
  dumpable: boolean;
  diagrammable: boolean;
  alterable: boolean;
  usages: boolean;
  /** The session the node was read from, which its entries are judged by rather than the console's. */
  facts?: SessionFacts;
}

export const EMPTY_STATE: WindowState = {
  state: "unknown",
  beginnable: true,
  running: false,
  txRunning: false,
  session: false,
  duties: [],
  readOnly: false,
  recent: [],
  bookmarks: [],
  recentScripts: [],
  result: false,
  resultSql: false,
  caret: false,
  brokerConsole: false,
  filterable: false,
  crashReports: false,
  openZones: [],
  appInfo: false,
  readable: false,
  rereadDrops: 0,
  diagram: false,
  formattable: false,
  undoable: false,
  redoable: false,
  backable: false,
  forwardable: false,
  selected: undefined,
  pending: 0,
  unfilled: undefined,
  rows: { insert: undefined, remove: undefined, marked: false },
};

export interface Reason {
  key: string;
  params?: Record<string, unknown>;
}
export type Handlers = Record<string, (arg?: unknown) => void>;

export interface MenuRow {
  id: string;
  labelKey: string;
  labelParams?: Record<string, unknown>;
  label?: string;
  groups: Group[];
  reason: Reason | undefined;
  checked?: boolean;
  /** The handler the row calls by name, when it calls one of the table's. */
  handler?: string;
  run: () => void;
}

type Verdict = (s: WindowState) => Reason | undefined;
interface Def {
  id: string;
  groups: Group[];
  handler: string;
  verdict?: Verdict;
  zone?: string;
  paletteOnly?: boolean;
  /** The entry acts on the tree's selected node, which its handler receives. */
  onSelected?: boolean;
}

const r = (key: string, params?: Record<string, unknown>): Reason => ({ key: `menu.reason.${key}`, params });
const needsSession: Verdict = (s) => (s.session ? undefined : r("noSession"));
const idle: Verdict = (s) => (!s.session ? r("noSession") : s.running ? r("running") : undefined);
const lacks = (s: WindowState, duty: string) => s.session && !s.duties.includes(duty);
const tx =
  (begin: boolean): Verdict =>
  (s) => {
    if (!s.session) return r("noSession");
    if (s.txRunning) return r("txRunning");
    if (s.state === "unknown") return r("txUnknown");
    if (begin && !s.beginnable) return r("txNoBegin");
    if (begin) return s.state === "idle" ? undefined : r("txOpen");
    return s.state === "idle" ? r("txNone") : undefined;
  };
const first =
  (...vs: Verdict[]): Verdict =>
  (s) => {
    for (const v of vs) {
      const x = v(s);
      if (x) return x;
    }
    return undefined;
  };
const when =
  (test: (s: WindowState) => boolean, key: string, params?: (s: WindowState) => Record<string, unknown>): Verdict =>
  (s) =>
    test(s) ? r(key, params?.(s)) : undefined;
const driverCannot =
  (duty: string): Verdict =>
  (s) =>
    lacks(s, duty) ? { key: `driver.cannot.${duty}` } : undefined;

const D = (id: string, groups: Group[], handler: string, verdict?: Verdict, zone?: string): Def => ({
  id,
  groups,
  handler,
  verdict,
  zone,
});

/** What the result's edit state says about applying. */
export interface EditState {
  pending: boolean;
  session: boolean;
  editable: boolean;
  unfilled?: { row: number; column: string };
}
export function applyVerdict(e: EditState): Reason | undefined {
  if (!e.pending) return { key: "ctx.reason.nothingPending" };
  if (!e.session) return r("noSession");
  if (!e.editable) return { key: "driver.cannot.edit" };
  if (e.unfilled) return { key: "ctx.reason.unfilled", params: { row: e.unfilled.row + 1, column: e.unfilled.column } };
  return undefined;
}
const editState = (s: WindowState): EditState => ({
  pending: s.pending > 0,
  session: s.session,
  editable: s.duties.includes("edit"),
  unfilled: s.unfilled,
});
const onSelected = (id: string, handler: string, verdict: Verdict): Def => ({
  id,
  groups: ["tools"],
  handler,
  verdict,
  onSelected: true,
});
/** A selected table: a node that can be dumped and opened. */
const noTable = when((s) => !(s.selected?.dumpable && s.selected.openable), "noTable");
const structure = first(
  needsSession,
  when((s) => s.readOnly, "readOnly"),
  driverCannot("ddl"),
);

export const DEFINITIONS: readonly Def[] = [
  D("script.new", ["file"], "newScript"),
  D("script.open", ["file"], "openScript"),
  D("script.save", ["file"], "saveScript"),
  D("script.saveAs", ["file"], "saveScriptAs"),
  D("connections.import", ["file"], "importConnections"),
  D("projects.manage", ["file"], "manageProjects"),
  D(
    "result.export",
    ["file"],
    "exportResult",
    first(
      when((s) => !s.result, "noResultExport"),
      when((s) => !s.resultSql, "noResultSql"),
    ),
  ),
  D(
    "diagram.export",
    ["file"],
    "exportDiagram",
    when((s) => !s.diagram, "noDiagram"),
  ),
  D("app.exit", ["file"], "exitApp"),
  D(
    "console.format",
    ["edit"],
    "formatStatement",
    when((s) => !s.formattable, "notSql"),
  ),
  D(
    "edit.undo",
    ["edit"],
    "undoEdit",
    when((s) => !s.undoable, "noUndo"),
  ),
  D(
    "edit.redo",
    ["edit"],
    "redoEdit",
    when((s) => !s.redoable, "noRedo"),
  ),
  D("edit.selectAll", ["edit"], "selectAllText"),
  D("edit.toggleComment", ["edit"], "toggleComment"),
  D("edit.duplicateLine", ["edit"], "duplicateLine"),
  D("edit.moveLineUp", ["edit"], "moveLineUp"),
  D("edit.moveLineDown", ["edit"], "moveLineDown"),
  D("edit.deleteLine", ["edit"], "deleteLine"),
  D("console.find", ["edit"], "findInConsole"),
  D("console.replace", ["edit"], "replaceInConsole"),
  D(
    "result.find",
    ["edit"],
    "findInResult",
    when((s) => !s.result, "noResultFind"),
  ),
  D("layout.reset", ["view"], "resetLayout"),
  D("history.open", ["view"], "openHistory", undefined, "history"),
  D("tree.show", ["view"], "showTree", undefined, "tree"),
  D("console.show", ["view"], "showConsole", undefined, "console"),
  D("result.show", ["view"], "showResult", undefined, "result"),
  D(
    "result.filterRow",
    ["view"],
    "toggleFilterRow",
    when((s) => !s.result, "noResultFilter"),
  ),
  D(
    "result.clauses",
    ["view"],
    "toggleClauses",
    when((s) => !s.filterable, "notFilterable"),
  ),
  D(
    "result.transpose",
    ["view"],
    "toggleTranspose",
    when((s) => !s.result, "noRowsTurn"),
  ),
  D(
    "result.chart",
    ["view"],
    "toggleChart",
    when((s) => !s.result, "noRowsDraw"),
  ),
  D("view.zoomIn", ["view"], "zoomIn"),
  D("view.zoomOut", ["view"], "zoomOut"),
  D("view.zoomReset", ["view"], "zoomReset"),
  D("sessions.open", ["view"], "openSessions", undefined, "sessions"),
  D(
    "panel.readAgain",
    ["view"],
    "readPanelAgain",
    first(
      when((s) => !s.readable, "notReadable"),
      when(
        (s) => s.rereadDrops > 0,
        "rereadDrops",
        (s) => ({ count: s.rereadDrops }),
      ),
    ),
  ),
  D("diagnostics.open", ["view", "help"], "openDiagnostics", undefined, "diagnostics"),
  D("palette.open", ["navigate"], "openPalette"),
  D(
    "database.search",
    ["navigate"],
    "searchDatabase",
    when((s) => !s.session, "noSearch"),
  ),
  D("console.goToLine", ["navigate"], "goToLine"),
  D(
    "navigate.back",
    ["navigate"],
    "goBack",
    when((s) => !s.backable, "noBack"),
  ),
  D(
    "navigate.forward",
    ["navigate"],
    "goForward",
    when((s) => !s.forwardable, "noForward"),
  ),
  // Before the connections: the Window menu lists Settings first, and a group keeps the table's order.
  D("settings.open", ["tools", "window"], "openSettings"),
  D("connections.open", ["database", "window"], "openConnections"),
  D("connections.openFile", ["database"], "addFileConnection"),
  D("connections.newFile", ["database"], "createFileConnection"),
  D("tx.begin", ["database"], "runTransaction", tx(true)),
  D("tx.commit", ["database"], "runTransaction", tx(false)),
  D("tx.rollback", ["database"], "runTransaction", tx(false)),
  D("query.run", ["run"], "runStatement", (s) => (s.brokerConsole ? undefined : needsSession(s))),
  D(
    "query.runAll",
    ["run"],
    "runAllStatements",
    first(
      when((s) => s.brokerConsole, "brokerRunAll"),
      needsSession,
    ),
  ),
  D(
    "query.cancel",
    ["run"],
    "cancelRun",
    first(
      when((s) => !s.running, "nothingRunning"),
      driverCannot("cancel"),
    ),
  ),
  D(
    "result.explain",
    ["run"],
    "explainStatement",
    first(
      needsSession,
      when((s) => !s.caret, "noCaret"),
      driverCannot("explain"),
    ),
  ),
  D(
    "result.analyse",
    ["run"],
    "analyseStatement",
    first(
      needsSession,
      when((s) => !s.caret, "noCaret"),
      driverCannot("explain"),
    ),
  ),
  D("history.clear", ["tools"], "clearHistory"),
  D(
    "crashes.clear",
    ["tools"],
    "clearCrashes",
    when((s) => !s.crashReports, "noCrashes"),
  ),
  onSelected(
    "catalog.diagram",
    "diagramNode",
    first(
      when((s) => !s.selected?.diagrammable, "noSchema"),
      needsSession,
      driverCannot("diagram"),
    ),
  ),
  onSelected(
    "catalog.refresh",
    "refreshNode",
    when((s) => !s.selected, "nothingSelected"),
  ),
  onSelected(
    "catalog.dump",
    "dumpNode",
    first(
      when((s) => !s.selected?.dumpable, "noDumpable"),
      idle,
      driverCannot("dump"),
    ),
  ),
  onSelected(
    "catalog.load",
    "loadIntoNode",
    first(
      noTable,
      idle,
      when((s) => s.readOnly, "readOnly"),
      driverCannot("load"),
    ),
  ),
  onSelected(
    "catalog.copy",
    "copyFromNode",
    first(
      noTable,
      idle,
      when((s) => lacks(s, "dump"), "noCopy"),
    ),
  ),
  onSelected(
    "catalog.alter",
    "alterNode",
    first(
      when((s) => !s.selected?.alterable, "notAlterable"),
      structure,
    ),
  ),
  onSelected(
    "catalog.usages",
    "usagesOfNode",
    when((s) => !s.selected?.usages, "noUsable"),
  ),
  D("brokers.open", ["window"], "openBrokers"),
  D("notices.open", ["window"], "openNotices"),
  D("window.nextTab", ["window"], "nextTab"),
  D("window.previousTab", ["window"], "previousTab"),
  D("help.shortcuts", ["help"], "openShortcuts"),
  D("help.about", ["help"], "openAbout"),
  D(
    "help.copyInfo",
    ["help"],
    "copyInstallation",
    when((s) => !s.appInfo, "noVersionCopy"),
  ),
  D(
    "help.reportProblem",
    ["help"],
    "reportProblem",
    when((s) => !s.appInfo, "noVersionReport"),
  ),
  // Offered in the palette only.
  D("row.add", [], "addRow", (s) => s.rows.insert),
  D("row.delete", [], "deleteRow", (s) => s.rows.remove),
  D("result.value", [], "showCellValue", (s) => (s.result ? undefined : { key: "ctx.reason.noResult" })),
  D("edit.apply", [], "applyEdits", (s) => applyVerdict(editState(s))),
  D("edit.revert", [], "revertEdits", (s) => (s.pending > 0 ? undefined : { key: "ctx.reason.nothingPending" })),
];

/** Default keys, changeable on the keymap page. */
export const DEFAULT_KEYS: Readonly<Record<string, string>> = {
  "palette.open": "$mod+KeyP",
  "connections.open": "$mod+Shift+KeyC",
  "result.export": "$mod+Shift+KeyE",
  "settings.open": "$mod+Comma",
  "result.value": "$mod+Shift+KeyV",
  "history.open": "$mod+Shift+KeyH",
  "result.explain": "$mod+Shift+KeyP",
  "diagnostics.open": "$mod+Shift+KeyD",
  "result.analyse": "$mod+Alt+KeyP",
  "tree.show": "$mod+Shift+KeyB",
  "query.cancel": "$mod+F2",
  "catalog.refresh": "F5",
  "edit.apply": "$mod+Shift+Enter",
  "catalog.alter": "$mod+F6",
  "edit.revert": "$mod+Alt+KeyZ",
  "catalog.usages": "Alt+F7",
  "console.format": "$mod+Alt+KeyL",
  "navigate.back": "$mod+Alt+ArrowLeft",
  "console.find": "$mod+KeyF",
  "navigate.forward": "$mod+Alt+ArrowRight",
  "console.replace": "$mod+KeyR",
  "window.nextTab": "$mod+PageDown",
  "script.new": "$mod+KeyN",
  "window.previousTab": "$mod+PageUp",
  "script.open": "$mod+KeyO",
  "view.zoomIn": "$mod+Equal",
  "script.save": "$mod+KeyS",
  "view.zoomOut": "$mod+Minus",
  "script.saveAs": "$mod+Shift+KeyS",
  "view.zoomReset": "$mod+Digit0",
  "tx.commit": "$mod+Alt+KeyK",
  "tx.rollback": "$mod+Alt+KeyR",
};

export type Platform = "mac" | "windows" | "linux";
export function platformOf(userAgent: string): Platform {
  return userAgent.includes("Mac") ? "mac" : userAgent.includes("Win") ? "windows" : "linux";
}

/** Keys the console editor binds itself. */
export function editorKeys(p: Platform): Readonly<Record<string, string>> {
  return {
    "edit.undo": "$mod+KeyZ",
    "edit.redo": p === "mac" ? "$mod+Shift+KeyZ" : "$mod+KeyY",
    "edit.selectAll": "$mod+KeyA",
    "edit.toggleComment": "$mod+Slash",
    "edit.duplicateLine": "Shift+Alt+ArrowDown",
    "edit.moveLineUp": "Alt+ArrowUp",
    "edit.moveLineDown": "Alt+ArrowDown",
    "edit.deleteLine": "$mod+Shift+KeyK",
    "query.run": "$mod+Enter",
  };
}

/** The defaults with the setting `keymap` laid over them (an empty text removes a key). */
export function keymapInForce(keymap: Record<string, string> | undefined): Record<string, string> {
  const out: Record<string, string> = { ...DEFAULT_KEYS };
  for (const [id, chord] of Object.entries(keymap ?? {})) {
    if (chord === "") delete out[id];
    else out[id] = chord;
  }
  return out;
}

const SHOWN: Record<string, string> = {
  Enter: "Enter",
  PageUp: "PgUp",
  PageDown: "PgDn",
  ArrowUp: "↑",
  ArrowDown: "↓",
  ArrowLeft: "←",
  ArrowRight: "→",
  Comma: ",",
  Equal: "=",
  Minus: "-",
  Slash: "/",
};
const MAC: Record<string, string> = {
  $mod: "⌘",
  Shift: "⇧",
  Alt: "⌥",
  Control: "⌃",
  Enter: "↵",
  PageUp: "⇞",
  PageDown: "⇟",
};

/** A chord as shown in menus on a platform. */
export function showChord(chord: string, p: Platform): string {
  const parts = chord.split("+").map((part) => {
    if (p === "mac" && MAC[part]) return MAC[part];
    if (part === "$mod" || part === "Control") return "Ctrl";
    if (SHOWN[part]) return SHOWN[part];
    if (/^Digit\d$/.test(part)) return part.slice(5);
    if (/^Key[A-Z]$/.test(part)) return part.slice(3);
    return part;
  });
  return parts.join(p === "mac" ? "" : "+");
}

/** The rows of the palette context, in table order. */
export function buildRows(s: WindowState, h: Handlers, note: (id: string) => void): MenuRow[] {
  const rows: MenuRow[] = [];
  for (const d of DEFINITIONS) {
    const row: MenuRow = {
      id: d.id,
      labelKey: d.id === "row.delete" && s.rows.marked ? "menu.entry.row.keep" : `menu.entry.${d.id}`,
      groups: d.groups,
      reason: d.verdict?.(d.onSelected && s.selected?.facts ? { ...s, ...s.selected.facts } : s),
      checked: d.zone ? s.openZones.includes(d.zone) : undefined,
      handler: d.handler,
      run: () => {
        note(d.id);
        h[d.handler]?.(d.onSelected ? s.selected : d.id);
      },
    };
    rows.push(row);
    if (d.id === "diagram.export") {
      for (const c of s.recent)
        rows.push({
          id: `recent.${c.id}`,
          labelKey: "",
          label: c.name,
          groups: ["file"],
          reason: undefined,
          // Counted by their kind: a position or a connection's id is no name a count can carry.
          run: () => (note("recent"), h.openRecent?.(c.id)),
        });
      s.recentScripts.forEach((sc, i) =>
        rows.push({
          id: `script.recent.${i}`,
          labelKey: "",
          label: sc.name,
          groups: ["file"],
          reason: undefined,
          run: () => (note("script.recent"), h.openRecentScript?.(sc.path)),
        }),
      );
    }
    if (d.id === "navigate.forward")
      s.bookmarks.forEach((b, i) =>
        rows.push({
          id: `bookmark.${i}`,
          labelKey: "",
          label: b.label,
          groups: ["navigate"],
          reason: undefined,
          run: () => (note("bookmark"), h.openBookmark?.(i)),
        }),
      );
  }
  for (const name of ["system", "light", "dark"])
    rows.push({
      id: `scheme.${name}`,
      labelKey: "palette.scheme",
      labelParams: { name },
      groups: [],
      reason: undefined,
      run: () => (note(`scheme.${name}`), h.setScheme?.(name)),
    });
  return rows;
}

/**
 * Once the program has ended every row is refused, saying so: each action
 * would ask the program, and nothing answers any more.
 */
export function refuseAfterExit<R extends { reason: Reason | undefined }>(
  rows: R[],
  s: Pick<WindowState, "gone">,
): R[] {
  return s.gone ? rows.map((row) => ({ ...row, reason: r("programGone") })) : rows;
}

/**
 * Rows whose handler this window does not serve are refused with the
 * not-built sentence, so a menu shows why they cannot run and a shortcut
 * leaves their key to the element that has the focus. A row's own refusal
 * comes first.
 */
export function refuseUnbuilt<R extends { reason: Reason | undefined; handler?: string }>(
  rows: R[],
  h: Readonly<Record<string, unknown>>,
): R[] {
  return rows.map((r) =>
    r.reason || !r.handler || typeof h[r.handler] === "function"
      ? r
      : { ...r, reason: { key: "menu.reason.notBuilt" } },
  );
}

/** The application menu: the shown groups with their rows. */
export function menuGroups(rows: MenuRow[]): Array<{ group: Group; rows: MenuRow[] }> {
  return GROUPS.map((group) => ({ group, rows: rows.filter((r) => r.groups.includes(group)) })).filter(
    (g) => g.rows.length > 0,
  );
}

/** The chord a row shows: the one in force, else the editor's. */
export function rowChord(id: string, inForce: Record<string, string>, p: Platform): string | undefined {
  const c = inForce[id] ?? editorKeys(p)[id];
  return c ? showChord(c, p) : undefined;
}
