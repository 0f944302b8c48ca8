// The command palette: every command of the table, filtered by what is typed,
// run with Enter or a click.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { atom, useAtom, useAtomValue } from "jotai";
import { useT } from "../../core/i18n/index";
import { settingsAtom } from "../../core/state/store";
import { KeyBox } from "../../ui/blocks";
import { keymapInForce, platformOf, rowChord, type MenuRow } from "../../ui/commands";
import { followSize } from "../../ui/follow-size";
import { filterRows, firstRunnable } from "./palette";

/** Rows the list shows before it scrolls. */
const ROWS_SHOWN = 11;

export const paletteAtom = atom<{ open: boolean; opening: number }>({ open: false, opening: 0 });

export function Palette({ rows }: { rows: MenuRow[] }) {
  const t = useT();
  const [state, setState] = useAtom(paletteAtom);
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (state.open && !d.open) d.showModal();
    else if (!state.open && d.open) d.close();
  }, [state.open]);
  return (
    <dialog
      ref={ref}
      className="quorvantel-palette"
      aria-label={t("palette.placeholder")}
      onCancel={(e) => (e.preventDefault(), setState({ ...state, open: false }))}
      onClick={(e) => e.target === ref.current && setState({ ...state, open: false })}
    >
      {state.open && <PaletteBody key={state.opening} rows={rows} close={() => setState({ ...state, open: false })} />}
    </dialog>
  );
}

export function PaletteBody({ rows, close }: { rows: MenuRow[]; close: () => void }) {
  const t = useT();
  const settings = useAtomValue(settingsAtom);
  const [typed, setTyped] = useState("");
  const [hi, setHi] = useState(() => firstRunnable(rows));
  const label = (r: MenuRow) => r.label ?? t(r.labelKey, r.labelParams);
  const shown = filterRows(rows, typed, label);
  const keys = keymapInForce(settings?.keymap);
  const platform = platformOf(navigator.userAgent);
  const list = useRef<HTMLUListElement>(null);
  useLayoutEffect(
    () => void list.current?.querySelector("[aria-selected=true]")?.scrollIntoView({ block: "nearest" }),
    [hi],
  );
  // The list holds eleven whole rows and scrolls past them, whatever their
  // heights: a refused row carries its refusal on a line of its own.
  const shownKey = shown.map((r) => r.id).join("\n");
  useLayoutEffect(() => {
    const ul = list.current;
    if (!ul) return;
    const fit = () => {
      const next = ul.children[ROWS_SHOWN] as HTMLElement | undefined;
      ul.style.maxHeight = next ? `${next.offsetTop}px` : "";
    };
    fit();
    return followSize(Array.from(ul.children).slice(0, ROWS_SHOWN + 1), fit);
  }, [shownKey]);
  const run = (r: MenuRow | undefined) => {
    if (!r || r.reason) return;
    close();
    r.run();
  };
  const step = (by: number) => {
    if (!shown.length) return;
    let i = hi;
    for (let n = 0; n < shown.length; n++) {
      i = (i + by + shown.length) % shown.length;
      if (!shown[i].reason) return setHi(i);
    }
  };
  return (
    <div className="quorvantel-palette-body">
      <header className="quorvantel-palette-head">
        <input
          autoFocus
          value={typed}
          placeholder={t("palette.placeholder")}
          aria-label={t("palette.placeholder")}
          role="combobox"
          aria-expanded
          aria-controls="quorvantel-palette-list"
          onChange={(e) => {
            setTyped(e.target.value);
            setHi(firstRunnable(filterRows(rows, e.target.value, label)));
          }}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown") (e.preventDefault(), step(1));
            else if (e.key === "ArrowUp") (e.preventDefault(), step(-1));
            else if (e.key === "Enter") (e.preventDefault(), hi >= 0 && run(shown[hi]));
          }}
        />
        <span className="quorvantel-palette-count">
          {t("palette.shown", { shown: shown.length, total: rows.length })}
        </span>
      </header>
      {shown.length === 0 ? (
        <p className="quorvantel-palette-empty">{t("palette.empty")}</p>
      ) : (
        <ul
          ref={list}
          id="quorvantel-palette-list"
          role="listbox"
          aria-label={t("palette.placeholder")}
          className="quorvantel-palette-list"
        >
          {shown.map((r, i) => {
            const chord = rowChord(r.id, keys, platform);
            return (
              <li
                key={r.id}
                role="option"
                aria-selected={i === hi}
                aria-disabled={r.reason ? true : undefined}
                data-id={r.id}
                className={`quorvantel-palette-row${r.reason ? " is-disabled" : ""}${i === hi ? " is-highlight" : ""}`}
                onMouseMove={() => !r.reason && i !== hi && setHi(i)}
                onClick={() => run(r)}
              >
                <span className="quorvantel-mark-space" aria-hidden />
                <span className="quorvantel-palette-label">
                  {label(r)}
                  {r.reason && <small className="quorvantel-palette-reason">{t(r.reason.key, r.reason.params)}</small>}
                </span>
                {chord && <KeyBox>{chord}</KeyBox>}
              </li>
            );
          })}
        </ul>
      )}
      <p className="quorvantel-palette-hint">{t("palette.hint")}</p>
    </div>
  );
}
