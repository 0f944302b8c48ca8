// The main window's boot: the store, the subscriptions, the eight answers in
// order, the guards, then the shell. The shell always draws.
import { StrictMode, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
// The menu bar measures its groups before it paints.
import { useLayoutEffect } from "react";
import { createRoot } from "react-dom/client";
import { Provider, useAtomValue, useStore } from "jotai";
import type { SecretStoreInfo, Settings } from "../bindings/types";
import {
  applySettings,
  applyChange,
  followSettings,
  mergeThemes,
  saveSettings,
  themesFor,
  zoomed,
} from "../core/appearance/settings";
import { fetchMonoFace, setSchemeAttribute, whenIdle, type SchemeSetting } from "../core/appearance/boot";
import {
  readStoredLanguage,
  setupI18n,
  switchLanguage,
  useT,
  writeStoredLanguage,
  type Language,
} from "../core/i18n/index";
import {
  on,
  onMachineForgot,
  onProgramGone,
  onReconnected,
  page,
  pairedMachineName,
  saveFilters,
  startGreeting,
  commands,
  type AppError,
} from "../core/ipc";
import {
  appVersionAtom,
  commandRowsAtom,
  connectionsAtom,
  layoutTextAtom,
  machineForgotAtom,
  machineNameAtom,
  makeLayoutStore,
  makePageStore,
  openProjectAtom,
  openZonesAtom,
  printedWindowAtom,
  programGoneAtom,
  projectsAtom,
  secretStoreInfoAtom,
  sessionsAtom,
  settingsAtom,
  settingsNotWrittenAtom,
  themesAtom,
  zoneRequestAtom,
  type PageStore,
} from "../core/state/store";
import { FaultBoundary, Filler, Menu, StatusBarRow, Chip, type MenuItem } from "../ui/blocks";
import { FoldRow } from "../ui/fold";
import { listReader } from "./lists";
import {
  buildRows,
  EMPTY_STATE,
  refuseAfterExit,
  refuseUnbuilt,
  keymapInForce,
  menuGroups,
  platformOf,
  rowChord,
  type Handlers,
  type MenuRow,
  type WindowState,
} from "../ui/commands";
import { installUnloadGuard, installWindowGuard } from "../ui/guard";
import { installToolbarKeys } from "../ui/toolbar-keys";
import { ConnectionPicker, MainFrame } from "../ui/frames";
import { MoreHorizontal } from "lucide-react";
import { groupsThatFit } from "../ui/place";
import { prepareTimes } from "../work/results";
import { Work, putOnClipboard } from "../work/state";
import {
  WorkToolbar,
  BookmarkProblem,
  ClipboardLine,
  ProjectPicker,
  ScreensLayer,
  screenHandlers,
  useScreens,
  useShortcuts,
  useWindowState,
  selectedNode,
  RunQuestions,
  WorkFooterParts,
  WorkArea,
  ExitQuestion,
  layoutResetAtom,
  useProductionFooter,
} from "../work/workspace";
import { WorkContext } from "../work/state";
import { fileDraft, DeleteQuestion, ConnectionQuestions, ConnectionRefusals } from "../work/connections";
import {
  FooterFacts,
  NoticesButton,
  ProblemStrip,
  crashesAtom,
  forgetCrashes,
  noticesAskedAtom,
  reportProblem,
  InstallationQuestions,
} from "../work/program";

export const layoutStore = makeLayoutStore((project, text) =>
  commands.saveLayout({ projectId: project, layout: text }),
);

/** Counts faults that happen outside any component. */
export function installFaultHooks(): void {
  window.addEventListener("error", () => void commands.noteFault({ place: "window.script" }));
  window.addEventListener("unhandledrejection", () => void commands.noteFault({ place: "window.promise" }));
}

/**
 * Reads the secret store's state again whenever the window comes forward: the
 * vault also changes where no window announces it (the encrypted file locks
 * itself after its idle time, the platform's store is locked by the system).
 * Answers the reading, for a page that has not read it yet.
 */
export function followSecretStore(store: PageStore): () => Promise<void> {
  const read = () =>
    commands.secretStoreInfo().then((r) => {
      if (r.ok) store.set(secretStoreInfoAtom, r.value);
    });
  window.addEventListener("focus", () => void read());
  document.addEventListener("visibilitychange", () => document.visibilityState === "visible" && void read());
  return read;
}

/** Every page's follower of the settings another window (or this one) saved: held in the store and applied to the root. */
export function followAnnouncedSettings(store: PageStore, root: HTMLElement): void {
  void on<Settings>(
    "settings-changed",
    followSettings(async (s) => {
      store.set(settingsAtom, s);
      const themes = await themesFor(s, store.get(themesAtom));
      store.set(themesAtom, themes);
      // A later announcement applies itself.
      if (store.get(settingsAtom) === s) applySettings(root, s, themes);
    }),
  );
}

function subscribe(store: PageStore, root: HTMLElement): void {
  followAnnouncedSettings(store, root);
  void on<string>("open-project-changed", (p) => store.set(openProjectAtom, p));
  const lists = listReader(store);
  void on("connections-changed", lists.connections);
  void on("sessions-changed", lists.sessions);
  // Another window opened, made or locked the vault.
  void on<SecretStoreInfo>("secrets-changed", (info) => store.set(secretStoreInfoAtom, info));
  // Outside the native shell a child window is an address: a tab of this
  // browser when it has one, else printed where the program was started.
  // Asked for again, the window comes with a fresh one-time address: its tab
  // is brought forward while it is open, and the address opens a new tab
  // once it was closed.
  const tabs = new Map<string, Window>();
  void on<{ label: string; address: string | null }>("child-window-opened", (w) => {
    if (!w.address) return store.set(printedWindowAtom, w.label);
    const open = tabs.get(w.label);
    if (open && !open.closed) return open.focus();
    const tab = window.open(w.address, "_blank");
    if (tab) tabs.set(w.label, tab);
    else tabs.delete(w.label);
  });
  followSecretStore(store);
  window.matchMedia?.("(prefers-color-scheme: dark)").addEventListener("change", () => {
    const s = store.get(settingsAtom);
    if (s?.colorScheme === "system") setSchemeAttribute(root, "system");
  });
}

export async function boot(rootEl: HTMLElement): Promise<void> {
  const store = makePageStore();
  const root = document.documentElement;
  subscribe(store, root);
  // The reads the first drawing needs go out together: each is a round trip
  // to the program, and waiting for one before asking the next only delays
  // the window. The layout is the open project's, so it follows that answer.
  const [, themes, settings, projects, open, secrets, conns, sessions] = await Promise.all([
    setupI18n(readStoredLanguage()),
    commands.listThemes(),
    commands.getSettings(),
    commands.listProjects(),
    commands.getOpenProject().then(async (open) => {
      const projectId = open.ok && typeof open.value === "string" ? open.value : store.get(openProjectAtom);
      return { open, layout: await commands.getLayout({ projectId }) };
    }),
    commands.secretStoreInfo(),
    commands.listConnections(),
    // Sessions outlive a reload of the page: the program still holds them.
    commands.listSessions(),
  ]);
  if (themes.ok) store.set(themesAtom, mergeThemes(themes.value));
  if (settings.ok && settings.value) {
    applySettings(root, settings.value, store.get(themesAtom));
    store.set(settingsAtom, settings.value);
  }
  if (projects.ok && Array.isArray(projects.value)) store.set(projectsAtom, projects.value);
  if (open.open.ok && typeof open.open.value === "string") store.set(openProjectAtom, open.open.value);
  layoutStore.setProject(store.get(openProjectAtom));
  if (open.layout.ok && typeof open.layout.value === "string") store.set(layoutTextAtom, open.layout.value);
  if (secrets.ok) store.set(secretStoreInfoAtom, secrets.value);
  if (conns.ok && Array.isArray(conns.value)) store.set(connectionsAtom, conns.value);
  if (sessions.ok && Array.isArray(sessions.value)) store.set(sessionsAtom, sessions.value);
  void commands.appInfo().then((r) => r.ok && store.set(appVersionAtom, r.value.version));
  startGreeting();
  installWindowGuard();
  installToolbarKeys();
  installFaultHooks();
  const work = new Work(store, { writeSettings: settingsWriter(store) });
  work.tx.startPolling();
  keepWork(store, work);
  void on<{ sessionId: string; outcome: "executed" | "rolledBack" }>("transaction-ended", (e) =>
    work.tx.endedBy(e.sessionId, e.outcome),
  );
  watchMachine(store, work);
  // Once the program has ended nothing here can be answered: the transaction
  // polling stops with what it knew no longer known, and the window says so.
  onProgramGone(() => (store.set(programGoneAtom, true), work.tx.keeper.halt()));
  // What the first result draws with, made ready while the window is idle.
  whenIdle(() => {
    prepareTimes(store.get(settingsAtom)?.timeZone);
    fetchMonoFace();
  });
  createRoot(rootEl).render(
    <StrictMode>
      <Provider store={store}>
        <WorkContext.Provider value={work}>
          <Shell />
        </WorkContext.Provider>
      </Provider>
    </StrictMode>,
  );
}

/**
 * What keeps the person's work when the page or the program goes without a
 * question of ours: the browser's question before a tab closes or reloads
 * over work at risk, the console's recovery copy written at once when the
 * program is about to end or the page is hidden, and what the program forgot
 * when the page's socket closed said again on the next one.
 */
function keepWork(store: PageStore, work: Work): void {
  installUnloadGuard(() => work.workAtRisk());
  if (page.machine() !== undefined) work.script.forgoRecovery();
  // Before the console is drawn: a first start shows no console until something asks for one.
  else void work.script.recover();
  void on("exit-flush", () => void work.script.flushCopy(true));
  window.addEventListener("pagehide", () => void work.script.flushCopy());
  onReconnected(() => {
    work.script.reconnected();
    // Events that went out while no socket was open were missed.
    const lists = listReader(store);
    lists.sessions();
    lists.connections();
  });
}

/**
 * In a window reading a paired machine: names the machine, and, once the
 * machine answers that it no longer knows this device, closes what the window
 * had opened there and says so.
 */
function watchMachine(store: PageStore, work: Work): void {
  const machine = page.machine();
  if (machine === undefined) return;
  void pairedMachineName().then((name) => store.set(machineNameAtom, name));
  onMachineForgot(() => {
    if (store.get(machineForgotAtom)) return;
    store.set(machineForgotAtom, true);
    work.forgetReadings();
  });
}

/**
 * Writes settings fields: applies them at once, then saves the fields the
 * patch names, so a copy older than another window's save puts none of that
 * save's values back.
 */
export function settingsWriter(store: PageStore) {
  return async (patch: Partial<Settings>) => {
    const s = store.get(settingsAtom);
    if (!s) {
      // Without the settings the page can still follow the person's choice
      // of scheme and language; nothing is saved.
      if (patch.language) {
        writeStoredLanguage(patch.language as Language);
        await switchLanguage(patch.language as Language);
      }
      if (patch.colorScheme) setSchemeAttribute(document.documentElement, patch.colorScheme as SchemeSetting);
      return;
    }
    const next = { ...s, ...patch } as Settings;
    store.set(settingsAtom, next);
    applyChange(document.documentElement, next, store.get(themesAtom), Object.keys(patch) as Array<keyof Settings>);
    const { ok } = await saveSettings(next, Object.keys(patch) as Array<keyof Settings>);
    store.set(settingsNotWrittenAtom, !ok);
    void commands.settingsReport();
  };
}

/** The application menu bar of the title strip: the command table's groups, folding what does not fit. */
export function MenuBar({ rows }: { rows: MenuRow[] }) {
  const t = useT();
  const settings = useAtomValue(settingsAtom);
  const [open, setOpen] = useState<{ group: string; x: number; y: number } | undefined>();
  const [focus, setFocus] = useState(0);
  const refs = useRef<Array<HTMLButtonElement | null>>([]);
  const bar = useRef<HTMLDivElement>(null);
  const measure = useRef<HTMLSpanElement>(null);
  const groups = menuGroups(rows);
  // The groups that stand in the bar; the rest fold under its last button,
  // so a narrow window or a large type keeps every group within the window.
  const [shown, setShown] = useState(groups.length);
  const folded = groups.slice(shown);
  const platform = platformOf(navigator.userAgent);
  const keys = keymapInForce(settings?.keymap);
  const names = groups.map((g) => t(`menu.group.${g.group}`)).join("\n");
  useLayoutEffect(() => {
    const el = bar.current;
    const m = measure.current;
    if (!el || !m) return;
    const fit = () => {
      // Each group's name as the bar draws it, the fold's button last.
      const widths = Array.from(m.children, (c) => c.getBoundingClientRect().width);
      const fold = widths.pop() ?? 0;
      const gap = parseFloat(getComputedStyle(el).columnGap) || 0;
      setShown(groupsThatFit(widths, fold, gap, el.clientWidth));
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    const seen = new ResizeObserver(fit);
    seen.observe(el);
    seen.observe(m);
    return () => seen.disconnect();
  }, [names]);
  const items = (g: string): MenuItem[] =>
    (groups.find((x) => x.group === g)?.rows ?? []).map((r) => ({
      id: r.id,
      label: r.label ?? t(r.labelKey, r.labelParams),
      checked: r.checked,
      chord: rowChord(r.id, keys, platform),
      reason: r.reason ? t(r.reason.key, r.reason.params) : undefined,
    }));
  const FOLD = "quorvantel.fold";
  const openAt = (i: number, group: string | undefined = groups[i]?.group) => {
    const el = refs.current[i];
    if (!el || !group) return;
    const r = el.getBoundingClientRect();
    setOpen({ group, x: r.left, y: r.bottom });
  };
  const buttons = shown + (folded.length ? 1 : 0);
  const keyNav = (i: number) => (e: React.KeyboardEvent) => {
    const to =
      e.key === "ArrowRight"
        ? (i + 1) % buttons
        : e.key === "ArrowLeft"
          ? (i - 1 + buttons) % buttons
          : e.key === "Home"
            ? 0
            : e.key === "End"
              ? buttons - 1
              : -1;
    if (to >= 0) (e.preventDefault(), refs.current[to]?.focus());
    if (e.key === "ArrowDown") (e.preventDefault(), openAt(i, i < shown ? undefined : FOLD));
  };
  return (
    <div ref={bar} className="quorvantel-menubar" role="menubar" aria-label={t("frame.menu")}>
      {groups.slice(0, shown).map((g, i) => (
        <button
          key={g.group}
          ref={(el) => void (refs.current[i] = el)}
          type="button"
          role="menuitem"
          aria-haspopup="menu"
          tabIndex={i === Math.min(focus, buttons - 1) ? 0 : -1}
          onFocus={() => setFocus(i)}
          onClick={() => openAt(i)}
          onKeyDown={keyNav(i)}
        >
          {t(`menu.group.${g.group}`)}
        </button>
      ))}
      {folded.length > 0 && (
        <button
          ref={(el) => void (refs.current[shown] = el)}
          type="button"
          role="menuitem"
          aria-haspopup="menu"
          aria-label={t("frame.moreMenus")}
          title={t("frame.moreMenus")}
          tabIndex={focus >= shown ? 0 : -1}
          onFocus={() => setFocus(shown)}
          onClick={() => openAt(shown, FOLD)}
          onKeyDown={keyNav(shown)}
        >
          <MoreHorizontal size={16} aria-hidden />
        </button>
      )}
      {/* The names at the bar's own size, out of sight, so that the fold follows the language and the type size. */}
      <span ref={measure} className="quorvantel-menubar-measure" aria-hidden>
        {groups.map((g) => (
          <span key={g.group}>{t(`menu.group.${g.group}`)}</span>
        ))}
        <span>
          <MoreHorizontal size={16} />
        </span>
      </span>
      {open && (
        <Menu
          key={open.group}
          at={open}
          label={open.group === FOLD ? t("frame.moreMenus") : t(`menu.group.${open.group}`)}
          items={
            open.group === FOLD
              ? folded.map((g) => ({ id: g.group, label: t(`menu.group.${g.group}`) }))
              : items(open.group)
          }
          onClose={() => setOpen(undefined)}
          onChoose={(id) => {
            if (open.group === FOLD) return setOpen({ ...open, group: id });
            setOpen(undefined);
            rows.find((r) => r.id === id)?.run();
          }}
        />
      )}
    </div>
  );
}

/** Adds a connection to a SQLite file chosen in the program's dialog (or made first). */
async function fileConnection(work: Work, store: PageStore, create: boolean): Promise<void> {
  const set = (failure: AppError) => work.connector.refresh(failure);
  const picked = create
    ? await commands.pickSavePath({ suggested: "database.db", filters: saveFilters("database.db") })
    : await commands.pickOpenPath();
  if (!picked.ok) return void set(picked.error);
  const path = picked.value;
  if (!path) return;
  if (create) {
    const made = await commands.createDatabase({ path });
    if (!made.ok) return void set(made.error);
  }
  const access = (store.get(settingsAtom)?.newConnectionAccess ?? "readWrite") as "readWrite" | "readOnly";
  const saved = await commands.saveConnection({
    draft: fileDraft(path, store.get(openProjectAtom), access),
    secrets: { password: null, keyPassphrase: null, tunnelPassword: null },
  });
  if (!saved.ok) return void set(saved.error);
  await work.connector.refresh();
}

/** The main window's handlers of the command table, by name: every entry the table and the context menus offer calls one of them. */
export function windowHandlers({
  settings,
  write,
  t,
  work,
  store,
  screens,
}: {
  settings: Settings | undefined;
  write: (patch: Partial<Settings>) => Promise<void>;
  t: (key: string, params?: Record<string, unknown>) => string;
  work: Work;
  store: PageStore;
  screens: Parameters<typeof screenHandlers>[2];
}): Handlers {
  return {
    setScheme: (s) => void write({ colorScheme: s as Settings["colorScheme"] }),
    zoomIn: () => settings && void write({ fontScale: zoomed(settings.fontScale, "in") }),
    zoomOut: () => settings && void write({ fontScale: zoomed(settings.fontScale, "out") }),
    zoomReset: () => settings && void write({ fontScale: 100 }),
    openSettings: () => void commands.openChildWindow({ surface: "settings", title: t("window.settings"), page: null }),
    openConnections: () =>
      void commands.openChildWindow({ surface: "connections", title: t("window.connections"), page: null }),
    openBrokers: () => void commands.openChildWindow({ surface: "brokers", title: t("window.brokers"), page: null }),
    resetLayout: () =>
      void work.resetLayout(
        () => (void layoutStore.reset(), store.set(layoutResetAtom, store.get(layoutResetAtom) + 1)),
      ),
    runStatement: () => void work.runStatement(),
    runAllStatements: () => void work.runAll(),
    cancelRun: () => void work.cancel(),
    // From a root's menu in the tree: the console keeps a script's connection.
    connectTo: (id) => typeof id === "string" && void work.connector.chooseAndConnect(id, "tree"),
    openRecent: (id) => typeof id === "string" && void work.connector.chooseAndConnect(id),
    addFileConnection: () => void fileConnection(work, store, false),
    createFileConnection: () => void fileConnection(work, store, true),
    ...work.handlers(),
    ...screenHandlers(store, work, screens, t),
    reportProblem: () => void reportProblem(store, t),
    openNotices: () => store.set(noticesAskedAtom, true),
    clearCrashes: () => void forgetCrashes(store),
  };
}

/** What the command table reads of the workspace itself. */
export function workFacts(work: Work): Partial<WindowState> {
  const session = work.session();
  return {
    session: !!session,
    duties: (session?.capabilities.duties as string[]) ?? [],
    readOnly: session?.access === "readOnly",
    running: !!work.surfaces.state(work.activeSurface).running,
    ...work.windowFacts(),
  };
}
/**
 * Calls `l` when a fact behind the command table may have changed. A press of
 * Run does not redraw the workspace until the run's first rows, yet from the
 * press Commit and Roll back are refused: while the chosen session holds a
 * transaction the table is read again at once, so their rows say so too. With
 * none open there is nothing to end, and the press draws nothing more.
 */
export function subscribeFacts(work: Work, l: () => void): () => void {
  const stopWork = work.subscribe(l);
  const stopAsked = work.tx.subscribeAsked(() => {
    const s = work.session();
    const state = s && work.tx.keeper.get(s.id).state;
    if (state === "open" || state === "failed") l();
  });
  return () => (stopWork(), stopAsked());
}
/** The workspace's facts as one text: the same text while no row can change. */
function workFactsKey(work: Work): string {
  return JSON.stringify([workFacts(work), selectedNode(work) ?? null]);
}

/** The table's rows for the window state in force, published for every view of the table. */
export function useRows(work: Work, handlers: Handlers): { rows: MenuRow[]; state: WindowState } {
  const store = useStore();
  const openZones = useAtomValue(openZonesAtom);
  const version = useAtomValue(appVersionAtom);
  const crashes = useAtomValue(crashesAtom);
  // The window draws again only when a fact behind its rows changes, not at
  // every change of the workspace: a run's chunks change a result surface
  // many times a second, and drawing the menu bar, the footer and the hidden
  // dialogs again for each of them held up the grid. The parts of the window
  // that show the workspace itself follow it on their own.
  const facts = useSyncExternalStore(
    (l) => subscribeFacts(work, l),
    () => workFactsKey(work),
  );
  const gone = useAtomValue(programGoneAtom);
  const state = useWindowState(work, {
    ...EMPTY_STATE,
    gone,
    openZones,
    appInfo: !!version,
    crashReports: !!crashes && "list" in crashes && crashes.list.length > 0,
    ...useMemo(() => workFacts(work), [work, facts]),
  });
  const rows = refuseUnbuilt(
    refuseAfterExit(
      buildRows(state, handlers, (id) => void commands.noteCommand({ id })),
      state,
    ),
    handlers,
  );
  // Other views get the rows only when what they show changes: a new list on
  // every render would make each keystroke's render schedule one more, and a
  // fast typist would run into the renderer's bound on nested updates. What
  // a published row runs is always the latest row's action.
  const latest = useRef(rows);
  latest.current = rows;
  const shown = rows
    .map((r) =>
      [
        r.id,
        r.label ?? r.labelKey,
        JSON.stringify(r.labelParams ?? null),
        r.reason?.key ?? "",
        JSON.stringify(r.reason?.params ?? null),
        r.checked ?? "",
      ].join("\u0001"),
    )
    .join("\n");
  useEffect(() => {
    store.set(
      commandRowsAtom,
      latest.current.map((r) => ({ ...r, run: () => latest.current.find((x) => x.id === r.id)?.run() })),
    );
  }, [shown]);
  return { rows, state };
}

/** A command's action when the command table offers it without a refusal. */
const offered = (rows: MenuRow[], id: string) => {
  const r = rows.find((x) => x.id === id);
  return r && !r.reason ? () => r.run() : undefined;
};

function Shell() {
  const t = useT();
  const work = useContext(WorkContext)!;
  const store = useStore();
  const write = useMemo(() => settingsWriter(store), [store]);
  const settings = useAtomValue(settingsAtom);
  const screens = useScreens(work, layoutStore);
  const handlers: Handlers = useMemo(
    () => windowHandlers({ settings, write, t, work, store, screens }),
    [settings, write, t, work, store, screens],
  );
  const { rows, state } = useRows(work, handlers);
  useShortcuts(rows, handlers.openPalette!, (press, el, keys, mac) => work.gridKey(press, el, keys, mac));
  // The command table changes as a run starts and ends, and with it the menu
  // bar, the palette and the context menus. The rest of the window follows
  // its own state: its parts are kept while what they are given stays the
  // same, so a run's start does not draw the toolbar, the dock, the footer
  // and the hidden dialogs again ahead of the result's rows.
  const latestRows = useRef(rows);
  latestRows.current = rows;
  const make = !!offered(rows, "connections.open");
  const take = !!offered(rows, "connections.import");
  const newFile = !!offered(rows, "connections.newFile");
  const keymap = settings?.keymap;
  const project = useMemo(
    () => (
      <>
        <MachineChip />
        <ProjectPicker screens={screens} />
        <ConnectionPicker
          onOpenConnections={handlers.openConnections}
          onOpenBrokers={handlers.openBrokers}
          onConnect={(id) => void work.connector.chooseAndConnect(id)}
        />
      </>
    ),
    [screens, handlers, work],
  );
  // Above the dock: the toolbar, then the strips that speak only while they
  // have something to say (the refusal banner and the window's notes, the
  // copy the clipboard refused, the unanswered problem report, the bookmarks
  // that failed).
  const above = useMemo(
    () => (
      <>
        <FaultBoundary place="window.toolbar">
          <WorkToolbar />
        </FaultBoundary>
        <FaultBoundary place="window.strips">
          <div className="quorvantel-strips">
            <ConnectionRefusals />
            <ClipboardLine />
            <ProblemStrip onCopy={(text) => putOnClipboard(work, text)} />
            <BookmarkProblem />
          </div>
        </FaultBoundary>
      </>
    ),
    [work],
  );
  const area = useMemo(() => {
    const latest = (id: string) => () => offered(latestRows.current, id)?.();
    return (
      <div className="quorvantel-zones">
        <WorkArea
          onLayout={(text) => layoutStore.hand(text)}
          actions={{
            make: make ? latest("connections.open") : undefined,
            take: take ? latest("connections.import") : undefined,
            newFile: newFile ? latest("connections.newFile") : undefined,
            chord: (id) => rowChord(id, keymapInForce(keymap), platformOf(navigator.userAgent)),
          }}
        />
      </div>
    );
  }, [make, take, newFile, keymap]);
  // Under the dock: the questions an opening asks (a jump host's key, a
  // password, the vault's master password), then the footer.
  const below = useMemo(
    () => (
      <>
        <FaultBoundary place="window.questions">
          <ConnectionQuestions />
          <RunQuestions />
          <ExitQuestion />
        </FaultBoundary>
        <FaultBoundary place="window.installation">
          <InstallationQuestions settings={settings} write={write} />
        </FaultBoundary>
        <Footer
          notices={
            <NoticesButton
              openDiagnostics={() => store.set(zoneRequestAtom, "diagnostics")}
              openSettings={() => handlers.openSettings?.()}
            />
          }
        />
      </>
    ),
    [settings, write, store, handlers],
  );
  const deleting = useMemo(
    () => (
      <DeleteQuestion
        onDeleted={() => work.connector.refresh()}
        onFailed={(e) => void work.connector.refresh(e)}
        beforeDelete={(id) => work.mayCloseConnection(id, "delete")}
      />
    ),
    [work],
  );
  return (
    <div className="quorvantel-shell">
      <MainFrame menubar={<MenuBar rows={rows} />} project={project} beforeClose={() => layoutStore.flush()} />
      <FaultBoundary place="window.shell">
        <main className="quorvantel-work">
          <ProgramGone />
          {above}
          {area}
          {below}
        </main>
        <FaultBoundary place="window.screens">
          <ScreensLayer screens={screens} rows={rows} state={state} handlers={handlers} work={work} />
          {deleting}
        </FaultBoundary>
      </FaultBoundary>
    </div>
  );
}

/** Once the program has ended: the one line that says so, above everything the window still shows. */
export function ProgramGone() {
  const t = useT();
  if (!useAtomValue(programGoneAtom)) return null;
  return (
    <div className="quorvantel-strips">
      <div role="alert" className="quorvantel-banner" data-note="program-gone">
        <p className="is-bad">{t("window.programGone")}</p>
      </div>
    </div>
  );
}

/** In a window reading a paired machine, the machine it reads, by the name this device paired with it. */
function MachineChip() {
  const t = useT();
  const name = useAtomValue(machineNameAtom);
  const forgot = useAtomValue(machineForgotAtom);
  if (page.machine() === undefined) return null;
  const said = name ? t("machine.reading", { name }) : t("machine.readingUnnamed");
  return (
    <span className="quorvantel-machine-chip" data-machine={name ?? ""}>
      <Chip tone={forgot ? "bad" : "accent"} title={said}>
        {said}
      </Chip>
    </span>
  );
}

/** The main window's status footer: the workspace's parts, then the facts of the console and the session, then the notices. */
export function Footer({ notices }: { notices: React.ReactNode }) {
  const t = useT();
  const production = useProductionFooter();
  // One line: the facts of the console and the session fold under "more" first, then the transaction's words.
  return (
    <StatusBarRow className={production ? "is-prod" : undefined}>
      <FoldRow
        more={t("footer.more")}
        items={[
          { key: "session", min: "6em", ask: 16, node: <WorkFooterParts part="session" /> },
          { key: "zones", node: <WorkFooterParts part="zones" /> },
          { key: "tx", fold: 2, node: <WorkFooterParts part="tx" /> },
          { key: "gap", grow: true, node: <Filler /> },
          { key: "facts", fold: 1, node: <FooterFacts /> },
          { key: "notices", node: notices },
        ]}
      />
    </StatusBarRow>
  );
}
