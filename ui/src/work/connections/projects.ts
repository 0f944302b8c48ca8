// Projects in the main window: the list, saving and deleting, and the switch
// from one project to another, which closes every open session first.
import type { Commands } from "../../core/ipc";
import type { Project, SessionInfo } from "../../bindings/types";
import { projectName } from "../../core/state/store";

export interface ProjectsState {
  dialogOpen: boolean;
  problem?: string;
  question?: { project: string; sessions: number };
}

export interface ProjectDeps {
  commands: Commands;
  get(): ProjectsState;
  set(patch: Partial<ProjectsState>): void;
  setProjects(list: Project[]): void;
  openProject(): string;
  sessions(): SessionInfo[];
  /**
   * Before every session closes: answers whether they may, each open
   * transaction committed or rolled back as the person chose (keeping one
   * open keeps the project).
   */
  mayCloseSessions(sessions: SessionInfo[]): Promise<boolean>;
  /**
   * Before the workspace is forgotten: answers whether the edits not applied
   * yet in the result grids may go (the person is asked when there are any).
   */
  mayDropEdits(): Promise<boolean>;
  /** Writes the old project's last arrangement now. */
  flushLayout(): Promise<void>;
  /** Empties the session list once every session was closed. */
  clearSessions(): void;
  /** Forgets result buffers, recent runs, pending edits and the tree's read nodes. */
  forgetWorkspace(): void;
  /** The layout text read for the new project (none when the read failed), and the layout store's project. */
  takeLayout(project: string, text: string | undefined): void;
  setOpenProject(project: string): void;
}

export function makeProjects(d: ProjectDeps) {
  async function reload(): Promise<void> {
    const r = await d.commands.listProjects();
    if (r.ok) d.setProjects(r.value);
    else d.set({ problem: r.error.message });
  }

  /** `editsAsked`: the person already let the edits not applied yet go on this road. */
  async function switchTo(project: string, editsAsked = false): Promise<boolean> {
    if (!editsAsked && !(await d.mayDropEdits())) return false;
    if (!(await d.mayCloseSessions(d.sessions()))) return false;
    await d.flushLayout();
    // One after the other, each awaited; a failed close does not stop the switch.
    for (const s of d.sessions()) await d.commands.closeSession({ sessionId: s.id });
    d.clearSessions();
    d.forgetWorkspace();
    const layout = await d.commands.getLayout({ projectId: project });
    d.takeLayout(project, layout.ok && typeof layout.value === "string" ? layout.value : undefined);
    d.setOpenProject(project);
    const r = await d.commands.setOpenProject({ projectId: project });
    d.set({ problem: r.ok ? undefined : r.error.message });
    return true;
  }

  return {
    reload,
    switchTo,
    async save(p: Project): Promise<void> {
      const r = await d.commands.saveProject({ project: p });
      if (!r.ok) return d.set({ problem: r.error.message });
      d.set({ problem: undefined });
      await reload();
    },
    async remove(id: string): Promise<void> {
      // Deleting the open project opens the default one, which closes every session: asked before anything is deleted.
      const open = id === d.openProject();
      if (open && !(await d.mayDropEdits())) return;
      if (open && !(await d.mayCloseSessions(d.sessions()))) return;
      const r = await d.commands.deleteProject({ projectId: id });
      if (!r.ok) return d.set({ problem: r.error.message });
      d.set({ problem: undefined });
      if (id === d.openProject()) await switchTo("default", true);
      await reload();
    },
    /** Switches at once when nothing is open; else asks in the dialog. */
    async askSwitch(project: string): Promise<void> {
      const open = d.sessions().length;
      if (open === 0) return void (await switchTo(project));
      d.set({ dialogOpen: true, question: { project, sessions: open } });
    },
    async confirmSwitch(): Promise<void> {
      const q = d.get().question;
      d.set({ question: undefined });
      if (q) await switchTo(q.project);
      // Kept open: the project stays, and its dialog stays as it was.
    },
    keep(): void {
      d.set({ question: undefined });
    },
    /** Opens the dialog; the dialog reads the list again whenever it opens. */
    open(): void {
      d.set({ dialogOpen: true });
    },
    close(): void {
      d.set({ dialogOpen: false, question: undefined });
    },
  };
}
export type Projects = ReturnType<typeof makeProjects>;

/** The picker's caption: the project's name (its id when unknown), with the console's file when one is open. */
export function badge(
  projects: Project[],
  open: string,
  file: string | undefined,
): { key: string; params: Record<string, string> } {
  const name = projectName(projects, open);
  return file
    ? { key: "project.badgeWithFile", params: { name, file } }
    : { key: "project.badgeName", params: { name } };
}

/** How many stored connections each project holds. */
export function holdings(connections: Array<{ projectId: string }>): Map<string, number> {
  const out = new Map<string, number>();
  for (const c of connections) out.set(c.projectId, (out.get(c.projectId) ?? 0) + 1);
  return out;
}
