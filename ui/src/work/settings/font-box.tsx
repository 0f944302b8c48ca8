// The font settings: the families offered (the shipped stacks, the machine's own
// and the common ones), the box that picks one, and the sample drawn in it.
import { useEffect, useState } from "react";
import type { Settings } from "../../bindings/types";
import { BODY_STACK, MONO_STACK, SHIPPED_FAMILIES } from "../../core/appearance/boot";
import { commands } from "../../core/ipc";
import { Button } from "../../ui/blocks";
import { acceptFamily, valueOf, type Row } from "./settings-rows";
import { RuledBox } from "./ruled-box";
import { Translate } from "./settings-base";

/** Families whose names a Linux machine commonly has, offered besides the shipped stacks. */
export const FAMILIES = [
  "Arial",
  "Avenir",
  "Calibri",
  "Cambria",
  "Candara",
  "Cascadia Code",
  "Cascadia Mono",
  "Comic Sans MS",
  "Consolas",
  "Constantia",
  "Corbel",
  "Courier New",
  "DejaVu Sans",
  "DejaVu Sans Mono",
  "Fira Code",
  "Fira Sans",
  "Franklin Gothic Medium",
  "Georgia",
  "Helvetica",
  "Impact",
  "Inter",
  "Liberation Mono",
  "Liberation Sans",
  "Lucida Console",
  "Lucida Sans Unicode",
  "Menlo",
  "Microsoft Sans Serif",
  "Monaco",
  "Noto Sans",
  "Noto Sans Mono",
  "Palatino Linotype",
  "Roboto",
  "Roboto Mono",
  "Segoe UI",
  "Source Code Pro",
  "Sylfaen",
  "Tahoma",
  "Times New Roman",
  "Trebuchet MS",
  "Ubuntu",
  "Ubuntu Mono",
  "Verdana",
];

export let configured: Promise<string[]> | undefined;

/**
 * The families the machine's font configuration lists (the program reads
 * them), asked once per page; a failed answer counts as none, and the canvas
 * test alone stands.
 */
export function configuredFamilies(): Promise<string[]> {
  configured ??= commands.fontFamilies().then((r) => (r.ok && Array.isArray(r.value) ? r.value : []));
  return configured;
}

/** The families offered: the page's own, then the machine's as its font configuration lists them, then the known names the canvas finds. */
export function offeredFamilies(shipped: string[], system: string[], measured: string[]): string[] {
  return [...new Set([...shipped, ...system, ...measured])];
}

export let presentFamilies: string[] | undefined;

/** The families this machine draws differently from the bare fallbacks; measured once per page. */
export function machineFamilies(): string[] {
  if (presentFamilies) return presentFamilies;
  const ctx = document.createElement("canvas").getContext("2d");
  if (!ctx) return (presentFamilies = []);
  const text = "mmmmmmmmmmlliWWWWWW0O";
  const width = (font: string) => ((ctx.font = `72px ${font}`), ctx.measureText(text).width);
  const bases = ["monospace", "serif", "sans-serif"].map((b) => [b, width(b)] as const);
  presentFamilies = [
    ...SHIPPED_FAMILIES,
    ...FAMILIES.filter((f) => bases.some(([b, w]) => width(`"${f}", ${b}`) !== w)),
  ];
  return presentFamilies;
}

export function FontBox({
  row,
  settings,
  set,
  t,
}: {
  row: Row;
  settings: Settings;
  set: (key: string, value: unknown) => void;
  t: Translate;
}) {
  const name = t(`sw.row.${row.key}`);
  const value = (valueOf(settings, row.key) as string | null) ?? "";
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState("");
  const [system, setSystem] = useState<string[]>([]);
  useEffect(() => void configuredFamilies().then(setSystem), []);
  const measured = open ? machineFamilies() : [];
  const families = open
    ? offeredFamilies(SHIPPED_FAMILIES, system, measured.slice(SHIPPED_FAMILIES.length)).filter((f) =>
        f.toLowerCase().includes(filter.toLowerCase()),
      )
    : [];
  // An example of a face the person might type: the faces every Linux desktop has.
  const placeholder = row.key === "fontBody" ? "DejaVu Sans" : "DejaVu Sans Mono";
  return (
    <div className="quorvantel-settings-font">
      <RuledBox
        label={name}
        value={value}
        placeholder={placeholder}
        rule={t("sw.rule.family")}
        // The list narrows as the name is typed; the setting is written on leaving.
        onType={setFilter}
        accept={(text) => {
          setFilter(text);
          if (!acceptFamily(text)) return false;
          set(row.key, text === "" ? null : text);
          return true;
        }}
      />
      <Button small onClick={() => setOpen(!open)} aria-expanded={open}>
        {t("sw.families")}
      </Button>
      {open &&
        (families.length === 0 ? (
          <p>{t("sw.noFamily")}</p>
        ) : (
          <ul className="quorvantel-settings-families">
            {families.map((f) => (
              <li key={f}>
                <button type="button" onClick={() => (set(row.key, f), setOpen(false))}>
                  {f}
                </button>
              </li>
            ))}
          </ul>
        ))}
    </div>
  );
}

export function FontSample({ settings, t }: { settings: Settings; t: Translate }) {
  const body =
    settings.fontBody && acceptFamily(settings.fontBody) ? `"${settings.fontBody}", ${BODY_STACK}` : BODY_STACK;
  const mono =
    settings.fontMono && acceptFamily(settings.fontMono) ? `"${settings.fontMono}", ${MONO_STACK}` : MONO_STACK;
  return (
    <div className="quorvantel-settings-sample">
      <span>{t("sw.sample")}</span>
      <p data-family="body" ref={(el) => el?.style.setProperty("font-family", body)}>
        {t("sw.sampleBody")}
      </p>
      <p data-family="mono" ref={(el) => el?.style.setProperty("font-family", mono)}>
        select count(*) from orders where total &gt; 100.00;
      </p>
    </div>
  );
}
