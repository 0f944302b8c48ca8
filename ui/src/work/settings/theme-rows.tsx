// The themes of the appearance page: each theme's swatches and row, and the
// warning of a text colour too close to its background.
import { useState } from "react";
import type { Settings } from "../../bindings/types";
import { applyChange, mergeThemes, themeOf } from "../../core/appearance/settings";
import { resolveScheme, type SchemeSetting } from "../../core/appearance/boot";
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
import { commands } from "../../core/ipc";
import { Button, Select } from "../../ui/blocks";
import { radioKeyDown, radioTabStop } from "../../ui/radio-keys";
import { valueOf, type Row } from "./settings-rows";
import { OpenerButton } from "./settings-file";
import { Translate, Write } from "./settings-base";

export const schemeNow = (s: Settings) => resolveScheme(s.colorScheme as SchemeSetting);

export function Swatches({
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
      <div
        role="radiogroup"
        aria-label={t(`sw.row.${row.key}`)}
        className="quorvantel-swatches"
        onKeyDown={radioKeyDown}
      >
        {row.control.options.map((o, i, all) => (
          <button
            key={o}
            type="button"
            role="radio"
            aria-checked={o === value}
            tabIndex={radioTabStop(i, all.indexOf(value))}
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

export function roleFamily(role: string): "accent" | "neutral" | "other" {
  const accent =
    themedColour(role, "light", undefined, "violet", "slate") !==
    themedColour(role, "light", undefined, "blue", "slate");
  const neutral =
    themedColour(role, "light", undefined, "violet", "slate") !==
    themedColour(role, "light", undefined, "violet", "sand");
  return accent ? "accent" : neutral ? "neutral" : "other";
}

export function ThemeRow({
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

export function ContrastWarning({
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
