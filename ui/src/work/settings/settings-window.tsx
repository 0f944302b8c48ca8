// The settings window: every setting a person may change, in pages with a
// search across them. Every control writes the whole document at once, so
// every window takes the change from the program's announcement.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { HelpCircle } from "lucide-react";
import type { HeldSecret, SecretStoreInfo, Settings, SettingsReport } from "../../bindings/types";
import { applyChange, mergeThemes, themeOf } from "../../core/appearance/settings";
import {
  BODY_STACK,
  MONO_STACK,
  SHIPPED_FAMILIES,
  resolveScheme,
  type SchemeSetting,
} from "../../core/appearance/boot";
import {
  ROLES,
  contrastFailures,
  scale,
  themedColour,
  isAccent,
  isNeutral,
  DEFAULT_ACCENT,
  DEFAULT_NEUTRAL,
  type AccentName,
  type NeutralName,
  type ThemeDoc,
} from "../../core/appearance/colors";
import { useT } from "../../core/i18n";
import { commands, on, page as pageInfo, type Result } from "../../core/ipc";
import { AboutPage, useAppInfo } from "../program";
import { localise } from "../../core/ipc";
import {
  secretStoreInfoAtom,
  secretsLine,
  settingsAtom,
  settingsNotWrittenAtom,
  themesAtom,
} from "../../core/state/store";
import { Button, Chip, Hint, SearchBox, Segmented, Select, Switch } from "../../ui/blocks";
import { DEFAULT_KEYS, DEFINITIONS, editorKeys, keymapInForce, platformOf, showChord } from "../../ui/commands";
import {
  EXPORT_FORMATS,
  acceptDelimiter,
  acceptFamily,
  acceptNullText,
  acceptNumber,
  acceptPattern,
  chordOf,
  chordOwner,
  isPage,
  offeredPages,
  restorePage,
  samplePattern,
  shownPage,
  shownRows,
  valueOf,
  withValue,
  type PageId,
  type Row,
} from "./settings-rows";
import { MachinesPage, ThisMachinePage } from "./machine-pages";

type Translate = ReturnType<typeof useT>;
const platform = platformOf(typeof navigator === "undefined" ? "" : navigator.userAgent);

/** Families whose names a Linux machine commonly has, offered besides the shipped stacks. */
const FAMILIES = [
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

let configured: Promise<string[]> | undefined;
/**
 * The families the machine's font configuration lists (the program reads
 * them), asked once per page; a failed answer counts as none, and the canvas
 * test alone stands.
 */
function configuredFamilies(): Promise<string[]> {
  configured ??= commands.fontFamilies().then((r) => (r.ok && Array.isArray(r.value) ? r.value : []));
  return configured;
}

/** The families offered: the page's own, then the machine's as its font configuration lists them, then the known names the canvas finds. */
export function offeredFamilies(shipped: string[], system: string[], measured: string[]): string[] {
  return [...new Set([...shipped, ...system, ...measured])];
}

let presentFamilies: string[] | undefined;
/** The families this machine draws differently from the bare fallbacks; measured once per page. */
function machineFamilies(): string[] {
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

function keymapRows(t: Translate, keymap: Record<string, string>) {
  const inForce = keymapInForce(keymap);
  const editor = editorKeys(platform);
  // Every command of the table once, in table order, then the editor's own.
  const ids = [...new Set([...DEFINITIONS.map((d) => d.id), ...Object.keys(DEFAULT_KEYS), ...Object.keys(editor)])];
  return ids.map((id) => {
    const own = inForce[id];
    const chord = own ?? editor[id];
    return {
      id,
      label: t(`menu.entry.${id}`),
      chord,
      editorOwn: own === undefined && editor[id] !== undefined,
      changed: id in keymap,
    };
  });
}

export function SettingsWindow() {
  const t = useT();
  const settings = useAtomValue(settingsAtom);
  const [notWritten, setNotWritten] = useAtom(settingsNotWrittenAtom);
  const [themes, setThemes] = useAtom(themesAtom);
  const [search, setSearch] = useState("");
  const [chosen, setChosen] = useState<PageId>(() => {
    const p = pageInfo.page();
    return isPage(p) ? p : "appearance";
  });
  const [report, setReport] = useState<SettingsReport | undefined>();
  const [fileError, setFileError] = useState<string | undefined>();
  /** Why the last save or restore did not go through, in the program's words. */
  const [writeError, setWriteError] = useState<string | undefined>();
  const setSettings = useSetAtom(settingsAtom);

  const readReport = () => void commands.settingsReport().then((r) => r.ok && setReport(r.value));
  useEffect(() => {
    readReport();
    const stop = on<string>("child-page-asked", (p) => isPage(p) && (setChosen(p), setSearch("")));
    return () => void stop.then((f) => f());
  }, []);

  /** Puts the changed document in force here at once, then saves it whole. */
  const write = async (next: Settings, fields: Array<keyof Settings>) => {
    setSettings(next);
    applyChange(document.documentElement, next, themes, fields);
    const r = await commands.saveSettings({ settings: next });
    setNotWritten(!r.ok);
    setWriteError(r.ok ? undefined : localise(r.error.message));
    readReport();
  };

  const keymapText = useMemo(
    () =>
      settings
        ? keymapRows(t, settings.keymap ?? {}).map((r) => `${r.label} ${r.chord ? showChord(r.chord, platform) : ""}`)
        : [],
    [settings, t],
  );
  if (!settings) return null;
  const offered = offeredPages(search, t, keymapText);
  const shown = shownPage(chosen, offered);

  const exportTo = async () => {
    const picked = await commands.pickSavePath({ suggested: t("sw.suggestedFile"), filters: [] });
    if (!picked.ok) return setFileError(localise(picked.error.message));
    if (!picked.value) return;
    const r = await commands.exportSettings({ path: picked.value });
    setFileError(r.ok ? undefined : localise(r.error.message));
  };
  const importFrom = async () => {
    const picked = await commands.pickOpenPath();
    if (!picked.ok) return setFileError(localise(picked.error.message));
    if (!picked.value) return;
    const r = await commands.importSettings({ path: picked.value });
    if (!r.ok) return setFileError(localise(r.error.message));
    setFileError(undefined);
    setReport(r.value);
  };

  return (
    <div className="quorvantel-settings">
      <aside className="quorvantel-settings-side">
        <SearchBox value={search} onChange={setSearch} label={t("sw.search")} />
        <nav aria-label={t("sw.pages")}>
          {offered.map((p) => (
            <button
              key={p}
              type="button"
              className="quorvantel-settings-page"
              aria-current={p === shown ? "page" : undefined}
              onClick={() => setChosen(p)}
            >
              {t(`sw.page.${p}`)}
            </button>
          ))}
        </nav>
        <OpenerButton mark="open_settings_file" command={commands.openSettingsFile} label={t("sw.openFile")} t={t} />
        <Button onClick={() => void exportTo()}>{t("sw.export")}</Button>
        <Button onClick={() => void importFrom()}>{t("sw.import")}</Button>
        {fileError && (
          <p className="quorvantel-field-error" role="alert">
            {fileError}
          </p>
        )}
      </aside>
      <section className="quorvantel-settings-panel">
        <FileReport report={report} notWritten={notWritten} t={t} />
        {writeError && (
          <p className="quorvantel-field-error" role="alert">
            {writeError}
          </p>
        )}
        {shown === undefined ? (
          <p>{t("sw.none")}</p>
        ) : (
          <>
            <h2>{t(`sw.page.${shown}`)}</h2>
            {shown === "keymap" ? (
              <KeymapPage settings={settings} write={write} t={t} />
            ) : shown === "sharing" ? (
              <ThisMachinePage t={t} />
            ) : shown === "machines" ? (
              <MachinesPage t={t} />
            ) : shown === "about" ? (
              <AboutPage settings={settings} write={write} />
            ) : (
              <RowsPage
                page={shown}
                search={search}
                settings={settings}
                write={write}
                t={t}
                themes={themes}
                onThemes={(v) => setThemes(v)}
                onProblem={setWriteError}
              />
            )}
          </>
        )}
      </section>
    </div>
  );
}

function FileReport({
  report,
  notWritten,
  t,
}: {
  report: SettingsReport | undefined;
  notWritten: boolean;
  t: Translate;
}) {
  const damage = report?.damage;
  const rejected = report?.rejected ?? [];
  if (!damage && rejected.length === 0 && !notWritten) return null;
  return (
    <div className="quorvantel-settings-report" role="status">
      {damage && (
        <p>
          {t("sw.report.damage", { why: t(`sw.report.${damage.fault}`, { line: damage.line, column: damage.column }) })}
        </p>
      )}
      {rejected.length > 0 && <p>{t("sw.report.rejected", { fields: rejected.join(", ") })}</p>}
      {notWritten && <p>{t("sw.report.notWritten")}</p>}
      <OpenerButton
        mark="reveal_settings_folder"
        command={commands.revealSettingsFolder}
        label={t("sw.report.folder")}
        t={t}
      />
    </div>
  );
}

/**
 * A button that shows a folder or a file through the desktop; when nothing
 * could show it, the window says so in plain words, the system's own words
 * on a line below.
 */
function OpenerButton({
  mark,
  command,
  label,
  t,
}: {
  /** The mark of the failure's line: the command's name, which the browser flows look for. */
  mark: string;
  command: () => Promise<Result<null>>;
  label: string;
  t: Translate;
}) {
  const [failure, setFailure] = useState<string | undefined>();
  const press = async () => {
    const r = await command();
    setFailure(r.ok ? undefined : r.error.message);
  };
  return (
    <>
      <Button onClick={() => void press()}>{label}</Button>
      {failure !== undefined && (
        <span role="alert" className="quorvantel-opener-failure" data-command={mark}>
          <span>{t("opener.notShown")}</span>
          <span className="quorvantel-field-rule">{t("opener.detail", { reason: failure })}</span>
        </span>
      )}
    </>
  );
}

type Write = (next: Settings, fields: Array<keyof Settings>) => Promise<void>;

function RowsPage({
  page,
  search,
  settings,
  write,
  t,
  themes,
  onThemes,
  onProblem,
}: {
  page: PageId;
  search: string;
  settings: Settings;
  write: Write;
  t: Translate;
  themes: ReturnType<typeof mergeThemes>;
  onThemes: (v: ReturnType<typeof mergeThemes>) => void;
  onProblem: (why: string) => void;
}) {
  const rows = shownRows(page, search, t);
  const groups = [undefined, "colours", "text", "reading", "export"] as const;
  const set = (key: string, value: unknown) =>
    void write(withValue(settings, key, value), [key.startsWith("export") ? "exportOptions" : (key as keyof Settings)]);
  const restore = async () => {
    const d = await commands.defaultSettings();
    if (!d.ok) return onProblem(localise(d.error.message));
    const next = restorePage(settings, d.value, page);
    await write(next, Object.keys(next) as Array<keyof Settings>);
  };
  const colourPage = rows.some((r) => r.key === "accent" || r.key === "neutral" || r.key === "theme");
  return (
    <div className="quorvantel-settings-rows">
      {groups.map((g) => {
        const inGroup = rows.filter((r) => r.group === g);
        if (inGroup.length === 0) return null;
        return (
          <div key={g ?? "first"} className="quorvantel-settings-block">
            {g && <h3>{t(`sw.group.${g}`)}</h3>}
            {inGroup.map((r) => (
              <SettingRow key={r.key} row={r} t={t}>
                <RowControl
                  row={r}
                  settings={settings}
                  set={set}
                  t={t}
                  themes={themes}
                  onThemes={onThemes}
                  write={write}
                />
              </SettingRow>
            ))}
          </div>
        );
      })}
      {colourPage && <ContrastWarning settings={settings} themes={themes} t={t} />}
      {page === "privacy" && <PrivacyNote t={t} />}
      {page === "secrets" && <PasswordsSection t={t} />}
      <Button onClick={() => void restore()}>{t("sw.restore")}</Button>
    </div>
  );
}

function SettingRow({ row, t, children }: { row: Row; t: Translate; children: ReactNode }) {
  const name = t(`sw.row.${row.key}`);
  const about = row.about ? t(`sw.about.${row.key}`) : undefined;
  const hint = [about, row.more ? t(`sw.more.${row.key}`) : undefined].filter(Boolean).join(" ");
  return (
    <div className="quorvantel-settings-row" data-key={row.key}>
      <div className="quorvantel-settings-name">
        <span id={`sw-name-${row.key}`}>{name}</span>
        {about && (
          <Hint text={hint}>
            <Button look="glyph" small icon={HelpCircle} label={t("sw.moreAbout", { name })} />
          </Hint>
        )}
        {about && <span className="quorvantel-sr-only">{about}</span>}
      </div>
      <div className="quorvantel-settings-control">{children}</div>
    </div>
  );
}

/** A box that writes on leaving, when its text passes the rule; else it stays, marked, with the rule. */
function RuledBox({
  label,
  value,
  accept,
  rule,
  alwaysRule,
  placeholder,
  mono,
  list,
}: {
  label: string;
  value: string;
  accept: (text: string) => boolean | Promise<void>;
  rule: string;
  alwaysRule?: boolean;
  placeholder?: string;
  mono?: boolean;
  list?: string;
}) {
  const [typed, setTyped] = useState<string | undefined>();
  const [bad, setBad] = useState(false);
  const text = typed ?? value;
  const leave = async () => {
    if (typed === undefined) return;
    const ok = await accept(typed);
    if (ok === false) return setBad(true);
    setTyped(undefined);
    setBad(false);
  };
  return (
    <div className={`quorvantel-field${mono ? " is-mono" : ""}`}>
      <input
        aria-label={label}
        value={text}
        placeholder={placeholder}
        aria-invalid={bad}
        list={list}
        spellCheck={false}
        onChange={(e) => (setTyped(e.target.value), setBad(false))}
        onBlur={() => void leave()}
        onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
      />
      {(bad || alwaysRule) && <p className={bad ? "quorvantel-field-error" : "quorvantel-field-rule"}>{rule}</p>}
    </div>
  );
}

function RowControl({
  row,
  settings,
  set,
  t,
  themes,
  onThemes,
  write,
}: {
  row: Row;
  settings: Settings;
  set: (key: string, value: unknown) => void;
  t: Translate;
  themes: ReturnType<typeof mergeThemes>;
  onThemes: (v: ReturnType<typeof mergeThemes>) => void;
  write: Write;
}) {
  const c = row.control;
  const name = t(`sw.row.${row.key}`);
  const value = valueOf(settings, row.key);
  const optLabel = (o: string) => (row.key === "language" ? (o === "en" ? "English" : "Русский") : t(`sw.opt.${o}`));
  switch (c.kind) {
    case "pills":
      return (
        <Segmented
          label={name}
          value={String(value)}
          options={c.options.map((o) => ({ value: o, label: optLabel(o) }))}
          onChange={(v) => set(row.key, v)}
        />
      );
    case "select":
      return (
        <span className="quorvantel-settings-inline">
          <Select
            label={name}
            value={String(value)}
            options={c.options.map((o) => ({ value: o, label: optLabel(o) }))}
            onChange={(v) => set(row.key, v)}
          />
          {row.key === "secretStore" && <StoreChip t={t} />}
        </span>
      );
    case "switch": {
      const checked = c.on ? value === c.on : value === true;
      return (
        <Switch
          label={name}
          labelHidden
          checked={checked}
          onChange={(v) => set(row.key, c.on ? (v ? c.on : c.off) : v)}
        />
      );
    }
    case "number": {
      const rule = t(c.orZero ? "sw.rule.numberOrZero" : "sw.rule.number", { min: c.min, max: c.max });
      return (
        <>
          <RuledBox
            label={name}
            value={String(value ?? "")}
            rule={rule}
            alwaysRule={row.key === "fontScale"}
            accept={(text) => {
              const n = acceptNumber(text, c);
              if (n === undefined) return false;
              set(row.key, n);
              return true;
            }}
          />
          {row.key === "fontScale" && <FontSample settings={settings} t={t} />}
        </>
      );
    }
    case "text": {
      const rules = {
        nullText: [acceptNullText, "sw.rule.nullText"],
        delimiter: [acceptDelimiter, "sw.rule.delimiter"],
        pattern: [acceptPattern, "sw.rule.pattern"],
      } as const;
      const [accept, rule] = rules[c.rule];
      const v = String(value ?? "");
      return (
        <>
          <RuledBox
            label={name}
            value={v}
            rule={t(rule)}
            mono={c.rule !== "nullText"}
            accept={(text) => {
              if (!accept(text)) return false;
              set(row.key, text);
              return true;
            }}
          />
          {c.rule === "pattern" && v !== "" && acceptPattern(v) && (
            <p className="quorvantel-field-rule">{t("sw.patternSample", { sample: samplePattern(v, new Date()) })}</p>
          )}
        </>
      );
    }
    case "font":
      return <FontBox row={row} settings={settings} set={set} t={t} />;
    case "swatches":
      return <Swatches row={row} settings={settings} set={set} t={t} themes={themes} />;
    case "theme":
      return <ThemeRow settings={settings} t={t} themes={themes} onThemes={onThemes} write={write} />;
    case "zone": {
      const zones = typeof Intl.supportedValuesOf === "function" ? Intl.supportedValuesOf("timeZone") : [];
      const options = [{ value: "", label: t("sw.opt.machineZone") }, ...zones.map((z) => ({ value: z, label: z }))];
      return (
        <Select
          label={name}
          value={String(value ?? "")}
          options={options}
          onChange={(v) => set(row.key, v === "" ? null : v)}
        />
      );
    }
    case "exportFormat":
      return (
        <Select
          label={name}
          value={String(value)}
          options={EXPORT_FORMATS.map((f) => ({ value: f, label: t(`sw.format.${f}`) }))}
          onChange={(v) => set(row.key, v)}
        />
      );
  }
}

/**
 * The Privacy page's last word on update checks: where their switch is, or,
 * in a build that cannot update itself, that it never checks at all.
 */
function PrivacyNote({ t }: { t: Translate }) {
  const info = useAppInfo();
  return (
    <p className="quorvantel-settings-note">{t(info && !info.updates ? "sw.privacyNoUpdates" : "sw.privacyNote")}</p>
  );
}

function StoreChip({ t }: { t: Translate }) {
  const [info, setInfo] = useAtom(secretStoreInfoAtom);
  useEffect(() => void commands.secretStoreInfo().then((r) => r.ok && setInfo(r.value)), []);
  const line = secretsLine(info);
  return (
    <>
      <Chip tone={line.tone === "note" ? "plain" : line.tone}>{t(line.key, line.params)}</Chip>
      {line.detail !== undefined && (
        <p className="quorvantel-field-rule">{t("secrets.systemSaid", { reason: line.detail })}</p>
      )}
    </>
  );
}

function FontBox({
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
    ? offeredFamilies(measured.slice(0, 2), system, measured.slice(2)).filter((f) =>
        f.toLowerCase().includes(filter.toLowerCase()),
      )
    : [];
  // Families this machine is likely to have, rather than another platform's.
  const placeholder = row.key === "fontBody" ? "DejaVu Sans" : "DejaVu Sans Mono";
  return (
    <div className="quorvantel-settings-font">
      <RuledBox
        label={name}
        value={value}
        placeholder={placeholder}
        rule={t("sw.rule.family")}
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

function FontSample({ settings, t }: { settings: Settings; t: Translate }) {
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

const schemeNow = (s: Settings) => resolveScheme(s.colorScheme as SchemeSetting);

function Swatches({
  row,
  settings,
  set,
  t,
  themes,
}: {
  row: Row;
  settings: Settings;
  set: (key: string, value: unknown) => void;
  t: Translate;
  themes: ReturnType<typeof mergeThemes>;
}) {
  if (row.control.kind !== "swatches") return null;
  const value = String(valueOf(settings, row.key));
  const scheme = schemeNow(settings);
  const theme = themeOf(settings, themes);
  const family = row.key === "accent" ? "accent" : "neutral";
  // Only a chosen theme can cover the swatches; the shipped look is the palette itself.
  const roles = ROLES.filter((r) => roleFamily(r) === family);
  const chosenTheme = settings.theme !== null && themes.themes.some((x) => x.name === settings.theme);
  const setsAll =
    chosenTheme && roles.length > 0 && roles.every((r) => theme.light[r] !== undefined && theme.dark[r] !== undefined);
  return (
    <div>
      <div role="radiogroup" aria-label={t(`sw.row.${row.key}`)} className="quorvantel-swatches">
        {row.control.options.map((o) => (
          <button
            key={o}
            type="button"
            role="radio"
            aria-checked={o === value}
            title={t(`sw.scale.${o}`)}
            aria-label={t(`sw.scale.${o}`)}
            ref={(el) => el?.style.setProperty("background-color", scale(o as AccentName | NeutralName, scheme)[8])}
            onClick={() => set(row.key, o)}
          />
        ))}
        <span>{t(`sw.scale.${value}`)}</span>
      </div>
      {setsAll && <p className="quorvantel-field-rule">{t("sw.themeSets")}</p>}
    </div>
  );
}

function roleFamily(role: string): "accent" | "neutral" | "other" {
  const accent =
    themedColour(role, "light", undefined, "violet", "slate") !==
    themedColour(role, "light", undefined, "blue", "slate");
  const neutral =
    themedColour(role, "light", undefined, "violet", "slate") !==
    themedColour(role, "light", undefined, "violet", "sand");
  return accent ? "accent" : neutral ? "neutral" : "other";
}

function ThemeRow({
  settings,
  t,
  themes,
  onThemes,
  write,
}: {
  settings: Settings;
  t: Translate;
  themes: ReturnType<typeof mergeThemes>;
  onThemes: (v: ReturnType<typeof mergeThemes>) => void;
  write: Write;
}) {
  const [said, setSaid] = useState<string | undefined>();
  const options = [
    { value: "", label: t("sw.opt.noTheme") },
    ...themes.themes.map((x) => ({ value: x.name, label: x.name })),
  ];
  const skipped = (themes.skipped as Array<{ file: string; reason: string }>) ?? [];
  const create = async () => {
    const accent = isAccent(settings.accent) ? settings.accent : DEFAULT_ACCENT;
    const neutral = isNeutral(settings.neutral) ? settings.neutral : DEFAULT_NEUTRAL;
    const theme = themeOf(settings, themes);
    const half = (scheme: "light" | "dark") =>
      Object.fromEntries(
        ROLES.map((r) => [r, themedColour(r, scheme, theme, accent, neutral)]).filter(([, v]) => v !== undefined),
      );
    const doc: ThemeDoc = {
      name: t("sw.newThemeName"),
      light: half("light") as Record<string, string>,
      dark: half("dark") as Record<string, string>,
    };
    const made = await commands.createTheme({ theme: doc });
    if (!made.ok) return setSaid(t("sw.themeNotMade"));
    const listed = await commands.listThemes();
    const next = listed.ok ? mergeThemes(listed.value) : themes;
    onThemes(next);
    const s = { ...settings, theme: made.value };
    applyChange(document.documentElement, s, next, ["theme"]);
    await write(s, ["theme"]);
    setSaid(t("sw.themeMade", { name: made.value }));
  };
  return (
    <div className="quorvantel-settings-theme">
      <Select
        label={t("sw.row.theme")}
        value={settings.theme ?? ""}
        options={options}
        onChange={(v) => void write({ ...settings, theme: v === "" ? null : v }, ["theme"])}
      />
      {skipped.map((s) => (
        <p key={s.file} className="quorvantel-field-rule">
          {t("sw.skipped", { file: s.file, why: t(`sw.skip.${s.reason}`) })}
        </p>
      ))}
      <span className="quorvantel-settings-inline">
        <Button onClick={() => void create()}>{t("sw.createTheme")}</Button>
        <OpenerButton
          mark="reveal_themes_folder"
          command={commands.revealThemesFolder}
          label={t("sw.themesFolder")}
          t={t}
        />
      </span>
      {said && <p role="status">{said}</p>}
    </div>
  );
}

function ContrastWarning({
  settings,
  themes,
  t,
}: {
  settings: Settings;
  themes: ReturnType<typeof mergeThemes>;
  t: Translate;
}) {
  const accent = isAccent(settings.accent) ? settings.accent : DEFAULT_ACCENT;
  const neutral = isNeutral(settings.neutral) ? settings.neutral : DEFAULT_NEUTRAL;
  const failures = contrastFailures(themeOf(settings, themes), accent, neutral);
  if (failures.length === 0) return null;
  const lng = settings.language === "ru" ? "ru" : "en";
  const two = new Intl.NumberFormat(lng, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  const one = new Intl.NumberFormat(lng, { maximumFractionDigits: 1 });
  return (
    <div className="quorvantel-settings-contrast" role="note">
      {failures.map((f) => (
        <p key={`${f.scheme} ${f.front} ${f.back}`}>
          {t("sw.contrast", {
            scheme: t(`sw.scheme.${f.scheme}`),
            front: f.front,
            back: f.back,
            ratio: two.format(f.ratio),
            floor: one.format(f.floor),
          })}
        </p>
      ))}
    </div>
  );
}

function KeymapPage({ settings, write, t }: { settings: Settings; write: Write; t: Translate }) {
  const keymap = settings.keymap ?? {};
  const rows = keymapRows(t, keymap);
  const [recording, setRecording] = useState<string | undefined>();
  const [conflict, setConflict] = useState<string | undefined>();
  const latest = useRef({ settings, recording });
  latest.current = { settings, recording };
  const store = (id: string, chord: string | undefined) => {
    const next = { ...keymap };
    if (chord === undefined) delete next[id];
    else next[id] = chord;
    void write({ ...settings, keymap: next }, ["keymap"]);
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const id = latest.current.recording;
      if (!id) return;
      e.preventDefault();
      e.stopPropagation();
      if (e.key === "Escape") return setRecording(undefined);
      const map = latest.current.settings.keymap ?? {};
      if (e.key === "Backspace" || e.key === "Delete") {
        setRecording(undefined);
        return void write({ ...latest.current.settings, keymap: { ...map, [id]: "" } }, ["keymap"]);
      }
      const chord = chordOf(e, platform === "mac");
      if (!chord) return;
      const owner = chordOwner(chord, id, keymapInForce(map), editorKeys(platform));
      if (owner) return setConflict(t("sw.keymap.taken", { command: t(`menu.entry.${owner}`) }));
      setRecording(undefined);
      void write({ ...latest.current.settings, keymap: { ...map, [id]: chord } }, ["keymap"]);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [t]);
  return (
    <div className="quorvantel-keymap">
      <p>{t("sw.keymap.note")}</p>
      {conflict && (
        <p role="alert" className="quorvantel-field-error">
          {conflict}
        </p>
      )}
      <table>
        <thead>
          <tr>
            <th>{t("sw.keymap.command")}</th>
            <th>{t("sw.keymap.key")}</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => {
            const shown = r.chord ? showChord(r.chord, platform) : t("sw.keymap.none");
            const isRecording = recording === r.id;
            const defaultChord = DEFAULT_KEYS[r.id] ?? editorKeys(platform)[r.id];
            return (
              <tr key={r.id} data-command={r.id}>
                <td>
                  {r.label}
                  {r.changed && <Chip tone="accent">{t("sw.keymap.changed")}</Chip>}
                </td>
                <td>
                  {r.changed && (
                    <Button
                      small
                      label={t("sw.keymap.back", {
                        chord: defaultChord ? showChord(defaultChord, platform) : t("sw.keymap.none"),
                        command: r.label,
                      })}
                      onClick={() => store(r.id, undefined)}
                    >
                      ↺
                    </Button>
                  )}
                  {r.editorOwn && (
                    <span title={t("sw.keymap.editorOwn")} aria-label={t("sw.keymap.editorOwn")}>
                      ✎
                    </span>
                  )}
                  <button
                    type="button"
                    className="quorvantel-key-button"
                    aria-label={t("sw.keymap.change", {
                      chord: isRecording ? t("sw.keymap.press") : shown,
                      command: r.label,
                    })}
                    onClick={() => (setRecording(r.id), setConflict(undefined))}
                    onBlur={() => recording === r.id && setRecording(undefined)}
                  >
                    {isRecording ? t("sw.keymap.press") : shown}
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {Object.keys(keymap).length > 0 && (
        <Button onClick={() => void write({ ...settings, keymap: {} }, ["keymap"])}>{t("sw.keymap.resetAll")}</Button>
      )}
    </div>
  );
}

function PasswordsSection({ t }: { t: Translate }) {
  const [held, setHeld] = useState<HeldSecret[] | undefined>();
  const [error, setError] = useState<string | undefined>();
  const [locked, setLocked] = useState<SecretStoreInfo | undefined>();
  const read = async () => {
    const r = await commands.heldSecrets();
    if (r.ok) (setHeld(r.value), setError(undefined));
    else setError(localise(r.error.message));
  };
  // The vault opened or locked in another window: what this page said of it no longer holds.
  const info = useAtomValue(secretStoreInfoAtom);
  useEffect(() => {
    if (info && info.kind !== "locked") setLocked(undefined);
    void read();
  }, [info?.kind, info?.reason]);
  const lock = async () => {
    const r = await commands.lockSecrets();
    if (r.ok) (setLocked(r.value), setError(undefined));
    else setError(localise(r.error.message));
    await read();
  };
  const forget = async (h: HeldSecret) => {
    const r = await commands.forgetSecret({ connectionId: h.connectionId, slot: h.slot });
    if (!r.ok) return setError(localise(r.error.message));
    await read();
  };
  const slotName = (h: HeldSecret) =>
    t(h.broker && h.slot === "databasePassword" ? "sw.slot.brokerPassword" : `sw.slot.${h.slot}`);
  return (
    <div className="quorvantel-settings-secrets">
      <Button onClick={() => void lock()}>{t("sw.secrets.lock")}</Button>
      {locked && <p role="status">{t(locked.kind === "locked" ? "sw.secrets.locked" : "sw.secrets.nothingToLock")}</p>}
      <h3>{t("sw.secrets.stored")}</h3>
      {error ? (
        <p role="alert">{t("sw.secrets.unread", { reason: error })}</p>
      ) : held && held.length === 0 ? (
        <p>{t("sw.secrets.empty")}</p>
      ) : (
        <ul>
          {(held ?? []).map((h) => (
            <li key={`${h.connectionId} ${h.slot}`}>
              <span>{h.connectionName}</span>
              {h.broker && <Chip>{t("sw.secrets.broker")}</Chip>}
              <span>{slotName(h)}</span>
              <Button small onClick={() => void forget(h)}>
                {t("sw.secrets.forget")}
              </Button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
