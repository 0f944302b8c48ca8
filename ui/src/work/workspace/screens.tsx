// The main window's screens around the workspace: the project picker and
// projects dialog, the command palette and the keyboard shortcuts, the
// context menu host, the bookmark problem line, and the handlers that the
// command table and the context menus call by name.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { atom, useAtom, useAtomValue, useStore } from "jotai";
import { ChevronDown, ChevronRight, Database, FolderOpen, Pencil, Plus, Trash2, Wrench, X } from "lucide-react";
import type { AppInfo, Project } from "../../bindings/types";
import { call } from "../../core/ipc";
import { tCount, useT } from "../../core/i18n";
import {
  chosenConnectionAtom,
  connectionsAtom,
  layoutTextAtom,
  openProjectAtom,
  openZonesAtom,
  projectsAtom,
  sessionsAtom,
  settingsAtom,
  zoneRequestAtom,
  type PageStore,
} from "../../core/state/store";
import { Button, Chip, Glyph, KeyBox, Menu, type MenuItem } from "../../ui/blocks";
import {
  keymapInForce,
  platformOf,
  refuseUnbuilt,
  rowChord,
  type Handlers,
  type MenuRow,
  type Reason,
  type WindowState,
} from "../../ui/commands";
import {
  makeBookmarks,
  labelOf,
  type BookmarkState,
  captionKey,
  cellRows,
  connectionRows,
  gather,
  keyOfRowId,
  nodeContext,
  nodeRows,
  type CellContext,
  type ContextRow,
  type MenuTarget,
  type NodeContext,
} from "../tree";
import { deleteQuestionAtom, badge, holdings, makeProjects, type ProjectsState } from "../connections";
import type { Work } from "./controller";
import { cellCopyText } from "../results";
import { putOnClipboard } from "./clipboard";
import { filterRows, firstRunnable, fitted, shortcutRow, type KeyPress } from "./palette";
import {
  OBJECT_HANDLERS,
  requestFor,
  ColumnDialog,
  columnDialogAtom,
  ObjectDialog,
  objectDialogAtom,
  CopyDialog,
  copyDialogAtom,
  DumpDialog,
  dumpsOf,
  LoadDialog,
  loadDialogAtom,
  ExportDialog,
  exportDialogAtom,
  GenerateDialog,
  generateDialogAtom,
} from "../dialogs";
import { rowsKey } from "../tabs";
import "../../styles/screens.css";

export const projectsUiAtom = atom<ProjectsState>({ dialogOpen: false });
export const bookmarkStateAtom = atom<BookmarkState>({ list: [] });
export const paletteAtom = atom<{ open: boolean; opening: number }>({ open: false, opening: 0 });
export const contextMenuAtom = atom<{ x: number; y: number; target: MenuTarget } | undefined>(undefined);
export const zoneCloseRequestAtom = atom<string | undefined>(undefined);

const dialogOpen = () => !!document.querySelector("dialog[open]");

/** The project and bookmark operations of one main window. */
export function makeScreens(
  store: PageStore,
  work: Work,
  layout: { flush(): Promise<void>; setProject(p: string): void },
) {
  const projects = makeProjects({
    call,
    get: () => store.get(projectsUiAtom),
    set: (p) => store.set(projectsUiAtom, { ...store.get(projectsUiAtom), ...p }),
    setProjects: (l) => store.set(projectsAtom, l),
    openProject: () => store.get(openProjectAtom),
    sessions: () => store.get(sessionsAtom),
    mayCloseSessions: (list) => work.tx.mayCloseAll(list, "project"),
    flushLayout: () => layout.flush(),
    clearSessions: () => store.set(sessionsAtom, []),
    forgetWorkspace: () => {
      work.surfaces.closeAll();
      work.engine.forgetLog();
      work.console.timings.clear();
      work.tree.reset(undefined);
    },
    takeLayout: (p, text) => {
      store.set(layoutTextAtom, text);
      layout.setProject(p);
    },
    setOpenProject: (p) => {
      store.set(openProjectAtom, p);
      work.surfaces.update("console-1", { status: "idle" });
    },
  });
  const bookmarks = makeBookmarks({
    call,
    get: () => store.get(bookmarkStateAtom),
    set: (p) => store.set(bookmarkStateAtom, { ...store.get(bookmarkStateAtom), ...p }),
    connect: (id) => work.connector.chooseAndConnect(id),
    sessions: () => store.get(sessionsAtom),
    openRows: (session, path, relation) => work.openNode(path, relation, session),
  });
  // The list follows the open project.
  void bookmarks.load(store.get(openProjectAtom));
  store.sub(openProjectAtom, () => void bookmarks.load(store.get(openProjectAtom)));
  /** Writes the layout now, then closes the window; the program decides what follows. */
  const exit = async () => {
    await layout.flush();
    await call("frame_action", { action: "close" });
  };
  return { projects, bookmarks, exit };
}
export type Screens = ReturnType<typeof makeScreens>;

const isCell = (c: unknown): c is CellContext => !!c && typeof c === "object" && (c as CellContext).kind === "cell";
const child = (surface: string, title: string, page: string | null = null) =>
  void call("open_child_window", { surface, title, page });

/** The handlers of this Part's commands and of the tree's context menu. */
export function screenHandlers(store: PageStore, work: Work, screens: Screens, t: (k: string) => string): Handlers {
  const toggle = (zone: string) =>
    store.set(store.get(openZonesAtom).includes(zone) ? zoneCloseRequestAtom : zoneRequestAtom, zone);
  const node = (f: (c: NodeContext) => void) => (c?: unknown) => {
    if (c && typeof c === "object" && "path" in c) f(c as NodeContext);
  };
  const sessionOf = (id: unknown) => store.get(sessionsAtom).find((s) => s.connectionId === id);
  const copy = (text: string) => putOnClipboard(work, text);
  return {
    manageProjects: () => screens.projects.open(),
    openPalette: () =>
      !dialogOpen() && store.set(paletteAtom, { open: true, opening: store.get(paletteAtom).opening + 1 }),
    openHistory: () => toggle("history"),
    openSessions: () => toggle("sessions"),
    openDiagnostics: () => toggle("diagnostics"),
    showTree: () => toggle("tree"),
    // The tree in view, and the caret in the toolbar's search of the database.
    searchDatabase: () => {
      store.set(zoneRequestAtom, "tree");
      document.querySelector<HTMLInputElement>(".quorvantel-search input[type=search]")?.focus();
    },
    showConsole: () => toggle("console"),
    showResult: () => toggle("result"),
    openShortcuts: () => child("settings", t("window.settings"), "keymap"),
    openAbout: () => child("settings", t("window.settings"), "about"),
    openBookmark: (i) => typeof i === "number" && void screens.bookmarks.open(i),
    bookmarkNode: node((c) => {
      const chosen = store.get(chosenConnectionAtom);
      if (chosen && c.kind !== "column")
        void screens.bookmarks.toggle(store.get(openProjectAtom), {
          connectionId: chosen,
          path: c.path,
          label: labelOf(c.path),
        });
    }),
    openNode: node((c) => c.openable && void work.openNode(c.path)),
    expandNode: node((c) => void work.tree.expand(call, c.path)),
    collapseNode: node((c) => work.tree.collapse(c.path)),
    // From a node's menu that node; from the Tools menu or F5 the tree's selected node.
    refreshNode: node((c) => void work.tree.refresh(call, c.path)),
    copyNodeName: node((c) => copy(c.name)),
    copyNodeQualified: node((c) => c.relation && copy(c.relation)),
    refreshConnection: (id) => {
      const s = sessionOf(id);
      if (s) void work.catalogue.refreshSession(s.id);
    },
    disconnectFrom: (id) => {
      const s = sessionOf(id);
      if (s) void work.disconnect(s.id);
    },
    editConnection: (id) => typeof id === "string" && child("connections", t("window.connections"), id),
    askDeleteConnection: (id) => typeof id === "string" && store.set(deleteQuestionAtom, id),
    exitApp: () => void screens.exit(),
    copyCell: (c) => {
      if (!isCell(c)) return;
      copy(cellCopyText(c, store.get(settingsAtom)?.gridNullText ?? "NULL"));
    },
    copyInstallation: () =>
      void call<AppInfo>("app_info").then(
        (r) => r.ok && copy(`Quorvantel ${r.value.version} · ${r.value.os} · ${r.value.arch}`),
      ),
    // The export dialog, on the result in front.
    exportResult: () => store.set(exportDialogAtom, { surface: work.activeSurface }),
    // The structure dialogs, on the tree's own session.
    alterNode: node(
      (c) =>
        work.tree.sessionId &&
        c.alterable &&
        store.set(columnDialogAtom, { session: work.tree.sessionId, path: c.path }),
    ),
    // Rows of a table of the tree's session into a table of any open session.
    copyFromNode: node(
      (c) =>
        work.tree.sessionId &&
        store.set(copyDialogAtom, { sessionId: work.tree.sessionId, path: c.path, opened: Date.now() }),
    ),
    // The rows of a table of the tree's session against a table chosen in the tab.
    compareRowsOfNode: node((c) => {
      if (!work.tree.sessionId) return;
      work.panels.tabRequest = {
        id: rowsKey({ left: { sessionId: work.tree.sessionId, path: c.path } }),
        title: c.name,
      };
      work.bump();
    }),
    // The dump of a table, schema or database, on the tree's own session.
    dumpNode: node((c) => work.tree.sessionId && c.dumpable && void dumpsOf(store).start(work.tree.sessionId, c.path)),
    loadIntoNode: node(
      (c) => work.tree.sessionId && store.set(loadDialogAtom, { session: work.tree.sessionId, path: c.path }),
    ),
    // Generated rows and imported connections.
    generateIntoNode: node(
      (c) => work.tree.sessionId && store.set(generateDialogAtom, { session: work.tree.sessionId, path: c.path }),
    ),
    importConnections: () => child("connections", t("window.connections"), "import"),
    ...Object.fromEntries(
      OBJECT_HANDLERS.map((h) => [
        h,
        node((c) => {
          const session = work.tree.sessionId;
          const request = session ? requestFor(h, c, session, work.tree.find(c.path)?.comment ?? null) : null;
          if (request) store.set(objectDialogAtom, request);
        }),
      ]),
    ),
    showCellValue: (c) => {
      // From a cell its surface; from the palette the one in front.
      work.surfaces.update(isCell(c) ? (c.surface ?? work.activeSurface) : work.activeSurface, { valueShown: true });
    },
  };
}

/** The window state the command table reads: the work's state with recent connections and bookmarks. */
export function useWindowState(work: Work, base: WindowState): WindowState {
  const sessions = useAtomValue(sessionsAtom);
  const connections = useAtomValue(connectionsAtom);
  const bookmarks = useAtomValue(bookmarkStateAtom);
  const [recentIds, setRecentIds] = useState<string[]>([]);
  useEffect(() => {
    void call<string[]>("recent_connections").then((r) => r.ok && Array.isArray(r.value) && setRecentIds(r.value));
  }, [sessions]);
  const recent = recentIds.flatMap((id) => {
    const c = connections.find((x) => x.id === id);
    return c ? [{ id, name: c.name }] : [];
  });
  return { ...base, recent, bookmarks: bookmarks.list.map((b) => ({ label: b.label })), selected: selectedNode(work) };
}

/** The tree's selected node as the Tools menu acts on it: an object or a folder of the open session, else none. */
export function selectedNode(work: Work): NodeContext | undefined {
  const key = work.catalogue.selected;
  if (!key || key.startsWith("root:") || !work.tree.sessionId) return undefined;
  const n = work.tree.find(key.split("\u0000"));
  const c = n && nodeContext(n, work.tree.expanded.has(key));
  return c && c.kind !== "column" ? c : undefined;
}

/**
 * Runs a table row for every key press that is its chord in force. `local`
 * first gets the keys that mean something else where they are pressed (the
 * save key and undo in a result grid); it answers whether it took the press.
 */
export function useShortcuts(
  rows: MenuRow[],
  openPalette: () => void,
  local?: (press: KeyPress, target: HTMLElement | null, keys: Record<string, string>, mac: boolean) => boolean,
) {
  const localRef = useRef(local);
  localRef.current = local;
  const settings = useAtomValue(settingsAtom);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  useEffect(() => {
    const keys = keymapInForce(settings?.keymap);
    const mac = platformOf(navigator.userAgent) === "mac";
    const onKey = (e: KeyboardEvent) => {
      const press = {
        code: e.code,
        key: e.key,
        ctrlKey: e.ctrlKey,
        metaKey: e.metaKey,
        shiftKey: e.shiftKey,
        altKey: e.altKey,
        altGraph: e.getModifierState?.("AltGraph"),
      };
      const paletteChord = keys["palette.open"];
      if (
        paletteChord &&
        shortcutRow(press, { "palette.chord": paletteChord }, [{ id: "palette.chord" }], {
          dialogOpen: false,
          editable: false,
          mac,
        })
      ) {
        e.preventDefault();
        if (!dialogOpen()) openPalette();
        return;
      }
      const el = e.target as HTMLElement | null;
      if (!dialogOpen() && localRef.current?.(press, el, keys, mac)) {
        e.preventDefault();
        e.stopPropagation();
        return;
      }
      const editable = !!el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName));
      const row = shortcutRow(press, keys, rowsRef.current, { dialogOpen: dialogOpen(), editable, mac });
      if (!row) {
        // A refused refresh must not become the browser's reload, which
        // would throw away the console's text and every loaded result.
        if (e.key === "F5" && !e.altKey) e.preventDefault();
        return;
      }
      e.preventDefault();
      row.run();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [settings?.keymap, openPalette]);
}

// ---- palette ------------------------------------------------------------------

export function Palette({ rows }: { rows: MenuRow[] }) {
  const t = useT();
  const [state, setState] = useAtom(paletteAtom);
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (state.open && !d.open) d.showModal();
    else if (!state.open && d.open) d.close();
  }, [state.open]);
  return (
    <dialog
      ref={ref}
      className="quorvantel-palette"
      aria-label={t("palette.placeholder")}
      onCancel={(e) => (e.preventDefault(), setState({ ...state, open: false }))}
      onClick={(e) => e.target === ref.current && setState({ ...state, open: false })}
    >
      {state.open && <PaletteBody key={state.opening} rows={rows} close={() => setState({ ...state, open: false })} />}
    </dialog>
  );
}

function PaletteBody({ rows, close }: { rows: MenuRow[]; close: () => void }) {
  const t = useT();
  const settings = useAtomValue(settingsAtom);
  const [typed, setTyped] = useState("");
  const [hi, setHi] = useState(() => firstRunnable(rows));
  const label = (r: MenuRow) => r.label ?? t(r.labelKey, r.labelParams);
  const shown = filterRows(rows, typed, label);
  const keys = keymapInForce(settings?.keymap);
  const platform = platformOf(navigator.userAgent);
  const list = useRef<HTMLUListElement>(null);
  useLayoutEffect(
    () => void list.current?.querySelector("[aria-selected=true]")?.scrollIntoView({ block: "nearest" }),
    [hi],
  );
  const run = (r: MenuRow | undefined) => {
    if (!r || r.reason) return;
    close();
    r.run();
  };
  const step = (by: number) => {
    if (!shown.length) return;
    let i = hi;
    for (let n = 0; n < shown.length; n++) {
      i = (i + by + shown.length) % shown.length;
      if (!shown[i].reason) return setHi(i);
    }
  };
  return (
    <div className="quorvantel-palette-body">
      <header className="quorvantel-palette-head">
        <input
          autoFocus
          value={typed}
          placeholder={t("palette.placeholder")}
          aria-label={t("palette.placeholder")}
          role="combobox"
          aria-expanded
          aria-controls="quorvantel-palette-list"
          onChange={(e) => {
            setTyped(e.target.value);
            setHi(firstRunnable(filterRows(rows, e.target.value, label)));
          }}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown") (e.preventDefault(), step(1));
            else if (e.key === "ArrowUp") (e.preventDefault(), step(-1));
            else if (e.key === "Enter") (e.preventDefault(), hi >= 0 && run(shown[hi]));
          }}
        />
        <span className="quorvantel-palette-count">
          {t("palette.shown", { shown: shown.length, total: rows.length })}
        </span>
      </header>
      {shown.length === 0 ? (
        <p className="quorvantel-palette-empty">{t("palette.empty")}</p>
      ) : (
        <ul
          ref={list}
          id="quorvantel-palette-list"
          role="listbox"
          aria-label={t("palette.placeholder")}
          className="quorvantel-palette-list"
        >
          {shown.map((r, i) => {
            const chord = rowChord(r.id, keys, platform);
            return (
              <li
                key={r.id}
                role="option"
                aria-selected={i === hi}
                aria-disabled={r.reason ? true : undefined}
                data-id={r.id}
                className={`quorvantel-palette-row${r.reason ? " is-disabled" : ""}${i === hi ? " is-highlight" : ""}`}
                onMouseMove={() => !r.reason && i !== hi && setHi(i)}
                onClick={() => run(r)}
              >
                <span className="quorvantel-mark-space" aria-hidden />
                <span className="quorvantel-palette-label">
                  {label(r)}
                  {r.reason && <small className="quorvantel-palette-reason">{t(r.reason.key, r.reason.params)}</small>}
                </span>
                {chord && <KeyBox>{chord}</KeyBox>}
              </li>
            );
          })}
        </ul>
      )}
      <p className="quorvantel-palette-hint">{t("palette.hint")}</p>
    </div>
  );
}

// ---- context menus ------------------------------------------------------------

type Shown = { row: ContextRow } | { branch: string; rows: ContextRow[] };
const BRANCH_GLYPH: Record<string, typeof Plus> = { create: Plus, data: Database, structure: Wrench };

/** A menu at a point whose gathered rows open as submenus beside it. */
function NestedMenu({
  at,
  label,
  items,
  onRun,
  onClose,
}: {
  at: { x: number; y: number };
  label: string;
  items: Shown[];
  onRun: (r: ContextRow) => void;
  onClose: () => void;
}) {
  const t = useT();
  const ref = useRef<HTMLDivElement>(null);
  const [sub, setSub] = useState<{ branch: string; y: number; x: number } | undefined>();
  const subRef = useRef<HTMLDivElement>(null);
  const [why, setWhy] = useState<string | undefined>();
  const [place, setPlace] = useState(at);
  // A submenu that would leave the window opens on the menu's other side, or higher.
  useLayoutEffect(() => {
    const el = subRef.current;
    const host = ref.current?.getBoundingClientRect();
    if (!sub || !el || !host) return;
    const box = el.getBoundingClientRect();
    const x = host.left + sub.x + box.width > window.innerWidth ? -box.width : sub.x;
    const y = Math.max(-host.top, Math.min(sub.y, window.innerHeight - host.top - box.height));
    if (x !== sub.x || y !== sub.y) setSub({ ...sub, x, y });
  }, [sub]);
  useLayoutEffect(() => {
    // Kept inside the window: a menu opened near the bottom or the right edge opens upward or leftward.
    const box = ref.current?.getBoundingClientRect();
    if (box) setPlace(fitted(at, box, { width: window.innerWidth, height: window.innerHeight }));
    ref.current?.querySelector<HTMLElement>("[role=menuitem]")?.focus();
  }, [at.x, at.y]);
  useEffect(() => {
    const away = (e: MouseEvent) => !ref.current?.contains(e.target as Node) && onClose();
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [onClose]);
  const reasonText = (r: Reason) => t(r.key, r.params);
  const row = (r: ContextRow, inSub: boolean) => (
    <div
      key={r.id}
      role="menuitem"
      tabIndex={-1}
      data-id={r.id}
      aria-disabled={r.reason ? true : undefined}
      className={`quorvantel-menu-row${r.reason ? " is-disabled" : ""}`}
      onMouseEnter={() => (setWhy(r.id), !inSub && setSub(undefined))}
      onFocus={() => setWhy(r.id)}
      onMouseLeave={() => setWhy(undefined)}
      onClick={() => !r.reason && onRun(r)}
      onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && (e.preventDefault(), !r.reason && onRun(r))}
    >
      <span className="quorvantel-menu-label">{t(r.labelKey)}</span>
      {r.reason && <span className="quorvantel-sr-only">{reasonText(r.reason)}</span>}
      {r.reason && why === r.id && (
        <span role="tooltip" className="quorvantel-hint is-right">
          {reasonText(r.reason)}
        </span>
      )}
    </div>
  );
  const openSub = (branch: string, el: HTMLElement) => {
    const box = el.getBoundingClientRect();
    const host = ref.current!.getBoundingClientRect();
    setSub({ branch, y: box.top - host.top, x: box.width });
    queueMicrotask(() => ref.current?.querySelector<HTMLElement>(".quorvantel-submenu [role=menuitem]")?.focus());
  };
  const opened = items.find((x): x is Extract<Shown, { branch: string }> => "branch" in x && x.branch === sub?.branch);
  return createPortal(
    <div
      ref={ref}
      className="quorvantel-menu quorvantel-context-menu"
      role="menu"
      aria-label={label}
      style={{ left: place.x, top: place.y }}
      onKeyDown={(e) => {
        const rows = Array.from(
          ref.current?.querySelectorAll<HTMLElement>(
            sub ? ".quorvantel-submenu [role=menuitem]" : ":scope > [role=menuitem]",
          ) ?? [],
        );
        const i = rows.indexOf(document.activeElement as HTMLElement);
        if (e.key === "Escape") (e.preventDefault(), sub ? setSub(undefined) : onClose());
        else if (e.key === "ArrowDown") (e.preventDefault(), rows[(i + 1) % rows.length]?.focus());
        else if (e.key === "ArrowUp") (e.preventDefault(), rows[(i - 1 + rows.length) % rows.length]?.focus());
        else if (e.key === "ArrowLeft" && sub) (e.preventDefault(), setSub(undefined));
      }}
    >
      {items.map((it) =>
        "row" in it ? (
          row(it.row, false)
        ) : (
          <div
            key={it.branch}
            role="menuitem"
            tabIndex={-1}
            aria-haspopup="menu"
            aria-expanded={sub?.branch === it.branch}
            className="quorvantel-menu-row"
            onMouseEnter={(e) => openSub(it.branch, e.currentTarget)}
            onClick={(e) => openSub(it.branch, e.currentTarget)}
            onKeyDown={(e) =>
              (e.key === "ArrowRight" || e.key === "Enter") &&
              (e.preventDefault(), e.stopPropagation(), openSub(it.branch, e.currentTarget))
            }
          >
            <Glyph icon={BRANCH_GLYPH[it.branch]} />
            <span className="quorvantel-menu-label">{t(`ctx.branch.${it.branch}`)}</span>
            <ChevronRight size={12} aria-hidden />
          </div>
        ),
      )}
      {opened && sub && (
        <div
          ref={subRef}
          className="quorvantel-menu quorvantel-submenu"
          role="menu"
          aria-label={t(`ctx.branch.${opened.branch}`)}
          style={{ left: sub.x, top: sub.y }}
        >
          {opened.rows.map((r) => row(r, true))}
        </div>
      )}
    </div>,
    document.body,
  );
}

const edits = (s: WindowState) => ({ pending: s.pending > 0, unfilled: s.unfilled });

/** Why the result cannot be exported, as the File menu says it. */
const exportVerdict = (s: WindowState): Reason | undefined =>
  !s.result ? { key: "menu.reason.noResultExport" } : !s.resultSql ? { key: "menu.reason.noResultSql" } : undefined;

/** The context menu of the request, if any; choosing or closing clears it. */
export function ContextMenuHost({ state, handlers }: { state: WindowState; handlers: Handlers }) {
  const t = useT();
  const [req, setReq] = useAtom(contextMenuAtom);
  if (!req) return null;
  const note = (id: string) => void call("note_command", { id });
  const target = req.target;
  const rows = refuseUnbuilt(
    target.kind === "connection"
      ? connectionRows(target, handlers, note)
      : target.kind === "cell" || (target.kind === "column" && !("path" in target))
        ? cellRows(
            target as never,
            { ...edits(state), session: state.session, editable: state.duties.includes("edit") },
            exportVerdict(state),
            handlers,
            note,
          )
        : nodeRows(target as NodeContext, state, handlers, note),
    handlers,
  );
  const caption = target.kind === "column" && "path" in target ? "menu.context.object" : captionKey(target);
  return (
    <NestedMenu
      at={req}
      label={t(caption)}
      items={gather(rows) as Shown[]}
      onClose={() => setReq(undefined)}
      onRun={(r) => {
        setReq(undefined);
        r.run();
      }}
    />
  );
}

/** The tree's rows open this window's context menus: at the pointer, or at the row from the keyboard. */
export function useTreeContextMenus(work: Work) {
  const store = useStore();
  useEffect(() => {
    const targetOf = (el: Element | null): MenuTarget | undefined => {
      const row = el?.closest?.(".quorvantel-tree [role=treeitem]");
      const key = row && keyOfRowId(row.id);
      if (!key) return undefined;
      // A broker's rows have no menu.
      if (key.startsWith("broker:") || (work.tree.broker !== undefined && !key.startsWith("root:"))) return undefined;
      if (key.startsWith("root:")) {
        const id = key.slice(5);
        return {
          kind: "connection",
          connectionId: id,
          connected: store.get(sessionsAtom).some((x) => x.connectionId === id),
        };
      }
      const path = key.split("\u0000");
      const n = work.tree.find(path);
      return n ? nodeContext(n, work.tree.expanded.has(key)) : undefined;
    };
    const open = (e: Event, el: Element, x: number, y: number) => {
      const target = targetOf(el);
      if (!target) return;
      e.preventDefault();
      e.stopPropagation();
      requestContextMenu(store, x, y, target);
    };
    const onMenu = (e: MouseEvent) => open(e, e.target as Element, e.clientX, e.clientY);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "ContextMenu" && !(e.key === "F10" && e.shiftKey)) return;
      const el = e.target as Element;
      const box = el.getBoundingClientRect?.();
      if (box) open(e, el, box.left + 16, box.bottom);
    };
    window.addEventListener("contextmenu", onMenu, true);
    window.addEventListener("keydown", onKey, true);
    return () => (
      window.removeEventListener("contextmenu", onMenu, true),
      window.removeEventListener("keydown", onKey, true)
    );
  }, [work, store]);
}

/** Opens a context menu unless a modal dialog is open. */
export function requestContextMenu(store: PageStore, x: number, y: number, target: MenuTarget) {
  if (dialogOpen()) return;
  store.set(contextMenuAtom, { x, y, target });
}

// ---- projects -----------------------------------------------------------------

export function ProjectPicker({ screens, file }: { screens: Screens; file?: string }) {
  const t = useT();
  const projects = useAtomValue(projectsAtom);
  const open = useAtomValue(openProjectAtom);
  const [at, setAt] = useState<{ x: number; y: number } | undefined>();
  const b = badge(projects, open, file);
  const name = projects.find((p) => p.id === open)?.name ?? open;
  const hint = t("project.badgeHint", { name });
  const items: MenuItem[] = [
    ...projects.map((p) => ({
      id: `project:${p.id}`,
      label: p.name,
      group: { id: "open", label: t("menu.group.open") },
      reason: p.id === open ? t("project.alreadyOpen") : undefined,
    })),
    { id: "projects.manage", label: t("palette.projects"), group: { id: "manage", label: t("menu.group.manage") } },
  ];
  return (
    <>
      <button
        type="button"
        className="quorvantel-picker quorvantel-project-picker"
        aria-haspopup="menu"
        aria-label={hint}
        title={hint}
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          setAt({ x: r.left, y: r.bottom });
        }}
      >
        <FolderOpen size={14} aria-hidden />
        <span>{t(b.key, b.params)}</span>
        <ChevronDown size={14} aria-hidden />
      </button>
      {at && (
        <Menu
          at={at}
          label={t("project.title")}
          items={items}
          onClose={() => setAt(undefined)}
          onChoose={(id) => {
            setAt(undefined);
            if (id === "projects.manage") screens.projects.open();
            else if (id.startsWith("project:")) void screens.projects.askSwitch(id.slice("project:".length));
          }}
        />
      )}
    </>
  );
}

export function ProjectsDialog({ screens }: { screens: Screens }) {
  const t = useT();
  const ui = useAtomValue(projectsUiAtom);
  const projects = useAtomValue(projectsAtom);
  const open = useAtomValue(openProjectAtom);
  const connections = useAtomValue(connectionsAtom);
  const held = holdings(connections);
  const [renaming, setRenaming] = useState<string | undefined>();
  const [adding, setAdding] = useState("");
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (ui.dialogOpen && !d.open) (d.showModal(), void screens.projects.reload());
    else if (!ui.dialogOpen && d.open) d.close();
  }, [ui.dialogOpen]);
  const close = () => (setRenaming(undefined), screens.projects.close());
  return (
    <dialog
      ref={ref}
      className="quorvantel-dialog quorvantel-projects"
      aria-label={t("project.title")}
      onCancel={(e) => (e.preventDefault(), close())}
      onClick={(e) => e.target === ref.current && close()}
    >
      <header className="quorvantel-dialog-head">
        <h2>{t("project.title")}</h2>
        <span className="quorvantel-filler" />
        <Button look="glyph" icon={X} label={t("project.close")} onClick={close} />
      </header>
      <div className="quorvantel-dialog-body">
        <p className="is-muted">{t("project.owns")}</p>
        {ui.problem && (
          <p role="alert" className="is-bad">
            {ui.problem}
          </p>
        )}
        <ul className="quorvantel-project-list" aria-label={t("project.title")}>
          {projects.map((p) => (
            <li key={p.id} data-project={p.id}>
              {renaming === p.id ? (
                <RenameForm
                  project={p}
                  onDone={(name) => (
                    setRenaming(undefined),
                    name !== undefined && void screens.projects.save({ id: p.id, name })
                  )}
                />
              ) : (
                <>
                  <span className="quorvantel-project-name">{p.name}</span>
                  <span className="is-muted">{tCount("project.holds", held.get(p.id) ?? 0)}</span>
                  {p.id === open && <Chip tone="accent">{t("project.current")}</Chip>}
                  <span className="quorvantel-filler" />
                  {p.id !== open && (
                    <Button small onClick={() => void screens.projects.askSwitch(p.id)}>
                      {t("project.open")}
                    </Button>
                  )}
                  <Button small icon={Pencil} onClick={() => setRenaming(p.id)}>
                    {t("project.rename")}
                  </Button>
                  <Button
                    small
                    icon={Trash2}
                    disabled={p.id === "default"}
                    title={
                      p.id === "default"
                        ? t("project.cannotDeleteDefault")
                        : tCount("project.deleteWith", held.get(p.id) ?? 0)
                    }
                    onClick={() => void screens.projects.remove(p.id)}
                  >
                    {t("project.delete")}
                  </Button>
                </>
              )}
            </li>
          ))}
        </ul>
        {ui.question && (
          <div className="quorvantel-banner" role="alert">
            <p>{tCount("project.willClose", ui.question.sessions)}</p>
            <Button onClick={() => screens.projects.keep()}>{t("project.keep")}</Button>
            <Button look="primary" onClick={() => void screens.projects.confirmSwitch()}>
              {t("project.open")}
            </Button>
          </div>
        )}
      </div>
      <footer className="quorvantel-dialog-foot">
        <form
          className="quorvantel-project-add"
          onSubmit={(e) => {
            e.preventDefault();
            if (adding.trim() === "") return;
            void screens.projects.save({ id: "", name: adding.trim() });
            setAdding("");
          }}
        >
          <label className="quorvantel-field">
            {t("project.name")}
            <input value={adding} onChange={(e) => setAdding(e.target.value)} />
          </label>
          <Button type="submit" disabled={adding.trim() === ""}>
            {t("project.add")}
          </Button>
        </form>
        <span className="quorvantel-filler" />
        <Button onClick={close}>{t("project.close")}</Button>
      </footer>
    </dialog>
  );
}

function RenameForm({ project, onDone }: { project: Project; onDone: (name: string | undefined) => void }) {
  const t = useT();
  const [name, setName] = useState(project.name);
  const input = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => (input.current?.focus(), input.current?.select()), []);
  return (
    <form
      className="quorvantel-project-rename"
      onSubmit={(e) => (e.preventDefault(), onDone(name))}
      onKeyDown={(e) => e.key === "Escape" && (e.preventDefault(), e.stopPropagation(), onDone(undefined))}
    >
      <label className="quorvantel-field">
        {t("project.name")}
        <input ref={input} value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <Button type="submit">{t("project.rename")}</Button>
    </form>
  );
}

/** The bookmark problem line, in the danger colour while there is one. */
export function BookmarkProblem() {
  const t = useT();
  const { problem } = useAtomValue(bookmarkStateAtom);
  if (!problem) return null;
  return (
    <p role="alert" className="quorvantel-status-line is-bad quorvantel-bookmark-problem">
      {t(problem.key, { reason: problem.reason })}
    </p>
  );
}

/** Everything of these screens a main window draws once. */
export function ScreensLayer({
  screens,
  rows,
  state,
  handlers,
  work,
}: {
  screens: Screens;
  rows: MenuRow[];
  state: WindowState;
  handlers: Handlers;
  work: Work;
}): ReactNode {
  useTreeContextMenus(work);
  // The dialogs follow their own state: kept while the command table changes.
  const dialogs = useMemo(
    () => (
      <>
        <ColumnDialog work={work} />
        <ObjectDialog work={work} />
        <CopyDialog />
        <DumpDialog />
        <LoadDialog work={work} />
        <ExportDialog work={work} />
        <GenerateDialog />
      </>
    ),
    [work],
  );
  const projects = useMemo(() => <ProjectsDialog screens={screens} />, [screens]);
  return (
    <>
      <Palette rows={rows} />
      {projects}
      <ContextMenuHost state={state} handlers={handlers} />
      {dialogs}
    </>
  );
}

export function useScreens(work: Work, layout: { flush(): Promise<void>; setProject(p: string): void }): Screens {
  const store = useStore();
  return useMemo(() => makeScreens(store, work, layout), [store, work]);
}
