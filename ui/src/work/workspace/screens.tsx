// The main window's screens around the workspace: the project picker and
// projects dialog, the command palette and the keyboard shortcuts, the
// context menu host, the bookmark problem line, and the handlers that the
// command table and the context menus call by name.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useAtomValue, useStore } from "jotai";
import type { ChildSurface } from "../../bindings/types";
import { commands } from "../../core/ipc";
import { useT } from "../../core/i18n/index";
import {
  connectionsAtom,
  openProjectAtom,
  openZonesAtom,
  sessionsAtom,
  settingsAtom,
  zoneRequestAtom,
  type PageStore,
} from "../../core/state/store";
import {
  keymapInForce,
  platformOf,
  type Handlers,
  type MenuRow,
  type SessionFacts,
  type WindowState,
} from "../../ui/commands";
import { labelOf, nodeContext, type CellContext, type NodeContext } from "../tree";
import { deleteQuestionAtom } from "../connections";
import { type Work, putOnClipboard, useWork } from "../state";
import { cellCopyText } from "../state/results";
import { shortcutRow, type KeyPress } from "../../ui/keys";
import { dialogOpen } from "../../ui/guard";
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
import { ContextMenuHost, useTreeContextMenus } from "./context-menus";
import { Palette, paletteAtom } from "./command-palette";
import { ProjectsDialog } from "./project-picker";
import { Screens, bookmarkStateAtom, makeScreens, zoneCloseRequestAtom } from "./screens-state";
import "../../styles/screens.css";

const isCell = (c: unknown): c is CellContext => !!c && typeof c === "object" && (c as CellContext).kind === "cell";
const child = (surface: ChildSurface, title: string, page: string | null = null) =>
  void commands.openChildWindow({ surface, title, page });

/** The handlers of this Part's commands and of the tree's context menu. */
export function screenHandlers(store: PageStore, work: Work, screens: Screens, t: (k: string) => string): Handlers {
  const toggle = (zone: string) =>
    store.set(store.get(openZonesAtom).includes(zone) ? zoneCloseRequestAtom : zoneRequestAtom, zone);
  const node = (f: (c: NodeContext) => void) => (c?: unknown) => {
    if (c && typeof c === "object" && "path" in c) f(c as NodeContext);
  };
  // A node's entries act on the session it was read from, never on the console's.
  const nodeSession = (c: NodeContext) => c.sessionId ?? work.tree.sessionId;
  // What the tree itself does with a node: only while the tree still shows that node's session.
  const inTree = (f: (c: NodeContext) => void) =>
    node((c) => (c.sessionId === undefined || c.sessionId === work.tree.sessionId) && f(c));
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
    // The bookmark names the connection the node belongs to, whichever the console is on.
    bookmarkNode: node((c) => {
      const sid = nodeSession(c);
      const owner = store.get(sessionsAtom).find((s) => s.id === sid)?.connectionId;
      if (owner && c.kind !== "column")
        void screens.bookmarks.toggle(store.get(openProjectAtom), {
          connectionId: owner,
          path: c.path,
          label: labelOf(c.path),
        });
    }),
    openNode: node((c) => c.openable && void work.openNode(c.path, undefined, nodeSession(c))),
    expandNode: inTree((c) => void work.tree.expand(commands, c.path)),
    collapseNode: inTree((c) => work.tree.collapse(c.path)),
    // From a node's menu that node; from the Tools menu or F5 the tree's selected node.
    refreshNode: inTree((c) => void work.tree.refresh(commands, c.path)),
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
      void commands
        .appInfo()
        .then((r) => r.ok && copy(`Quorvantel ${r.value.version} · ${r.value.os} · ${r.value.arch}`)),
    // The export dialog, on the result in front.
    exportResult: () => store.set(exportDialogAtom, { surface: work.activeSurface }),
    // The structure dialogs, on the node's own session.
    alterNode: node((c) => {
      const session = nodeSession(c);
      if (session && c.alterable) store.set(columnDialogAtom, { session, path: c.path });
    }),
    // Rows of a table of the node's session into a table of any open session.
    copyFromNode: node((c) => {
      const sessionId = nodeSession(c);
      if (sessionId) store.set(copyDialogAtom, { sessionId, path: c.path, opened: Date.now() });
    }),
    // The rows of a table of the node's session against a table chosen in the tab.
    compareRowsOfNode: node((c) => {
      const sessionId = nodeSession(c);
      if (!sessionId) return;
      work.panels.tabRequest = { id: rowsKey({ left: { sessionId, path: c.path } }), title: c.name };
      work.bump();
    }),
    // The dump of a table, schema or database, on the node's own session.
    dumpNode: node((c) => {
      const sessionId = nodeSession(c);
      if (sessionId && c.dumpable) void dumpsOf(store).start(sessionId, c.path);
    }),
    loadIntoNode: node((c) => {
      const session = nodeSession(c);
      if (session) store.set(loadDialogAtom, { session, path: c.path });
    }),
    // Generated rows and imported connections.
    generateIntoNode: node((c) => {
      const session = nodeSession(c);
      if (session) store.set(generateDialogAtom, { session, path: c.path });
    }),
    importConnections: () => child("connections", t("window.connections"), "import"),
    ...Object.fromEntries(
      OBJECT_HANDLERS.map((h) => [
        h,
        node((c) => {
          const session = nodeSession(c);
          // The comment in force is the tree's while it shows the node's session.
          const held = session === work.tree.sessionId ? (work.tree.find(c.path)?.comment ?? null) : null;
          const request = session ? requestFor(h, c, session, held) : null;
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
  // Read again as each session opens or closes; a reading overtaken by a later one is dropped.
  useEffect(() => {
    let live = true;
    void commands.recentConnections().then((r) => live && r.ok && Array.isArray(r.value) && setRecentIds(r.value));
    return () => void (live = false);
  }, [sessions]);
  const recent = recentIds.flatMap((id) => {
    const c = connections.find((x) => x.id === id);
    return c ? [{ id, name: c.name }] : [];
  });
  return { ...base, recent, bookmarks: bookmarks.list.map((b) => ({ label: b.label })), selected: selectedNode(work) };
}

/** The tree's selected node as the Tools menu acts on it: an object or a folder of the open session, else none. */
export function selectedNode(work: Work): (NodeContext & { facts: SessionFacts }) | undefined {
  const key = work.catalogue.selected;
  const sid = work.tree.sessionId;
  if (!key || key.startsWith("root:") || !sid) return undefined;
  const n = work.tree.find(key.split("\u0000"));
  const c = n && nodeContext(n, work.tree.expanded.has(key), sid, work.tree.outline);
  return c && c.kind !== "column" ? { ...c, facts: work.nodeFacts(sid) } : undefined;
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

// ---- context menus ------------------------------------------------------------

// ---- projects -----------------------------------------------------------------

/** The clipboard line: after the system refused a copy, until a later copy is taken. */
export function ClipboardLine() {
  const t = useT();
  const w = useWork();
  if (!w.clipboard.refused) return null;
  return (
    <p role="alert" className="quorvantel-status-line is-bad" data-note="clipboard">
      {t("clipboard.refused")}
    </p>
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
      <ContextMenuHost state={state} handlers={handlers} work={work} />
      {dialogs}
    </>
  );
}

export function useScreens(work: Work, layout: { flush(): Promise<void>; setProject(p: string): void }): Screens {
  const store = useStore();
  return useMemo(() => makeScreens(store, work, layout), [store, work]);
}
