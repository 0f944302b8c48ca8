// The state of the screens around the dock: the projects dialog, the bookmarks,
// the zone a command asks to close, and the screens' one object.
import { atom } from "jotai";
import { commands } from "../../core/ipc";
import { layoutTextAtom, openProjectAtom, projectsAtom, sessionsAtom, type PageStore } from "../../core/state/store";
import { makeBookmarks, type BookmarkState } from "../tree";
import { makeProjects, type ProjectsState } from "../connections";
import { type Work } from "../state";

export const projectsUiAtom = atom<ProjectsState>({ dialogOpen: false });
export const bookmarkStateAtom = atom<BookmarkState>({ list: [] });

export const zoneCloseRequestAtom = atom<string | undefined>(undefined);

/** The project and bookmark operations of one main window. */
export function makeScreens(
  store: PageStore,
  work: Work,
  layout: { flush(): Promise<void>; setProject(p: string): void },
) {
  const projects = makeProjects({
    commands,
    get: () => store.get(projectsUiAtom),
    set: (p) => store.set(projectsUiAtom, { ...store.get(projectsUiAtom), ...p }),
    setProjects: (l) => store.set(projectsAtom, l),
    openProject: () => store.get(openProjectAtom),
    sessions: () => store.get(sessionsAtom),
    mayCloseSessions: (list) => work.tx.mayCloseAll(list, "project"),
    mayDropEdits: () => work.mayLeaveProject(),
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
    commands,
    get: () => store.get(bookmarkStateAtom),
    set: (p) => store.set(bookmarkStateAtom, { ...store.get(bookmarkStateAtom), ...p }),
    // As a connection opened from the tree: the console keeps the connection of a script it holds.
    connect: (id) => work.connector.chooseAndConnect(id, "tree"),
    sessions: () => store.get(sessionsAtom),
    openRows: (session, path, relation) => work.openNode(path, relation, session),
    // The tree is on the bookmark's session once its connection is chosen.
    reveal: async (session, path, branch) => {
      if (work.tree.sessionId !== session) return;
      await work.catalogue.selectPath(path);
      if (branch) await work.catalogue.expand(path);
    },
  });
  // The list follows the open project.
  void bookmarks.load(store.get(openProjectAtom));
  store.sub(openProjectAtom, () => void bookmarks.load(store.get(openProjectAtom)));
  /** Writes the layout now, then closes the window; the program decides what follows. */
  const exit = async () => {
    await layout.flush();
    await commands.frameAction({ action: "close" });
  };
  return { projects, bookmarks, exit };
}

export type Screens = ReturnType<typeof makeScreens>;
