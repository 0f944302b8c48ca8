// The workspace's dock: its zones and data tabs, the left edge group that
// holds the tree, the saved arrangement, the tab headers and their
// announcements; the first-run page that stands in for it, the footer's
// session label and zone toggles, and the question the "exit-blocked" event asks.
import { useCallback, useEffect, useMemo, useRef, useState, type FunctionComponent } from "react";
import { atom, useAtom, useAtomValue, useSetAtom, useStore } from "jotai";
import {
  DockviewReact,
  type DockviewApi,
  type DockviewGroupPanel,
  type IDockviewPanel,
  type IDockviewPanelHeaderProps,
  type IDockviewPanelProps,
  type LiveRegionEvent,
} from "dockview-react";
import {
  Activity,
  CircleDot,
  Clock,
  Database,
  GitCompare,
  Link,
  Network,
  Radio,
  Rows3,
  SquareTerminal,
  Table2,
  Users,
  X,
} from "lucide-react";
import "dockview/dist/styles/dockview.css";
import "../../styles/work.css";
import "../../styles/dock.css";
import { commands } from "../../core/ipc";
import { useT } from "../../core/i18n/index";
import {
  connectionsAtom,
  storedBrokersAtom,
  layoutTextAtom,
  openProjectAtom,
  openZonesAtom,
  zoneRequestAtom,
} from "../../core/state/store";
import { FaultBoundary, useGlyphHint } from "../../ui/blocks";
import {
  DATA_TAB_LABEL,
  EDGE_GROUP,
  isZone,
  placeDataTab,
  placeZone,
  restoreLayout,
  tabStep,
  topicTitles,
  ZONE_DEFS,
  ZONES,
  type DockOps,
  type PanelFact,
  type Placement,
  type Zone,
} from "./layout";
import { dataTabKind, parseTopicId } from "../state/tabs";
import { consoleFrontAtom, tabStepRequestAtom, useWork } from "../state";
import { zoneCloseRequestAtom } from "./screens-state";
import { TreePanel } from "../tree";
import { ConsolePanel } from "../console";
import { consoleScriptAtom } from "../state/console";
import { ResultPanel } from "../results";
import { HistoryPanel } from "../run";
import { DiagnosticsPanel } from "../program";
import {
  SessionsPanel,
  UsagesPanel,
  ComparePanel,
  forgetCompareTab,
  closeRowsTab,
  RowsComparePanel,
  DiagramPanel,
} from "../tabs";
import { TopicPanel } from "../brokers";
import { FirstRun, FirstRunActions } from "./first-run";

/** The data tabs whose feed is live. */
export const liveTabsAtom = atom<ReadonlySet<string>>(new Set<string>());
/** The panel in front, for the command table. */
export const activePanelAtom = atom<string | undefined>(undefined);
/** The stored brokers (none when the list cannot be read). */
export const brokersAtom = storedBrokersAtom;
/** Counts the requests to clear the dock and build the default layout. */
export const layoutResetAtom = atom(0);
/** Counts the requests to bring the console to the front (opening it when closed). */

const ICONS: Record<string, typeof Database> = {
  tree: Database,
  console: SquareTerminal,
  result: Table2,
  history: Clock,
  diagnostics: Activity,
  sessions: Users,
  table: Table2,
  topic: Radio,
  compare: GitCompare,
  rows: Rows3,
  diagram: Network,
  usages: Link,
};
const kindOf = (id: string) => dataTabKind(id) ?? id;

/** The views the dock can show, by component name; a zone or tab kind without one is not offered. */
const VIEWS: Partial<Record<string, FunctionComponent<IDockviewPanelProps>>> = {
  tree: () => <TreePanel />,
  console: () => <ConsolePanel />,
  result: () => <ResultPanel surface="console-1" />,
  table: (p) => <ResultPanel surface={p.api.id} />,
  history: () => <HistoryPanel />,
  sessions: () => <SessionsPanel />,
  diagnostics: () => <DiagnosticsPanel />,
  usages: (p) => <UsagesPanel id={p.api.id} />,
  compare: (p) => <ComparePanel id={p.api.id} />,
  rows: (p) => <RowsComparePanel id={p.api.id} />,
  diagram: (p) => <DiagramPanel api={p.api} />,
  topic: (p) => <TopicPanel id={p.api.id} />,
};
/** Whether the dock can show a zone. */
export const zoneShown = (zone: string) => !!VIEWS[zone];

const inEdge = (p: IDockviewPanel) => p.group.api.location.type === "edge";
const facts = (api: DockviewApi): PanelFact[] => api.panels.map((p) => ({ id: p.id, inEdge: inEdge(p) }));

/** A panel's tab: its icon, the live mark, the label, the dirty mark and a close button unless the zone cannot be closed. */
function PanelTab(p: IDockviewPanelHeaderProps) {
  const t = useT();
  const w = useWork();
  const script = useAtomValue(consoleScriptAtom);
  const live = useAtomValue(liveTabsAtom).has(p.api.id);
  const [title, setTitle] = useState(p.api.title ?? "");
  useEffect(() => {
    setTitle(p.api.title ?? "");
    const d = p.api.onDidTitleChange((e) => setTitle(e.title));
    return () => d.dispose();
  }, [p.api]);
  const id = p.api.id;
  const label = id === "console" && script ? script.name : title;
  const closable = !(isZone(id) && !ZONE_DEFS[id].closable);
  const Icon = ICONS[kindOf(id)] ?? Table2;
  const close = useGlyphHint<HTMLButtonElement>(closable ? t("tab.close", { name: label }) : undefined);
  return (
    <div className="dv-default-tab quorvantel-tab" data-panel={id}>
      <Icon size={14} aria-hidden className="quorvantel-tab-icon" />
      {live && (
        <CircleDot size={10} className="quorvantel-tab-live" role="img" aria-label={t("dock.tab.live")}>
          <title>{t("dock.tab.live")}</title>
        </CircleDot>
      )}
      <span className="dv-default-tab-content">{label}</span>
      {id === "console" && script?.dirty && (
        <span
          className="quorvantel-tab-dirty"
          role="img"
          aria-label={t("dock.tab.notSaved")}
          title={t("dock.tab.notSaved")}
        >
          ●
        </span>
      )}
      {closable && (
        <button
          ref={close.ref}
          type="button"
          className="dv-default-tab-action"
          aria-label={t("tab.close", { name: label })}
          {...close.handlers}
          onPointerDown={(e) => e.preventDefault()}
          onClick={(e) => {
            close.handlers.onClick();
            e.preventDefault();
            e.stopPropagation();
            // Closing a data tab releases its grid: edits not applied yet are asked about first.
            void w.mayCloseTab(id).then((go) => go && p.api.close());
          }}
        >
          <X size={12} aria-hidden />
          {close.tip}
        </button>
      )}
    </div>
  );
}

/** What an empty dock shows. */
function EmptyDock() {
  const t = useT();
  return (
    <div className="quorvantel-dock-empty">
      <img src="brand/icon.svg" alt="" aria-hidden />
      <p>{t("dock.empty")}</p>
    </div>
  );
}

/** The left edge group, made when missing, with its group panel. */
function edgeGroup(api: DockviewApi): DockviewGroupPanel {
  const edge =
    api.getEdgeGroup("left") ??
    api.addEdgeGroup("left", { id: EDGE_GROUP, initialSize: 248, minimumSize: 120, collapsedSize: 24 });
  const group = api.groups.find((g) => g.id === edge.id)!;
  // Nothing but the tree is dropped into it.
  group.locked = "no-drop-target";
  return group;
}

/** The dock, its zones and data tabs. */
export function Workspace({ onLayout }: { onLayout: (json: string) => void }) {
  const t = useT();
  const w = useWork();
  const store = useStore();
  const apiRef = useRef<DockviewApi | undefined>(undefined);
  const layoutText = useAtomValue(layoutTextAtom);
  const project = useAtomValue(openProjectAtom);
  const reset = useAtomValue(layoutResetAtom);
  const consoleFront = useAtomValue(consoleFrontAtom);
  const connections = useAtomValue(connectionsAtom);
  const brokers = useAtomValue(brokersAtom);
  const [request, setRequest] = useAtom(zoneRequestAtom);
  const [closing, setClosing] = useAtom(zoneCloseRequestAtom);
  const setOpenZones = useSetAtom(openZonesAtom);
  const setActive = useSetAtom(activePanelAtom);
  const setLive = useSetAtom(liveTabsAtom);
  // The tabs' live marks follow their feeds.
  useEffect(() => {
    const publish = () =>
      setLive((was) => {
        const now = w.feeds.live();
        return now.size === was.size && [...now].every((id) => was.has(id)) ? was : now;
      });
    publish();
    const off = w.feeds.subscribe(publish);
    return () => void off();
  }, [w.feeds]);
  const announcing = useRef(true);
  const quiet = useRef(false);
  const tr = useRef(t);
  tr.current = t;

  const components = useMemo(() => {
    const out: Record<string, FunctionComponent<IDockviewPanelProps>> = {};
    for (const [name, View] of Object.entries(VIEWS))
      if (View)
        out[name] = (p) => (
          <FaultBoundary place={`zone.${name}`}>
            <View {...p} />
          </FaultBoundary>
        );
    return out;
  }, []);

  /** A panel's title in the language in force: a zone's from its key, a data tab's from its kind's label. */
  const titleOf = (id: string, name?: string): string | undefined => {
    if (isZone(id)) return tr.current(ZONE_DEFS[id].titleKey);
    const key = DATA_TAB_LABEL[dataTabKind(id) ?? "topic"];
    return key && name !== undefined ? tr.current(key, { name }) : undefined;
  };
  const retitle = (api: DockviewApi) => {
    for (const p of api.panels) {
      const title = titleOf(p.id, (p.params as { name?: string } | undefined)?.name);
      if (title !== undefined && p.title !== title) p.api.setTitle(title);
    }
    const topics = api.panels.map((p) => parseTopicId(p.id)).filter((x) => x !== undefined);
    const names = (id: string) =>
      store.get(connectionsAtom).find((c) => c.id === id)?.name ??
      store.get(brokersAtom).find((b) => b.id === id)?.name ??
      id;
    for (const [id, title] of topicTitles(topics, names)) {
      const p = api.getPanel(id);
      if (p && p.title !== title) p.api.setTitle(title);
    }
  };

  const treeOpen = (api: DockviewApi) => {
    const tree = api.getPanel("tree");
    return !!tree && inEdge(tree) && api.isEdgeGroupVisible("left");
  };
  const publishZones = (api: DockviewApi) =>
    setOpenZones(ZONES.filter((z) => (z === "tree" ? treeOpen(api) : !!api.getPanel(z))));

  /** Puts the tree into the edge group (adding it when absent) and closes anything else found there. */
  const treeIntoEdge = (api: DockviewApi, show: boolean) => {
    const group = edgeGroup(api);
    for (const p of [...group.panels]) if (p.id !== "tree") p.api.close();
    const tree = api.getPanel("tree");
    if (!tree)
      api.addPanel({ id: "tree", component: "tree", title: titleOf("tree"), position: { referenceGroup: group } });
    else if (tree.group !== group) tree.api.moveTo({ group, position: "center" });
    if (show) {
      api.setEdgeGroupVisible("left", true);
      if (group.api.isCollapsed()) group.api.expand();
    }
  };
  const buildDefault = (api: DockviewApi) => {
    api.clear();
    api.addPanel({ id: "tree", component: "tree", title: titleOf("tree") });
    api.addPanel({
      id: "console",
      component: "console",
      title: titleOf("console"),
      position: { referencePanel: "tree", direction: "right" },
    });
    api.getPanel("console")?.api.setActive();
    treeIntoEdge(api, true);
    edgeGroup(api).api.setSize({ width: 248 });
  };
  const ops = (api: DockviewApi): DockOps => ({
    load: (saved) => api.fromJSON(saved as never),
    clear: () => api.clear(),
    panelIds: () => api.panels.map((p) => p.id),
    close: (id) => api.getPanel(id)?.api.close(),
    buildDefault: () => buildDefault(api),
    treeIntoEdge: () => treeIntoEdge(api, false),
    announcing: (on) => void (announcing.current = on),
  });
  /** Runs a rebuild of the dock whose layout changes are not handed to the store. */
  const quietly = (f: () => void) => {
    quiet.current = true;
    try {
      f();
    } finally {
      // The dock reports its layout changes a microtask later.
      queueMicrotask(() => void (quiet.current = false));
    }
  };

  /** Opens a panel at a placement. */
  const place = (
    api: DockviewApi,
    id: string,
    component: string,
    title: string | undefined,
    where: Placement,
    params?: Record<string, unknown>,
  ) => {
    if (where.kind === "activate") return api.getPanel(id)?.api.setActive();
    if (!VIEWS[component]) return;
    const position =
      where.kind === "within"
        ? { referencePanel: where.reference, direction: "within" as const }
        : where.kind === "beside"
          ? { referencePanel: where.reference, direction: where.direction }
          : { direction: where.direction };
    api.addPanel({
      id,
      component,
      title,
      params,
      position,
      ...(where.kind === "beside" && where.initialWidth ? { initialWidth: where.initialWidth } : {}),
      ...(where.kind === "beside" && where.initialHeight ? { initialHeight: where.initialHeight } : {}),
    });
  };
  /** Hands the arrangement to the layout store, unless a rebuild is under way. */
  const persist = (api: DockviewApi) => {
    if (!quiet.current) onLayout(JSON.stringify(api.toJSON()));
  };
  // Showing or hiding the edge group is no change of the grid, so the dock does not report it.
  const openZone = (api: DockviewApi, zone: Zone) => {
    if (zone === "tree") {
      treeIntoEdge(api, true);
      persist(api);
    } else
      place(api, zone, zone, titleOf(zone), placeZone(zone, facts(api), api.getPanel("console")?.group.height ?? 0));
    publishZones(api);
  };
  const closeZone = (api: DockviewApi, zone: string) => {
    if (zone === "tree") {
      api.setEdgeGroupVisible("left", false);
      persist(api);
    } else api.getPanel(zone)?.api.close();
    publishZones(api);
  };

  // Titles follow the language and the names of connections and brokers.
  const wording = t("zone.tree") + t("result.tableData", { name: "" });
  useEffect(() => {
    if (apiRef.current) retitle(apiRef.current);
  }, [wording, connections, brokers]);
  // A data tab asked for.
  useEffect(() => {
    const api = apiRef.current;
    const req = w.panels.tabRequest;
    if (!api || !req) return;
    w.panels.tabRequest = undefined;
    const component = dataTabKind(req.id);
    if (!component) return;
    const consoleGroup = api.getPanel("console")?.group;
    place(
      api,
      req.id,
      component,
      titleOf(req.id, req.title) ?? req.title,
      placeDataTab(req.id, facts(api), consoleGroup?.width ?? 0, consoleGroup?.height ?? 0),
      { name: req.title },
    );
  });
  // The console before a run: declared ahead of the zone requests, so the result zone a run asks for comes after it.
  useEffect(() => {
    if (apiRef.current && consoleFront > 0) openZone(apiRef.current, "console");
  }, [consoleFront]);
  // A zone asked for, or asked to go.
  useEffect(() => {
    const api = apiRef.current;
    if (!api || !request) return;
    setRequest(undefined);
    if (isZone(request)) openZone(api, request);
  }, [request]);
  useEffect(() => {
    const api = apiRef.current;
    if (!api || !closing) return;
    setClosing(undefined);
    closeZone(api, closing);
  }, [closing]);
  // A step to the next or previous tab of the active group; the arrangement is saved when a tab changed.
  const [stepping, setStepping] = useAtom(tabStepRequestAtom);
  const lastGroup = useRef<string | undefined>(undefined);
  useEffect(() => {
    const api = apiRef.current;
    if (!api || !stepping) return;
    setStepping(undefined);
    const groups = api.groups.map((g) => ({
      id: g.id,
      inEdge: g.api.location.type === "edge",
      panels: g.panels.map((p) => p.id),
      active: g.activePanel?.id,
    }));
    const to = tabStep(groups, api.activeGroup?.id, lastGroup.current, stepping.step);
    const panel = to === undefined ? undefined : api.getPanel(to);
    if (!panel || panel.api.isActive) return;
    panel.api.setActive();
    persist(api);
  }, [stepping]);
  // A project's arrangement once it is loaded; the first is restored when the dock is ready.
  const restoredFor = useRef<{ text: string | undefined; project: string } | undefined>(undefined);
  useEffect(() => {
    const api = apiRef.current;
    const was = restoredFor.current;
    if (!api || !was || (was.text === layoutText && was.project === project)) return;
    restoredFor.current = { text: layoutText, project };
    restoreLayout(ops(api), layoutText);
    retitle(api);
    publishZones(api);
  }, [layoutText, project]);
  useEffect(() => {
    const api = apiRef.current;
    if (!api || reset === 0) return;
    quietly(() => buildDefault(api));
    publishZones(api);
  }, [reset]);

  // One function for the dock's life: the dock lays itself out again
  // whenever one of its options changes, and a new function each time the
  // window redraws would be such a change.
  const announce = useCallback((e: LiveRegionEvent) => {
    if (!announcing.current) return null;
    const kind = (
      { open: "opened", close: "closed", maximize: "maximized", restore: "restored" } as Record<string, string>
    )[e.kind];
    // A zone is named in the language in force: its title may still be the one a saved layout brought.
    const title = isZone(e.panel.id) ? tr.current(ZONE_DEFS[e.panel.id].titleKey) : (e.panel.title ?? e.panel.id);
    return kind ? tr.current(`dock.announce.${kind}`, { title }) : null;
  }, []);

  return (
    <DockviewReact
      className="quorvantel-dock-area dockview-theme-abyss"
      components={components}
      defaultTabComponent={PanelTab}
      watermarkComponent={EmptyDock}
      disableFloatingGroups
      getAnnouncement={announce}
      onReady={(e) => {
        const api = e.api;
        apiRef.current = api;
        restoredFor.current = { text: layoutText, project };
        restoreLayout(ops(api), layoutText);
        retitle(api);
        publishZones(api);
        api.onDidLayoutChange(() => {
          // The tree lives in the edge group, and nothing else does.
          const tree = api.getPanel("tree");
          const edge = api.getEdgeGroup("left");
          const strays = api.panels.filter((p) => p.id !== "tree" && inEdge(p));
          if ((tree && !inEdge(tree)) || strays.length) {
            for (const p of strays) p.api.close();
            if (tree && !inEdge(tree) && edge) tree.api.moveTo({ group: edgeGroup(api), position: "center" });
            return;
          }
          publishZones(api);
          persist(api);
        });
        api.onDidRemovePanel((p) => {
          if (dataTabKind(p.id) === "table") {
            const running = w.surfaces.close(p.id);
            if (running) void commands.cancelQuery({ requestId: running });
            // The console's result takes the front again when the tab in front goes.
            if (w.activeSurface === p.id) ((w.activeSurface = "console-1"), w.bump());
          }
          if (dataTabKind(p.id) === "topic") (w.feeds.close(p.id), retitle(api));
          if (dataTabKind(p.id) === "compare") forgetCompareTab(p.id);
          if (dataTabKind(p.id) === "rows") closeRowsTab(p.id);
          publishZones(api);
        });
        api.onDidAddPanel((p) => {
          retitle(api);
          publishZones(api);
        });
        api.onDidActiveGroupChange((g) => {
          if (g && g.api.location.type !== "edge") lastGroup.current = g.id;
        });
        api.onDidActivePanelChange((ev) => {
          const p = ev.panel;
          setActive(p?.id);
          w.panels.panelInFront = p?.id;
          if (!p) return w.bump();
          if (p.id === "result") w.activeSurface = "console-1";
          else if (dataTabKind(p.id) === "table") w.activeSurface = p.id;
          w.bump();
        });
      }}
    />
  );
}

// ---- the first-run page -----------------------------------------------------

/** Reads the stored brokers when the page starts and when the connections change; a list that cannot be read counts as none. */
function useBrokers() {
  const connections = useAtomValue(connectionsAtom);
  const [brokers, setBrokers] = useAtom(brokersAtom);
  const [read, setRead] = useState(false);
  useEffect(() => {
    let live = true;
    void commands.listBrokers().then((r) => {
      if (!live) return;
      setBrokers(r.ok && Array.isArray(r.value) ? r.value : []);
      setRead(true);
    });
    return () => void (live = false);
  }, [connections]);
  return { brokers, read };
}

/** The dock, or, while nothing is saved and nothing asked for a panel, the first-run page in its place. */
export function WorkArea({ onLayout, actions }: { onLayout: (json: string) => void; actions: FirstRunActions }) {
  const connections = useAtomValue(connectionsAtom);
  const request = useAtomValue(zoneRequestAtom);
  const { brokers, read } = useBrokers();
  const w = useWork();
  const [dock, setDock] = useState(false);
  const wanted =
    connections.length > 0 || brokers.length > 0 || request !== undefined || w.panels.tabRequest !== undefined;
  useEffect(() => {
    if (wanted) setDock(true);
  }, [wanted]);
  if (dock || wanted) return <Workspace onLayout={onLayout} />;
  // Until the brokers are read the page would flash the first-run page in front of a saved broker.
  return read ? <FirstRun actions={actions} /> : null;
}

// ---- the footer's part ------------------------------------------------------

// ---- leaving ----------------------------------------------------------------
