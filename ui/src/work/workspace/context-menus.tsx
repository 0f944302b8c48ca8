// The context menus of the tree and the result: their submenus, the one host
// that draws whichever is asked for, and the tree's own.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useAtom, useAtomValue, useStore } from "jotai";
import { ChevronRight, Database, Plus, Wrench } from "lucide-react";
import { commands } from "../../core/ipc";
import { useT } from "../../core/i18n/index";
import { sessionsAtom, settingsAtom } from "../../core/state/store";
import { Glyph, KeyBox, RowReason, useMarkSlots } from "../../ui/blocks";
import {
  keymapInForce,
  platformOf,
  refuseAfterExit,
  refuseUnbuilt,
  rowChord,
  type Handlers,
  type Reason,
  type WindowState,
} from "../../ui/commands";
import { pressedOutside, useCaretBack } from "../../ui/menu-caret";
import {
  captionKey,
  cellRows,
  connectionRows,
  gather,
  keyOfRowId,
  nodeContext,
  nodeRows,
  type ContextRow,
  type MenuTarget,
  type NodeContext,
  contextMenuAtom,
  requestContextMenu,
} from "../tree";
import type { Work } from "../state";
import { fitted } from "./palette";

export type Shown = { row: ContextRow } | { branch: string; rows: ContextRow[] };

export const BRANCH_GLYPH: Record<string, typeof Plus> = { create: Plus, data: Database, structure: Wrench };

/** A menu at a point whose gathered rows open as submenus beside it. */
export function NestedMenu({
  at,
  label,
  items,
  onRun,
  onClose,
  chord,
}: {
  at: { x: number; y: number };
  label: string;
  items: Shown[];
  onRun: (r: ContextRow) => void;
  onClose: () => void;
  /** The key a row's command is pressed with, shown beside it. */
  chord?: (id: string) => string | undefined;
}) {
  const t = useT();
  const ref = useRef<HTMLDivElement>(null);
  useCaretBack();
  const [sub, setSub] = useState<{ branch: string; y: number; x: number } | undefined>();
  const subRef = useRef<HTMLDivElement>(null);
  const [why, setWhy] = useState<string | undefined>();
  const [place, setPlace] = useState(at);
  // A submenu that would leave the window opens on the menu's other side, or higher.
  useLayoutEffect(() => {
    const el = subRef.current;
    const host = ref.current?.getBoundingClientRect();
    if (!sub || !el || !host) return;
    const box = el.getBoundingClientRect();
    const x = host.left + sub.x + box.width > window.innerWidth ? -box.width : sub.x;
    const y = Math.max(-host.top, Math.min(sub.y, window.innerHeight - host.top - box.height));
    if (x !== sub.x || y !== sub.y) setSub({ ...sub, x, y });
  }, [sub]);
  useLayoutEffect(() => {
    // Kept inside the window: a menu opened near the bottom or the right edge opens upward or leftward.
    const box = ref.current?.getBoundingClientRect();
    if (box) setPlace(fitted(at, box, { width: window.innerWidth, height: window.innerHeight }));
    // Moved after it opened, the menu keeps the caret where the person put it.
    if (!ref.current?.contains(document.activeElement))
      ref.current?.querySelector<HTMLElement>("[role=menuitem]")?.focus();
  }, [at.x, at.y]);
  useEffect(() => {
    const away = (e: MouseEvent) => pressedOutside(e, ref.current) && onClose();
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [onClose]);
  const reasonText = (r: Reason) => t(r.key, r.params);
  // The submenus' rows carry glyphs: the other rows keep a blank as wide, so that the labels line up.
  const marked = items.some((it) => "branch" in it);
  useMarkSlots(ref);
  const row = (r: ContextRow, inSub: boolean) => (
    <div
      key={r.id}
      role="menuitem"
      tabIndex={-1}
      data-id={r.id}
      aria-disabled={r.reason ? true : undefined}
      aria-describedby={r.reason ? `quorvantel-menu-reason-${r.id}` : undefined}
      className={`quorvantel-menu-row${r.reason ? " is-disabled" : ""}`}
      onMouseEnter={(e) => {
        setWhy(r.id);
        if (inSub || !sub) return;
        // The pointer leaves the submenu for a row of the menu: a caret left in the submenu follows it.
        if (subRef.current?.contains(document.activeElement)) e.currentTarget.focus();
        setSub(undefined);
      }}
      onFocus={() => setWhy(r.id)}
      onMouseLeave={() => setWhy(undefined)}
      onClick={() => !r.reason && onRun(r)}
      onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && (e.preventDefault(), !r.reason && onRun(r))}
    >
      {marked && !inSub && <span className="quorvantel-menu-mark" />}
      <span className="quorvantel-menu-label">{t(r.labelKey)}</span>
      {chord?.(r.id) && <KeyBox>{chord(r.id)}</KeyBox>}
      {r.reason && (
        <span id={`quorvantel-menu-reason-${r.id}`} className="quorvantel-sr-only">
          {reasonText(r.reason)}
        </span>
      )}
      {r.reason && why === r.id && <RowReason text={reasonText(r.reason)} of={`quorvantel-menu-reason-${r.id}`} />}
    </div>
  );
  const openSub = (branch: string, el: HTMLElement) => {
    const box = el.getBoundingClientRect();
    const host = ref.current!.getBoundingClientRect();
    setSub({ branch, y: box.top - host.top, x: box.width });
    queueMicrotask(() => ref.current?.querySelector<HTMLElement>(".quorvantel-submenu [role=menuitem]")?.focus());
  };
  const opened = items.find((x): x is Extract<Shown, { branch: string }> => "branch" in x && x.branch === sub?.branch);
  return createPortal(
    <div
      ref={ref}
      className="quorvantel-menu quorvantel-context-menu"
      role="menu"
      aria-label={label}
      style={{ left: place.x, top: place.y }}
      onKeyDown={(e) => {
        const rows = Array.from(
          ref.current?.querySelectorAll<HTMLElement>(
            sub ? ".quorvantel-submenu [role=menuitem]" : ":scope > [role=menuitem]",
          ) ?? [],
        );
        const i = rows.indexOf(document.activeElement as HTMLElement);
        // Leaving a submenu puts the caret back on the row that opened it.
        const leaveSub = () => {
          ref.current?.querySelector<HTMLElement>(":scope > [aria-expanded=true]")?.focus();
          setSub(undefined);
        };
        if (e.key === "Escape") (e.preventDefault(), sub ? leaveSub() : onClose());
        // Tab leaves the whole menu: the caret goes back to what opened it.
        else if (e.key === "Tab") (e.preventDefault(), onClose());
        else if (e.key === "ArrowDown") (e.preventDefault(), rows[(i + 1) % rows.length]?.focus());
        else if (e.key === "ArrowUp") (e.preventDefault(), rows[(i - 1 + rows.length) % rows.length]?.focus());
        else if (e.key === "ArrowLeft" && sub) (e.preventDefault(), leaveSub());
      }}
    >
      {items.map((it) =>
        "row" in it ? (
          row(it.row, false)
        ) : (
          <div
            key={it.branch}
            role="menuitem"
            tabIndex={-1}
            aria-haspopup="menu"
            aria-expanded={sub?.branch === it.branch}
            className="quorvantel-menu-row"
            onMouseEnter={(e) => openSub(it.branch, e.currentTarget)}
            onClick={(e) => openSub(it.branch, e.currentTarget)}
            onKeyDown={(e) =>
              (e.key === "ArrowRight" || e.key === "Enter") &&
              (e.preventDefault(), e.stopPropagation(), openSub(it.branch, e.currentTarget))
            }
          >
            <span className="quorvantel-menu-mark">
              <Glyph icon={BRANCH_GLYPH[it.branch]} />
            </span>
            <span className="quorvantel-menu-label">{t(`ctx.branch.${it.branch}`)}</span>
            <ChevronRight size={12} aria-hidden />
          </div>
        ),
      )}
      {opened && sub && (
        <div
          ref={subRef}
          className="quorvantel-menu quorvantel-submenu"
          role="menu"
          aria-label={t(`ctx.branch.${opened.branch}`)}
          style={{ left: sub.x, top: sub.y }}
        >
          {opened.rows.map((r) => row(r, true))}
        </div>
      )}
    </div>,
    document.body,
  );
}

export const edits = (s: WindowState) => ({ pending: s.pending > 0, unfilled: s.unfilled });

/** Why the result cannot be exported, as the File menu says it. */
export const exportVerdict = (s: WindowState): Reason | undefined =>
  !s.result ? { key: "menu.reason.noResultExport" } : !s.resultSql ? { key: "menu.reason.noResultSql" } : undefined;

/**
 * The context menu of the request, if any; choosing or closing clears it. A
 * node's entries are judged by the session the node was read from.
 */
export function ContextMenuHost({ state, handlers, work }: { state: WindowState; handlers: Handlers; work: Work }) {
  const t = useT();
  const [req, setReq] = useAtom(contextMenuAtom);
  const settings = useAtomValue(settingsAtom);
  if (!req) return null;
  const keys = keymapInForce(settings?.keymap);
  const platform = platformOf(navigator.userAgent);
  const note = (id: string) => void commands.noteCommand({ id });
  const target = req.target;
  const rows = refuseUnbuilt(
    refuseAfterExit(
      target.kind === "connection"
        ? connectionRows(target, handlers, note)
        : target.kind === "cell" || (target.kind === "column" && !("path" in target))
          ? cellRows(
              target as never,
              { ...edits(state), session: state.session, editable: state.duties.includes("edit") },
              exportVerdict(state),
              handlers,
              note,
            )
          : nodeRows(
              target as NodeContext,
              { ...state, ...work.nodeFacts((target as NodeContext).sessionId) },
              handlers,
              note,
            ),
      state,
    ),
    handlers,
  );
  return (
    <NestedMenu
      // Opened at another point, it opens afresh: its submenu closed, the caret's place taken again.
      key={`${req.x}:${req.y}`}
      at={req}
      label={t(captionKey(target))}
      items={gather(rows) as Shown[]}
      onClose={() => setReq(undefined)}
      chord={(id) => rowChord(id, keys, platform)}
      onRun={(r) => {
        setReq(undefined);
        r.run();
      }}
    />
  );
}

/** The tree's rows open this window's context menus: at the pointer, or at the row from the keyboard. */
export function useTreeContextMenus(work: Work) {
  const store = useStore();
  useEffect(() => {
    const targetOf = (el: Element | null): MenuTarget | undefined => {
      const row = el?.closest?.(".quorvantel-tree [role=treeitem]");
      const key = row && keyOfRowId(row.id);
      if (!key) return undefined;
      // A broker's rows have no menu.
      if (key.startsWith("broker:") || (work.tree.broker !== undefined && !key.startsWith("root:"))) return undefined;
      if (key.startsWith("root:")) {
        const id = key.slice(5);
        return {
          kind: "connection",
          connectionId: id,
          connected: store.get(sessionsAtom).some((x) => x.connectionId === id),
        };
      }
      const path = key.split("\u0000");
      const n = work.tree.find(path);
      return n ? nodeContext(n, work.tree.expanded.has(key), work.tree.sessionId, work.tree.outline) : undefined;
    };
    const open = (e: Event, el: Element, x: number, y: number) => {
      const target = targetOf(el);
      if (!target) return;
      e.preventDefault();
      e.stopPropagation();
      requestContextMenu(store, x, y, target);
    };
    const onMenu = (e: MouseEvent) => open(e, e.target as Element, e.clientX, e.clientY);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "ContextMenu" && !(e.key === "F10" && e.shiftKey)) return;
      const el = e.target as Element;
      const box = el.getBoundingClientRect?.();
      if (box) open(e, el, box.left, box.bottom);
    };
    window.addEventListener("contextmenu", onMenu, true);
    window.addEventListener("keydown", onKey, true);
    return () => (
      window.removeEventListener("contextmenu", onMenu, true),
      window.removeEventListener("keydown", onKey, true)
    );
  }, [work, store]);
}
