// The dock's panels as the workspace knows them: the tab a command asks the
// dock to open, the panel and the diagram in front, the diagrams' exports and
// how each panel that reads from a server on request reads again.
import { atom } from "jotai";
import { sessionsAtom, type PageStore } from "../../core/state/store";
import type { Editing, Surfaces } from "./results";
import type { RunEngine } from "./run";

const tableTabId = (id: string) => id.startsWith("table:");

export interface PanelDeps {
  store: PageStore;
  surfaces: Surfaces;
  editing: Editing;
  engine: RunEngine;
}

export class Panels {
  /** The tab a command asked for, until the dock opens it. */
  tabRequest: { id: string; title: string } | undefined;
  /** The panel in front of the dock (told by the dock). */
  panelInFront: string | undefined;
  /** The diagram tab in front, whose picture the export command writes out. */
  diagramInFront: string | undefined;
  /** Each open diagram tab's export, by tab id (registered by the tab). */
  readonly diagramExports = new Map<string, () => void>();
  /** How each panel that reads from a server on request reads again, by panel id (registered by the comparison, row-comparison and server sessions panels). */
  readonly readAgain = new Map<string, () => void>();

  constructor(private readonly deps: PanelDeps) {}

  /** Whether the diagram in front can be written out. */
  diagramExportable(): boolean {
    return !!this.diagramInFront && this.diagramExports.has(this.diagramInFront);
  }
  exportDiagram() {
    const front = this.diagramInFront;
    if (front) this.diagramExports.get(front)?.();
  }
  /**
   * Whether the panel in front can be read again: a table tab whose rows take
   * a filter, read over a session still open; a comparison, a row comparison
   * or the server sessions while they can ask. For a table tab, the edits a
   * new reading would drop.
   */
  rereadFacts(): { readable: boolean; rereadDrops: number } {
    const { store, surfaces, editing } = this.deps;
    const id = this.panelInFront;
    if (!id) return { readable: false, rereadDrops: 0 };
    if (tableTabId(id)) {
      if (!surfaces.has(id)) return { readable: false, rereadDrops: 0 };
      const st = surfaces.state(id);
      const open = !!st.session && store.get(sessionsAtom).some((s) => s.id === st.session);
      return { readable: !!st.outcome?.filterable && open && !st.running, rereadDrops: editing.pendingCount(id) };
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
    const st = this.deps.surfaces.state(id);
    void this.deps.engine.applyClauses(id, st.whereClause, st.orderClause);
  }
}

/** A request to step the tabs of the active group (Window > Next tab, Previous tab); counted, so two alike both step. */
export const tabStepRequestAtom = atom<{ step: "next" | "previous"; n: number } | undefined>(undefined);

/** Asks the dock to bring the console to the front; counted, so two asks alike both arrive. */
export const consoleFrontAtom = atom(0);
/** Brings the console to the front before it is asked to run or explain a statement. */
export const consoleToFront = (store: PageStore): void => store.set(consoleFrontAtom, store.get(consoleFrontAtom) + 1);
