// The building blocks every page is made of.
import {
  Component,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type ErrorInfo,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { hintPlace, keptInside, listPlace, popupHost } from "./place";
import { pressedOutside, useCaretBack } from "./menu-caret";
import { followSize } from "./follow-size";
import { Check, ChevronDown, ChevronRight, Database, Loader2, Search, X } from "lucide-react";
import { commands } from "../core/ipc";
import { useT } from "../core/i18n/index";
import { previewTokens, progressPercent } from "./sql-preview";
import { markFit, markOf } from "./kind-marks";
import { radioKeyDown, radioTabStop, useRadioGroup } from "./radio-keys";

export function Glyph({ icon: Icon, label, hint }: { icon: typeof Check; label?: string; hint?: boolean }) {
  return (
    <Icon
      className={hint ? "quorvantel-glyph is-hint" : "quorvantel-glyph"}
      aria-hidden={label ? undefined : true}
      aria-label={label}
      role={label ? "img" : undefined}
      size={hint ? 12 : 16}
    />
  );
}

/**
 * A hint's box, drawn in the page's top layer so that no scrolling panel or
 * window edge cuts it off, beside its trigger and inside the window.
 */
function HintTip({
  text,
  trigger,
  placement,
}: {
  text: string;
  trigger: () => Element | null;
  placement: "below" | "right";
}) {
  const tip = useRef<HTMLSpanElement>(null);
  const [at, setAt] = useState<{ left: number; top: number }>();
  useLayoutEffect(() => {
    const a = trigger()?.getBoundingClientRect();
    const el = tip.current;
    if (!a || !el) return;
    if (el.showPopover && !el.matches(":popover-open")) el.showPopover();
    const box = el.getBoundingClientRect();
    setAt(
      hintPlace(a, { width: box.width, height: box.height }, placement, {
        width: window.innerWidth,
        height: window.innerHeight,
      }),
    );
  }, [text, placement]);
  return (
    <span
      ref={tip}
      role="tooltip"
      popover="manual"
      className={`quorvantel-hint is-${placement} is-floating`}
      style={at ?? { visibility: "hidden", left: 0, top: 0 }}
    >
      {text}
    </span>
  );
}

/**
 * Why a menu row is refused, beside the row (the parent of the element with
 * the id `of`) and inside the window: a menu at the window's right edge has
 * it on its left.
 */
export function RowReason({ text, of }: { text: string; of: string }) {
  return <HintTip text={text} trigger={() => document.getElementById(of)?.parentElement ?? null} placement="right" />;
}

export function Hint({
  text,
  children,
  placement = "below",
}: {
  text: string;
  children: ReactNode;
  placement?: "below" | "right";
}) {
  const [shown, setShown] = useState(false);
  const anchor = useRef<HTMLSpanElement>(null);
  return (
    <span
      ref={anchor}
      className="quorvantel-hint-anchor"
      onMouseEnter={() => setShown(true)}
      onMouseLeave={() => setShown(false)}
      onFocus={() => setShown(true)}
      onBlur={() => setShown(false)}
    >
      {children}
      {shown && <HintTip text={text} trigger={() => anchor.current} placement={placement} />}
    </span>
  );
}

/** Contains a part of the window that fails to draw; counts the fault once. */
export class FaultBoundary extends Component<{ place: string; children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };
  private reported = false;
  static getDerivedStateFromError() {
    return { failed: true };
  }
  override componentDidCatch(_e: Error, _info: ErrorInfo) {
    if (this.reported) return;
    this.reported = true;
    void commands.noteFault({ place: this.props.place });
  }
  override render() {
    if (!this.state.failed) return this.props.children;
    return (
      <FaultNotice
        place={this.props.place}
        onAgain={() => ((this.reported = false), this.setState({ failed: false }))}
      />
    );
  }
}

function FaultNotice({ place, onAgain }: { place: string; onAgain: () => void }) {
  const t = useT();
  return (
    <div className="quorvantel-fault" role="alert" data-place={place}>
      <span>{t("fault.said")}</span>
      <Button look="subtle" small onClick={onAgain}>
        {t("fault.again")}
      </Button>
    </div>
  );
}

/** Whether the caret came to this element by the keyboard (a click's focus needs no hint: the pointer is there). */
function keyboardFocus(el: Element): boolean {
  try {
    return el.matches(":focus-visible");
  } catch {
    return true;
  }
}

/**
 * The page's own hint for a glyph-only control, in place of the browser's
 * tooltip: shown while the pointer is over the control or the keyboard's
 * caret is on it, 4 pixels below it; a press or Escape puts it away until
 * the pointer or the caret comes again. Answers the handlers for the control
 * and the hint to draw (none without a text).
 */
export function useGlyphHint<E extends HTMLElement>(text: string | undefined) {
  const ref = useRef<E | null>(null);
  const [on, setOn] = useState({ hover: false, focus: false });
  const set = (p: Partial<typeof on>) => text !== undefined && setOn((h) => ({ ...h, ...p }));
  const away = () => set({ hover: false, focus: false });
  const shown = text !== undefined && (on.hover || on.focus) && !!ref.current;
  return {
    ref,
    // Pointer events, not mouse events: React holds mouse enter back from a disabled button, whose hint says why.
    handlers: {
      onPointerEnter: () => set({ hover: true }),
      onPointerLeave: () => set({ hover: false }),
      onFocus: (e: React.FocusEvent<E>) => set({ focus: keyboardFocus(e.currentTarget) }),
      onBlur: () => set({ focus: false }),
      onClick: away,
      onKeyDown: (e: React.KeyboardEvent<E>) => e.key === "Escape" && away(),
    },
    tip:
      shown && ref.current
        ? createPortal(<HintTip text={text} trigger={() => ref.current} placement="below" />, popupHost(ref.current))
        : null,
  };
}

/** Both handlers, ours first. */
function both<Ev>(ours: (e: Ev) => unknown, theirs?: (e: Ev) => void) {
  return (e: Ev) => (ours(e), theirs?.(e));
}

/**
 * A button in one of four looks. A glyph-only one shows its `title` (else its
 * label) in the page's own hint, never in the browser's; a title that is not
 * its name is also its description.
 */
export function Button({
  look = "subtle",
  icon,
  small,
  children,
  label,
  title,
  ref,
  ...rest
}: {
  look?: "primary" | "subtle" | "ghost" | "glyph";
  icon?: typeof Check;
  small?: boolean;
  children?: ReactNode;
  label?: string;
  ref?: React.Ref<HTMLButtonElement>;
} & Omit<React.ButtonHTMLAttributes<HTMLButtonElement>, "children">) {
  const glyph = look === "glyph";
  const hint = useGlyphHint<HTMLButtonElement>(glyph ? (title ?? label) : undefined);
  const name = rest["aria-label"] ?? label;
  const h = hint.handlers;
  // One callback for as long as the given ref stays: a new one each drawing would
  // leave the hint's trigger unset while the hint measures it.
  const setRef = useCallback(
    (el: HTMLButtonElement | null) => {
      hint.ref.current = el;
      if (typeof ref === "function") ref(el);
      else if (ref) ref.current = el;
    },
    [ref],
  );
  return (
    <button
      type="button"
      className={`quorvantel-button is-${look}${small ? " is-small" : ""}`}
      aria-label={label}
      aria-description={glyph && title && title !== name ? title : undefined}
      title={glyph ? undefined : title}
      {...rest}
      ref={setRef}
      onPointerEnter={both(h.onPointerEnter, rest.onPointerEnter)}
      onPointerLeave={both(h.onPointerLeave, rest.onPointerLeave)}
      onFocus={both(h.onFocus, rest.onFocus)}
      onBlur={both(h.onBlur, rest.onBlur)}
      onClick={both(h.onClick, rest.onClick)}
      onKeyDown={both(h.onKeyDown, rest.onKeyDown)}
    >
      {icon && <Glyph icon={icon} />}
      {children}
      {hint.tip}
    </button>
  );
}

export type Tone = "plain" | "good" | "warning" | "bad" | "accent" | "production";
export const Chip = ({ tone = "plain", title, children }: { tone?: Tone; title?: string; children: ReactNode }) => (
  <span className={`quorvantel-chip is-${tone}`} title={title}>
    {children}
  </span>
);
export const KeyBox = ({ children }: { children: ReactNode }) => <kbd className="quorvantel-key">{children}</kbd>;
export const Separator = () => <span className="quorvantel-separator" role="separator" />;
export const Filler = () => <span className="quorvantel-filler" />;
export const MenuBarRow = ({ children }: { children: ReactNode }) => (
  <div className="quorvantel-row is-menubar">{children}</div>
);
/**
 * The window's status footer. While it stands, its height is the page's
 * `--quorvantel-foot-height`, so that what opens over the window (the
 * palette) ends above it.
 */
export function StatusBarRow({ children, className }: { children: ReactNode; className?: string }) {
  const foot = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const el = foot.current;
    if (!el) return;
    const root = document.documentElement.style;
    const put = () => root.setProperty("--quorvantel-foot-height", `${el.offsetHeight}px`);
    put();
    // The height sizes the palette, whose rows are followed too.
    const stop = followSize([el], put);
    return () => {
      stop();
      root.removeProperty("--quorvantel-foot-height");
    };
  }, []);
  return (
    <footer ref={foot} className={`quorvantel-row is-status${className ? ` ${className}` : ""}`}>
      {children}
    </footer>
  );
}

export function Crumbs({ parts }: { parts: string[] }) {
  const t = useT();
  return (
    <nav className="quorvantel-crumbs" aria-label={t("toolbar.where")}>
      {parts.map((p, i) => (
        <span key={i}>
          {i > 0 && <ChevronRight size={12} aria-hidden />}
          {p}
        </span>
      ))}
    </nav>
  );
}

export const Dock = ({ width, head, children }: { width: number; head: ReactNode; children: ReactNode }) => (
  <section className="quorvantel-dock" style={{ width }}>
    <header className="quorvantel-dock-head">{head}</header>
    {children}
  </section>
);

export function SearchBox({
  value,
  onChange,
  label,
  short,
}: {
  value: string;
  onChange: (v: string) => void;
  label: string;
  short?: boolean;
}) {
  return (
    <label className={`quorvantel-search${short ? " is-short" : ""}`}>
      <Search size={14} aria-hidden />
      <input
        type="search"
        aria-label={label}
        placeholder={label}
        spellCheck={false}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}

export function Tab({
  name,
  active,
  unsaved,
  onSelect,
  onClose,
}: {
  name: string;
  active?: boolean;
  unsaved?: boolean;
  onSelect?: () => void;
  onClose?: () => void;
}) {
  const t = useT();
  return (
    <div
      className={`quorvantel-tab${active ? " is-active" : ""}`}
      role="tab"
      aria-selected={!!active}
      tabIndex={active ? 0 : -1}
      onClick={onSelect}
    >
      {unsaved && <span className="quorvantel-tab-dot" aria-hidden />}
      <span>{name}</span>
      {onClose && (
        <Button
          look="glyph"
          icon={X}
          small
          label={t("tab.close", { name })}
          onClick={(e) => (e.stopPropagation(), onClose())}
        />
      )}
    </div>
  );
}
export const TabList = ({ label, children }: { label: string; children: ReactNode }) => (
  <div className="quorvantel-tablist" role="tablist" aria-label={label}>
    {children}
  </div>
);

export function TreeRow({
  level,
  label,
  open,
  onToggle,
  children,
}: {
  level: number;
  label: ReactNode;
  open?: boolean;
  onToggle?: () => void;
  children?: ReactNode;
}) {
  return (
    <div
      className="quorvantel-tree-row"
      role="treeitem"
      aria-expanded={onToggle ? !!open : undefined}
      aria-level={level + 1}
      tabIndex={0}
      style={{ paddingInlineStart: 6 + 13 * level }}
      onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && (e.preventDefault(), onToggle?.())}
    >
      {onToggle ? (
        <span className="quorvantel-chevron" onClick={onToggle} aria-hidden>
          {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
        </span>
      ) : (
        <span className="quorvantel-chevron" />
      )}
      {label}
      {children}
    </div>
  );
}

/** A row of controls the arrow keys move through (the page's toolbar keys, installed once, move them). */
export function Toolbar({ label, vertical, children }: { label: string; vertical?: boolean; children: ReactNode }) {
  return (
    <div
      className={`quorvantel-row is-toolbar${vertical ? " is-vertical" : ""}`}
      role="toolbar"
      aria-label={label}
      aria-orientation={vertical ? "vertical" : "horizontal"}
    >
      {children}
    </div>
  );
}

export const Spinner = ({ bare }: { bare?: boolean }) => (
  <Loader2 className={`quorvantel-spinner${bare ? " is-bare" : ""}`} size={14} aria-hidden />
);
export const BusyLine = ({ children }: { children: ReactNode }) => (
  <p className="quorvantel-busy" role="status">
    <Spinner />
    {children}
  </p>
);

export function ProgressBar({ share }: { share?: number | null }) {
  const pc = progressPercent(share);
  return (
    <div
      className={`quorvantel-progress${pc === undefined ? " is-unknown" : ""}`}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={pc}
    >
      <span style={{ width: pc === undefined ? undefined : `${pc}%` }} />
    </div>
  );
}

export function RadioGroup<V extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: V;
  options: Array<{ value: V; label: string }>;
  onChange: (v: V) => void;
}) {
  const name = useId();
  return (
    <div className="quorvantel-radios" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <label key={o.value}>
          <input type="radio" name={name} checked={o.value === value} onChange={() => onChange(o.value)} />
          {o.label}
        </label>
      ))}
    </div>
  );
}

export function Segmented<V extends string>({
  label,
  value,
  options,
  onChange,
  look = "pills",
}: {
  label: string;
  value: V;
  options: Array<{ value: V; label: string; mark?: ReactNode }>;
  onChange: (v: V) => void;
  look?: "pills" | "chips" | "cards";
}) {
  const checked = options.findIndex((o) => o.value === value);
  const [group, inToolbar] = useRadioGroup();
  return (
    <div
      ref={group}
      className={`quorvantel-segmented is-${look}`}
      role="radiogroup"
      aria-label={label}
      onKeyDown={radioKeyDown}
    >
      {options.map((o, i) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          tabIndex={inToolbar ? undefined : radioTabStop(i, checked)}
          className={o.value === value ? "is-chosen" : undefined}
          onClick={() => o.value !== value && onChange(o.value)}
        >
          {o.mark}
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function Select<V extends string>({
  value,
  options,
  onChange,
  placeholder,
  labelledBy,
  label,
  invalid,
  disabled,
}: {
  value: V | "";
  options: Array<{ value: V; label: string }>;
  onChange: (v: V) => void;
  placeholder?: string;
  labelledBy?: string;
  label?: string;
  invalid?: boolean;
  disabled?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number; maxHeight: number; minWidth: number }>();
  const chosen = options.find((o) => o.value === value);
  // The caret goes into the list once it is placed (a list still hidden
  // cannot take it), and back to the button when the list closes from inside.
  const entering = useRef(false);
  const close = () => {
    const inside = !!list.current?.contains(document.activeElement);
    setOpen(false);
    if (inside) button.current?.focus({ preventScroll: true });
  };
  const choose = (v: V) => (onChange(v), close());
  const optionRows = () => Array.from(list.current?.querySelectorAll<HTMLElement>("[role=option]") ?? []);
  // The list is drawn in the page's top layer (above every panel, its edges
  // and an open dialog) while it stays where it is among the page's elements,
  // inside the window, and follows its button.
  const placeList = () => {
    const b = button.current?.getBoundingClientRect();
    const l = list.current;
    if (!b || !l) return;
    if (l.showPopover && !l.matches(":popover-open")) l.showPopover();
    // Its whole box, edges and a fraction of a pixel included: the content's
    // measure alone would let the list stand past the window's right edge.
    const edges = { x: l.offsetWidth - l.clientWidth, y: l.offsetHeight - l.clientHeight };
    const at = listPlace(
      b,
      {
        width: Math.max(Math.ceil(l.getBoundingClientRect().width), l.scrollWidth + edges.x),
        height: l.scrollHeight + edges.y,
      },
      { width: window.innerWidth, height: window.innerHeight },
    );
    setPlace({ ...at, minWidth: b.width });
  };
  useLayoutEffect(() => {
    if (!open) return setPlace(undefined);
    placeList();
  }, [open, options.length]);
  useLayoutEffect(() => {
    if (!open || !place || !entering.current) return;
    entering.current = false;
    const all = optionRows();
    (all.find((o) => o.getAttribute("aria-selected") === "true") ?? all[0])?.focus({ preventScroll: true });
  }, [open, place]);
  // A list open when its select becomes unavailable closes, the caret back on the select.
  useEffect(() => {
    if (disabled && open) close();
  }, [disabled, open]);
  useEffect(() => {
    if (!open) return;
    const away = (e: Event) => {
      const at = e.target instanceof Node ? e.target : null;
      if (!at || (!list.current?.contains(at) && !button.current?.contains(at))) setOpen(false);
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && (e.stopPropagation(), e.preventDefault(), close());
    // A scroll or a new window size moves the button: the list goes with it.
    const moved = (e: Event) => !(e.target instanceof Node && list.current?.contains(e.target)) && placeList();
    document.addEventListener("mousedown", away);
    document.addEventListener("keydown", key, true);
    window.addEventListener("resize", moved);
    document.addEventListener("scroll", moved, true);
    return () => {
      document.removeEventListener("mousedown", away);
      document.removeEventListener("keydown", key, true);
      window.removeEventListener("resize", moved);
      document.removeEventListener("scroll", moved, true);
    };
  }, [open]);
  return (
    <div className="quorvantel-select">
      <button
        ref={button}
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-labelledby={labelledBy}
        aria-label={label}
        aria-invalid={invalid || undefined}
        // Unavailable for a while (a page being read), it keeps the caret a
        // choice left on it: marked, not disabled, and deaf until it can act.
        aria-disabled={disabled || undefined}
        onClick={() => !disabled && (open ? setOpen(false) : ((entering.current = true), setOpen(true)))}
        onKeyDown={(e) => {
          if (disabled || open || (e.key !== "ArrowDown" && e.key !== "ArrowUp")) return;
          e.preventDefault();
          entering.current = true;
          setOpen(true);
        }}
      >
        <span>{chosen ? chosen.label : (placeholder ?? "")}</span>
        <ChevronDown size={14} aria-hidden />
      </button>
      {open && (
        <ul
          ref={list}
          popover="manual"
          role="listbox"
          className="quorvantel-select-list is-floating"
          onKeyDown={(e) => {
            const all = optionRows();
            const at = all.indexOf(document.activeElement as HTMLElement);
            const to =
              e.key === "ArrowDown"
                ? Math.min(all.length - 1, at + 1)
                : e.key === "ArrowUp"
                  ? Math.max(0, at - 1)
                  : e.key === "Home"
                    ? 0
                    : e.key === "End"
                      ? all.length - 1
                      : undefined;
            if (to !== undefined) return (e.preventDefault(), all[to]?.focus());
            if ((e.key === "Enter" || e.key === " ") && at >= 0) {
              e.preventDefault();
              choose(options[at]!.value);
            } else if (e.key === "Tab") setOpen(false);
          }}
          style={
            place
              ? { left: place.left, top: place.top, maxHeight: place.maxHeight, minWidth: place.minWidth }
              : { visibility: "hidden", left: 0, top: 0 }
          }
        >
          {options.map((o) => (
            // Kept from the label a choice may sit in, which would hand the click on to the button and open the list again.
            <li
              key={o.value}
              role="option"
              aria-selected={o.value === value}
              tabIndex={-1}
              onClick={(e) => (e.preventDefault(), choose(o.value))}
            >
              {o.value === value ? <Check size={12} aria-hidden /> : <span className="quorvantel-mark-space" />}
              {o.label}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

/**
 * A select with its word before it, the word being its name (a row of tools,
 * a strip under the grid). A div and not a label: a label would hand the
 * click on a chosen option back to the button and open the list again.
 */
export function LabelledSelect<V extends string>({
  label,
  value,
  options,
  onChange,
  disabled,
}: {
  label: string;
  value: V;
  options: Array<{ value: V; label: string }>;
  onChange: (v: V) => void;
  disabled?: boolean;
}) {
  const id = useId();
  return (
    <div className="quorvantel-page-size">
      <span id={id}>{label}</span>
      <Select value={value} options={options} onChange={onChange} labelledBy={id} disabled={disabled} />
    </div>
  );
}

export function Switch({
  checked,
  onChange,
  label,
  labelHidden,
}: {
  checked: boolean;
  onChange: (v: boolean) => void;
  label: string;
  labelHidden?: boolean;
}) {
  return (
    <label className="quorvantel-switch">
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={labelHidden ? label : undefined}
        onClick={() => onChange(!checked)}
      >
        <span />
      </button>
      {!labelHidden && <span>{label}</span>}
    </label>
  );
}

export function Tabs({ label, tabs }: { label: string; tabs: Array<{ id: string; title: string; view: ReactNode }> }) {
  const [active, setActive] = useState(tabs[0]?.id);
  return (
    <div className="quorvantel-tabs">
      <TabList label={label}>
        {tabs.map((x) => (
          <Tab key={x.id} name={x.title} active={x.id === active} onSelect={() => setActive(x.id)} />
        ))}
      </TabList>
      <div role="tabpanel">{tabs.find((x) => x.id === active)?.view}</div>
    </div>
  );
}

export function TextField({
  label,
  value,
  onChange,
  onLeave,
  type = "text",
  error,
  placeholder,
  mono,
  hideLabel,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  onLeave?: (changed: boolean) => void;
  type?: "text" | "number" | "password";
  error?: string;
  placeholder?: string;
  mono?: boolean;
  hideLabel?: boolean;
}) {
  const entered = useRef(value);
  const id = useId();
  return (
    <div className={`quorvantel-field${mono ? " is-mono" : ""}`}>
      <label htmlFor={id} className={hideLabel ? "quorvantel-sr-only" : undefined}>
        {label}
      </label>
      <input
        id={id}
        type={type}
        value={value}
        placeholder={placeholder}
        aria-invalid={!!error}
        onFocus={() => (entered.current = value)}
        onChange={(e) => onChange(e.target.value)}
        onBlur={(e) => onLeave?.(e.target.value !== entered.current)}
      />
      {error && <p className="quorvantel-field-error">{error}</p>}
    </div>
  );
}

export function LiveMessages({ message, alarm, busy }: { message?: string; alarm?: boolean; busy?: boolean }) {
  return (
    <div className="quorvantel-live">
      <span role="status" aria-busy={!!busy}>
        {!alarm ? message : ""}
      </span>
      <span role="alert">{alarm ? message : ""}</span>
    </div>
  );
}

export interface MenuItem {
  id: string;
  label: string;
  mark?: ReactNode;
  checked?: boolean;
  chord?: string;
  reason?: string;
  group?: { id: string; label: string };
  items?: MenuItem[];
}

/**
 * Every row's mark stands in a slot (`quorvantel-menu-mark`) as wide as the
 * menu's widest mark, and a row without one gets the empty slot, so that all
 * labels of the menu start at one x.
 */
export function useMarkSlots(ref: React.RefObject<HTMLElement | null>) {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const widths = Array.from(el.querySelectorAll(".quorvantel-menu-mark > *"), (m) => m.getBoundingClientRect().width);
    el.style.setProperty("--quorvantel-menu-mark", `${Math.max(0, ...widths)}px`);
  });
}

/** A menu at a point: rows in groups, disabled rows saying why. */
export function Menu({
  at,
  label,
  items,
  onChoose,
  onClose,
  filter,
}: {
  at: { x: number; y: number };
  label: string;
  items: MenuItem[];
  onChoose: (id: string) => void;
  onClose: () => void;
  filter?: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useCaretBack();
  const [reasonOf, setReasonOf] = useState<string | undefined>();
  // Drawn where what opened it lives (a dialog), else above every panel.
  const [host] = useState(() => popupHost(document.activeElement));
  const [place, setPlace] = useState<{ x: number; y: number; height?: number }>(at);
  useMarkSlots(ref);
  useLayoutEffect(() => {
    // Kept inside the window: a menu opened near the right or the bottom edge opens
    // leftward or upward, and one longer than the window scrolls inside it.
    const el = ref.current;
    if (!el) return;
    const box = el.getBoundingClientRect();
    const view = { width: window.innerWidth, height: window.innerHeight };
    const full = el.scrollHeight + (box.height - el.clientHeight);
    const height = Math.min(full, view.height);
    setPlace({
      ...keptInside(at, { width: box.width, height }, view),
      height: full > view.height ? height : undefined,
    });
  }, [at.x, at.y, items.length]);
  useLayoutEffect(() => {
    // A menu with a filter opens with the caret in it, ready for typing; else on its first row.
    if (filter) ref.current?.querySelector<HTMLElement>("input")?.focus();
    else ref.current?.querySelector<HTMLElement>("[role=menuitem], [role=menuitemcheckbox]")?.focus();
  }, []);
  useEffect(() => {
    const away = (e: MouseEvent) => pressedOutside(e, ref.current) && onClose();
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [onClose]);
  const marks = items.some((i) => i.mark);
  let lastGroup: string | undefined;
  return createPortal(
    <div
      ref={ref}
      className="quorvantel-menu"
      role="menu"
      aria-label={label}
      style={{
        left: place.x,
        top: place.y,
        ...(place.height !== undefined && {
          maxHeight: place.height,
          overflowY: "auto" as const,
          boxSizing: "border-box" as const,
        }),
      }}
      onKeyDown={(e) => {
        const rows = Array.from(ref.current?.querySelectorAll<HTMLElement>("[role^=menuitem]") ?? []);
        const i = rows.indexOf(document.activeElement as HTMLElement);
        // Tab from a row leaves the menu as Escape does: the caret goes back to what opened it.
        if (e.key === "Escape" || (e.key === "Tab" && i >= 0)) (e.preventDefault(), onClose());
        else if (e.key === "ArrowDown") (e.preventDefault(), rows[(i + 1) % rows.length]?.focus());
        else if (e.key === "ArrowUp") (e.preventDefault(), rows[(i - 1 + rows.length) % rows.length]?.focus());
      }}
    >
      {filter}
      {items.map((it) => {
        const caption =
          it.group && it.group.id !== lastGroup ? (
            <div className="quorvantel-menu-group" role="presentation">
              {it.group.label}
            </div>
          ) : null;
        lastGroup = it.group?.id;
        const reasonId = `quorvantel-menu-reason-${it.id}`;
        return (
          <div key={it.id}>
            {caption}
            <div
              role={it.checked !== undefined ? "menuitemcheckbox" : "menuitem"}
              aria-checked={it.checked}
              tabIndex={-1}
              aria-disabled={it.reason ? true : undefined}
              aria-describedby={it.reason ? reasonId : undefined}
              aria-haspopup={it.items ? "menu" : undefined}
              className={`quorvantel-menu-row${it.reason ? " is-disabled" : ""}`}
              onMouseEnter={() => setReasonOf(it.id)}
              onFocus={() => setReasonOf(it.id)}
              onMouseLeave={() => setReasonOf(undefined)}
              onClick={() => !it.reason && !it.items && onChoose(it.id)}
              onKeyDown={(e) =>
                (e.key === "Enter" || e.key === " ") && (e.preventDefault(), !it.reason && !it.items && onChoose(it.id))
              }
            >
              {marks && <span className="quorvantel-menu-mark">{it.mark}</span>}
              <span className="quorvantel-menu-label">{it.label}</span>
              {it.checked && <Check size={12} aria-hidden />}
              {it.chord && <KeyBox>{it.chord}</KeyBox>}
              {it.items && <ChevronRight size={12} aria-hidden />}
              {it.reason && (
                <span id={reasonId} className="quorvantel-sr-only">
                  {it.reason}
                </span>
              )}
              {it.reason && reasonOf === it.id && <RowReason text={it.reason} of={reasonId} />}
            </div>
          </div>
        );
      })}
    </div>,
    host,
  );
}

/** A modal dialog in the page's top layer; the caret goes to its first field. */
export function Dialog({
  open,
  title,
  onClose,
  children,
  foot,
  role,
  className,
  afterClose,
}: {
  open: boolean;
  title: string;
  onClose: () => void;
  children: ReactNode;
  foot?: ReactNode;
  role?: "alertdialog";
  /** A class of the dialog's own, for the bounds of its box. */
  className?: string;
  /**
   * Runs once the dialog has closed, after the browser gave the caret back to
   * what had it before it opened: a dialog that belongs to another part (the
   * editor's) hands the caret to that part instead.
   */
  afterClose?: () => void;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const t = useT();
  // Until the caret is placed: a dialog whose fields come with an answer it
  // waits for (a table's columns) places it when they are drawn.
  const placing = useRef(false);
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (open && !d.open) {
      d.showModal();
      placing.current = true;
    } else if (!open && d.open) {
      d.close();
      placing.current = false;
      afterClose?.();
    }
  }, [open]);
  useEffect(() => {
    const d = ref.current;
    if (!placing.current || !d?.open) return;
    // Moved only from where opening left it: nothing, the dialog itself or its head.
    const a = document.activeElement;
    if (a && a !== document.body && a !== d && !d.querySelector(".quorvantel-dialog-head")?.contains(a))
      return void (placing.current = false);
    // A button marked to take the focus first (the safe answer of a question) wins over the first field.
    const first = d.querySelector<HTMLElement>("[data-autofocus]") ?? firstField(d);
    if (first) (first.focus(), (placing.current = false));
  });
  return (
    <dialog
      ref={ref}
      className={`quorvantel-dialog${className ? ` ${className}` : ""}`}
      role={role}
      aria-label={role ? title : undefined}
      onCancel={(e) => (e.preventDefault(), onClose())}
      onClick={(e) => e.target === ref.current && onClose()}
    >
      <header className="quorvantel-dialog-head">
        <h2>{title}</h2>
        <Filler />
        <Button look="glyph" icon={X} label={t("frame.close")} onClick={onClose} />
      </header>
      <div className="quorvantel-dialog-body">{children}</div>
      {foot && <footer className="quorvantel-dialog-foot">{foot}</footer>}
    </dialog>
  );
}

export function firstField(root: HTMLElement): HTMLElement | undefined {
  const candidates = Array.from(
    root.querySelectorAll<HTMLElement>(
      ".quorvantel-dialog-body input, .quorvantel-dialog-body textarea, .quorvantel-dialog-body select, .quorvantel-dialog-body [role=radio][aria-checked=true], .quorvantel-dialog-body .quorvantel-select button",
    ),
  );
  for (const el of candidates) {
    const input = el as HTMLInputElement;
    if (input.disabled || input.hidden || el.tabIndex < 0 || el.closest("[aria-hidden=true]")) continue;
    if (input.type === "radio" && !input.checked) continue;
    if (input.type !== "checkbox" && typeof input.select === "function") queueMicrotask(() => input.select());
    return el;
  }
  return undefined;
}

const SERVER_KINDS = new Set([
  "postgres",
  "mysql",
  "mssql",
  "sqlServer",
  "oracle",
  "clickhouse",
  "clickHouse",
  "snowflake",
  "mongo",
  "mongoDb",
  "redis",
  "cassandra",
  "elasticsearch",
  "bigQuery",
  "redshift",
  "cockroachDb",
  "flightsql",
  "trino",
  "hana",
]);
const FILE_KINDS = new Set(["sqlite", "duckdb", "duckDb"]);
/** Whether the kind keeps its database in a local file, with no server behind it. */
export const isFileKind = (kind: string | undefined) => kind !== undefined && FILE_KINDS.has(kind);
const BROKERS: Record<string, string> = {
  kafka: "broker.kindMark.kafka",
  rabbit: "broker.kindMark.rabbitMq",
  rabbitMq: "broker.kindMark.rabbitMq",
  nats: "broker.kindMark.nats",
};

/** The mark's two files, by the scheme each is drawn on. */
const MARKS = [
  ["on-dark", "icon-mark.svg"],
  ["on-light", "mark.svg"],
] as const;

/**
 * The program's mark as the scheme in force draws it: light strokes on the
 * dark scheme, dark strokes on the light one. Both are in the page and the
 * style sheet shows one, so a change of scheme needs no new request.
 */
export function BrandMark({ className, alt = "", size }: { className: string; alt?: string; size?: number }) {
  return (
    <>
      {MARKS.map(([scheme, file]) => (
        <img
          key={scheme}
          className={`${className} quorvantel-mark-${scheme}`}
          src={`brand/${file}`}
          alt={alt}
          aria-hidden={alt ? undefined : true}
          width={size}
          height={size}
        />
      ))}
    </>
  );
}

/** A database or broker kind drawn in a 24 by 24 box with its accessible name. */
export function KindMark({ kind }: { kind: string }) {
  const t = useT();
  const broker = BROKERS[kind];
  const family = broker
    ? "broker"
    : FILE_KINDS.has(kind)
      ? "file"
      : kind === "odbc"
        ? "odbc"
        : SERVER_KINDS.has(kind)
          ? "server"
          : "unknown";
  const name = broker ? t(broker) : t(`connection.kindMark.${family}`);
  const mark = family === "unknown" ? undefined : markOf(kind);
  const fit = mark && markFit(mark);
  return (
    <span className="quorvantel-kind" role="img" aria-label={name} data-family={family} data-kind={kind}>
      {family === "unknown" ? (
        "?"
      ) : mark && fit ? (
        <svg viewBox="0 0 24 24" width={24} height={24} aria-hidden>
          <path d={mark.path} fill="currentColor" transform={`translate(${fit.dx} ${fit.dy}) scale(${fit.scale})`} />
        </svg>
      ) : (
        <Database size={18} aria-hidden />
      )}
    </span>
  );
}

export function SqlPreview({ sql, parameters }: { sql: string; parameters?: string[] }) {
  return (
    <pre className="quorvantel-sql-preview">
      {previewTokens(sql, parameters).map((tok, i) => (
        <span key={i} className={`is-${tok.kind}`}>
          {tok.text}
        </span>
      ))}
    </pre>
  );
}
