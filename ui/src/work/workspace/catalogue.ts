// The object tree as the workspace drives it: the chosen connection and the
// fold of its root, the tree attached to the chosen session or broker with
// its remembered open nodes, the schema outline, refreshes after schema
// changes, and the selection of a node by path.
import type { OpenBroker, SchemaOutline, SessionInfo } from "../../bindings/types";
import { chosenConnectionAtom, openProjectAtom, zoneRequestAtom, type PageStore } from "../../core/state/store";
import type { Caller } from "../run";
import { keyOf, prefixOf, SEP, type TreeStore } from "../tree";

export interface CatalogueDeps {
  call: Caller;
  store: PageStore;
  session: () => SessionInfo | undefined;
  broker: () => OpenBroker | undefined;
  bump: () => void;
}

export class Catalogue {
  /** The key of the tree row that is selected. */
  selected: string | undefined;
  /**
   * Whether the chosen connection's root is folded in the tree: collapsing it
   * only hides its catalogue, and the console stays on that connection.
   */
  chosenFolded = false;
  private refreshing = new Map<string, boolean>();
  private outlineAsked = 0;
  private outlineShown = 0;

  constructor(
    readonly tree: TreeStore,
    private readonly deps: CatalogueDeps,
  ) {}

  /** Makes a connection the chosen one, its root unfolded. */
  choose(id: string | undefined) {
    this.chosenFolded = false;
    this.deps.store.set(chosenConnectionAtom, id);
    this.deps.bump();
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
    const { call } = this.deps;
    if (this.refreshing.has(sessionId)) return void this.refreshing.set(sessionId, true);
    this.refreshing.set(sessionId, false);
    try {
      do {
        this.refreshing.set(sessionId, false);
        if (this.tree.sessionId !== sessionId) await call("tree_refresh", { sessionId, path: [] });
        else {
          await this.tree.refreshKeepingPlace(call, []);
          await this.tree.refreshOutline(call);
        }
      } while (this.refreshing.get(sessionId));
    } finally {
      this.refreshing.delete(sessionId);
    }
  }

  /** Attaches the tree to the chosen session when that choice changed. */
  sync() {
    const { call, store, bump } = this.deps;
    const b = this.deps.broker();
    if (b) {
      if (this.tree.broker === b.connectionId) return;
      this.tree.reset(undefined, b.connectionId);
      this.tree.writeMemory = undefined;
      if (b.topology) void this.tree.load(call, []);
      return bump();
    }
    if (this.tree.broker !== undefined) this.tree.reset(undefined);
    const s = this.deps.session();
    if (s?.id === this.tree.sessionId) return;
    this.tree.reset(s?.id);
    if (!s) return bump();
    const projectId = store.get(openProjectAtom);
    const connectionId = s.connectionId;
    this.tree.writeMemory = (paths) => void call("write_open_nodes", { projectId, connectionId, paths });
    void (async () => {
      await this.tree.load(call, []);
      const remembered = await call<string[][]>("read_open_nodes", { projectId, connectionId });
      if (this.tree.sessionId !== s.id) return;
      await this.tree.restore(call, remembered.ok && Array.isArray(remembered.value) ? remembered.value : null);
      await this.readOutline();
    })();
  }
  async readOutline(warm: string[] | null = null) {
    const sid = this.tree.sessionId;
    if (!sid) return;
    const asked = ++this.outlineAsked;
    const r = await this.deps.call<SchemaOutline>("schema_outline", { sessionId: sid, warm });
    // An answer older than the one shown holds less of the cache: it is dropped.
    if (r.ok && r.value && this.tree.sessionId === sid && asked > this.outlineShown) {
      this.outlineShown = asked;
      this.tree.outline = r.value;
      this.tree.bump();
      const def = r.value.schemas.find((x) => x.default);
      if (warm === null && def) void this.readOutline(def.path);
    }
  }

  /** Selects a node by path: each ancestor expanded from the shortest, then the node. */
  async selectPath(path: string[]) {
    for (let n = 1; n <= path.length; n++) {
      const p = path.slice(0, n);
      // A node that sits in a group of its level's prefix shows only with the group open.
      const prefix = prefixOf(p[n - 1]);
      if (prefix) this.tree.expanded.add(keyOf(p.slice(0, -1)) + SEP + prefix);
      if (n < path.length && (!this.tree.expanded.has(keyOf(p)) || !this.tree.nodes.has(keyOf(p))))
        await this.expand(p);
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
    await this.tree.expand(this.deps.call, path);
  }
  expanded(path: string[]) {
    return this.tree.expanded.has(keyOf(path));
  }
}
