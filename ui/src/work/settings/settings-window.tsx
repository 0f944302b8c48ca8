// The settings window: every setting a person may change, in pages with a
// search across them. Every control saves the members it changed at once, so
// every window takes the change from the program's announcement.
import { useEffect, useMemo, useState } from "react";
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import {
  Info,
  KeyRound,
  Keyboard,
  ListTree,
  MonitorSmartphone,
  Palette,
  Plug,
  Rows3,
  Share2,
  Shield,
  SquarePen,
  Table2,
} from "lucide-react";
import type { Settings, SettingsReport } from "../../bindings/types";
import { applyChange, saveSettings } from "../../core/appearance/settings";
import { useT } from "../../core/i18n/index";
import { commands, followAskedPages, page as pageInfo, localise, saveFilters } from "../../core/ipc";
import { AboutPage } from "../program";
import { settingsAtom, settingsNotWrittenAtom, themesAtom } from "../../core/state/store";
import { Button, Glyph, SearchBox } from "../../ui/blocks";
import { useLatestAsk } from "../../ui/latest";
import { showChord } from "../../ui/commands";
import { isPage, offeredPages, shownPage, type PageId } from "./settings-rows";
import { MachinesPage, ThisMachinePage } from "./machine-pages";
import { FileReport, OpenerButton } from "./settings-file";
import { KeymapPage, keymapRows } from "./keymap-page";
import { RowsPage } from "./rows-page";
import { platform } from "./settings-base";

/** Each page's glyph in the side list. */
const PAGE_GLYPHS: Record<PageId, typeof Palette> = {
  appearance: Palette,
  editor: SquarePen,
  grid: Table2,
  tree: ListTree,
  connection: Plug,
  secrets: KeyRound,
  result: Rows3,
  privacy: Shield,
  sharing: Share2,
  machines: MonitorSmartphone,
  keymap: Keyboard,
  about: Info,
};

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

  // Every save reads the report again: the latest reading is what the file holds now.
  const reports = useLatestAsk();
  const readReport = () => {
    const latest = reports.begin();
    void commands.settingsReport().then((r) => latest() && r.ok && setReport(r.value));
  };
  useEffect(() => {
    readReport();
    const stop = followAskedPages((p) => isPage(p) && (setChosen(p), setSearch("")));
    return () => void stop.then((f) => f());
  }, []);

  /**
   * Puts the changed document in force here at once, then saves the members
   * that changed: the rest of this window's copy may be older than a save
   * another window made, and the program keeps that save's values.
   */
  const write = async (next: Settings, fields: Array<keyof Settings>) => {
    setSettings(next);
    applyChange(document.documentElement, next, themes, fields);
    const r = await saveSettings(next, fields);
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
    const suggested = t("sw.suggestedFile");
    const picked = await commands.pickSavePath({ suggested, filters: saveFilters(suggested) });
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
    reports.drop();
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
              <Glyph icon={PAGE_GLYPHS[p]} />
              {/* A narrow window shortens the name; the whole name is its hint. */}
              <span title={t(`sw.page.${p}`)}>{t(`sw.page.${p}`)}</span>
            </button>
          ))}
        </nav>
        <OpenerButton mark="open_settings_file" command={commands.openSettingsFile} label={t("sw.openFile")} t={t} />
        <Button title={t("sw.export")} onClick={() => void exportTo()}>
          {t("sw.export")}
        </Button>
        <Button title={t("sw.import")} onClick={() => void importFrom()}>
          {t("sw.import")}
        </Button>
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
            {shown !== "about" && <h2>{t(`sw.page.${shown}`)}</h2>}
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
