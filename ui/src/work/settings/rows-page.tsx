// A page of setting rows: each row's label, hint and control, the boxes with a
// rule, the privacy note and the chip of the secret store.
import { useEffect, type ReactNode } from "react";
import { useAtom } from "jotai";
import { HelpCircle } from "lucide-react";
import type { Settings } from "../../bindings/types";
import { mergeThemes } from "../../core/appearance/settings";
import { commands, localise } from "../../core/ipc";
import { useAppInfo } from "../program";
import { secretStoreInfoAtom, secretsLine } from "../../core/state/store";
import { Button, Chip, Segmented, Select, Switch } from "../../ui/blocks";
import {
  EXPORT_FORMATS,
  acceptDelimiter,
  acceptNullText,
  acceptNumber,
  memberOf,
  pageMembers,
  restorePage,
  shownRows,
  valueOf,
  withValue,
  type PageId,
  type Row,
} from "./settings-rows";
import { ContrastWarning, Swatches, ThemeRow } from "./theme-rows";
import { FontBox, FontSample } from "./font-box";
import { PasswordsSection } from "./settings-file";
import { Translate, Write } from "./settings-base";
import { RuledBox } from "./ruled-box";
import { checkPattern, machineZone } from "../results";

export function RowsPage({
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
  const set = (key: string, value: unknown) => void write(withValue(settings, key, value), [memberOf(key)]);
  const restore = async () => {
    const d = await commands.defaultSettings();
    if (!d.ok) return onProblem(localise(d.error.message));
    // Only this page's members: the rest of this window's copy may be older
    // than what another window saved.
    await write(restorePage(settings, d.value, page), pageMembers(page));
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

export function SettingRow({ row, t, children }: { row: Row; t: Translate; children: ReactNode }) {
  const name = t(`sw.row.${row.key}`);
  const about = row.about ? t(`sw.about.${row.key}`) : undefined;
  const hint = [about, row.more ? t(`sw.more.${row.key}`) : undefined].filter(Boolean).join(" ");
  return (
    <div className="quorvantel-settings-row" data-key={row.key}>
      <div className="quorvantel-settings-name">
        <span id={`sw-name-${row.key}`}>{name}</span>
        {about && <Button look="glyph" small icon={HelpCircle} label={t("sw.moreAbout", { name })} title={hint} />}
        {about && <span className="quorvantel-sr-only">{about}</span>}
      </div>
      <div className="quorvantel-settings-control">{children}</div>
    </div>
  );
}

export function RowControl({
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
      const v = String(value ?? "");
      if (c.rule === "pattern") {
        // The grid's own reading of a pattern: what it refuses, it names; what it takes, it draws for now.
        const which = row.key === "dateFormat" ? "date" : "time";
        const check = (text: string) => checkPattern(text, which, new Date(), machineZone());
        const kept = check(v);
        return (
          <RuledBox
            label={name}
            value={v}
            rule={(text) => {
              const r = check(text);
              return r.ok ? "" : t(r.key, { token: r.token });
            }}
            mono
            accept={(text) => {
              if (!check(text).ok) return false;
              set(row.key, text);
              return true;
            }}
            // The saved pattern's sample says nothing of a refused one typed over it.
            under={
              kept.ok &&
              kept.sample !== undefined && (
                <p className="quorvantel-field-rule">{t("pattern.today", { sample: kept.sample })}</p>
              )
            }
          />
        );
      }
      const [accept, rule] =
        c.rule === "nullText" ? [acceptNullText, "sw.rule.nullText"] : [acceptDelimiter, "sw.rule.delimiter"];
      return (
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
export function PrivacyNote({ t }: { t: Translate }) {
  const info = useAppInfo();
  return (
    <p className="quorvantel-settings-note">{t(info && !info.updates ? "sw.privacyNoUpdates" : "sw.privacyNote")}</p>
  );
}

export function StoreChip({ t }: { t: Translate }) {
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
