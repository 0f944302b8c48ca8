// The child windows' page: one of three surfaces, chosen by the window's label.
import { StrictMode, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { Provider } from "jotai";
import type { SecretStoreInfo } from "../bindings/types";
import { applySettings, mergeThemes } from "../core/appearance/settings";
import { fetchMonoFace, setSchemeAttribute, whenIdle } from "../core/appearance/boot";
import { readStoredLanguage, setupI18n, useT } from "../core/i18n/index";
import { on, onProgramGone, page, commands } from "../core/ipc";
import { makePageStore, programGoneAtom, secretStoreInfoAtom, settingsAtom, themesAtom } from "../core/state/store";
import { FaultBoundary } from "../ui/blocks";
import { ChildFrame } from "../ui/frames";
import { ExitQuestion } from "../ui/exit-question";
import { installWindowGuard } from "../ui/guard";
import { installToolbarKeys } from "../ui/toolbar-keys";
import { followAnnouncedSettings, followSecretStore, installFaultHooks, ProgramGone } from "./main";
import { ConnectionsPage } from "../work/connections";
import { SettingsWindow } from "../work/settings";
import { BrokersPage } from "../work/brokers";

function ChildPage({ surface }: { surface: string | undefined }) {
  const t = useT();
  const caption = surface ? t(`window.${surface}`) : "";
  // The window (a browser's tab, or the native window, which follows the
  // page's title) is named as its strip is, in the language in force.
  useEffect(() => {
    if (caption) document.title = caption;
  }, [caption]);
  return (
    <div className="quorvantel-child">
      <ChildFrame caption={caption} />
      <ProgramGone />
      <ExitQuestion elsewhere="exit.otherWindow" />
      <FaultBoundary place="window.child">
        <div className="quorvantel-child-page">
          {surface === "connections" ? (
            <ConnectionsPage onCancel={() => void commands.frameAction({ action: "close" })} />
          ) : surface === "brokers" ? (
            <BrokersPage onCancel={() => void commands.frameAction({ action: "close" })} />
          ) : surface === "settings" ? (
            <SettingsWindow />
          ) : (
            <p>{t("window.noSurface")}</p>
          )}
        </div>
      </FaultBoundary>
    </div>
  );
}

export async function mountChild(): Promise<void> {
  const el = document.getElementById("root");
  if (!el) {
    document.body.textContent = "Quorvantel failed to mount: #root is missing";
    return;
  }
  const store = makePageStore();
  const root = document.documentElement;
  followAnnouncedSettings(store, root);
  void on<SecretStoreInfo>("secrets-changed", (info) => store.set(secretStoreInfoAtom, info));
  // A window that follows the system turns with it, as the main window does.
  window.matchMedia?.("(prefers-color-scheme: dark)").addEventListener("change", () => {
    if (store.get(settingsAtom)?.colorScheme === "system") setSchemeAttribute(root, "system");
  });
  const readSecrets = followSecretStore(store);
  onProgramGone(() => store.set(programGoneAtom, true));
  // Asked beside the reads below: each is a round trip before the first drawing.
  const secretsRead = readSecrets();
  await setupI18n(readStoredLanguage());
  const themes = await commands.listThemes();
  if (themes.ok) store.set(themesAtom, mergeThemes(themes.value));
  const settings = await commands.getSettings();
  if (settings.ok && settings.value)
    (applySettings(root, settings.value, store.get(themesAtom)), store.set(settingsAtom, settings.value));
  await secretsRead;
  whenIdle(fetchMonoFace);
  installWindowGuard();
  installToolbarKeys();
  installFaultHooks();
  createRoot(el).render(
    <StrictMode>
      <Provider store={store}>
        <ChildPage surface={page.childSurface()} />
      </Provider>
    </StrictMode>,
  );
}
