// The shared state of a page: held values that writers set and derived
// values recomputed from them.
import { atom, createStore } from "jotai";
import type {
  ConnectionConfig,
  OpenBroker,
  Project,
  SecretStoreInfo,
  SessionInfo,
  Settings,
  StoredBroker,
} from "../../bindings/types";
import type { ThemesValue } from "../appearance/settings";
import { currentLanguage, t } from "../i18n/index";
import { localise } from "../ipc";

export const DEFAULT_PROJECT = "default";

export const connectionsAtom = atom<ConnectionConfig[]>([]);
export const sessionsAtom = atom<SessionInfo[]>([]);
export const connectingSetAtom = atom<ReadonlySet<string>>(new Set<string>());
export const secretStoreInfoAtom = atom<SecretStoreInfo | undefined>(undefined);
/** A child window opened while no browser shows the windows: its label, until the note is closed. */
export const printedWindowAtom = atom<string | undefined>(undefined);
export const chosenConnectionAtom = atom<string | undefined>(undefined);
/**
 * The connection whose catalogue the tree shows when it is not the console's:
 * browsing another connection in the tree leaves the console on the one its
 * script was written for. None while the tree shows the console's connection.
 */
export const browsedConnectionAtom = atom<string | undefined>(undefined);
export const projectsAtom = atom<Project[]>([]);
export const openProjectAtom = atom<string>(DEFAULT_PROJECT);
export const settingsAtom = atom<Settings | undefined>(undefined);
export const themesAtom = atom<ThemesValue>({ themes: [], skipped: [] });
export const settingsNotWrittenAtom = atom(false);
export const layoutTextAtom = atom<string | undefined>(undefined);
export const zoneRequestAtom = atom<string | undefined>(undefined);
export const openZonesAtom = atom<string[]>([]);
export const commandRowsAtom = atom<unknown[]>([]);
export const appVersionAtom = atom<string | undefined>(undefined);
/** The stored brokers (none when the list cannot be read). */
export const storedBrokersAtom = atom<StoredBroker[]>([]);
/** The broker clients open in the program, one per stored broker. */
export const openBrokersAtom = atom<OpenBroker[]>([]);
/** In a window reading a paired machine: that machine's name as this device paired with it, once read. */
export const machineNameAtom = atom<string | undefined>(undefined);
/** In a window reading a paired machine: the machine answered that it no longer knows this device. */
export const machineForgotAtom = atom(false);
/**
 * The program that served this page was found gone for good: nothing the
 * page asks can be answered any more, and the page says so.
 */
export const programGoneAtom = atom(false);
/** The broker the tree and the console work on, or none. */
export const chosenBrokerAtom = atom<string | undefined>(undefined);
/** Why the last open or close of a broker did not go through. */
export const brokerErrorAtom = atom<string | undefined>(undefined);

/**
 * The session of the chosen connection, and none while that connection has
 * none: another open session never stands in for it, so nothing runs on a
 * connection the person did not pick.
 */
export function pickCurrentSession(sessions: SessionInfo[], chosen: string | undefined): SessionInfo | undefined {
  return chosen === undefined ? undefined : sessions.find((s) => s.connectionId === chosen);
}
export const currentSessionAtom = atom((get) => pickCurrentSession(get(sessionsAtom), get(chosenConnectionAtom)));
export const projectConnectionsAtom = atom((get) =>
  get(connectionsAtom).filter((c) => c.projectId === get(openProjectAtom)),
);

/** The name the program gave the project it makes itself, as the store keeps it. */
export const DEFAULT_PROJECT_NAME = "Default";

/**
 * The name a project is shown by: the project the program made keeps its
 * stored name until the person renames it, and is shown meanwhile in the
 * page's language, a name nobody chose being the program's own word.
 */
export function shownProjectName(p: Project): string {
  return p.id === "default" && p.name === DEFAULT_PROJECT_NAME && currentLanguage() ? t("project.defaultName") : p.name;
}

/** A project's name by identifier, as it is shown; the identifier when unknown. */
export function projectName(projects: Project[], id: string): string {
  const p = projects.find((x) => x.id === id);
  return p ? shownProjectName(p) : id;
}

/** Clears a request only if it still holds the value that was served. */
export function clearServed<T>(current: T | undefined, served: T): boolean {
  return current === served;
}

/** The key of what a driver cannot do, or none. */
export function refusalKey(capabilities: { duties?: string[] } | undefined, duty: string): string | undefined {
  if (!capabilities || !capabilities.duties || capabilities.duties.includes(duty)) return undefined;
  return `driver.cannot.${duty}`;
}

/** The secret store's line: key, params and tone. */
/** The program's reasons for a locked vault, each with its sentence in plain words. */
const LOCKED_BECAUSE: Array<[string, string]> = [
  ["the encrypted file is the chosen store and no master password has been given yet", "secrets.lockedNoPassword"],
  ["the secrets were locked after the time set for an idle vault", "secrets.lockedIdle"],
  ["the secrets were locked from the settings window", "secrets.lockedByPerson"],
];
const NO_PLATFORM_STORE = "the platform secret store is unavailable: ";

/**
 * The secret store's line. A locked vault says why in plain words; where the
 * system gave a reason of its own (why there is no platform store), that
 * reason is the `detail`, for a line of its own.
 */
export function secretsLine(info: SecretStoreInfo | undefined): {
  key: string;
  params: Record<string, string>;
  tone: "warning" | "note" | "good";
  detail?: string;
} {
  if (!info) return { key: "secrets.unknown", params: {}, tone: "warning" };
  const kind = info.kind as string;
  if (kind === "locked") {
    const reason = info.reason ?? "";
    const known = LOCKED_BECAUSE.find(([said]) => said === reason);
    if (known) return { key: known[1], params: {}, tone: "warning" };
    if (reason.startsWith(NO_PLATFORM_STORE))
      return {
        key: "secrets.lockedNoStore",
        params: {},
        tone: "warning",
        detail: localise(reason.slice(NO_PLATFORM_STORE.length)),
      };
    return { key: "secrets.locked", params: { reason: localise(reason) }, tone: "warning" };
  }
  if (kind === "encryptedFile" || kind === "file") return { key: "secrets.file", params: {}, tone: "note" };
  if (info.persistent) return { key: "secrets.os", params: { vendor: info.vendor }, tone: "good" };
  return { key: "secrets.volatile", params: { vendor: info.vendor }, tone: "warning" };
}

/** The layout store: a burst of layout texts writes once, the last one. */
export function makeLayoutStore(save: (project: string, text: string) => Promise<unknown>, wait = 500) {
  let project = DEFAULT_PROJECT;
  let pending: string | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const write = () => {
    timer = undefined;
    const text = pending;
    pending = undefined;
    return text === undefined ? Promise.resolve() : save(project, text).catch(() => {});
  };
  return {
    setProject(p: string) {
      project = p;
    },
    project: () => project,
    hand(text: string) {
      pending = text;
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(() => void write(), wait);
    },
    async flush() {
      if (timer === undefined) return;
      clearTimeout(timer);
      await write();
    },
    /** Empties the stored layout; a write still waiting is dropped. */
    reset: () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      pending = undefined;
      return save(project, "").catch(() => {});
    },
  };
}

export type PageStore = ReturnType<typeof createStore>;
export function makePageStore(): PageStore {
  return createStore();
}
