// The object tree zone: connection roots, the catalogue of the chosen
// session, its filter and keyboard.
import { useEffect, useRef, useState } from "react";
import { useAtomValue } from "jotai";
import { useVirtualizer } from "@tanstack/react-virtual";
import {
  AlertTriangle,
  Boxes,
  ChevronDown,
  ChevronsDownUp,
  FileDown,
  RefreshCw,
  ChevronRight,
  CircleAlert,
  Columns3,
  Database,
  EyeOff,
  Eye,
  Folder,
  FolderTree,
  Globe,
  HardDrive,
  Hash,
  Info,
  Key,
  KeyRound,
  Layers,
  Link,
  ListOrdered,
  Lock,
  Plus,
  Puzzle,
  Radio,
  Search,
  Server,
  Shapes,
  Sigma,
  SquareFunction,
  SquareSplitHorizontal,
  Table,
  TableProperties,
  User,
  Workflow,
  Zap,
  type LucideIcon,
} from "lucide-react";
import { commands } from "../../core/ipc";
import { swatch } from "../../core/appearance/colors";
import { t as translate, useT } from "../../core/i18n/index";
import { useStore } from "jotai";
import {
  chosenBrokerAtom,
  browsedConnectionAtom,
  chosenConnectionAtom,
  commandRowsAtom,
  connectionsAtom,
  openBrokersAtom,
  sessionsAtom,
  settingsAtom,
} from "../../core/state/store";
import { Button, Filler, KindMark, Menu, SearchBox, Spinner } from "../../ui/blocks";
import type { MenuRow } from "../../ui/commands";
import {
  approxRows,
  catalogueRows,
  isFolder,
  isOpenable,
  rowId,
  siblingPositions,
  treeKey,
  typeAhead,
  type TreeRowModel,
} from "../state/tree";
import { useWork } from "../state";

/** A row's name, shortened to the tree's width with its whole text as the hint. */
const Label = ({ text, message }: { text: string; message?: boolean }) => (
  <span className={`quorvantel-tree-label${message ? " is-message" : ""}`} title={text}>
    {text}
  </span>
);

function TreeLabel({ row }: { row: TreeRowModel }) {
  const t = useT();
  if (row.type === "root") {
    const c = row.connection;
    return (
      <>
        {c.colour && (
          <span
            className="quorvantel-swatch"
            data-colour={c.colour}
            style={{
              background: swatch(
                c.colour,
                document.documentElement.getAttribute("data-color-scheme") === "dark" ? "dark" : "light",
              ),
            }}
            aria-hidden
          />
        )}
        <KindMark kind={c.kind} />
        <Label text={c.name} />
      </>
    );
  }
  if (row.type === "broker") {
    const b = row.broker;
    return (
      <>
        <Radio className="quorvantel-tree-icon" size={14} role="img" aria-label={t(`brokers.kind.${b.kind}`)} />
        <Label text={b.connectionName} />
        <span className="quorvantel-chip">{t(BROKER_MARKS[b.kind])}</span>
      </>
    );
  }
  if (row.type === "group") return <Label text={row.label} />;
  if (row.type === "message") {
    const text =
      row.state === "loading"
        ? t("tree.loading")
        : row.state === "empty"
          ? t("tree.empty")
          : t("tree.failed", { reason: row.reason ?? "" });
    return <Label text={text} message />;
  }
  const n = row.node;
  return (
    <>
      <KindIcon kind={n.kind} folder={isFolder(n)} />
      <Label text={isFolder(n) ? t(`tree.folder.${n.kind}`) : n.name} />
    </>
  );
}

const KIND_ICONS: Record<string, LucideIcon> = {
  database: Database,
  schema: FolderTree,
  table: Table,
  view: Eye,
  materializedView: Layers,
  foreignTable: Globe,
  virtualTable: Table,
  partitionedTable: TableProperties,
  partition: SquareSplitHorizontal,
  column: Columns3,
  index: ListOrdered,
  constraint: Lock,
  trigger: Zap,
  function: SquareFunction,
  procedure: Workflow,
  aggregate: Sigma,
  sequence: Hash,
  type: Shapes,
  key: KeyRound,
  collection: Boxes,
  topic: Radio,
  topicPartition: Radio,
  stream: Radio,
  subject: Radio,
  searchIndex: Search,
  role: User,
  extension: Puzzle,
  tablespace: HardDrive,
  foreignServer: Server,
};

/** A node's kind as an icon, its title the accessible name: a folder's is its section's title. */
export function KindIcon({ kind, folder }: { kind: string; folder?: boolean }) {
  const t = useT();
  const Icon = folder ? Folder : (KIND_ICONS[kind] ?? Folder);
  const title = folder ? t(`tree.folder.${kind}`) : t(`nodeKind.${kind}`);
  return <Icon className="quorvantel-tree-icon" size={14} role="img" aria-label={title} />;
}

const BROKER_MARKS: Record<string, string> = {
  kafka: "broker.kindMark.kafka",
  rabbit: "broker.kindMark.rabbitMq",
  nats: "broker.kindMark.nats",
};

const BADGE_ICONS: Record<string, LucideIcon> = {
  primaryKey: Key,
  foreignKey: Link,
  noSelect: EyeOff,
  invalid: AlertTriangle,
  notValidated: CircleAlert,
};

const DANGER_BADGES: readonly string[] = ["noSelect", "invalid", "notValidated"];

/** The text a row shows as its label (type-ahead reads it). */
function rowLabel(row: TreeRowModel): string {
  if (row.type === "root") return row.connection.name;
  if (row.type === "broker") return row.broker.connectionName;
  if (row.type === "group") return row.label;
  if (row.type === "message") return "";
  return isFolder(row.node) ? translate(`tree.folder.${row.node.kind}`) : row.node.name;
}

/** A row's tone: danger for a failed message and a node with a warning badge, muted for folders and messages. */
function toneOf(row: TreeRowModel): string {
  if (row.type === "root") return row.lost && !row.connecting ? " is-danger" : "";
  if (row.type === "message") return row.state === "failed" ? " is-danger" : " is-muted";
  if (row.type !== "node") return "";
  if (row.node.badges.some((b) => DANGER_BADGES.includes(b))) return " is-danger";
  if (isFolder(row.node)) return " is-muted";
  return ["topic", "topicPartition", "stream", "subject"].includes(row.node.kind) ? " is-mono" : "";
}

/**
 * A sequence's facts as the server's catalogue reader lists them ("start 1,
 * by 1, integer, last 5, cycles") in the interface language; a part it does
 * not know is kept as it is.
 */
export function sequenceDetail(detail: string, tr: (key: string, params?: Record<string, unknown>) => string): string {
  return detail
    .split(", ")
    .map((part) => {
      const m = /^(start|by|min|max|last) (-?\d+)$/.exec(part);
      if (m) return tr(`tree.sequence.${m[1]}`, { n: m[2] });
      return part === "cycles" ? tr("tree.sequence.cycles") : part;
    })
    .join(", ");
}

function detailOf(row: TreeRowModel, counts: boolean): string | undefined {
  if (row.type === "root")
    return translate(
      row.connecting
        ? "tree.connecting"
        : row.lost
          ? "tree.lost"
          : row.connected
            ? "tree.connected"
            : "tree.notConnected",
    );
  if (row.type === "broker") return row.broker.topology ? undefined : translate("brokerTree.cannotList");
  if (row.type !== "node") return undefined;
  if (row.node.detail && row.node.kind === "sequence") return sequenceDetail(row.node.detail, translate);
  if (row.node.detail) return row.node.detail;
  if (isFolder(row.node)) return row.childCount !== undefined ? String(row.childCount) : undefined;
  const a = counts ? approxRows(row.node.approxRows) : undefined;
  // The key already names the form for one row; the thousands and millions keep the plural.
  return a ? translate(a.key, { count: a.count }) : undefined;
}

export function TreePanel() {
  const t = useT();
  const w = useWork();
  const connections = useAtomValue(connectionsAtom);
  const sessions = useAtomValue(sessionsAtom);
  const settings = useAtomValue(settingsAtom);
  const [filter, setFilter] = useState("");
  const selected = w.catalogue.selected;
  const setSelected = (key: string | undefined) => {
    w.catalogue.selected = key;
    w.bump();
  };
  const parent = useRef<HTMLDivElement>(null);
  // The tree shows the browsed connection's catalogue, else the console's.
  const session = w.treeSession();
  const store = useStore();
  useAtomValue(chosenConnectionAtom);
  useAtomValue(browsedConnectionAtom);
  const openBrokers = useAtomValue(openBrokersAtom);
  const chosenBroker = useAtomValue(chosenBrokerAtom);
  const brokerInTree = openBrokers.find((b) => b.connectionId === chosenBroker);
  const typed = useRef({ text: "", at: 0 });
  const commandRows = useAtomValue(commandRowsAtom) as MenuRow[];
  const [adding, setAdding] = useState<{ x: number; y: number } | undefined>();
  const [noteShown, setNoteShown] = useState(false);
  const rows: TreeRowModel[] = [];
  for (const c of connections) {
    const connected = sessions.some((s) => s.connectionId === c.id);
    // Only the chosen connection's root is expanded; the catalogue under it is the attached session's.
    const expanded = !brokerInTree && connected && session?.connectionId === c.id && !w.catalogue.chosenFolded;
    rows.push({
      type: "root",
      key: "root:" + c.id,
      depth: 0,
      connection: c,
      expanded,
      connected,
      connecting: w.conn.connecting.has(c.id),
      lost: sessions.some((s) => s.connectionId === c.id && w.tx.keeper.isLost(s.id)),
    });
    if (expanded)
      rows.push(
        ...catalogueRows(w.tree, {
          groupAt: settings?.treeGroupAt ?? 0,
          byName: settings?.treeSort === "byName",
          filter,
        }),
      );
  }
  for (const b of openBrokers) {
    const expanded = b.connectionId === brokerInTree?.connectionId && b.topology;
    rows.push({ type: "broker", key: "broker:" + b.connectionId, depth: 0, broker: b, expanded });
    if (expanded && w.tree.broker === b.connectionId)
      rows.push(
        ...catalogueRows(w.tree, {
          groupAt: settings?.treeGroupAt ?? 0,
          byName: settings?.treeSort === "byName",
          filter,
        }),
      );
  }
  const positions = siblingPositions(rows);
  const v = useVirtualizer({
    count: rows.length,
    getScrollElement: () => parent.current,
    estimateSize: () => 26,
    overscan: 8,
  });
  const selectedAt = rows.findIndex((r) => r.key === selected);
  useEffect(() => {
    if (selectedAt >= 0) v.scrollToIndex(selectedAt);
  }, [selected, selectedAt >= 0]);
  const toggle = (row: TreeRowModel) => {
    if (row.type === "broker")
      return void store.set(
        chosenBrokerAtom,
        chosenBroker === row.broker.connectionId ? undefined : row.broker.connectionId,
      );
    if (row.type === "root") {
      store.set(chosenBrokerAtom, undefined);
      if (!row.connected) void w.connector.chooseAndConnect(row.connection.id, "tree");
      // Collapsing folds the root and keeps the choice: the console stays on the connection the person picked.
      else if (row.expanded) w.catalogue.foldChosen(true);
      else if (session?.connectionId === row.connection.id) w.catalogue.foldChosen(false);
      else w.catalogue.browse(row.connection.id);
      return;
    }
    if (row.type === "node" && row.branch) {
      if (row.expanded) w.tree.collapse(row.node.path);
      else void w.catalogue.expand(row.node.path);
    } else if (row.type === "group") {
      if (row.expanded) w.tree.expanded.delete(row.key);
      else w.tree.expanded.add(row.key);
      w.tree.bump();
    }
  };
  const activate = (row: TreeRowModel) => {
    if (row.type === "root" && !row.connected && !row.connecting)
      return void w.connector.chooseAndConnect(row.connection.id, "tree");
    if (row.type === "root" && row.lost && !row.connecting) return void w.reconnect(row.connection.id);
    if (row.type === "node" && isOpenable(row.node)) {
      // Opening is refused while a statement runs on the node's session: the
      // row's menu comes instead, saying why and offering the rest.
      if (w.nodeFacts(w.tree.sessionId).running) return menuAt(row);
      return void w.openNode(row.node.path);
    }
    toggle(row);
  };
  const menuAt = (row: TreeRowModel) => {
    const el = document.getElementById(rowId(row.key));
    const box = el?.getBoundingClientRect();
    if (el && box)
      el.dispatchEvent(
        new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left, clientY: box.bottom }),
      );
  };
  return (
    <section className="quorvantel-tree" aria-label={t("tree.label")}>
      <header className="quorvantel-tree-head">
        <h2>{t("tree.head")}</h2>
        <Filler />
        <Button
          small
          look="glyph"
          icon={Plus}
          label={t("tree.add")}
          aria-haspopup="menu"
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            setAdding({ x: r.left, y: r.bottom });
          }}
        />
        <Button
          small
          look="glyph"
          icon={RefreshCw}
          label={t("tree.refresh")}
          disabled={!session && !w.tree.broker}
          title={session || w.tree.broker ? t("tree.refresh") : t("tree.noSession")}
          onClick={() => void w.tree.refresh(commands, [])}
        />
        <Button
          small
          look="glyph"
          icon={ChevronsDownUp}
          label={t("tree.collapseAll")}
          disabled={!session}
          title={session ? t("tree.collapseAll") : t("tree.noSession")}
          onClick={() => w.tree.collapseAll()}
        />
        <CommandButton row={commandRows.find((r) => r.id === "catalog.dump")} label={t("tree.dump")} icon={FileDown} />
        {session?.sharesOneConnection && (
          <Button
            small
            look="glyph"
            icon={Info}
            label={t("tree.oneConnection")}
            aria-expanded={noteShown}
            onClick={() => setNoteShown(!noteShown)}
          />
        )}
      </header>
      {session?.sharesOneConnection && noteShown && (
        <p className="quorvantel-advice" role="note">
          {w.kindOf(session) === "sqlite" ? `${t("tree.noSchemas")} ` : ""}
          {t("tree.oneConnection")}
        </p>
      )}
      {adding && (
        <Menu
          at={adding}
          label={t("tree.add")}
          onClose={() => setAdding(undefined)}
          items={ADD_COMMANDS.flatMap((id) => commandRows.filter((r) => r.id === id)).map((r) => ({
            id: r.id,
            label: r.label ?? t(r.labelKey),
            reason: r.reason ? t(r.reason.key, r.reason.params) : undefined,
          }))}
          onChoose={(id) => (setAdding(undefined), commandRows.find((r) => r.id === id)?.run())}
        />
      )}
      <SearchBox value={filter} onChange={setFilter} label={t("tree.filter")} short />
      {connections.length === 0 && <AddChoices rows={commandRows} />}
      <div ref={parent} className="quorvantel-tree-scroll" role="tree" aria-label={t("tree.label")}>
        <div style={{ height: v.getTotalSize(), position: "relative" }}>
          {v.getVirtualItems().map((it) => {
            const row = rows[it.index];
            const branch =
              row.type === "root"
                ? true
                : row.type === "broker"
                  ? row.broker.topology
                  : row.type === "node"
                    ? row.branch
                    : row.type === "group";
            const expanded = row.type === "message" ? undefined : row.expanded;
            const busy = (row.type === "root" && row.connecting) || (row.type === "node" && row.loading);
            const detail = detailOf(row, settings?.treeRowCounts ?? true);
            return (
              <div
                key={row.key}
                id={rowId(row.key)}
                role="treeitem"
                aria-level={row.depth + 1}
                aria-posinset={positions[it.index].pos}
                aria-setsize={positions[it.index].size}
                aria-expanded={branch ? !!expanded : undefined}
                aria-selected={selected === row.key}
                tabIndex={selected === row.key || (!selected && it.index === 0) ? 0 : -1}
                className={`quorvantel-tree-row${selected === row.key ? " is-selected" : ""}${row.type === "root" && !row.connected ? " is-muted" : ""}${toneOf(row)}`}
                style={{
                  position: "absolute",
                  top: 0,
                  left: 0,
                  right: 0,
                  height: 26,
                  transform: `translateY(${it.start}px)`,
                  paddingInlineStart: 6 + 14 * row.depth,
                }}
                onClick={() => setSelected(row.key)}
                onDoubleClick={() => activate(row)}
                onKeyDown={(e) => {
                  const go = (i: number) => {
                    const next = rows[i];
                    setSelected(next.key);
                    v.scrollToIndex(i);
                    queueMicrotask(() => document.getElementById(rowId(next.key))?.focus());
                  };
                  if (e.key.length === 1 && /[\p{L}\p{N}_$]/u.test(e.key) && !e.ctrlKey && !e.metaKey && !e.altKey) {
                    const now = Date.now();
                    typed.current = {
                      text: now - typed.current.at < 350 ? typed.current.text + e.key : e.key,
                      at: now,
                    };
                    const labels = rows.map((r) => rowLabel(r));
                    const i = typeAhead(labels, it.index, typed.current.text);
                    if (i !== undefined) (e.preventDefault(), go(i));
                    return;
                  }
                  const page = Math.max(1, Math.floor((parent.current?.clientHeight ?? 26) / 26));
                  const a = treeKey(rows, it.index, e.key, page);
                  if (!a) return;
                  e.preventDefault();
                  if ("move" in a) go(a.move);
                  else if ("activate" in a) activate(row);
                  else toggle(row);
                }}
              >
                <span className="quorvantel-chevron" onClick={(e) => (e.stopPropagation(), toggle(row))} aria-hidden>
                  {busy ? (
                    <Spinner bare />
                  ) : branch ? (
                    expanded ? (
                      <ChevronDown size={12} />
                    ) : (
                      <ChevronRight size={12} />
                    )
                  ) : null}
                </span>
                <TreeLabel row={row} />
                {row.type === "message" && row.state === "failed" && (
                  <Button small onClick={() => void w.tree.load(commands, row.of === "" ? [] : row.of.split("\u0000"))}>
                    {t("tree.again")}
                  </Button>
                )}
                {detail && (
                  <span className="quorvantel-tree-detail" title={detail}>
                    {detail}
                  </span>
                )}
                {row.type === "node" && row.node.badges.length > 0 && (
                  <span className="quorvantel-tree-badges">
                    {row.node.badges.map((b) => {
                      const Icon = BADGE_ICONS[b];
                      return (
                        <span
                          key={b}
                          className={`quorvantel-badge${DANGER_BADGES.includes(b) ? " is-bad" : ""}`}
                          title={t(`badge.${b}`)}
                        >
                          {Icon && <Icon size={11} aria-hidden />}
                          {t(`badge.${b}`)}
                        </span>
                      );
                    })}
                  </span>
                )}
              </div>
            );
          })}
        </div>
      </div>
    </section>
  );
}

/** The commands the head's add button offers, in the command table's order. */
const ADD_COMMANDS = ["connections.open", "connections.openFile", "connections.newFile", "connections.import"];

/** A command of the table as a button: disabled with the row's reason while it is refused. */
function CommandButton({ row, label, icon }: { row: MenuRow | undefined; label: string; icon?: LucideIcon }) {
  const t = useT();
  const reason = row?.reason ? t(row.reason.key, row.reason.params) : undefined;
  if (icon)
    return (
      <Button
        small
        look="glyph"
        icon={icon}
        label={label}
        disabled={!row || !!reason}
        title={reason ?? label}
        onClick={() => row?.run()}
      />
    );
  return (
    <Button small disabled={!row || !!reason} title={reason} onClick={() => row?.run()}>
      {label}
    </Button>
  );
}

/** With no saved connection: the ways to add one, under the command table's groups. */
function AddChoices({ rows }: { rows: MenuRow[] }) {
  const t = useT();
  const offered = ADD_COMMANDS.flatMap((id) => rows.filter((r) => r.id === id));
  const groups = [...new Set(offered.map((r) => r.groups[0]))];
  return (
    <nav className="quorvantel-tree-add" aria-label={t("tree.add")}>
      {groups.map((g) => (
        <section key={g} aria-label={t(`menu.group.${g}`)}>
          <h3 className="quorvantel-caption">{t(`menu.group.${g}`)}</h3>
          {offered
            .filter((r) => r.groups[0] === g)
            .map((r) => (
              <CommandButton key={r.id} row={r} label={r.label ?? t(r.labelKey)} />
            ))}
        </section>
      ))}
    </nav>
  );
}
