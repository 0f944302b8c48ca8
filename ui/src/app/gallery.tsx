// The component gallery: the building blocks drawn once each on made-up data,
// through a transport that answers from fixtures.
import { StrictMode, useState, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { Provider, useSetAtom } from "jotai";
import { Play } from "lucide-react";
import { applyFonts, applyPalette, setSchemeAttribute, styleElement } from "../core/appearance/boot";
import {
  ACCENTS,
  NEUTRALS,
  ROLES,
  roleVariable,
  themedColour,
  SHIPPED_LOOK,
  type AccentName,
  type NeutralName,
} from "../core/appearance/colors";
import { setupI18n, useT } from "../core/i18n/index";
import { useFixtureTransport, type Transport } from "../core/ipc";
import { connectionsAtom, makePageStore, sessionsAtom } from "../core/state/store";
import {
  BusyLine,
  Button,
  Chip,
  Crumbs,
  Dialog,
  Dock,
  FaultBoundary,
  Filler,
  KeyBox,
  KindMark,
  LiveMessages,
  Menu,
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
import { Work } from "../work/state";
import { ColumnDialog, columnDialogAtom } from "../work/dialogs";

const CONNECTIONS = [
  { id: "c1", name: "shop @ pg-17", kind: "postgres", projectId: "default" },
  { id: "c2", name: "warehouse @ snowflake", kind: "snowflake", projectId: "default" },
];
const FIXTURES: Record<string, unknown> = {
  list_connections: CONNECTIONS,
  list_brokers: [{ id: "b1", name: "events @ kafka", kind: "kafka" }],
  frame_state: { maximized: false },
  app_info: { version: "0.0.0-gallery", os: "linux", arch: "x86_64" },
};

// The columns of "public.orders", for the structure dialog's column choice.
const ORDERS = ["shop", "public", "tables", "orders"];
const ORDER_COLUMNS = [
  ["id", "bigint"],
  ["customer_id", "bigint"],
  ["placed_at", "timestamptz"],
  ["total", "numeric(12,2)"],
  ["note", "text"],
].map(([name, type]) => ({
  path: [...ORDERS, "columns", name],
  kind: "column",
  name,
  qualified: null,
  hasChildren: false,
  detail: type,
  approxRows: null,
  badges: [],
  comment: null,
  grant: null,
}));
// Statements are written by the program alone; here there is none to write them.
const NO_PROGRAM = {
  status: "error",
  error: {
    kind: "Refused",
    data: { message: "The gallery has no program behind it, so no statement is written here." },
  },
};

export const fixtureTransport: Transport = {
  kind: "fixture",
  invoke: async (cmd, args) => {
    if (cmd === "tree_children")
      return (args.path as string[]).join("/") === [...ORDERS, "columns"].join("/") ? ORDER_COLUMNS : [];
    if (cmd === "preview_ddl" || cmd === "apply_ddl") return NO_PROGRAM;
    if (cmd === "read_usages") return [];
    return cmd in FIXTURES ? FIXTURES[cmd] : null;
  },
  channel: () => null,
  listen: async () => () => {},
};

function Falls(): ReactNode {
  throw new Error("drawn on purpose to fall");
}

function Board({ title, note, children }: { title: string; note: string; children: ReactNode }) {
  return (
    <section className="quorvantel-board" aria-label={title}>
      <h2>{title}</h2>
      <p className="quorvantel-board-note">{note}</p>
      <div className="quorvantel-board-stage">{children}</div>
    </section>
  );
}

function Gallery({ work }: { work: Work }) {
  const t = useT();
  const openStructure = useSetAtom(columnDialogAtom);
  const [scheme, setScheme] = useState<"light" | "dark">("dark");
  const [accent, setAccent] = useState<AccentName>("violet");
  const [neutral, setNeutral] = useState<NeutralName>("slate");
  const [seg, setSeg] = useState("a");
  const [on, setOn] = useState(true);
  const [text, setText] = useState("orders");
  const [search, setSearch] = useState("");
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | undefined>();
  const [dialog, setDialog] = useState(false);
  const [treeOpen, setTreeOpen] = useState(true);
  const root = document.documentElement;
  const stage = (s: "light" | "dark", a: AccentName, n: NeutralName) => {
    setScheme(s);
    setAccent(a);
    setNeutral(n);
    root.setAttribute("data-color-scheme", s);
    applyPalette(root, a, n);
  };
  const groups: Array<[string, (r: string) => boolean]> = [
    [t("theme.group.surfaces"), (r) => r.startsWith("bg.")],
    [t("theme.group.words"), (r) => r.startsWith("text.") || r.startsWith("border.")],
    [t("theme.group.meaning"), (r) => !r.startsWith("bg.") && !r.startsWith("text.") && !r.startsWith("border.")],
  ];
  return (
    <div className="quorvantel-gallery">
      <Toolbar label="Stage">
        <Segmented
          label={t("theme.scheme")}
          value={scheme}
          onChange={(s) => stage(s, accent, neutral)}
          options={[
            { value: "light", label: t("theme.light") },
            { value: "dark", label: t("theme.dark") },
          ]}
        />
        <Select
          label={t("theme.accent")}
          value={accent}
          onChange={(a) => stage(scheme, a, neutral)}
          options={ACCENTS.map((a) => ({ value: a, label: t(`theme.scale.${a}`) }))}
        />
        <Select
          label={t("theme.neutral")}
          value={neutral}
          onChange={(n) => stage(scheme, accent, n)}
          options={NEUTRALS.map((n) => ({ value: n, label: t(`theme.scale.${n}`) }))}
        />
      </Toolbar>
      <h1>Quorvantel — components</h1>
      <Board title="Board — menubar, toolbar, status bar" note="The rows a window is built of.">
        <MainFrame
          menubar={
            <MenuBarRow>
              <Button look="ghost">File</Button>
              <Button look="ghost">Edit</Button>
            </MenuBarRow>
          }
          project={<ConnectionPicker onOpenConnections={() => {}} onOpenBrokers={() => {}} onConnect={() => {}} />}
        />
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
      <Board title="Connection" note="Kind marks of databases and brokers.">
        {["postgres", "sqlite", "odbc", "nosuchkind", "kafka", "rabbitMq", "nats"].map((k) => (
          <KindMark key={k} kind={k} />
        ))}
      </Board>
      <Board title="Child frame" note="A child window's strip.">
        <ChildFrame caption={t("window.settings")} />
      </Board>
      <Board title="Buttons" note="Four looks, chips in six tones.">
        <Button look="primary">Primary</Button>
        <Button>Subtle</Button>
        <Button look="ghost">Ghost</Button>
        <Button look="glyph" icon={Play} label="Run" />
        {(["plain", "good", "warning", "bad", "accent", "production"] as const).map((x) => (
          <Chip key={x} tone={x}>
            {x}
          </Chip>
        ))}
      </Board>
      <Board title="Pickers" note="Segmented choice, select, radio group, switch.">
        <Segmented
          label="Look"
          value={seg}
          onChange={setSeg}
          options={[
            { value: "a", label: "Grid" },
            { value: "b", label: "Text" },
          ]}
        />
        <Select
          label="Format"
          value="csv"
          onChange={() => {}}
          options={[
            { value: "csv", label: "CSV" },
            { value: "json", label: "JSON" },
          ]}
        />
        <RadioGroup
          label="Endings"
          value="lf"
          onChange={() => {}}
          options={[
            { value: "lf", label: "LF" },
            { value: "crlf", label: "CRLF" },
          ]}
        />
        <Switch label="Striped rows" checked={on} onChange={setOn} />
      </Board>
      <Board title="Fields" note="A text field reports a visit when it is left after a change.">
        <TextField label="Table" value={text} onChange={setText} />
        <TextField label="Port" value="54x2" onChange={() => {}} error="A port is a number" />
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
      <Board title="Live lines" note="Busy line, spinner, progress and the live message pair.">
        <BusyLine>Reading public.orders</BusyLine>
        <Spinner />
        <ProgressBar share={0.42} />
        <ProgressBar share={1.7} />
        <ProgressBar />
        <LiveMessages message="12 rows" />
      </Board>
      <Board title="Menus" note="A menu with groups, marks, a chord and a refused row.">
        <Button
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            setMenuAt({ x: r.left, y: r.bottom });
          }}
        >
          Open the menu
        </Button>
        {menuAt && (
          <Menu
            at={menuAt}
            label="Actions"
            onClose={() => setMenuAt(undefined)}
            onChoose={() => setMenuAt(undefined)}
            items={[
              { id: "copy", label: "Copy", chord: "Ctrl+C", group: { id: "a", label: "Data" } },
              {
                id: "run",
                label: t("menu.entry.query.run"),
                reason: t("menu.reason.noSession"),
                group: { id: "a", label: "Data" },
              },
              { id: "more", label: "More", items: [], group: { id: "b", label: "Other" } },
            ]}
          />
        )}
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
        note="The real dialogs, opened through the state the object tree's menu uses."
      >
        <Button onClick={() => openStructure({ session: "s1", path: ORDERS })}>Change structure</Button>
        <ColumnDialog work={work} />
      </Board>
      <Board title="Editor" note="A read-only preview of a short statement.">
        <SqlPreview
          sql={
            "select id, total -- newest first\nfrom public.orders where total > 10.5 and note = 'it''s' limit :limit"
          }
          parameters={["limit"]}
        />
      </Board>
      <Board title="Colour roles" note="Every colour role with its value on the current scheme and scales.">
        {groups.map(([title, test]) => (
          <div key={title} className="quorvantel-roles">
            <h3>{title}</h3>
            {ROLES.filter(test).map((r) => (
              <div key={r} className="quorvantel-role" data-role={r}>
                <span className="quorvantel-swatch" style={{ background: `var(${roleVariable(r)})` }} />
                <span>{t(`theme.role.${r}`)}</span>
                <code>{themedColour(r, scheme, SHIPPED_LOOK, accent, neutral)}</code>
              </div>
            ))}
          </div>
        ))}
      </Board>
    </div>
  );
}

export async function mountGallery(): Promise<void> {
  useFixtureTransport(fixtureTransport);
  const el = document.getElementById("root");
  if (!el) {
    document.body.textContent = "The gallery failed to mount: #root is missing";
    return;
  }
  await setupI18n("en");
  const root = document.documentElement;
  setSchemeAttribute(root, "dark");
  applyPalette(root, "violet", "slate");
  applyFonts(root, { body: null, mono: null, scale: 100, editorScale: 100 });
  styleElement("quorvantel-theme");
  const store = makePageStore();
  store.set(connectionsAtom, CONNECTIONS as never);
  store.set(sessionsAtom, [{ id: "s1", connectionId: "c1" }] as never);
  createRoot(el, { onCaughtError: (e) => console.warn("caught by a fault boundary:", (e as Error)?.message) }).render(
    <StrictMode>
      <Provider store={store}>
        <Gallery work={new Work(store)} />
      </Provider>
    </StrictMode>,
  );
}
