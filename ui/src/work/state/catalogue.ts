// The object tree as the workspace drives it: the chosen connection and the
// fold of its root, the tree attached to the chosen session or broker with
// its remembered open nodes, the schema outline, refreshes after schema
// changes, and the selection of a node by path.
import { type Commands } from "../../core/ipc";
import type { OpenBroker, SchemaOutline, SessionInfo } from "../../bindings/types";
import {
  browsedConnectionAtom,
  chosenConnectionAtom,
  openProjectAtom,
  sessionsAtom,
  zoneRequestAtom,
  type PageStore,
} from "../../core/state/store";
import { keyOf, prefixOf, SEP, type TreeStore } from "./tree";

export interface CatalogueDeps {
  commands: Commands;
  store: PageStore;
  /** The console's session. */
  session: () => SessionInfo | undefined;
  broker: () => OpenBroker | undefined;
  /** Whether the console holds nothing written for its connection (no session, or no text and no file). */
  consoleFree: () => boolean;
  bump: () => void;
}

export class Catalogue {
  /** The key of the tree row that is selected. */
  selected: string | undefined;
  /**
   * Whether the root of the connection the tree shows is folded: collapsing
   * it only hides its catalogue, and the console stays on its connection.
   */
  chosenFolded = false;
  /** The outline of the console's session while the tree shows another one. */
  private consoleOwn: { sessionId: string; outline: SchemaOutline } | undefined;
  /** The session whose outline of the console's own was last asked for. */
  private consoleFor: string | undefined;
  private consoleAsked = 0;
  private refreshing = new Map<string, boolean>();
  private outlineAsked = 0;
  private outlineShown = 0;

  constructor(
    readonly tree: TreeStore,
    private readonly deps: CatalogueDeps,
  ) {}

  /** Makes a connection the console's and the tree's, its root unfolded. */
  choose(id: string | undefined) {
    this.chosenFolded = false;
    this.deps.store.set(browsedConnectionAtom, undefined);
    this.deps.store.set(chosenConnectionAtom, id);
    this.deps.bump();
  }
  /**
   * Shows a connection's catalogue in the tree. The console takes it too only
   * while it holds nothing written for a connection of its own: a script
   * keeps the connection it was written for, and the console's strip offers
   * the browsed one.
   */
  browse(id: string) {
    if (this.deps.consoleFree() || this.deps.store.get(chosenConnectionAtom) === id) return this.choose(id);
    this.chosenFolded = false;
    this.deps.store.set(browsedConnectionAtom, id);
    this.deps.bump();
  }
  /** The session whose catalogue the tree shows: the browsed connection's while it has one, else the console's. */
  treeSession(): SessionInfo | undefined {
    const browsed = this.deps.store.get(browsedConnectionAtom);
    if (browsed !== undefined) {
      const s = this.deps.store.get(sessionsAtom).find((x) => x.connectionId === browsed);
      if (s) return s;
    }
    return this.deps.session();
  }
  /** The outline completion and the marks of the console read: the tree's when both show one session. */
  consoleOutline(): SchemaOutline | undefined {
    const s = this.deps.session();
    if (!s) return undefined;
    if (s.id === this.tree.sessionId) return this.tree.outline;
    return this.consoleOwn?.sessionId === s.id ? this.consoleOwn.outline : undefined;
  }
  /**
   * Reads the outline of the console's session: through the tree when it
   * shows that session, else into an outline of the console's own (the whole,
   * then the default schema or the one asked for).
   */
  async readConsoleOutline(warm: string[] | null = null): Promise<void> {
    const s = this.deps.session();
    if (!s) return;
    if (s.id === this.tree.sessionId) return this.readOutline(warm);
    this.consoleFor = s.id;
    const asked = ++this.consoleAsked;
    const r = await this.deps.commands.schemaOutline({ sessionId: s.id, warm });
    if (!r.ok || !r.value || this.deps.session()?.id !== s.id || asked !== this.consoleAsked) return;
    this.consoleOwn = { sessionId: s.id, outline: r.value };
    this.deps.bump();
    const def = r.value.schemas.find((x) => x.default);
    if (warm === null && def) void this.readConsoleOutline(def.path);
  }
  /** Folds or unfolds the chosen connection's root; the choice stays. */
  foldChosen(folded: boolean) {
    this.chosenFolded = folded;
    this.deps.bump();
  }

  /**
   * The tree refresh after statements changed a session's schema, keeping the
   * person's place; one asked while one runs makes it repeat once.
   */
  async refreshSession(sessionId: string): Promise<void> {
    const { commands } = this.deps;
    if (this.refreshing.has(sessionId)) return void this.refreshing.set(sessionId, true);
    this.refreshing.set(sessionId, false);
    try {
      do {
        this.refreshing.set(sessionId, false);
        if (this.tree.sessionId !== sessionId) await commands.treeRefresh({ sessionId, path: [] });
        else {
          await this.tree.refreshKeepingPlace(commands, []);
          await this.tree.refreshOutline(commands);
        }
        if (this.consoleOwn?.sessionId === sessionId) await this.readConsoleOutline();
      } while (this.refreshing.get(sessionId));
    } finally {
      this.refreshing.delete(sessionId);
    }
  }

  /**
   * A change of structure the program applied on a session: the tree reads
   * the node it touched again, keeping the person's place, and completion's
   * outline is read again (the program's cache dropped what the change touched).
   */
  async structureChanged(sessionId: string, path: string[]): Promise<void> {
    const { commands } = this.deps;
    if (this.tree.sessionId === sessionId) {
      await this.tree.refreshKeepingPlace(commands, path);
      await this.tree.refreshOutline(commands);
    }
    if (this.consoleOwn?.sessionId === sessionId) await this.readConsoleOutline();
  }

  /** Attaches the tree to the chosen session when that choice changed. */
  sync() {
    const { commands, store, bump } = this.deps;
    const b = this.deps.broker();
    if (b) {
      if (this.tree.broker === b.connectionId) return;
      this.tree.reset(undefined, b.connectionId);
      this.tree.writeMemory = undefined;
      if (b.topology) void this.tree.load(commands, []);
      return bump();
    }
    if (this.tree.broker !== undefined) this.tree.reset(undefined);
    const s = this.treeSession();
    const consoleSession = this.deps.session();
    if (consoleSession && consoleSession.id !== s?.id && this.consoleFor !== consoleSession.id)
      void this.readConsoleOutline();
    if (s?.id === this.tree.sessionId) return;
    this.tree.reset(s?.id);
    if (!s) return bump();
    const projectId = store.get(openProjectAtom);
    const connectionId = s.connectionId;
    this.tree.writeMemory = (paths) => void commands.writeOpenNodes({ projectId, connectionId, paths });
    void (async () => {
      await this.tree.load(commands, []);
      const remembered = await commands.readOpenNodes({ projectId, connectionId });
      if (this.tree.sessionId !== s.id) return;
      await this.tree.restore(commands, remembered.ok && Array.isArray(remembered.value) ? remembered.value : null);
      await this.readOutline();
    })();
  }
  async readOutline(warm: string[] | null = null) {
    const sid = this.tree.sessionId;
    if (!sid) return;
    const asked = ++this.outlineAsked;
    const r = await this.deps.commands.schemaOutline({ sessionId: sid, warm });
    // An answer older than the one shown holds less of the cache: it is dropped.
    if (r.ok && r.value && this.tree.sessionId === sid && asked > this.outlineShown) {
      this.outlineShown = asked;
      this.tree.outline = r.value;
      this.tree.bump();
      const def = r.value.schemas.find((x) => x.default);
      if (warm === null && def) void this.readOutline(def.path);
    }
  }

  /**
   * Selects a node by path: each ancestor expanded from the shortest, then
   * the node. A node its level does not hold (a search hit the server knows
   * of, made after the tree read that level) has that level read afresh.
   */
  async selectPath(path: string[]) {
    const walk = async () => {
      for (let n = 1; n <= path.length; n++) {
        const p = path.slice(0, n);
        // A node that sits in a group of its level's prefix shows only with the group open.
        const prefix = prefixOf(p[n - 1]);
        if (prefix) this.tree.expanded.add(keyOf(p.slice(0, -1)) + SEP + prefix);
        // A level the source does not have (an empty segment no node stands for) is passed over.
        const missing = p[n - 1] === "" && !this.tree.find(p);
        if (n < path.length && !missing && (!this.tree.expanded.has(keyOf(p)) || !this.tree.nodes.has(keyOf(p))))
          await this.expand(p);
      }
    };
    await walk();
    if (path.length > 0 && !this.tree.find(path)) {
      // The nearest level held: a source without a level holds the node a level up.
      let end = path.length - 1;
      while (end > 0 && !this.tree.nodes.has(keyOf(path.slice(0, end)))) end--;
      await this.tree.refreshKeepingPlace(this.deps.commands, path.slice(0, end));
      await walk();
    }
    this.selected = keyOf(path);
    this.deps.store.set(zoneRequestAtom, "tree");
    this.deps.bump();
  }
  /** Expands a tree path; a schema's outline is warmed in the background. */
  async expand(path: string[]) {
    const parent = this.tree.find(path);
    const inOutline = this.tree.outline?.schemas.some((s) => keyOf(s.path) === keyOf(path));
    if (inOutline || parent?.kind === "schema") void this.readOutline(path);
    await this.tree.expand(this.deps.commands, path);
  }
  expanded(path: string[]) {
    return this.tree.expanded.has(keyOf(path));
  }
}
