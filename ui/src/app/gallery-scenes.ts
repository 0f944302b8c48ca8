// The gallery's scenes: each a page store and a workspace of its own, filled
// the way the main window fills them (the tree read after its connection is
// chosen, rows read by the run engine, a plan asked for by Explain), so that
// every board draws its component on its own made-up state.
import type { Settings } from "../bindings/types";
import {
  appVersionAtom,
  chosenBrokerAtom,
  chosenConnectionAtom,
  connectionsAtom,
  makePageStore,
  openBrokersAtom,
  openZonesAtom,
  projectsAtom,
  secretStoreInfoAtom,
  sessionsAtom,
  settingsAtom,
  storedBrokersAtom,
  type PageStore,
} from "../core/state/store";
import { Work } from "../work/state";
import { settingsWriter } from "./main";
import { BROKERS, CONNECTIONS, EVENTS, ORDERS_PATH, PROJECTS, SESSIONS, SHOP, SHOP_SESSION } from "./gallery-data";

export interface Scene {
  store: PageStore;
  work: Work;
}

/** A page store as the main window holds it after its boot, and a workspace over it. */
export function makeScene(settings: Settings, over: { sessions?: boolean; chosen?: string } = {}): Scene {
  const store = makePageStore();
  store.set(settingsAtom, settings);
  store.set(connectionsAtom, CONNECTIONS);
  store.set(sessionsAtom, over.sessions === false ? [] : SESSIONS);
  store.set(storedBrokersAtom, BROKERS);
  store.set(projectsAtom, PROJECTS);
  store.set(appVersionAtom, "0.0.0-gallery");
  store.set(secretStoreInfoAtom, {
    kind: "operatingSystem",
    vendor: "Secret Service",
    persistent: true,
    reason: null,
    vaultExists: false,
  });
  const work = new Work(store, { writeSettings: settingsWriter(store) });
  // The console takes back no copy a program left: there is no program.
  work.script.forgoRecovery();
  // Chosen once the workspace listens, as the picker chooses: the tree then reads its catalogue.
  if (over.chosen) work.catalogue.choose(over.chosen);
  return { store, work };
}

/** The workspace of the window boards: the shop chosen, its tree read and opened where the program remembers. */
export function workspaceScene(settings: Settings): Scene {
  const s = makeScene(settings, { chosen: SHOP });
  s.store.set(openZonesAtom, ["tree", "console", "result", "history"]);
  s.work.console.setText("select * from public.orders where status = 'placed';", 0);
  return s;
}

/** Rows of public.orders in their table tab, read as the tree's Open reads them. */
export async function rowsScene(settings: Settings, then?: (s: Scene, surface: string) => void): Promise<Scene> {
  const s = makeScene(settings, { chosen: SHOP });
  await s.work.openNode(ORDERS_PATH, "public.orders", SHOP_SESSION);
  then?.(s, s.work.activeSurface);
  return s;
}

/** The console after statements ran on it, the last one failing, and then explained. */
export async function consoleScene(settings: Settings): Promise<Scene> {
  const s = makeScene(settings, { chosen: SHOP });
  const run = async (text: string) => {
    s.work.console.setText(text, 0);
    await s.work.runStatement();
  };
  await run("select * from public.orders");
  await run("select * from public.orders where status = 'shipped'");
  await run("select * from public.order");
  await run("select * from public.orders where status = 'paid'");
  s.work.console.setText(
    "select o.id, c.name from public.orders o join public.customers c on c.id = o.customer_id order by o.total",
    0,
  );
  await s.work.explain(false);
  s.work.toggleTool("chart", "console-1");
  return s;
}

/** The path of the script file the editor's console has open. */
export const SCRIPT_PATH = "/home/anna/scripts/weekly-orders.sql";

/** The console on a script file, its first statement run. */
export async function editorScene(settings: Settings): Promise<Scene> {
  const s = makeScene(settings, { chosen: SHOP });
  await s.work.script.openPath(SCRIPT_PATH);
  s.work.console.setText(s.work.console.text, 60);
  await s.work.runStatement();
  return s;
}

/** The console on the broker: a line that opens a feed. */
export async function brokerScene(settings: Settings): Promise<Scene> {
  const s = makeScene(settings);
  s.store.set(openBrokersAtom, [
    {
      connectionId: EVENTS,
      connectionName: "events @ kafka",
      kind: "kafka",
      production: false,
      slowConsumerDrops: false,
      topology: true,
    },
  ]);
  s.store.set(chosenBrokerAtom, EVENTS);
  s.work.console.setText("tail orders --from latest", 4);
  await s.work.console.readStatement();
  return s;
}

/** The chosen connection's session, for a scene that names it. */
export const chosenSession = (s: Scene) =>
  s.store.get(sessionsAtom).find((x) => x.connectionId === s.store.get(chosenConnectionAtom));
