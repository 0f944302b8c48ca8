// The windows' own title strips and the connection picker.
import type { FrameAction } from "../bindings/types";
import { useEffect, useState, type ReactNode } from "react";
import { useAtomValue, useStore } from "jotai";
import { ChevronDown, Copy, Minus, Square, X } from "lucide-react";
import { page, commands } from "../core/ipc";
import { useT } from "../core/i18n/index";
import {
  chosenBrokerAtom,
  chosenConnectionAtom,
  connectingSetAtom,
  currentSessionAtom,
  openBrokersAtom,
  projectConnectionsAtom,
  storedBrokersAtom,
} from "../core/state/store";
import { brokerKeeperOf } from "../core/state/brokers";
import { BrandMark, Button, Filler, KindMark, Menu, SearchBox, Spinner, type MenuItem } from "./blocks";
import { useLatestAsk } from "./latest";

const onControl = (t: EventTarget | null) =>
  !!(t as HTMLElement | null)?.closest?.("button, input, textarea, [role=menu]");

function WindowButtons({ beforeClose }: { beforeClose?: () => Promise<void> }) {
  const t = useT();
  const [maximized, setMaximized] = useState(false);
  // A resize asks again while the window is still changing: the latest reading names the button.
  const readings = useLatestAsk();
  const read = async () => {
    const latest = readings.begin();
    const r = await commands.frameState();
    if (latest() && r.ok) setMaximized(!!r.value?.maximized);
  };
  useEffect(() => {
    const again = () => void read();
    again();
    window.addEventListener("resize", again);
    return () => window.removeEventListener("resize", again);
  }, []);
  const act = async (action: FrameAction) => {
    if (action === "close") await beforeClose?.();
    await commands.frameAction({ action });
    await read();
  };
  return (
    <span className="quorvantel-window-buttons">
      <Button
        look="glyph"
        icon={Minus}
        label={t("frame.minimize")}
        data-action="minimize"
        onClick={() => act("minimize")}
      />
      <Button
        look="glyph"
        icon={maximized ? Copy : Square}
        label={t(maximized ? "frame.restore" : "frame.maximize")}
        data-action="toggleMaximize"
        onClick={() => act("toggleMaximize")}
      />
      <Button
        look="glyph"
        icon={X}
        label={t("frame.close")}
        aria-label={t("frame.closeWindow")}
        data-action="close"
        onClick={() => act("close")}
      />
    </span>
  );
}

export function MainFrame({
  menubar,
  project,
  beforeClose,
}: {
  menubar: ReactNode;
  project: ReactNode;
  beforeClose?: () => Promise<void>;
}) {
  const t = useT();
  return (
    <header
      className="quorvantel-frame"
      onMouseDown={(e) =>
        e.button === 0 && e.detail === 1 && !onControl(e.target) && void commands.frameAction({ action: "startDrag" })
      }
      onDoubleClick={(e) => !onControl(e.target) && void commands.frameAction({ action: "toggleMaximize" })}
    >
      <BrandMark className="quorvantel-frame-mark" alt={t("app.name")} size={18} />
      {/* The menu bar takes the room the rest leaves, folding what does not fit. */}
      {menubar}
      {project}
      {!page.servedByDoor() && <WindowButtons beforeClose={beforeClose} />}
    </header>
  );
}

export function ChildFrame({ caption, children }: { caption: string; children?: ReactNode }) {
  const t = useT();
  return (
    <header
      className="quorvantel-frame is-child"
      onMouseDown={(e) => e.button === 0 && !onControl(e.target) && void commands.frameAction({ action: "startDrag" })}
    >
      <span className="quorvantel-frame-caption" title={caption}>
        {caption}
      </span>
      <Filler />
      {children}
      <Button
        look="glyph"
        icon={X}
        label={t("frame.close")}
        aria-label={t("frame.closeWindow")}
        data-action="close"
        onClick={() => void commands.frameAction({ action: "close" })}
      />
    </header>
  );
}

/** The quick switch between the open project's connections and brokers. */
export function ConnectionPicker({
  connecting,
  onOpenConnections,
  onOpenBrokers,
  onConnect,
}: {
  connecting?: string;
  onOpenConnections: () => void;
  onOpenBrokers: () => void;
  onConnect: (id: string) => void;
}) {
  const t = useT();
  const connections = useAtomValue(projectConnectionsAtom);
  const session = useAtomValue(currentSessionAtom);
  const [at, setAt] = useState<{ x: number; y: number } | undefined>();
  const [search, setSearch] = useState("");
  const store = useStore();
  const keeper = brokerKeeperOf(store, commands);
  const brokers = useAtomValue(storedBrokersAtom);
  const open = useAtomValue(openBrokersAtom);
  const activeBroker = useAtomValue(chosenBrokerAtom);
  // A connection whose opening is under way shows a spinner in place of its mark.
  const opening = useAtomValue(connectingSetAtom);
  const chosen = useAtomValue(chosenConnectionAtom);
  const current =
    activeBroker !== undefined
      ? undefined
      : (connections.find((c) => c.id === session?.connectionId) ??
        connections.find((c) => c.id === (connecting ?? (chosen && opening.has(chosen) ? chosen : undefined))));
  const brokerName = activeBroker !== undefined ? brokers.find((b) => b.id === activeBroker)?.name : undefined;
  const needle = search.trim().toLowerCase();
  const dbRows: MenuItem[] = connections
    .filter((c) => c.name.toLowerCase().includes(needle))
    .map((c) => ({
      id: `conn:${c.id}`,
      label: c.name,
      mark: opening.has(c.id) ? <Spinner bare /> : <KindMark kind={c.kind} />,
      group: { id: "db", label: t("frame.databases") },
    }));
  const brokerRows: MenuItem[] = brokers
    .filter((b) => b.name.toLowerCase().includes(needle))
    .map((b) => ({
      id: `broker:${b.id}`,
      label: b.name,
      mark: <KindMark kind={b.kind} />,
      group: { id: "br", label: t("frame.brokers") },
    }));
  const manage = { id: "manage", label: t("frame.manage") };
  const closeRows: MenuItem[] = open.map((b) => ({
    id: `broker.close:${b.connectionId}`,
    label: t("frame.closeBroker", { name: b.connectionName }),
    group: manage,
  }));
  const items = [
    ...dbRows,
    ...brokerRows,
    ...closeRows,
    { id: "connections.open", label: t("frame.addDatabase"), group: manage },
    { id: "broker.add", label: t("frame.addBroker"), group: manage },
  ];
  return (
    <>
      <button
        type="button"
        className="quorvantel-picker"
        aria-haspopup="menu"
        aria-busy={current && opening.has(current.id) ? true : undefined}
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          void keeper.readList();
          setSearch("");
          setAt({ x: r.left, y: r.bottom });
        }}
      >
        {current && (opening.has(current.id) ? <Spinner bare /> : <KindMark kind={current.kind} />)}
        {/* A long name shortens in the strip; its whole text is the hint. */}
        <span title={brokerName ?? current?.name}>{brokerName ?? current?.name ?? t("frame.noConnection")}</span>
        <ChevronDown size={14} aria-hidden />
      </button>
      {at && (
        <Menu
          at={at}
          label={t("frame.pickerLabel")}
          items={items}
          onClose={() => setAt(undefined)}
          filter={
            connections.length + brokers.length > 1 ? (
              <div className="quorvantel-menu-filter">
                <SearchBox value={search} onChange={setSearch} label={t("frame.search")} short />
                {dbRows.length + brokerRows.length === 0 && <p>{t("frame.noMatch")}</p>}
              </div>
            ) : undefined
          }
          onChoose={(id) => {
            setAt(undefined);
            setSearch("");
            if (id === "connections.open") onOpenConnections();
            else if (id === "broker.add") onOpenBrokers();
            else if (id.startsWith("conn:")) (store.set(chosenBrokerAtom, undefined), onConnect(id.slice(5)));
            else if (id.startsWith("broker.close:")) void keeper.close(id.slice("broker.close:".length));
            else if (id.startsWith("broker:")) void keeper.open(id.slice(7));
          }}
        />
      )}
    </>
  );
}
