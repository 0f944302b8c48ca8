// The component gallery: every main component of the windows drawn once on
// made-up data, each on a board with its title and a note on what it shows,
// through a transport that answers from fixtures (no native side).
import { StrictMode, useMemo, useState, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { Provider, useAtomValue, useStore } from "jotai";
import { Play } from "lucide-react";
import type { IDockviewPanelProps } from "dockview-react";
import { fontCss, DEFAULT_FONTS, paletteCss, setSchemeAttribute, styleElement } from "../core/appearance/boot";
import {
  ACCENTS,
  DEFAULT_ACCENT,
  DEFAULT_NEUTRAL,
  NEUTRALS,
  ROLES,
  roleColour,
  roleVariable,
  type AccentName,
  type NeutralName,
  type Scheme,
} from "../core/appearance/colors";
import { setupI18n, useT } from "../core/i18n/index";
import { useFixtureTransport } from "../core/ipc";
import { settingsAtom } from "../core/state/store";
import {
  BrandMark,
  BusyLine,
  Button,
  Chip,
  Crumbs,
  Dialog,
  Dock,
  FaultBoundary,
  Filler,
  Glyph,
  KeyBox,
  KindMark,
  LiveMessages,
  MenuBarRow,
  ProgressBar,
  RadioGroup,
  SearchBox,
  Segmented,
  Select,
  Separator,
  Spinner,
  SqlPreview,
  StatusBarRow,
  Switch,
  Tab,
  TabList,
  Tabs,
  TextField,
  Toolbar,
  TreeRow,
} from "../ui/blocks";
import { ChildFrame, ConnectionPicker, MainFrame } from "../ui/frames";
import { keymapInForce, platformOf, rowChord } from "../ui/commands";
import { WorkContext, useWork } from "../work/state";
import { findHits, viewOrder } from "../work/state/results";
import { compareKey, diagramKey, usagesKey } from "../work/state/tabs";
import { copyDialogAtom, columnDialogAtom } from "../work/dialogs";
import { FirstRun, ProjectPicker, ScreensLayer, WorkToolbar, useScreens } from "../work/workspace";
import { ConnectionsPage } from "../work/connections";
import { BrokersPage } from "../work/brokers";
import { SettingsWindow } from "../work/settings";
import { ConsolePanel } from "../work/console";
import { TreePanel } from "../work/tree";
import { HistoryPanel } from "../work/run";
import { NoticesButton } from "../work/program";
import {
  Grid,
  PastResults,
  PlanView,
  ResultPanel,
  ResultTools,
  ResultViewTabs,
  TurnedRow,
  ValuePane,
} from "../work/results";
import { ComparePanel, DiagramPanel, RowsComparePanel, SessionsPanel, UsagesPanel, rowsKey } from "../work/tabs";
import { Footer, MenuBar, settingsWriter, useRows, windowHandlers } from "./main";
import { galleryProgram } from "./gallery-program";
import { ANALYTICS_PATH, ORDERS_PATH, PUBLIC_PATH, SETTINGS, SHOP_SESSION } from "./gallery-data";
import { installToolbarKeys } from "../ui/toolbar-keys";
import {
  brokerScene,
  consoleScene,
  editorScene,
  makeScene,
  rowsScene,
  workspaceScene,
  type Scene,
} from "./gallery-scenes";
import "../styles/gallery.css";

function Falls(): ReactNode {
  throw new Error("drawn on purpose to fall");
}

/** One board: its title, the note on what it shows, and the stage it is drawn on (a panel's or a window's size where it fills one). */
function Board({
  title,
  note,
  size,
  id,
  children,
}: {
  title: string;
  note: string;
  size?: "panel" | "window";
  id?: string;
  children: ReactNode;
}) {
  return (
    <section className="quorvantel-board" aria-label={title} id={id}>
      <h2>{title}</h2>
      <p className="quorvantel-board-note">{note}</p>
      <div className={`quorvantel-board-stage${size ? ` is-${size}` : ""}`}>{children}</div>
    </section>
  );
}

/** What a scene's components read: its page store and its workspace. */
function InScene({ of, children }: { of: Scene; children: ReactNode }) {
  return (
    <Provider store={of.store}>
      <WorkContext.Provider value={of.work}>{children}</WorkContext.Provider>
    </Provider>
  );
}

// ---- the stage toolbar ----------------------------------------------------------

/** The scheme and scales the page wears: the attribute and the palette element, nothing stored for the windows. */
function wear(scheme: Scheme, accent: AccentName, neutral: NeutralName) {
  document.documentElement.setAttribute("data-color-scheme", scheme);
  styleElement("quorvantel-palette").textContent = paletteCss(accent, neutral);
}

interface Look {
  scheme: Scheme;
  accent: AccentName;
  neutral: NeutralName;
}
const FIRST_LOOK: Look = { scheme: "dark", accent: "violet", neutral: "slate" };

function Stage({ look, onLook }: { look: Look; onLook: (l: Look) => void }) {
  const t = useT();
  const set = (p: Partial<Look>) => {
    const next = { ...look, ...p };
    wear(next.scheme, next.accent, next.neutral);
    onLook(next);
  };
  return (
    <div className="quorvantel-gallery-stage">
      <Toolbar label="Stage">
        <span className="quorvantel-gallery-label">{t("theme.scheme")}</span>
        <Segmented
          label={t("theme.scheme")}
          value={look.scheme}
          onChange={(scheme) => set({ scheme })}
          options={[
            { value: "light", label: t("theme.light") },
            { value: "dark", label: t("theme.dark") },
          ]}
        />
        <Separator />
        <span className="quorvantel-gallery-label" id="quorvantel-gallery-accent">
          {t("theme.accent")}
        </span>
        <Select
          labelledBy="quorvantel-gallery-accent"
          value={look.accent}
          onChange={(accent) => set({ accent })}
          options={ACCENTS.map((a) => ({ value: a, label: t(`theme.scale.${a}`) }))}
        />
        <span className="quorvantel-gallery-label" id="quorvantel-gallery-neutral">
          {t("theme.neutral")}
        </span>
        <Select
          labelledBy="quorvantel-gallery-neutral"
          value={look.neutral}
          onChange={(neutral) => set({ neutral })}
          options={NEUTRALS.map((n) => ({ value: n, label: t(`theme.scale.${n}`) }))}
        />
      </Toolbar>
    </div>
  );
}

// ---- boards that draw a window's parts ------------------------------------------

/** The layout memory of the gallery's window: nothing is laid out, so nothing is kept. */
const NO_LAYOUT = { flush: async () => {}, setProject: () => {} };

/** The main window's title strip with its real menu bar and pickers, and the layer of its dialogs and menus. */
function WindowFrame() {
  const t = useT();
  const work = useWork();
  const store = useStore();
  const settings = useAtomValue(settingsAtom);
  const write = useMemo(() => settingsWriter(store), [store]);
  const screens = useScreens(work, NO_LAYOUT);
  const handlers = useMemo(
    () => windowHandlers({ settings, write, t, work, store, screens }),
    [settings, write, t, work, store, screens],
  );
  const { rows, state } = useRows(work, handlers);
  return (
    <>
      <MainFrame
        menubar={<MenuBar rows={rows} />}
        project={
          <>
            <ProjectPicker screens={screens} />
            <ConnectionPicker
              onOpenConnections={handlers.openConnections}
              onOpenBrokers={handlers.openBrokers}
              onConnect={(id) => void work.connector.chooseAndConnect(id)}
            />
          </>
        }
      />
      <ScreensLayer screens={screens} rows={rows} state={state} handlers={handlers} work={work} />
    </>
  );
}

/** A child window as its page draws it: the strip with its caption, then the page. */
function ChildWindow({ caption, children }: { caption: string; children: ReactNode }) {
  return (
    <div className="quorvantel-child">
      <ChildFrame caption={caption} />
      <div className="quorvantel-child-page">{children}</div>
    </div>
  );
}

/** The order a surface's rows are shown in, as the result panel reads it. */
function useOrder(surface: string): number[] | undefined {
  const w = useWork();
  const st = w.surfaces.state(surface);
  const buffer = w.surfaces.buffer(surface);
  return useMemo(
    () => viewOrder(buffer.rows, st.sort, st.filterRowShown ? st.columnFilter : {}, (i) => buffer.isDraft(i)),
    [buffer.version, st.sort, st.columnFilter, st.filterRowShown],
  );
}

function FilterGrid({ surface }: { surface: string }) {
  const w = useWork();
  const order = useOrder(surface);
  const st = w.surfaces.state(surface);
  const hits = useMemo(
    () => (st.findShown ? findHits(w.surfaces.buffer(surface).rows, order, st.findText) : []),
    [order, st.findShown, st.findText],
  );
  return <Grid surface={surface} order={order} hits={hits} />;
}

function Value({ surface }: { surface: string }) {
  return <ValuePane surface={surface} order={useOrder(surface)} rowsView />;
}

function Turned({ surface }: { surface: string }) {
  return <TurnedRow surface={surface} order={useOrder(surface)} />;
}

/** The dock's handle of a panel, for a panel drawn outside the dock: always in front. */
function panelApi(id: string): IDockviewPanelProps["api"] {
  return {
    id,
    isActive: true,
    onDidActiveChange: () => ({ dispose: () => {} }),
  } as unknown as IDockviewPanelProps["api"];
}

/** The two buttons that open the real dialogs, as the object tree's menu opens them on public.orders. */
function OverThePage() {
  const store = useStore();
  return (
    <>
      <Button
        onClick={() => store.set(copyDialogAtom, { sessionId: SHOP_SESSION, path: ORDERS_PATH, opened: Date.now() })}
      >
        Copy rows
      </Button>
      <Button onClick={() => store.set(columnDialogAtom, { session: SHOP_SESSION, path: ORDERS_PATH })}>
        Change structure
      </Button>
    </>
  );
}

function ColourRoles({ look }: { look: Look }) {
  const t = useT();
  const groups: Array<[string, (r: string) => boolean]> = [
    [t("theme.group.surfaces"), (r) => r.startsWith("bg.")],
    [t("theme.group.words"), (r) => r.startsWith("text.") || r.startsWith("border.")],
    [t("theme.group.meaning"), (r) => !r.startsWith("bg.") && !r.startsWith("text.") && !r.startsWith("border.")],
  ];
  return (
    <>
      {groups.map(([title, holds]) => (
        <section key={title} className="quorvantel-roles" aria-label={title}>
          <h3>{title}</h3>
          {ROLES.filter(holds).map((r) => (
            <div key={r} className="quorvantel-role" data-role={r}>
              <span className="quorvantel-swatch" style={{ background: `var(${roleVariable(r)})` }} />
              <span>{t(`theme.role.${r}`)}</span>
              <code>{roleColour(r, look.scheme, look.accent, look.neutral)}</code>
            </div>
          ))}
        </section>
      ))}
    </>
  );
}

// ---- the page ------------------------------------------------------------------

interface Scenes {
  workspace: Scene;
  empty: Scene;
  grid: Scene;
  filter: Scene;
  value: Scene;
  turned: Scene;
  console: Scene;
  editor: Scene;
  broker: Scene;
}

function Gallery({ scenes }: { scenes: Scenes }) {
  const t = useT();
  const [look, setLook] = useState<Look>(FIRST_LOOK);
  const [seg, setSeg] = useState("grid");
  const [format, setFormat] = useState("csv");
  const [endings, setEndings] = useState("lf");
  const [on, setOn] = useState(true);
  const [still, setStill] = useState(false);
  const [text, setText] = useState("orders");
  const [port, setPort] = useState("54x2");
  const [search, setSearch] = useState("");
  const [find, setFind] = useState("");
  const [dialog, setDialog] = useState(false);
  const [treeOpen, setTreeOpen] = useState(true);
  const chord = (id: string) => rowChord(id, keymapInForce(undefined), platformOf(navigator.userAgent));
  // What would open a child window brings its board into view instead.
  const toBoard = (id: string) => () => document.getElementById(id)?.scrollIntoView();
  const toConnections = toBoard("quorvantel-gallery-connection");
  const ws = scenes.workspace;
  const grid = scenes.grid.work.activeSurface;
  const filter = scenes.filter.work.activeSurface;
  return (
    <div className="quorvantel-gallery">
      <Stage look={look} onLook={setLook} />
      <h1>Quorvantel — components</h1>
      <Board
        title="Board — menubar, toolbar, status bar"
        note="The main window's title strip with its menu bar and pickers, then the plain rows a window is built of."
      >
        <div className="quorvantel-gallery-rows">
          <InScene of={ws}>
            <WindowFrame />
          </InScene>
          <MenuBarRow>
            <Button look="ghost">File</Button>
            <Button look="ghost">Edit</Button>
          </MenuBarRow>
          <Toolbar label="Toolbar">
            <Button look="primary" icon={Play}>
              Run
            </Button>
            <Separator />
            <Button>Explain</Button>
            <Filler />
            <KeyBox>Ctrl+Enter</KeyBox>
          </Toolbar>
          <StatusBarRow>
            <span>shop @ pg-17</span>
            <Filler />
            <Chip tone="good">idle</Chip>
          </StatusBarRow>
        </div>
      </Board>
      <Board title="Board — dock, tabs and crumbs" note="A dock with a head, a tab list and where a statement runs.">
        <Dock width={240} head={<SearchBox value={search} onChange={setSearch} label="Search" short />}>
          <div role="tree">
            <TreeRow level={0} label="public" open={treeOpen} onToggle={() => setTreeOpen(!treeOpen)} />
            {treeOpen && <TreeRow level={1} label="orders" />}
            {treeOpen && <TreeRow level={1} label="customers" />}
          </div>
        </Dock>
        <TabList label="Tabs">
          <Tab name="console" active />
          <Tab name="orders · data" unsaved onClose={() => {}} />
        </TabList>
        <Crumbs parts={["shop @ pg-17", "shop", "public"]} />
      </Board>
      <Board
        title="Board — controls"
        note="The product mark, glyphs with and without a name, a hint, a search box, key boxes and the kind marks of databases and brokers."
      >
        <BrandMark className="quorvantel-gallery-mark" size={24} alt="Quorvantel" />
        <Glyph icon={Play} label="Run" />
        <Glyph icon={Play} hint />
        <Button look="glyph" icon={Play} label="Run" title="Runs the statement under the caret" />
        <SearchBox value={find} onChange={setFind} label="Find in the rows" />
        <KeyBox>Ctrl+Shift+P</KeyBox>
        <KeyBox>F5</KeyBox>
        {["postgres", "sqlite", "duckdb", "odbc", "nosuchkind", "kafka", "rabbitMq", "nats"].map((k) => (
          <KindMark key={k} kind={k} />
        ))}
      </Board>
      <Board
        title="Connection"
        note="The connections window: its list and the form of a connection."
        size="window"
        id="quorvantel-gallery-connection"
      >
        <InScene of={ws}>
          <ChildWindow caption={t("window.connections")}>
            <ConnectionsPage />
          </ChildWindow>
        </InScene>
      </Board>
      <Board title="Brokers" note="The brokers window: its list and the form of a broker." size="window">
        <InScene of={ws}>
          <ChildWindow caption={t("window.brokers")}>
            <BrokersPage />
          </ChildWindow>
        </InScene>
      </Board>
      <Board title="Settings" note="The settings window with its pages." size="window" id="quorvantel-gallery-settings">
        <InScene of={ws}>
          <ChildWindow caption={t("window.settings")}>
            <SettingsWindow />
          </ChildWindow>
        </InScene>
      </Board>
      <Board
        title="Console line"
        note="The console on a broker: a command line, and what running the line under the caret does."
        size="panel"
      >
        <InScene of={scenes.broker}>
          <ConsolePanel />
        </InScene>
      </Board>
      <Board title="Status bar" note="The main window's footer on an open session, with its zone toggles and notices.">
        <div className="quorvantel-gallery-rows">
          <InScene of={ws}>
            <Footer
              notices={
                <NoticesButton openDiagnostics={() => {}} openSettings={toBoard("quorvantel-gallery-settings")} />
              }
            />
          </InScene>
        </div>
      </Board>
      <Board title="Empty panel" note="The result panel with no connection yet, and the way to add one." size="panel">
        <InScene of={scenes.empty}>
          <ResultPanel surface="console-1" />
        </InScene>
      </Board>
      <Board title="Buttons" note="Four looks, chips in six tones.">
        <Button look="primary">Primary</Button>
        <Button>Subtle</Button>
        <Button look="ghost">Ghost</Button>
        <Button look="glyph" icon={Play} label="Run" />
        <Button disabled>Disabled</Button>
        {(["plain", "good", "warning", "bad", "accent", "production"] as const).map((x) => (
          <Chip key={x} tone={x}>
            {x}
          </Chip>
        ))}
      </Board>
      <Board title="Pickers" note="Segmented choice in three looks, select, radio group, switch.">
        {(["pills", "chips", "cards"] as const).map((l) => (
          <Segmented
            key={l}
            label={`Look as ${l}`}
            look={l}
            value={seg}
            onChange={setSeg}
            options={[
              { value: "grid", label: "Grid" },
              { value: "text", label: "Text" },
            ]}
          />
        ))}
        <Select
          label="Format"
          value={format}
          onChange={setFormat}
          options={[
            { value: "csv", label: "CSV" },
            { value: "json", label: "JSON" },
            { value: "xlsx", label: "Excel workbook" },
          ]}
        />
        <RadioGroup
          label="Endings"
          value={endings}
          onChange={setEndings}
          options={[
            { value: "lf", label: "LF" },
            { value: "crlf", label: "CRLF" },
          ]}
        />
        <Switch label="Striped rows" checked={on} onChange={setOn} />
      </Board>
      <Board
        title="Fields"
        note="A text field reports a visit when it is left after a change; an invalid one says why."
      >
        <TextField label="Table" value={text} onChange={setText} />
        <TextField
          label="Port"
          value={port}
          onChange={setPort}
          error={/^\d+$/.test(port) ? undefined : "A port is a number"}
        />
      </Board>
      <Board title="Tabs" note="A labelled tab list with one view each.">
        <Tabs
          label="Views"
          tabs={[
            { id: "g", title: "Grid", view: <p>Rows of public.orders</p> },
            { id: "t", title: "Text", view: <p>As text</p> },
          ]}
        />
      </Board>
      <Board title="Live lines" note="A busy line, progress by share, and the live message pair.">
        <BusyLine>Reading public.orders</BusyLine>
        <ProgressBar share={0.42} />
        <ProgressBar share={1.7} />
        <LiveMessages message="12 rows" />
        <LiveMessages message="the connection was lost" alarm />
      </Board>
      <Board
        title="Motion"
        note="What moves: spinners, a bar of unknown length and a switch; the page can be held still."
      >
        <Spinner />
        <Spinner bare />
        <ProgressBar />
        <Switch
          label="Hold the page still"
          checked={still}
          onChange={(v) => {
            setStill(v);
            if (v) document.documentElement.setAttribute("data-reduce-motion", "on");
            else document.documentElement.removeAttribute("data-reduce-motion");
          }}
        />
      </Board>
      <Board title="A part that fell" note="A component that always throws, inside its fault boundary.">
        <FaultBoundary place="gallery.fell">
          <Falls />
        </FaultBoundary>
      </Board>
      <Board title="Dialog — head and body" note="A modal dialog puts the caret on its first field.">
        <Button onClick={() => setDialog(true)}>Open the dialog</Button>
        <Dialog
          open={dialog}
          title="Copy rows"
          onClose={() => setDialog(false)}
          foot={
            <Button look="primary" onClick={() => setDialog(false)}>
              Copy
            </Button>
          }
        >
          <TextField label="Target table" value="order_lines" onChange={() => {}} />
        </Dialog>
      </Board>
      <Board
        title="Windows that open over the page"
        note="The real dialogs on public.orders, opened through the state the object tree's menu uses; Escape or the backdrop closes them."
      >
        <InScene of={ws}>
          <OverThePage />
        </InScene>
      </Board>
      <Board title="First run" note="What the dock shows before any connection exists." size="window">
        <FirstRun actions={{ make: toConnections, take: toConnections, newFile: toConnections, chord }} />
      </Board>
      <Board
        title="Result grid"
        note="The result panel on the rows of public.orders: its head, tools, grid with the key column and the sum of a range."
        size="panel"
      >
        <InScene of={scenes.grid}>
          <ResultPanel surface={grid} />
        </InScene>
      </Board>
      <Board title="Filter row" note="The grid with its filter row, keeping the shipped orders." size="panel">
        <InScene of={scenes.filter}>
          <FilterGrid surface={filter} />
        </InScene>
      </Board>
      <Board title="Diagram" note="The tables of public as boxes and their foreign keys as lines." size="window">
        <InScene of={ws}>
          <DiagramPanel api={panelApi(diagramKey({ sessionId: SHOP_SESSION, path: PUBLIC_PATH }))} />
        </InScene>
      </Board>
      <Board
        title="Value pane"
        note="The selected cell's value, in the box that edits it, with NULL and empty told apart."
        size="panel"
      >
        <InScene of={scenes.value}>
          <Value surface={scenes.value.work.activeSurface} />
        </InScene>
      </Board>
      <Board title="Transposed view" note="One row of public.orders down the page." size="panel">
        <InScene of={scenes.turned}>
          <Turned surface={scenes.turned.work.activeSurface} />
        </InScene>
      </Board>
      <Board
        title="Object tree"
        note="The catalogue of shop @ pg-17, opened where the program remembers."
        size="window"
      >
        <InScene of={ws}>
          <TreePanel />
        </InScene>
      </Board>
      <Board
        title="Editor"
        note="The console's editor on a script file: the statement under the caret, its timing, a call and a name the schema lacks; below, a read-only preview."
        size="panel"
      >
        <InScene of={scenes.editor}>
          <ConsolePanel />
        </InScene>
        <SqlPreview
          sql={
            "select id, total -- newest first\nfrom public.orders where total > 10.5 and note = 'it''s' limit :limit"
          }
          parameters={["limit"]}
        />
      </Board>
      <Board title="Query plan" note="What the server would do with a join of orders and customers." size="panel">
        <InScene of={scenes.console}>
          <PlanView surface="console-1" />
        </InScene>
      </Board>
      <Board title="Result strip" note="The console's past results, the failed one marked; pressing one puts it back.">
        <InScene of={scenes.console}>
          <PastResults />
        </InScene>
      </Board>
      <Board title="Result rail" note="The tools of a result, the filter row pressed.">
        <InScene of={scenes.filter}>
          <ResultTools surface={filter} />
        </InScene>
      </Board>
      <Board title="Result toggles" note="The views of the console's result: rows, chart, output and plan.">
        <InScene of={scenes.console}>
          <ResultViewTabs surface="console-1" />
        </InScene>
      </Board>
      <Board title="Colour roles" note="Every colour role with its swatch and value on the current scheme and scales.">
        <ColourRoles look={look} />
      </Board>
      <Board title="Compare rows" note="The rows of public.orders against analytics.orders." size="panel">
        <InScene of={ws}>
          <RowsComparePanel
            id={rowsKey({
              left: { sessionId: SHOP_SESSION, path: ORDERS_PATH },
              right: { sessionId: SHOP_SESSION, path: [...ANALYTICS_PATH, "tables", "orders"] },
            })}
          />
        </InScene>
      </Board>
      <Board title="Toolbar" note="The toolbar over the dock on an open session.">
        <div className="quorvantel-gallery-rows">
          <InScene of={ws}>
            <WorkToolbar />
          </InScene>
        </div>
      </Board>
      <Board
        title="Compare schemas"
        note="public against analytics, and the script that brings one to the other."
        size="panel"
      >
        <InScene of={ws}>
          <ComparePanel
            id={compareKey({
              left: { sessionId: SHOP_SESSION, path: PUBLIC_PATH },
              right: { sessionId: SHOP_SESSION, path: ANALYTICS_PATH },
            })}
          />
        </InScene>
      </Board>
      <Board
        title="What uses this"
        note="What the server records as depending on public.orders, and where the console names it."
        size="panel"
      >
        <InScene of={ws}>
          <UsagesPanel id={usagesKey({ sessionId: SHOP_SESSION, column: null, path: ORDERS_PATH })} />
        </InScene>
      </Board>
      <Board title="History" note="The project's statements with their outcome, duration and start." size="panel">
        <InScene of={ws}>
          <HistoryPanel />
        </InScene>
      </Board>
      <Board
        title="Server connections"
        note="Everyone connected to the shop's server, with the verbs on the others."
        size="panel"
      >
        <InScene of={ws}>
          <SessionsPanel />
        </InScene>
      </Board>
    </div>
  );
}

export async function mountGallery(): Promise<void> {
  const program = galleryProgram(SETTINGS);
  useFixtureTransport(program);
  const el = document.getElementById("root");
  if (!el) {
    document.body.textContent = "The gallery failed to mount: #root is missing";
    return;
  }
  await setupI18n("en");
  installToolbarKeys();
  // The scheme follows the system, the palette and fonts are the default
  // ones with no theme over them (what the program's own windows stored
  // from their last look is neither worn nor written over), and then the
  // stage makes its first choice.
  setSchemeAttribute(document.documentElement, "system");
  styleElement("quorvantel-palette").textContent = paletteCss(DEFAULT_ACCENT, DEFAULT_NEUTRAL);
  styleElement("quorvantel-theme").textContent = "";
  styleElement("quorvantel-font").textContent = fontCss(DEFAULT_FONTS);
  wear(FIRST_LOOK.scheme, FIRST_LOOK.accent, FIRST_LOOK.neutral);
  const settings = program.settings;
  const [grid, filter, value, turned, consoleRuns, editor, broker] = await Promise.all([
    rowsScene(settings, (s, surface) =>
      s.work.surfaces.update(surface, {
        selection: { anchor: { row: 0, column: 4 }, head: { row: 3, column: 4 } },
      }),
    ),
    rowsScene(
      settings,
      (s) => (
        s.work.toggleTool("filterRow"),
        s.work.surfaces.update(s.work.activeSurface, { columnFilter: { 2: "shipped" } })
      ),
    ),
    rowsScene(settings, (s, surface) =>
      s.work.surfaces.update(surface, { selection: { anchor: { row: 1, column: 5 }, head: { row: 1, column: 5 } } }),
    ),
    rowsScene(settings, (s, surface) =>
      s.work.surfaces.update(surface, { selection: { anchor: { row: 3, column: 0 }, head: { row: 3, column: 0 } } }),
    ),
    consoleScene(settings),
    editorScene(settings),
    brokerScene(settings),
  ]);
  const scenes: Scenes = {
    workspace: workspaceScene(settings),
    empty: makeScene(settings, { sessions: false }),
    grid,
    filter,
    value,
    turned,
    console: consoleRuns,
    editor,
    broker,
  };
  createRoot(el, { onCaughtError: (e) => console.warn("caught by a fault boundary:", (e as Error)?.message) }).render(
    <StrictMode>
      <Gallery scenes={scenes} />
    </StrictMode>,
  );
}
